#include "splitter/split_fixture.h"

#include <QFile>

#include <zip.h>

#include <cstring>
#include <stdexcept>

#include "support/xlsx_fixture.h"
#include "xlsx/workbook.h"

namespace split_fixture {

void write_book(const QString& path) {
  xlsx_fixture::write(path, [](lxw_workbook* wb) {
    lxw_worksheet* data = workbook_add_worksheet(wb, "Data");
    lxw_worksheet* notes = workbook_add_worksheet(wb, "Notes");
    lxw_worksheet* other = workbook_add_worksheet(wb, "Other");
    lxw_format* bold = workbook_add_format(wb);
    format_set_bold(bold);
    lxw_format* head = workbook_add_format(wb);
    format_set_bold(head);
    format_set_bg_color(head, 0xFFF2CC);
    lxw_format* amount = workbook_add_format(wb);
    format_set_num_format(amount, "#,##0");

    worksheet_merge_range(data, 0, 0, 0, 3, "Báo cáo doanh số", bold);
    const char* headers[] = {"STT", "Khu vực", "Doanh số", "Ghi chú"};
    for (int c = 0; c < 4; ++c) worksheet_write_string(data, 1, lxw_col_t(c), headers[c], head);
    const char* regions[] = {"HN", "HCM", "hn", "A~B", "AB", "HN", "HCM"};
    for (int i = 0; i < 7; ++i) {
      const lxw_row_t r = lxw_row_t(2 + i);
      worksheet_write_number(data, r, 0, i + 1, nullptr);
      worksheet_write_string(data, r, 1, regions[i], nullptr);
      worksheet_write_number(data, r, 2, (i + 1) * 1000, amount);
      worksheet_write_string(data, r, 3, ("ghi chú " + std::to_string(i + 1)).c_str(), nullptr);
    }
    worksheet_write_string(data, 0, 5, "ngoài", nullptr);
    worksheet_merge_range(data, 11, 0, 11, 1, "Người lập", bold);
    worksheet_write_string(data, 12, 0, "Ký tên", nullptr);
    worksheet_set_column(data, 1, 1, 25, nullptr);
    worksheet_write_string(notes, 0, 0, "ghi chú", nullptr);
    worksheet_write_string(other, 0, 0, "khác", nullptr);
    worksheet_activate(data);
  });
}

namespace {

// The shared strings, made while libzip deflates them.
struct Repeated {
  std::string head{}, body{}, tail{};
  std::uint64_t times = 0, at = 0;
  std::uint64_t size() const { return head.size() + body.size() * times + tail.size(); }
};

zip_int64_t repeated_source(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* r = static_cast<Repeated*>(user);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      r->at = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      auto* out = static_cast<char*>(data);
      zip_uint64_t written = 0;
      const std::uint64_t body_end = r->head.size() + r->body.size() * r->times;
      while (written < length && r->at < r->size()) {
        std::string_view piece;
        if (r->at < r->head.size())
          piece = std::string_view(r->head).substr(r->at);
        else if (r->at < body_end)
          piece = std::string_view(r->body).substr((r->at - r->head.size()) % r->body.size());
        else
          piece = std::string_view(r->tail).substr(r->at - body_end);
        const std::size_t take = std::min<std::uint64_t>(piece.size(), length - written);
        std::memcpy(out + written, piece.data(), take);
        written += take;
        r->at += take;
      }
      return zip_int64_t(written);
    }
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = r->size();
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_FREE:
      delete r;
      return 0;
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_ERROR:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      return -1;
  }
}

}  // namespace

void write_book_with_huge_strings(const QString& path) {
  const std::map<std::string, Repeated> members = {
      {"[Content_Types].xml", {"<Types/>"}},
      {"_rels/.rels",
       {"<Relationships><Relationship Id=\"rId1\" Type=\"x/officeDocument\" Target=\"xl/workbook.xml\"/>"
        "</Relationships>"}},
      {"xl/_rels/workbook.xml.rels",
       {"<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
        "<Relationship Id=\"rId2\" Type=\"x/styles\" Target=\"styles.xml\"/>"
        "<Relationship Id=\"rId3\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"}},
      {"xl/workbook.xml", {"<workbook><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"}},
      {"xl/styles.xml", {"<styleSheet/>"}},
      {"xl/worksheets/sheet1.xml",
       {"<worksheet><sheetData><row r=\"3\"><c r=\"B3\" t=\"s\"><v>0</v></c></row><row r=\"4\"><c r=\"B4\" "
        "t=\"s\"><v>0</v></c></row><row r=\"5\"><c r=\"B5\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>"}},
      {"xl/sharedStrings.xml", {"<sst>", "<si><t>x</t></si>", "</sst>", 17'000'000}},
  };
  QFile::remove(path);
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("cannot create ZIP file");
  for (const auto& [name, member] : members) {
    zip_source_t* source = zip_source_function(archive, repeated_source, new Repeated(member));
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0) throw std::runtime_error("cannot add ZIP member");
    zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(archive) < 0) throw std::runtime_error("cannot write ZIP file");
}

Grid read_grid(const QString& path, const QString& sheet) {
  const auto workbook = xlsx::Workbook::open(path);
  Grid grid;
  for (std::size_t i = 0; i < workbook.sheets().size(); ++i) {
    if (workbook.sheets()[i].name != sheet) continue;
    workbook.for_each_row(int(i), [&](const xlsx::Row& row) {
      for (const auto& c : row.cells)
        if (c.value.kind != xlsx::ValueKind::nothing) grid[row.row][c.col] = xlsx::value_text(c.value);
      return true;
    });
  }
  return grid;
}

}  // namespace split_fixture
