#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <optional>

#include "support/pipe_trap.h"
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

// What isn't a file is named, never opened: a pipe would be waited on, a
// device read without end.
TEST(ReadList, APipeADeviceOrALinkToNothingIsNamedNotRead) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    const char* kind;
  };
  for (const Case& c : {Case{"pipe.csv", "đó là một named pipe (FIFO), không phải file"},
                        Case{"pipe.xlsx", "đó là một named pipe (FIFO), không phải file"},
                        Case{"zero.csv", "đó là một thiết bị, không phải file"},
                        Case{"gone.xlsx", "đó là một liên kết trỏ tới nơi không tồn tại"}}) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(c.name);
    std::optional<test_support::PipeTrap> pipe;
    if (QString(c.name).startsWith("pipe")) pipe.emplace(path);
    if (QString(c.name).startsWith("zero")) ASSERT_TRUE(QFile::link("/dev/zero", path));
    if (QString(c.name).startsWith("gone")) ASSERT_TRUE(QFile::link(dir.filePath("nowhere.xlsx"), path));

    const Outcome run = read_list(path);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(QString::fromUtf8(run.err), QString("Chi tiết lỗi: Không mở được file %1: %2\n").arg(path, c.kind));
    if (pipe) EXPECT_FALSE(pipe->opened());
  }
}

}  // namespace
