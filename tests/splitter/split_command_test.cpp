#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "splitter/split_fixture.h"
#include "support/test_support.h"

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
  const Outcome outcome = run({"book.xlsx", "--data", "A3:D5", "--filter-col", " b ", "--header", "A1:D2", "--sign",
                               "A12:D13", "--prefix", "DS", "--keep", "Notes", "--reindex", "--output", "out"});
  const QString folder = dir.filePath(QStringLiteral("out"));
  // HN and hn: one file, the filter keeps both letter cases.
  EXPECT_EQ(outcome.out.toStdString(),
            "progress 0 Đang chuẩn bị file chuẩn...\n"
            "progress 0 Đang xử lý...\nprogress 0 Hoàn thành\n"
            "progress 1 Đang xử lý...\nprogress 1 Hoàn thành\n"
            "progress 2 Đang xử lý...\n"
            "finished false Không tạo được file cho giá trị \"hn\": tên file \"DS_hn.xlsx\" trùng với file của giá trị "
            "\"HN\" (Windows không phân biệt chữ hoa, chữ thường). " +
                folder.toStdString() + "\n");
  EXPECT_EQ(outcome.exit_code, 1);
  QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
  files.sort();
  EXPECT_EQ(files, (QStringList{"DS_HCM.xlsx", "DS_HN.xlsx"}));
  const auto hn = split_fixture::read_grid(QDir(folder).filePath(QStringLiteral("DS_HN.xlsx")), QStringLiteral("Data"));
  EXPECT_EQ(hn.at(4).at(1), "2");
  EXPECT_EQ(hn.at(4).at(2), "hn");

  const Outcome whole = run({"book.xlsx", "--data", "A3:D9", "--filter-col", "D", "--output", "out"});
  EXPECT_EQ(whole.exit_code, 0) << whole.err.toStdString();
  EXPECT_TRUE(whole.out.endsWith(QStringLiteral("progress 6 Hoàn thành\nfinished true Tách file thành công! ") +
                                 folder + u'\n'))
      << whole.out.toStdString();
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

}  // namespace
