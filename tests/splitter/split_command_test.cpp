#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "splitter/split_fixture.h"
#include "support/test_support.h"
#include "support/xlsx_fixture.h"

// brevantis-dev split, as a script or a developer runs it.
namespace {

struct Outcome {
  int exit_code = -1;
  QString out, err;
};

class SplitCommand : public testing::Test {
 protected:
  void SetUp() override { split_fixture::write_book(dir.filePath(QStringLiteral("book.xlsx"))); }

  Outcome run(const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start(test_support::bin_dir() + QStringLiteral("/tools/brevantis-dev/brevantis-dev"),
                  QStringList{QStringLiteral("split")} + arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  QTemporaryDir dir;
};

TEST_F(SplitCommand, ReadsTheValuesAsTheWindowDoesAndPrintsEverySignal) {
  const Outcome outcome =
      run({"book.xlsx", "--data", "A3:D5", "--filter-col", " b ", "--header", "A1:D2", "--sign", "A12:D13", "--prefix",
           "DS", "--keep", "Notes", "--reindex", "--keep-rows-below", "--output", "out"});
  const QString folder = dir.filePath(QStringLiteral("out"));
  // HN and hn: one value spelt as first met, one file; the filter keeps both letter cases.
  EXPECT_EQ(outcome.out.toStdString(),
            "progress 0 Đang chuẩn bị file chuẩn...\n"
            "progress 0 Đang xử lý...\nprogress 0 Hoàn thành\n"
            "progress 1 Đang xử lý...\nprogress 1 Hoàn thành\n"
            "finished true Tách file thành công! " +
                folder.toStdString() + "\n");
  EXPECT_EQ(outcome.exit_code, 0);
  QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  files.sort();
  EXPECT_EQ(files, (QStringList{"DS_HCM.xlsx", "DS_HN.xlsx"}));
  const auto hn = split_fixture::read_grid(QDir(folder).filePath(QStringLiteral("DS_HN.xlsx")), QStringLiteral("Data"));
  EXPECT_EQ(hn.at(3).at(2), "HN");
  EXPECT_EQ(hn.at(4).at(1), "2");
  EXPECT_EQ(hn.at(4).at(2), "hn");

  const Outcome whole = run({"book.xlsx", "--data", "A3:D9", "--filter-col", "D", "--output", "out"});
  EXPECT_EQ(whole.exit_code, 0) << whole.err.toStdString();
  EXPECT_TRUE(whole.out.endsWith(QStringLiteral("progress 6 Hoàn thành\nfinished true Tách file thành công! ") +
                                 folder + u'\n'))
      << whole.out.toStdString();
}

// Dates of a column at the default width split by their dates, named with
// "-" for "/"; a data range that stops short of the filter column's data is
// refused unless the rows below are kept on purpose.
TEST_F(SplitCommand, DatesSplitByTheirDatesAndRowsBelowTheRangeAreAskedAbout) {
  split_fixture::write_dated_book(dir.filePath(QStringLiteral("dated.xlsx")));
  const QString folder = dir.filePath(QStringLiteral("out"));
  auto files = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };

  struct Refusal {
    QStringList arguments;
    const char* text;
  };
  const Refusal refusals[] = {
      {{"--data", "A2:C5", "--sign", "A10:C11"},
       "Vùng dữ liệu A2:C5 kết thúc ở dòng 5, nhưng cột lọc còn dữ liệu đến dòng 7. Các dòng đó sẽ nằm nguyên "
       "trong mọi file. Vẫn tách?\n"},
      // Without a signature range, the signature is data below the range.
      {{"--data", "A2:C7"},
       "Vùng dữ liệu A2:C7 kết thúc ở dòng 7, nhưng cột lọc còn dữ liệu đến dòng 11. Các dòng đó sẽ nằm nguyên "
       "trong mọi file. Vẫn tách?\n"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.arguments.join(u' ').toStdString());
    const Outcome refused = run(QStringList{"dated.xlsx", "--filter-col", "A", "--output", "out"} + r.arguments);
    EXPECT_EQ(refused.exit_code, 2);
    EXPECT_EQ(refused.err.toStdString(), r.text);
    EXPECT_FALSE(refused.out.contains(QStringLiteral("finished"))) << refused.out.toStdString();
    EXPECT_EQ(files(), QStringList());
  }

  const Outcome split =
      run({"dated.xlsx", "--data", "A2:C7", "--filter-col", "A", "--sign", "A10:C11", "--output", "out"});
  EXPECT_EQ(split.exit_code, 0) << split.err.toStdString() << split.out.toStdString();
  EXPECT_EQ(files(), (QStringList{"01-06-2024.xlsx", "02-06-2024.xlsx", "03-06-2024.xlsx"}));
  const QString first = QDir(folder).filePath(QStringLiteral("01-06-2024.xlsx"));
  const auto june_first = split_fixture::read_grid(first, QStringLiteral("Thu"));
  // The data range's first row is 1 June's own: it stays, the other dates go.
  EXPECT_EQ(june_first.at(2).at(2), QStringLiteral("Hà Nội"));
  EXPECT_EQ(june_first.at(3).at(2), QStringLiteral("Huế"));
  EXPECT_FALSE(june_first.count(4));
  EXPECT_EQ(june_first.at(5).at(1), QStringLiteral("Người lập"));
  // The file keeps the source's column widths: the fitting was the reading's own.
  const std::string sheet = xlsx_fixture::read_zip(first).at("xl/worksheets/sheet1.xml");
  EXPECT_EQ(sheet.find("<cols>"), std::string::npos) << sheet;

  const Outcome kept = run({"dated.xlsx", "--data", "A2:C5", "--filter-col", "1", "--sign", "A10:C11",
                            "--keep-rows-below", "--output", "out"});
  EXPECT_EQ(kept.exit_code, 0) << kept.err.toStdString();
  EXPECT_TRUE(kept.err.isEmpty());
}

TEST_F(SplitCommand, AWorkbookOverTheReadersBoundIsAFailure) {
  split_fixture::write_book_with_huge_strings(dir.filePath(QStringLiteral("huge.xlsx")));
  const Outcome outcome = run({"huge.xlsx", "--data", "A3:D5", "--filter-col", "2", "--output", "out"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.out.startsWith(QStringLiteral("finished false "))) << outcome.out.toStdString();
  EXPECT_TRUE(outcome.out.contains(QStringLiteral("sharedStrings.xml"))) << outcome.out.toStdString();
  EXPECT_TRUE(outcome.out.endsWith(u' ' + dir.filePath(QStringLiteral("out")) + u'\n')) << outcome.out.toStdString();
}

TEST_F(SplitCommand, AFailureExitsWithOne) {
  const Outcome failed =
      run({"book.xlsx", "--data", "A3:D9", "--filter-col", "2", "--prefix", "a:b", "--output", "out"});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_TRUE(failed.out.contains(QStringLiteral("finished false ")));
  EXPECT_TRUE(failed.out.contains(QStringLiteral("a:b_HN.xlsx")));

  const Outcome unreadable = run({"missing.xlsx", "--data", "A3:D9", "--filter-col", "2"});
  EXPECT_EQ(unreadable.exit_code, 1);
  EXPECT_TRUE(unreadable.err.startsWith(QStringLiteral("Không thể đọc file: "))) << unreadable.err.toStdString();

  EXPECT_EQ(run({"book.xlsx", "--filter-col", "2"}).exit_code, 2);
}

// The output folder is the source's own: the value whose file would be the
// source is refused, naming both, and the source and the user's files keep
// their bytes, whatever their names.
TEST_F(SplitCommand, NeverWritesOverTheSourceNorTakesUserFilesForItsOwn) {
  const QString source = dir.filePath(QStringLiteral("HCM.xlsx"));
  ASSERT_TRUE(QFile::copy(dir.filePath(QStringLiteral("book.xlsx")), source));
  const QByteArray before = test_support::read_file(source);
  const QStringList own = {"_temp_master.xlsx", "_temp_split.xlsx", "~$_temp_split.xlsx", ".~_temp_split.xlsx.7-0.tmp",
                           ".~_temp_master.xlsx.7-1.tmp.Ab12Cd"};
  for (const QString& name : own) test_support::write_file(dir.filePath(name), name.toUtf8());

  const Outcome outcome = run({"HCM.xlsx", "--data", "A3:D9", "--filter-col", "2", "--output", "."});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_TRUE(outcome.out.contains(QStringLiteral("progress 1 Đang xử lý...\nfinished false Không tạo được file cho "
                                                  "giá trị \"HCM\": file tách \"%1\" chính là file nguồn \"%1\"")
                                       .arg(source)))
      << outcome.out.toStdString();
  EXPECT_EQ(test_support::read_file(source), before);
  for (const QString& name : own)
    EXPECT_EQ(test_support::read_file(dir.filePath(name)), name.toUtf8()) << name.toStdString();
  EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("HN.xlsx"))));
  // Nothing of the split's own stays behind.
  EXPECT_EQ(QDir(dir.path()).entryList({".~brevantis*"}, QDir::AllEntries | QDir::Hidden), QStringList());
}

