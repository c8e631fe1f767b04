#include "sending/send_check.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "merge/table_render.h"
#include "support/test_support.h"
#include "support/xlsx_fixture.h"

// Failures show texts as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

class ListCheck : public testing::Test {
 protected:
  void SetUp() override {
    root.mkpath(QStringLiteral("files"));
    test_support::write_file(root.filePath(QStringLiteral("files/a.pdf")), "a");
    test_support::write_file(root.filePath(QStringLiteral("secret.txt")), "s");
    test_support::write_file(root.filePath(QStringLiteral("common.pdf")), "c");
    // Just over the bound, and sparse: no 20 MB written.
    QFile big(root.filePath(QStringLiteral("files/big.bin")));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(send_check::LARGE_ATTACHMENT_BYTES + 1024 * 1024));

    book = root.filePath(QStringLiteral("book.xlsx"));
    xlsx_fixture::write(book, [](lxw_workbook* wb) {
      lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
      const char* cells[][2] = {{"Mã", "Tiền"}, {"K1", "1"}, {"K2", "2"}, {"K2", "3"}};
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c) worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), cells[r][c], nullptr);
    });
    input.subject = QStringLiteral("Thư");
    input.folder = root.filePath(QStringLiteral("files"));
    input.table = table_on(book);
  }

  table::TableConfig table_on(const QString& path) const {
    table::TableConfig config;
    config.excel_path = path;
    config.header_range = QStringLiteral("A1:B1");
    config.data_range = QStringLiteral("A2:B4");
    config.data_var_idx = 2;
    config.active = true;
    return config;
  }

  // A waiting row: To, CC, F1..F4, then Data 1, Data 2, ...
  void add(int grid_row, const std::vector<const char*>& cells) {
    send_check::Row row;
    row.grid_row = grid_row;
    row.to = q(cells.at(0));
    row.cc = q(cells.at(1));
    for (int i = 2; i < 6; ++i) row.files << q(cells.at(std::size_t(i)));
    for (std::size_t i = 6; i < cells.size(); ++i) row.data[i - 6] = q(cells[i]);
    input.rows.push_back(row);
  }

  // One "row: problem" line each, rows from 1 and "-" for the whole list.
  QStringList lines(const send_check::Report& report) const {
    QStringList out;
    for (const send_check::Problem& p : report.problems)
      out << (p.grid_row < 0 ? QStringLiteral("-") : QString::number(p.grid_row + 1)) + QStringLiteral(": ") + p.text;
    return out;
  }

  QTemporaryDir dir;
  QDir root{dir.path()};
  QString book;
  send_check::Input input;
};

TEST_F(ListCheck, EachProblemOfEachRowInOrder) {
  input.template_html = q("<p>[DATA1] &lt;DATA2&gt; <DATA3></p>[TABLE]");
  input.subject = QStringLiteral("   ");
  input.common_paths = {root.filePath(QStringLiteral("common.pdf")), QStringLiteral(" "),
                        root.filePath(QStringLiteral("gone.pdf"))};
  // Grid rows as the grid counts them; rows that are not waiting never reach the check.
  add(0, {"an@example.com", "", "a.pdf", "", "", "", "An", "K1", "x", ""});
  add(2, {"Bình <binh@example.com>;", "   ", "", "", "", "", "Bình", " K2 ", "x"});
  add(3, {"  ", "", "", "", "", "", "C", "K1", "x"});
  add(4, {" ; ", "", "", "", "", "", "D", "K1", "x"});
  add(5, {"AN@Example.com", "", "", "", "", "", "E", "K1", "x"});
  add(6, {"khong-hop-le, f@example.com", "g@example.com; sai @x.y", "", "", "", "", "F", "K1", "x"});
  add(7, {"h@example.com", "", "nope.pdf", "../secret.txt", "big.bin", "a.pdf", "H", "K1", "x"});
  add(8, {"i@example.com", "", "", "", "", "", " ", "K1", "  "});
  add(9, {"j@example.com", "", "", "", "", "", "J", "K9", "x"});
  add(10, {"k@example.com", "", "", "", "", "", "K", "", "x"});
  add(11, {"binh@EXAMPLE.com", "", "", "", "", "", "L", "K2", "x"});  // the display name is not the address

  const send_check::Report report = send_check::kiem_tra_danh_sach(input);

  const QStringList expected{
      q("-: Tiêu đề trống"),
      q("-: Tệp đính kèm chung không tồn tại: ") + root.filePath(QStringLiteral("gone.pdf")),
      q("4: Thiếu địa chỉ To"),
      q("5: Thiếu địa chỉ To"),
      q("6: Trùng địa chỉ To với dòng 1"),
      q("7: Địa chỉ không hợp lệ: khong-hop-le"),
      q("7: Địa chỉ không hợp lệ: sai @x.y"),
      q("8: Không tìm thấy tệp đính kèm: nope.pdf"),
      q("8: Tệp đính kèm nằm ngoài thư mục: ../secret.txt"),
      q("8: Tệp đính kèm lớn: big.bin (21.0 MB)"),
      q("9: [DATA1] trống"),
      q("9: [DATA3] trống"),
      q("10: Bảng không có dòng nào cho giá trị \"K9\""),
      q("11: [DATA2] trống"),
      q("11: Bảng không có dòng nào cho giá trị \"\""),
  };
  EXPECT_EQ(lines(report), expected);
  EXPECT_EQ(report.summary(), q("3 dòng sẵn sàng, 8 dòng có vấn đề."));
  EXPECT_EQ(report.problems[2].to, QStringLiteral("  "));
  EXPECT_EQ(report.problems[4].to, QStringLiteral("AN@Example.com"));
}

