#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/process.h"
#include "support/test_support.h"

TEST(SystemProgram, RunsFromPathWithArgumentsUnchangedAndReportsMissingPrograms) {
  QTemporaryDir dir;
  test_support::install_recording_fake(dir.path(), QStringLiteral("fakeprog"));
  const QByteArray old_path = qgetenv("PATH");
  qputenv("PATH", dir.path().toUtf8() + ":" + old_path);

  const auto ran = process::run_system_program("fakeprog", {"+h", "/a folder/with 'quote'; rm -rf x"}, true);
  const auto missing = process::run_system_program("no-such-program-here", {}, true);
  qputenv("PATH", old_path);

  EXPECT_TRUE(ran.started);
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(test_support::read_file(dir.filePath("fakeprog.log")), "+h|/a folder/with 'quote'; rm -rf x|\n");
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}
