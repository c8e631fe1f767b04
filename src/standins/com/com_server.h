#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "automation/automation.h"
#include "standins/com/dispatch_face.h"

// What each of the stand-ins' local COM servers shares: the class object
// registered with the COM runtime, the settings file, the server's own
// message filter, the account it keeps, and its end when the last object is
// released.
//
// A server started by COM does not see its client's environment: it reads
// brevantis-com.ini beside its executable, "key=value" lines (UTF-8):
//   outbox=          (the mail program) the folder its items are written to
//   log=             a file the server appends its account to: each object
//                    made (with its thread's apartment kind) and, as the
//                    server's thread leaves its apartment, how many objects
//                    are still alive
//   fail=            members made to fail, ';' between entries (failure_switch.h)
//   busy_ms=N        every incoming call on the objects is refused for N ms
//                    from the first call
//   busy_after_ms=N  the same for N ms after each call of the member below
//   block_ms=N       each call of that member returns only after N ms
//   exit_after=K     the process ends right after answering that member's Kth call
// The member is the server's own (Send for the mail program, Save and Open
// for the spreadsheet program); the keys carry its name, e.g. busy_after_send_ms.
namespace com_server {

struct ServedClass {
  const CLSID& clsid;
  const char* progid;
  const dispatch_face::Vocabulary& vocabulary;
  // Made for every instance asked for; throws what it cannot do.
  std::function<automation::ObjectPtr(const std::wstring& outbox)> create;
  // The members whose calls the settings can slow down, refuse after or end the process after.
  const char* busy_after_member;  // busy_after_<member>_ms
  const char* block_member;       // <member>_block_ms
  const char* exit_member;        // exit_after_<member>
  // One process for every client (the mail program), or one process per instance.
  bool one_process_for_all;
};

// The server's whole life: registers the class, serves calls until the last
// object is released, and gives the process's exit status.
int serve(const ServedClass& served);

}  // namespace com_server
