// The mail program's stand-in as a local COM server for
// "Outlook.Application": items recorded as JSON files (outbox_recorder). One
// process serves every client and hands out its one application object, as
// the program does. The setting outbox= names the Outbox folder (else
// %APPDATA%\Brevantis\Outbox).

#include "standins/com/com_server.h"
#include "standins/com/outbox_recorder.h"

#include <cstdlib>
#include <memory>

namespace {

using dispatch_face::Kind;

// {BD98C6C7-70CE-438D-AF1A-5E8CF16E5432}
const CLSID CLSID_mail = {0xbd98c6c7, 0x70ce, 0x438d, {0xaf, 0x1a, 0x5e, 0x8c, 0xf1, 0x6e, 0x54, 0x32}};

// The members the sender calls, and no others.
const dispatch_face::Vocabulary MEMBERS{{{"CreateItem", Kind::method},
                                         {"To", Kind::property},
                                         {"CC", Kind::property},
                                         {"Subject", Kind::property},
                                         {"HTMLBody", Kind::property},
                                         {"DeferredDeliveryTime", Kind::property},
                                         {"Attachments", Kind::property},
                                         {"Add", Kind::method},
                                         {"Count", Kind::property},
                                         {"Save", Kind::method},
                                         {"Send", Kind::method},
                                         {"Delete", Kind::method}},
                                        {}};

automation::ObjectPtr the_application(const std::wstring& outbox_setting) {
  static std::weak_ptr<automation::Object> running;
  if (automation::ObjectPtr application = running.lock()) return application;
  std::wstring outbox = outbox_setting;
  if (outbox.empty()) {
    const wchar_t* app_data = _wgetenv(L"APPDATA");
    outbox = std::wstring(app_data ? app_data : L".") + L"\\Brevantis\\Outbox";
  }
  automation::ObjectPtr application = outbox_recorder::create_application(outbox);
  running = application;
  return application;
}

const com_server::ServedClass SERVED{
    CLSID_mail, outbox_recorder::PROGID, MEMBERS, the_application, "Send", "Send", "Send", true};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return com_server::serve(SERVED); }
