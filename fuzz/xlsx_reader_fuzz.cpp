// Fuzzes the workbook reader and the table renderer. The first byte picks
// how the rest is used:
//   even: the whole file, as bytes (the ZIP container itself is fuzzed);
//   odd:  parts of a well-formed workbook, separated by 0xFF bytes, in the
//         order sheet, shared strings, styles, workbook; missing parts take
//         a small default, so the XML readers get most of the attention.
//         Within a part, 0xFE n ... 0xFD repeats the bytes between n x 256
//         times (a part grows to at most 64 KB), so a few bytes of input can
//         hold many thousand elements.
// Its bit of value 2 asks for a huge data block, that of value 4 for values as the
// workbook shows them.
// The reader runs with its bounds (bytes, list entries, merged ranges) scaled
// down as the parts are, so that passing them stays within the fuzzer's reach
// and each input stays fast. The workbook is written to memory-backed files
// where there are some (/dev/shm): the renderer opens it by name.

#include <QFile>
#include <QString>

#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "merge/table_render.h"
#include "xlsx/displayed_text.h"
#include "xlsx/workbook.h"

namespace {

const char* const CONTENT_TYPES =
    "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>";
const char* const ROOT_RELS =
    "<Relationships><Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";
const char* const WORKBOOK_RELS =
    "<Relationships>"
    "<Relationship Id=\"rId1\" Type=\"http://x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://x/styles\" Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "</Relationships>";
const char* const DEFAULTS[4] = {
    "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>2.5</v></c></row>"
    "</sheetData><mergeCells><mergeCell ref=\"A2:B3\"/></mergeCells></worksheet>",
    "<sst><si><t>a</t></si><si><r><t>b</t></r></si></sst>",
    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/></numFmts>"
    "<fonts><font><sz val=\"11\"/><color theme=\"1\"/></font><font><b/><color rgb=\"FFFF0000\"/></font></fonts>"
    "<fills><fill><patternFill patternType=\"none\"/></fill><fill><patternFill><fgColor rgb=\"FFD9E1F2\"/>"
    "</patternFill></fill></fills><cellXfs><xf fontId=\"0\" fillId=\"0\"/><xf fontId=\"1\" fillId=\"1\" "
    "numFmtId=\"164\"><alignment horizontal=\"center\"/></xf></cellXfs></styleSheet>",
    "<workbook><workbookPr/><bookViews><workbookView activeTab=\"0\"/></bookViews><sheets>"
    "<sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>",
};
const char* const MEMBERS[4] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml", "xl/workbook.xml"};

constexpr uint8_t PART_END = 0xFF;
constexpr uint8_t RUN_START = 0xFE;
constexpr uint8_t RUN_END = 0xFD;
constexpr std::size_t MAX_PART = std::size_t(64) << 10;
constexpr std::size_t RUN_UNIT = 256;
constexpr std::size_t MAX_SHEETS = 4;

// One part's bytes with its runs repeated.
std::string expand(const std::string& raw) {
  std::string out;
  std::size_t i = 0;
  while (i < raw.size() && out.size() < MAX_PART) {
    const uint8_t byte = uint8_t(raw[i]);
    if (byte != RUN_START || i + 1 >= raw.size()) {
      out += raw[i++];
      continue;
    }
    const std::size_t times = std::size_t(uint8_t(raw[i + 1])) * RUN_UNIT;
    std::size_t end = raw.find(char(RUN_END), i + 2);
    if (end == std::string::npos) end = raw.size();
    const std::string run = raw.substr(i + 2, end - i - 2);
    for (std::size_t k = 0; k < times && !run.empty() && out.size() < MAX_PART; ++k) out += run;
    i = end + 1;
  }
  if (out.size() > MAX_PART) out.resize(MAX_PART);
  return out;
}

std::string temp_path() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    if (!base) base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(base) + "/xlsx_reader_fuzz." + std::to_string(getpid()) + ".xlsx";
  }();
  // Memory-backed files stay until removed.
  static const bool removed_at_exit = std::atexit([] { std::remove(path.c_str()); }) == 0;
  (void)removed_at_exit;
  return path;
}

void write_bytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) std::abort();
  if (size) std::fwrite(data, 1, size, file);
  std::fclose(file);
}

void write_workbook(const std::string& path, const std::vector<std::string>& parts) {
  std::remove(path.c_str());
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) std::abort();
  // libzip reads the buffers when the archive is closed: `parts` and the
  // constants outlive it.
  auto add = [archive](const char* name, std::string_view bytes) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
    // Stored, not deflated: writing stays cheap.
    zip_set_file_compression(archive, zip_uint64_t(zip_name_locate(archive, name, 0)), ZIP_CM_STORE, 0);
  };
  add("[Content_Types].xml", CONTENT_TYPES);
  add("_rels/.rels", ROOT_RELS);
  add("xl/_rels/workbook.xml.rels", WORKBOOK_RELS);
  for (int i = 0; i < 4; ++i)
    add(MEMBERS[i], i < int(parts.size()) ? std::string_view(parts[std::size_t(i)]) : std::string_view(DEFAULTS[i]));
  if (zip_close(archive) < 0) std::abort();
}

void exercise(const QString& path, bool huge_block, bool as_shown) {
  try {
    // Each below what a part can grow to.
    xlsx::Limits limits;
    limits.part_bytes = std::size_t(32) << 10;
    limits.shared_strings_bytes = std::size_t(32) << 10;
    limits.sheet_bytes = std::size_t(48) << 10;
    limits.entries = 1000;
    limits.merged_ranges = 1000;
    const auto workbook = xlsx::Workbook::open(path, limits);
    // Every sheet is read by the same code: a workbook of thousands of sheets
    // would only repeat the work of its first few.
    for (std::size_t sheet = 0; sheet < workbook.sheets().size() && sheet < MAX_SHEETS; ++sheet) {
      try {
        workbook.for_each_row(int(sheet), [&](const xlsx::Row& row) {
          for (const auto& cell : row.cells) {
            (void)xlsx::value_text(cell.value);
            (void)xlsx::displayed_text(cell.value, workbook.format(cell.style), xlsx::NumberSymbols{});
          }
          return true;
        });
        for (const char* reference : {"A1:H20", "A:C", "B2"}) {
          (void)table::render_cells_to_html(workbook, int(sheet), QString::fromLatin1(reference), QStringLiteral("a"),
                                            0, true);
          (void)table::render_cells_to_html(workbook, int(sheet), QString::fromLatin1(reference));
        }
      } catch (const xlsx::Error&) {
      }
    }
  } catch (const xlsx::Error&) {
  }
  table::TableConfig config;
  config.excel_path = path;
  config.header_range = QStringLiteral("A1:D2");
  config.data_range = huge_block ? QStringLiteral("A1:XFD1048576") : QStringLiteral("A1:J50");
  config.active = true;
  config.values_as_shown = as_shown;
  (void)table::render_table_html(config, QStringLiteral("a"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string path = temp_path();
  if ((data[0] & 1) == 0) {
    write_bytes(path, data + 1, size - 1);
  } else {
    std::vector<std::string> parts(1);
    for (size_t i = 1; i < size; ++i) {
      if (data[i] == PART_END) {
        if (parts.size() == 4) break;
        parts.emplace_back();
      } else {
        parts.back() += char(data[i]);
      }
    }
    for (std::string& part : parts) part = expand(part);
    write_workbook(path, parts);
  }
  exercise(QString::fromStdString(path), (data[0] & 2) != 0, (data[0] & 4) != 0);
  return 0;
}
