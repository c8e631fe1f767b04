// The spreadsheet program's stand-in as a local COM server for
// "Excel.Application": the portable workbook editor (excel_standin). Each
// instance asked for starts a process of its own, as the program does.

#include "standins/com/com_server.h"
#include "standins/excel/excel_standin.h"

namespace {

using dispatch_face::Kind;

// {2863381F-FE9D-4748-9B8E-1186FBFBE445}
const CLSID CLSID_spreadsheet = {0x2863381f, 0xfe9d, 0x4748, {0x9b, 0x8e, 0x11, 0x86, 0xfb, 0xfb, 0xe4, 0x45}};

// The members the split worker and the split window call, and no others.
// clang-format off
const dispatch_face::Vocabulary MEMBERS{
    {{"Visible", Kind::property},        {"DisplayAlerts", Kind::property}, {"ScreenUpdating", Kind::property},
     {"Workbooks", Kind::property},      {"Open", Kind::method},            {"Goto", Kind::method},
     {"Quit", Kind::method},             {"Sheets", Kind::property},        {"Item", Kind::property},
     {"ActiveSheet", Kind::property},    {"Name", Kind::property},          {"Save", Kind::method},
     {"Close", Kind::method},            {"Activate", Kind::method},        {"Delete", Kind::method},
     {"Range", Kind::property},          {"Cells", Kind::property},         {"Columns", Kind::property},
     {"Rows", Kind::property},           {"Count", Kind::property},         {"UsedRange", Kind::property},
     {"AutoFilterMode", Kind::property}, {"Row", Kind::property},           {"Column", Kind::property},
     {"EntireRow", Kind::property},      {"EntireColumn", Kind::property},  {"Text", Kind::property},
     {"Value", Kind::property},          {"Clear", Kind::method},           {"Copy", Kind::method},
     {"PasteSpecial", Kind::method},     {"AutoFilter", Kind::method},      {"SpecialCells", Kind::method},
     {"End", Kind::property},            {"AutoFit", Kind::method}},
    {"Field", "Criteria1", "Paste"}};
// clang-format on

// Busy after Save, ended after the Kth Open; nothing held back.
const com_server::ServedClass SERVED{
    CLSID_spreadsheet, excel_standin::PROGID, MEMBERS,
    [](const std::wstring&) { return excel_standin::create_application(); }, "Save", nullptr, "Open", false};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return com_server::serve(SERVED); }
