#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include "support/test_support.h"

namespace {

struct Outcome {
  int status = -1;
  QByteArray out;
  QByteArray err;
};

Outcome read_list(const QString& file) {
  QProcess process;
  process.start(test_support::bin_dir() + "/tools/brevantis-dev/brevantis-dev", {"read-list", file});
  process.waitForFinished(60000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
          process.readAllStandardError()};
}

TEST(ReadList, PrintsOneJsonArrayPerGridRow) {
  QTemporaryDir dir;
  const QString path = dir.filePath("list.csv");
  test_support::write_file(path,
                           "\xEF\xBB\xBFTo,CC,F1\r\n"
                           "a@example.com,,\"Báo cáo \"\"Q1\"\".pdf\"\r\n"
                           "b@example.com\r\n");

  const Outcome run = read_list(path);

  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(run.err, "");
  const QByteArray nulls = ",null,null,null,null,null,null,null,null,null,null,null,null,null]\n";
  EXPECT_EQ(run.out,
            "[\"a@example.com\",\"\",\"Báo cáo \\\"Q1\\\".pdf\"" + nulls + "[\"b@example.com\",\"\",\"\"" + nulls);
}

TEST(ReadList, FailureGoesToStandardErrorAsTheImportWouldShowIt) {
  QTemporaryDir dir;
  const QString path = dir.filePath("list.csv");
  test_support::write_file(path, "To,CC\na,b\nc,d,e\n");

  const Outcome run = read_list(path);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.startsWith("Chi tiết lỗi: Dòng 3")) << run.err.toStdString();
}

}  // namespace
