// The mail program's stand-in as an in-process COM server for
// "Outlook.Application": items recorded as JSON files (outbox_recorder).
// Built without Qt: it lives in the sender's own process, beside its GUI.
// BREVANTIS_OUTBOX names the Outbox folder (else %APPDATA%\Brevantis\Outbox).

#include "standins/com/com_server.h"
#include "standins/com/outbox_recorder.h"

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

const com_server::ServedClass SERVED{CLSID_mail, outbox_recorder::PROGID, MEMBERS, [] {
                                       std::wstring outbox = com_server::environment(L"BREVANTIS_OUTBOX");
                                       if (outbox.empty())
                                         outbox = com_server::environment(L"APPDATA") + L"\\Brevantis\\Outbox";
                                       return outbox_recorder::create_application(outbox);
                                     }};

}  // namespace

extern "C" {
HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  return com_server::get_class_object(SERVED, clsid, iid, out);
}
HRESULT WINAPI DllCanUnloadNow() { return com_server::can_unload_now(); }
}
