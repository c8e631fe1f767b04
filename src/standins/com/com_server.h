#pragma once

#include <windows.h>

#include <functional>

#include "automation/automation.h"
#include "standins/com/dispatch_face.h"

// What each of the stand-ins' in-process COM servers shares: the class
// factory, the account it keeps and its answer to the unload question.
//
// Environment read by the servers:
//   BREVANTIS_COM_FAIL  members made to fail (see failure_switch.h)
//   BREVANTIS_COM_LOG   a file the server appends its account to: each object
//                       made (with its thread's apartment kind) and, as each
//                       thread leaves its apartment for the last time, how many
//                       of the objects made on that thread are still alive.
namespace com_server {

struct ServedClass {
  const CLSID& clsid;
  const char* progid;
  const dispatch_face::Vocabulary& vocabulary;
  std::function<automation::ObjectPtr()> create;  // throws what it cannot do
};

// The bodies of the server's two exports.
HRESULT get_class_object(const ServedClass& served, REFCLSID clsid, REFIID iid, void** out);
HRESULT can_unload_now();

// The value of an environment variable ("" when unset).
std::wstring environment(const wchar_t* name);

}  // namespace com_server