// Rows whose filter cell is blank get a file of their own, the signature and
// the numbers below and beside them, not over them; wholly empty rows are no data.
TEST_F(SplitCommand, BlankValuesRowsGetAFileOfTheirOwn) {
  xlsx_fixture::write(dir.filePath(QStringLiteral("blanks.xlsx")), [](lxw_workbook* wb) {
    lxw_worksheet* sheet = workbook_add_worksheet(wb, "Data");
    worksheet_write_string(sheet, 0, 0, "STT", nullptr);
    worksheet_write_string(sheet, 0, 1, "Khu vực", nullptr);
    worksheet_write_string(sheet, 0, 2, "Tên", nullptr);
    const char* regions[] = {"HN", nullptr, "HCM", nullptr};
    const char* names[] = {"An", "Bình", "Chi", "Dũng"};
    for (int i = 0; i < 4; ++i) {
      worksheet_write_number(sheet, lxw_row_t(1 + i), 0, 9, nullptr);
      if (regions[i]) worksheet_write_string(sheet, lxw_row_t(1 + i), 1, regions[i], nullptr);
      worksheet_write_string(sheet, lxw_row_t(1 + i), 2, names[i], nullptr);
    }
    worksheet_write_string(sheet, 8, 0, "Ký tên", nullptr);
  });
  const Outcome outcome = run({"blanks.xlsx", "--data", "A2:C7", "--filter-col", "2", "--header", "A1:C1", "--sign",
                               "A9:C9", "--prefix", "DS", "--reindex", "--output", "out"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out.toStdString() << outcome.err.toStdString();
  QStringList files = QDir(dir.filePath(QStringLiteral("out"))).entryList(QDir::Files);
  files.sort();
  EXPECT_EQ(files, (QStringList{"DS_(trống).xlsx", "DS_HCM.xlsx", "DS_HN.xlsx"}));
  using Row = std::map<int, QString>;
  const auto blank =
      split_fixture::read_grid(dir.filePath(QStringLiteral("out/DS_(trống).xlsx")), QStringLiteral("Data"));
  EXPECT_EQ(blank.at(2), (Row{{1, "1"}, {3, QStringLiteral("Bình")}}));
  EXPECT_EQ(blank.at(3), (Row{{1, "2"}, {3, QStringLiteral("Dũng")}}));
  EXPECT_FALSE(blank.count(4));
  EXPECT_EQ(blank.at(5), (Row{{1, QStringLiteral("Ký tên")}}));
  EXPECT_EQ(blank.size(), 4u);
}

}  // namespace
