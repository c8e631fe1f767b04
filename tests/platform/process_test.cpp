/*
 * Runs small programs through process::run_system_program and checks what the caller gets back and
 * what the child receives. Fakes placed in a temporary directory at the front of PATH log their
 * arguments to a file there, which the tests read afterwards. The last test starts a child without
 * waiting and then scans /proc, so it depends on Linux.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include "platform/process.h"
#include "support/scoped.h"
#include "support/test_support.h"

namespace {

class SystemProgram : public testing::Test {
 protected:
  QTemporaryDir dir;
  // Declared after dir because its initializer uses dir.path(). The old PATH stays behind the new
  // entry so that real programs such as sh are still found.
  test_support::ScopedEnv path{"PATH", dir.path().toUtf8() + ":" + qgetenv("PATH")};
};

// Children of this process that ended and were never collected.
int zombie_children() {
  int zombies = 0;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
    // Entries that aren't processes have no readable stat file, and a process may vanish after the
    // listing; both are skipped.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // pid (comm) state ppid ...: the command may hold blanks, so read after its ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // For "42 (a b) Z 7 ..." the split starts at the state, giving fields[0] "Z" and fields[1]
    // "7", the parent's pid.
    if (fields.size() > 1 && fields[0] == "Z" && fields[1].toInt() == getpid()) ++zombies;
  }
  return zombies;
}

TEST_F(SystemProgram, RunsFromPathWithArgumentsUnchangedAndReportsMissingPrograms) {
  test_support::install_recording_fake(dir.path(), QStringLiteral("fakeprog"));
  const auto ran = process::run_system_program("fakeprog", {"+h", "/a folder/with 'quote'; rm -rf x"}, true);
  const auto missing = process::run_system_program("no-such-program-here", {}, true);

  EXPECT_TRUE(ran.started);
  EXPECT_EQ(ran.exit_code, 0);
  // The log ends each argument with '|', so blanks, quotes and the semicolon must arrive inside
  // one argument, with no shell interpreting them.
  EXPECT_EQ(test_support::read_file(dir.filePath("fakeprog.log")), "+h|/a folder/with 'quote'; rm -rf x|\n");
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
}

TEST_F(SystemProgram, ReportsTheExitCodeOfAFailingProgram) {
  test_support::install_recording_fake(dir.path(), QStringLiteral("failing"), 3);
  const auto ran = process::run_system_program("failing", {}, true);
  EXPECT_TRUE(ran.started);
  EXPECT_EQ(ran.exit_code, 3);
}

TEST_F(SystemProgram, ChildSeesExactlyTheGivenEnvironment) {
  const QString out = dir.filePath(QStringLiteral("env.txt"));
  // After -c and its script, sh takes the next argument as $0, here the output path. ${HOME-unset}
  // prints "unset" only when HOME is absent, so an inherited variable would show.
  const auto ran = process::run_system_program(
      "sh", {"-c", "printf '%s|%s' \"$KEPT\" \"${HOME-unset}\" > \"$0\"", out.toStdString()}, true,
      process::Environment{"KEPT=a value with blanks"});
  EXPECT_EQ(ran.exit_code, 0);
  EXPECT_EQ(test_support::read_file(out), "a value with blanks|unset");
}

TEST_F(SystemProgram, AChildNotWaitedForIsReapedWhenItEnds) {
  test_support::install_recording_fake(dir.path(), QStringLiteral("quick"));
  ASSERT_TRUE(process::run_system_program("quick", {}, false).started);
  QElapsedTimer waited;
  // Both loops share this ten-second limit. The log is awaited first, since a zombie count of zero
  // proves nothing before the child has run.
  waited.start();
  while (!QFile::exists(dir.filePath("quick.log")) && waited.elapsed() < 10000) QThread::msleep(10);
  while (zombie_children() > 0 && waited.elapsed() < 10000) QThread::msleep(10);
  EXPECT_EQ(zombie_children(), 0);
}

}  // namespace
