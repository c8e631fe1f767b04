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
  const Outcome outcome = run({"book.xlsx", "--data", "A3:D9", "--filter-col", " b ", "--header", "A1:D2", "--sign",
                               "A12:D13", "--prefix", "DS", "--keep", "Notes", "--reindex", "--output", "out"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  const QString folder = dir.filePath(QStringLiteral("out"));
  EXPECT_EQ(outcome.out.toStdString(),
            "progress 0 Đang chuẩn bị file chuẩn...\n"
            "progress 0 Đang xử lý...\nprogress 0 Hoàn thành\n"
            "progress 1 Đang xử lý...\nprogress 1 Hoàn thành\n"
            "progress 2 Đang xử lý...\nprogress 2 Hoàn thành\n"
            "progress 3 Đang xử lý...\nprogress 3 Hoàn thành\n"
            "progress 4 Đang xử lý...\nprogress 4 Hoàn thành\n"
            "finished true Tách file thành công! " +
                folder.toStdString() + "\n");
  QStringList files = QDir(folder).entryList(QDir::Files);
  files.sort();
  EXPECT_EQ(files, (QStringList{"DS_AB.xlsx", "DS_A~B.xlsx", "DS_HCM.xlsx", "DS_HN.xlsx", "DS_hn.xlsx"}));
  const auto hcm =
      split_fixture::read_grid(QDir(folder).filePath(QStringLiteral("DS_HCM.xlsx")), QStringLiteral("Data"));
  EXPECT_EQ(hcm.at(4).at(1), "2");
  EXPECT_EQ(hcm.at(4).at(3), "7000");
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