// The subject as each row's mail gets it: merged, then looked at.
TEST_F(ListCheck, TheSubjectIsCheckedAsEachRowGetsIt) {
  input.template_html = QStringLiteral("<p>x</p>");
  input.table = std::nullopt;
  add(0, {"a@example.com", "", "", "", "", "", "An", "", "KH01"});
  add(1, {"b@example.com", "", "", "", "", "", " ", "", ""});
  add(2, {"c@example.com", "", "", "", "", "", "Chi", "", "[DATA11]"});
  const struct {
    const char* subject;
    QStringList lines;
  } cases[] = {
      {"Hóa đơn tháng 1 – [DATA3]", {q("2: [DATA3] trống"), q("3: Tiêu đề còn mã chưa thay: [DATA11]")}},
      {"[DATA1][TABLE]", {q("2: [DATA1] trống"), q("2: Tiêu đề trống sau khi ghép dữ liệu")}},
      {"Thư {DATA 2} <data>",
       {q("1: Tiêu đề còn mã chưa thay: {DATA 2}"), q("2: Tiêu đề còn mã chưa thay: {DATA 2}"),
        q("3: Tiêu đề còn mã chưa thay: {DATA 2}")}},
      {"Thư của [DATA1]", {q("2: [DATA1] trống")}},
  };
  for (const auto& c : cases) {
    input.subject = q(c.subject);
    EXPECT_EQ(lines(send_check::kiem_tra_danh_sach(input)), c.lines) << c.subject;
  }
}

// The mail program refuses a folder: the check says so before the run does.
TEST_F(ListCheck, AFolderIsNoFile) {
  ASSERT_TRUE(root.mkpath(QStringLiteral("files/hồ sơ")));
  input.template_html = q("<p>x</p>");
  input.common_paths = {root.filePath(QStringLiteral("files"))};
  add(0, {"an@example.com", "", "hồ sơ", "", "", ""});

  EXPECT_EQ(lines(send_check::kiem_tra_danh_sach(input)),
            (QStringList{q("-: ") + root.filePath(QStringLiteral("files")) + q(" là thư mục, không đính kèm được"),
                         q("1: hồ sơ là thư mục, không đính kèm được")}));
}

TEST_F(ListCheck, TheTableFailsAsTheMessageWouldShowIt) {
  input.template_html = QStringLiteral("<p>{ table }</p>");
  add(0, {"a@example.com", "", "", "", "", "", "", "K1"});
  add(1, {"b@example.com", "", "", "", "", "", "", "K2"});
  test_support::write_file(root.filePath(QStringLiteral("not-a-book.xlsx")), "plain text");

  struct Case {
    const char* what;
    std::function<void(table::TableConfig&)> change;
  };
  const Case cases[] = {
      {"missing workbook", [&](table::TableConfig& c) { c.excel_path = root.filePath(QStringLiteral("gone.xlsx")); }},
      {"no workbook", [&](table::TableConfig& c) { c.excel_path = root.filePath(QStringLiteral("not-a-book.xlsx")); }},
      {"bad data block", [](table::TableConfig& c) { c.data_range = QStringLiteral("A2:"); }},
      {"bad header block", [](table::TableConfig& c) { c.header_range = QStringLiteral("1A"); }},
      {"filter column outside the block", [](table::TableConfig& c) { c.filter_col_idx = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    table::TableConfig config = table_on(book);
    c.change(config);
    input.table = config;
    const send_check::Report report = send_check::kiem_tra_danh_sach(input);
    ASSERT_EQ(report.problems.size(), 2u);
    for (const send_check::Problem& problem : report.problems) {
      ASSERT_TRUE(problem.text.startsWith(q("Lỗi bảng: "))) << problem.text.toStdString();
      // The description is the one the message itself would carry in red.
      const QString description = problem.text.mid(10);
      EXPECT_FALSE(description.isEmpty());
      EXPECT_TRUE(table::render_table_html(config, QStringLiteral("K1")).contains(description))
          << description.toStdString();
    }
    EXPECT_EQ(report.summary(), q("0 dòng sẵn sàng, 2 dòng có vấn đề."));
  }

  // A marker without a table is said once; without a marker the table is not looked at.
  input.table = std::nullopt;
  EXPECT_EQ(lines(send_check::kiem_tra_danh_sach(input)), QStringList{q("-: Có [TABLE] nhưng chưa cấu hình bảng")});
  table::TableConfig broken = table_on(root.filePath(QStringLiteral("gone.xlsx")));
  input.table = broken;
  input.template_html = QStringLiteral("<p>TABLE</p>");
  const send_check::Report clean = send_check::kiem_tra_danh_sach(input);
  EXPECT_EQ(lines(clean), QStringList{});
  EXPECT_EQ(clean.summary(), q("2 dòng sẵn sàng, 0 dòng có vấn đề."));
}

}  // namespace
