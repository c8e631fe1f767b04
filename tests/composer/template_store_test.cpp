/*
 * Tests the template store, a JSON file that maps names to HTML bodies, through its functions and
 * through the command-line tool run as a child process. Each test works in a data folder of its
 * own, and many compare the exact bytes of the file and the full folder listing, so a leftover
 * lock, copy or partial file shows up. Beyond the layout and order of entries, the tests cover
 * what guards a change: the lock file shared by processes, the copy kept of an unreadable store,
 * and a rewrite that leaves the old file whole if it fails. Size limits, forked children, pipes
 * and a scripted clock bring about the failures.
 */
#include "composer/template_store.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QLockFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "support/pipe_trap.h"
#include "support/scoped.h"
#include "support/test_support.h"

namespace {

using template_store::Templates;

// Files may not grow beyond a size for the scope, as on a full disk: writes
// past it fail (EFBIG) instead of ending the process.
class ScopedFileSizeLimit {
 public:
  // Past the limit the kernel sends SIGXFSZ, which ends a process by default; with the signal
  // ignored the write returns an error. The handler is set before the limit is lowered, so no
  // write can meet the limit while the default is in force.
  explicit ScopedFileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit limited = saved_;
    // Only the soft limit is lowered. A process without privileges can't raise its hard limit
    // again, so lowering that too would keep the destructor from restoring it.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  // Undone in reverse: the limit is lifted before the signal gets its old handler back.
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }
  // A copy would restore the limit and the handler a second time, possibly while another scope
  // still needs them.
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  void (*old_handler_)(int);
};

// Each test gets its own application data folder through APPDATA, as the
// program and brevantis-dev find it.
class TemplateStore : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without its folder.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    QDir().mkpath(dir.filePath("Brevantis"));
  }

  QString file() const { return template_store::template_file(); }
  QByteArray bytes() const { return test_support::read_file(file()); }
  QStringList names() const { return template_store::names(template_store::read(file()).templates); }
  // Lists files and folders by name, so one comparison shows both what is there and what was left
  // behind. Names that start with a dot are not listed.
  QStringList folder_entries() const {
    return QDir(dir.filePath("Brevantis")).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }

  // Must be declared before appdata, whose initializer reads its path. Members are destroyed in
  // reverse order, so the folder is removed last.
  QTemporaryDir dir;
  test_support::ScopedEnv appdata{"APPDATA", dir.path().toUtf8()};
};

TEST_F(TemplateStore, FileIsTemplatesJsonInTheBrevantisFolderOfAppdata) {
  EXPECT_EQ(template_store::app_data_dir(), dir.filePath("Brevantis"));
  EXPECT_EQ(file(), dir.filePath("Brevantis/templates.json"));
}

TEST_F(TemplateStore, WritesOneLineWithOnlyTheEscapesJsonRequires) {
  struct Case {
    const char* what;
    std::vector<std::pair<QString, QString>> saves;
    QByteArray expected;
  };
  const std::vector<Case> cases = {
      {"one plain entry", {{"a", "<p>x</p>"}}, R"({"a": "<p>x</p>"})"},
      {"Vietnamese as itself", {{"Mẫu báo cáo", "<p>Chào bạn</p>"}}, "{\"Mẫu báo cáo\": \"<p>Chào bạn</p>\"}"},
      {"quote, backslash, slash",
       {{"say \"hi\"", R"(C:\path\to "x" a/b)"}},
       R"({"say \"hi\"": "C:\\path\\to \"x\" a/b"})"},
      {"control characters",
       {{"ctl", QString("a\nb\tc\rd\x01"
                        "e\x1f"
                        "f\x7f"
                        "g")}},
       "{\"ctl\": \"a\\nb\\tc\\rd\\u0001e\\u001ff\x7fg\"}"},
      {"the empty name and an empty body", {{"", ""}}, R"({"": ""})"},
      {"members in order, comma and space between",
       {{"b", "2"}, {"a", "1"}, {"", "0"}},
       R"({"b": "2", "a": "1", "": "0"})"},
  };
  for (const Case& c : cases) {
    // Each case starts with no file; entries from the case before would otherwise stay in front of
    // the new ones.
    QFile::remove(file());
    // The entries are saved one at a time, so the last case also needs the order b, a, "" to hold
    // through three rewrites.
    for (const auto& [name, html] : c.saves) template_store::save_template(file(), name, html);
    EXPECT_EQ(bytes(), c.expected) << c.what;
    // What was written reads back as it was saved.
    const Templates read = template_store::read(file()).templates;
    // html_of gives an optional, so a missing name fails the comparison even where the expected
    // body is empty.
    for (const auto& [name, html] : c.saves) EXPECT_EQ(template_store::html_of(read, name), html) << c.what;
  }
}

TEST_F(TemplateStore, DeletingTheLastEntryLeavesAnEmptyObject) {
  template_store::save_template(file(), "a", "x");
  template_store::delete_template(file(), "a");
  EXPECT_EQ(bytes(), "{}");
}

TEST_F(TemplateStore, SavingAgainReplacesInPlaceAndNewNamesGoLast) {
  template_store::save_template(file(), "first", "1");
  template_store::save_template(file(), "second", "2");
  template_store::save_template(file(), "first", "one");
  template_store::save_template(file(), "third", "3");
  EXPECT_EQ(names(), QStringList({"first", "second", "third"}));
  // "first" was saved twice and keeps its place with the new body "one", while "third" goes to the
  // end.
  EXPECT_EQ(bytes(), R"({"first": "one", "second": "2", "third": "3"})");

  template_store::delete_template(file(), "second");
  EXPECT_EQ(names(), QStringList({"first", "third"}));
}

// A delete reads and rewrites the whole file even when no name matches. Later tests use this to
// see how a file is rewritten without changing its entries.
TEST_F(TemplateStore, DeletingAMissingNameStillRewritesTheFile) {
  // A hand-written file in another layout comes back in the store's own.
  test_support::write_file(file(), "{\n  \"b\" : \"2\",\n  \"a\" : \"1\"\n}\n");
  template_store::delete_template(file(), "missing");
  EXPECT_EQ(bytes(), R"({"b": "2", "a": "1"})");
}

TEST_F(TemplateStore, FilesFromOtherWritersAreReadAndRewrittenInTheStoreLayout) {
  struct Case {
    const char* what;
    QByteArray file;
    QByteArray rewritten;  // after deleting a name that is not there
  };
  const std::vector<Case> cases = {
      {"escapes of every kind", R"({"a\u00e9\/": "\"q\" \\ \n \u0007 \ud83d\ude00"})",
       "{\"aé/\": \"\\\"q\\\" \\\\ \\n \\u0007 😀\"}"},
      {"a repeated name keeps its first place and last value", R"({"a": "1", "b": "2", "a": "3"})",
       R"({"a": "3", "b": "2"})"},
      {"values other than text are kept", R"({"n": 1.5, "o": {"x":[true,null]}, "s": "t"})",
       R"({"n": 1.5, "o": {"x": [true, null]}, "s": "t"})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\": \"1\"}", R"({"a": "1"})"},
      {"empty object with blanks", " {\n} \n", "{}"},
      {"nested 64 deep, the most that is read", "{\"a\": " + QByteArray(63, '[') + QByteArray(63, ']') + "}",
       "{\"a\": " + QByteArray(63, '[') + QByteArray(63, ']') + "}"},
  };
  for (const Case& c : cases) {
    test_support::write_file(file(), c.file);
    EXPECT_FALSE(template_store::read(file()).unreadable) << c.what;
    template_store::delete_template(file(), "missing");
    EXPECT_EQ(bytes(), c.rewritten) << c.what;
    // A copy here would mean that a readable file was taken for a broken one.
    EXPECT_FALSE(QFile::exists(file() + ".bak")) << c.what;
  }
}

// A missing file and a broken one both give no templates, but the unreadable flag is set for the
// broken one alone. Without that difference the first save would try to keep a copy of a file that
// isn't there.
TEST_F(TemplateStore, MissingFileIsAnEmptyStoreAndNothingIsKeptAside) {
  const auto contents = template_store::read(file());
  EXPECT_TRUE(contents.templates.empty());
  EXPECT_FALSE(contents.unreadable);
  template_store::save_template(file(), "a", "x");
  EXPECT_EQ(folder_entries(), QStringList{"templates.json"});
}

TEST_F(TemplateStore, UnreadableFileIsEmptyAndIsCopiedAsideBeforeTheFirstRewrite) {
  // The byte 0xE9 opens a three-byte sequence in UTF-8, but a quote follows it, so that text is
  // not valid. The last entry is well-formed JSON and is refused for its depth alone: 15,001
  // levels, where 64 are read.
  const std::vector<std::pair<const char*, QByteArray>> broken = {
      {"not JSON", "{\"a\": \"unterminated"},
      {"not UTF-8", "{\"a\": \"caf\xe9\"}"},
      {"not an object", R"(["a", "b"])"},
      {"nested 15,000 deep", "{\"a\": " + QByteArray(15000, '[') + QByteArray(15000, ']') + "}"},
  };
  for (const auto& [what, content] : broken) {
    // The folder is made anew for each case. A .bak left by the last one would send the next copy
    // to another name.
    QDir(dir.filePath("Brevantis")).removeRecursively();
    QDir().mkpath(dir.filePath("Brevantis"));
    test_support::write_file(file(), content);

    const auto contents = template_store::read(file());
    EXPECT_TRUE(contents.templates.empty()) << what;
    EXPECT_TRUE(contents.unreadable) << what;

    template_store::save_template(file(), "new", "x");
    EXPECT_EQ(test_support::read_file(file() + ".bak"), content) << what;
    EXPECT_EQ(bytes(), R"({"new": "x"})") << what;
    // Once rewritten the file parses, so no further copy is made.
    template_store::delete_template(file(), "new");
    EXPECT_EQ(folder_entries(), QStringList({"templates.json", "templates.json.bak"})) << what;
  }
}

TEST_F(TemplateStore, EarlierCopiesAreNeverOverwritten) {
  test_support::write_file(file() + ".bak", "first copy");
  test_support::write_file(file() + ".bak1", "second copy");
  test_support::write_file(file(), "third broken file");

  // No entry can match, but the delete still rewrites the file, so the broken contents have to be
  // kept first. The names .bak and .bak1 are taken, so the copy goes to .bak2.
  template_store::delete_template(file(), "anything");

  EXPECT_EQ(test_support::read_file(file() + ".bak"), "first copy");
  EXPECT_EQ(test_support::read_file(file() + ".bak1"), "second copy");
  EXPECT_EQ(test_support::read_file(file() + ".bak2"), "third broken file");
  EXPECT_EQ(bytes(), "{}");
}

TEST_F(TemplateStore, FileThatCannotBeCopiedAsideIsNotOverwritten) {
  // A folder where the file should be: it can't be read, so it can't be kept.
  QDir().mkpath(file());
  // Gives the folder some content, so the check at the end can tell that it was neither removed
  // nor replaced.
  test_support::write_file(file() + "/inside", "kept");

  try {
    template_store::save_template(file(), "a", "x");
    FAIL() << "the save should have failed";
  } catch (const template_store::Error& e) {
    // The message must name the path in the form the system shows, so the user can find what is in
    // the way.
    EXPECT_TRUE(e.description().contains(QDir::toNativeSeparators(file()))) << e.description().toStdString();
  }
  EXPECT_EQ(test_support::read_file(file() + "/inside"), "kept");
}

TEST_F(TemplateStore, WriteThatFailsPartWayLeavesTheOldFileWhole) {
  template_store::save_template(file(), "old", "kept");
  const QByteArray before = bytes();

  // Files may grow to the limit: too little for the lock file, then enough
  // for it but not for the new store.
  for (const rlim_t limit : {rlim_t(8), rlim_t(1024)}) {
    bool failed = false;
    {
      // The inner block ends the limit before the checks that follow, so nothing they write is
      // held to it.
      const ScopedFileSizeLimit full_disk(limit);
      try {
        // 4000 characters need at least 4000 bytes, more than either limit allows.
        template_store::save_template(file(), "new", QString(4000, QChar('x')));
      } catch (const template_store::Error& e) {
        failed = true;
        // The system's own reason, not Qt's "Unknown error" for a short write.
        EXPECT_TRUE(e.description().endsWith(QString::fromLocal8Bit(std::strerror(EFBIG))))
            << e.description().toStdString();
        // In the user's words first, for a box that reads in Vietnamese.
        EXPECT_TRUE(e.description().contains(": file vượt quá kích thước hệ thống cho phép — "))
            << e.description().toStdString();
      }
    }

    EXPECT_TRUE(failed) << limit;
    EXPECT_EQ(bytes(), before) << limit;
    // Neither a lock file nor a partly written one may stay behind, or the listing would have a
    // second entry.
    EXPECT_EQ(folder_entries(), QStringList{"templates.json"}) << limit;  // nothing left behind
  }
}

TEST_F(TemplateStore, MissingFolderIsCreatedAndAFileInItsWayIsAnError) {
  QDir(dir.filePath("Brevantis")).removeRecursively();
  template_store::save_template(file(), "a", "x");
  EXPECT_EQ(bytes(), R"({"a": "x"})");

  QDir(dir.filePath("Brevantis")).removeRecursively();
  test_support::write_file(dir.filePath("Brevantis"), "a file, not a folder");
  // A file stands at the folder's path, so there is no place to write the store, and the save
  // reports that by throwing.
  EXPECT_THROW(template_store::save_template(file(), "a", "x"), template_store::Error);
}

// Two processes (this one and a child) save 30 templates each at once:
// every save keeps the other's.
TEST_F(TemplateStore, TwoProcessesSavingAtOnceKeepEverySave) {
  constexpr int SAVES = 30;
  // Long bodies make the rewrites slow: 60 entries of 4000 characters come to 240,000, which gives
  // the two processes more time to collide.
  const QString html = QString(4000, QChar('h'));
  // Each save reads the store, adds one entry and writes it all back. Without a lock both
  // processes could read the same state, and the later write would drop the entry added by the
  // earlier one.
  const auto save_all = [&](const char* prefix) {
    for (int i = 0; i < SAVES; ++i) template_store::save_template(file(), prefix + QString::number(i), html);
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child must not leave this branch by returning or by an exception. It would then run its
    // copy of the fixture's cleanup and remove the folder that the parent is still using; _exit
    // ends it without any destructors.
    try {
      save_all("child ");
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  // The parent saves before it waits for the child, so the two runs can overlap.
  save_all("parent ");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  QStringList sorted = names();
  // Which process gets the lock first is a matter of chance, so the names are sorted on both sides
  // and compared as a set.
  sorted.sort();
  QStringList expected;
  for (int i = 0; i < SAVES; ++i) expected << "child " + QString::number(i) << "parent " + QString::number(i);
  expected.sort();
  EXPECT_EQ(sorted, expected);
  EXPECT_EQ(folder_entries(), QStringList{"templates.json"});  // the lock is gone
}

TEST_F(TemplateStore, ALockLeftByAKilledProcessIsTakenOver) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    QLockFile lock(file() + ".lock");
    // SIGKILL can't be caught, so no destructor runs and the lock file stays. The line below is
    // reached only if the lock was not taken, and the parent's check for a death by signal then
    // fails.
    if (lock.tryLock(0)) raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  // The wait also collects the dead child. Until then its process id would still exist, and the
  // owner named in the lock would look alive.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(QFile::exists(file() + ".lock"));

  const wall_clock::Scripted clock(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
  template_store::save_template(file(), "a", "x");
  EXPECT_EQ(bytes(), R"({"a": "x"})");
  EXPECT_EQ(folder_entries(), QStringList{"templates.json"});
}

TEST_F(TemplateStore, ALockHeldTooLongFailsClearlyAndChangesNothing) {
  template_store::save_template(file(), "old", "kept");
  QLockFile other(file() + ".lock");  // another instance, alive, saving
  ASSERT_TRUE(other.tryLock(0));

  wall_clock::Scripted clock(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
  for (const auto& change : std::vector<std::function<void()>>{
           [&] { template_store::save_template(file(), "new", "x"); },
           [&] { template_store::delete_template(file(), "old"); }}) {
    // The clock adds to this list at each pause, so it is emptied to count the wait of each change
    // by itself.
    clock.pauses.clear();
    try {
      change();
      ADD_FAILURE() << "the store was changed under another's lock";
    } catch (const template_store::Error& e) {
      EXPECT_EQ(e.description(), "Kho mẫu " + QDir::toNativeSeparators(file()) +
                                     " đang được một cửa sổ Brevantis khác ghi; đã chờ 5 giây. Hãy thử lại sau.");
    }
    int waited = 0;
    for (const int pause : clock.pauses) waited += pause;
    // The pauses are in milliseconds: they must add up to the 5 seconds that the message names.
    EXPECT_EQ(waited, 5000);
  }
  EXPECT_EQ(bytes(), R"({"old": "kept"})");

  // The failed attempts left nothing that blocks later ones: once the lock is free, the same save
  // goes through and its name is added last.
  other.unlock();
  template_store::save_template(file(), "new", "x");
  EXPECT_EQ(names(), QStringList({"old", "new"}));
}

// brevantis-dev templates …, with APPDATA pointing at the test's folder.
struct CommandRun {
  // Stays at -1 for a run that ended abnormally, a value no exit code has.
  int status = -1;
  QByteArray out;
  QByteArray err;
};

CommandRun templates_command(const QString& appdata, const QStringList& arguments) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // Changes the copy given to the child and leaves this process's own environment alone.
  environment.insert("APPDATA", appdata);
  process.setProcessEnvironment(environment);
  process.start(test_support::bin_dir() + "/tools/brevantis-dev/brevantis-dev", QStringList{"templates"} + arguments);
  // Up to 60 seconds, well beyond the 5 that a save waits for a lock, so a tool that gives up on
  // one can still report it.
  process.waitForFinished(60000);
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
          process.readAllStandardError()};
}

TEST_F(TemplateStore, CommandLineListsSavesAndDeletesThroughTheSameStore) {
  const QString html = dir.filePath("body.html");
  test_support::write_file(html, "<p>Kính gửi \"anh\"</p>\n");

  CommandRun run = templates_command(dir.path(), {"list"});
  EXPECT_EQ(run.status, 0);
  // With no store file yet, the list is an empty array and not an error.
  EXPECT_EQ(run.out, "[]\n");

  EXPECT_EQ(templates_command(dir.path(), {"save", "Thư mời", html}).status, 0);
  EXPECT_EQ(templates_command(dir.path(), {"save", "", html}).status, 0);
  // The body is taken from the file whole: its final line break is stored too, as \n, and its
  // quotes are escaped.
  EXPECT_EQ(bytes(), "{\"Thư mời\": \"<p>Kính gửi \\\"anh\\\"</p>\\n\", \"\": \"<p>Kính gửi \\\"anh\\\"</p>\\n\"}");

  run = templates_command(dir.path(), {"list"});
  EXPECT_EQ(run.status, 0);
  // The tool prints compact JSON with no space after the comma, unlike the store's file, and the
  // empty name is listed as "".
  EXPECT_EQ(run.out, "[\"Thư mời\",\"\"]\n");

  EXPECT_EQ(templates_command(dir.path(), {"delete", "Thư mời"}).status, 0);
  // Deleting a name that isn't there counts as success, as it does when the function is called
  // directly.
  EXPECT_EQ(templates_command(dir.path(), {"delete", "not there"}).status, 0);
  EXPECT_EQ(bytes(), "{\"\": \"<p>Kính gửi \\\"anh\\\"</p>\\n\"}");
}

// A lock file that names no owner blocks nothing: it is taken over at once.
// A folder in the lock file's place is said to be a folder.
TEST_F(TemplateStore, ALockWithoutAnOwnerIsTakenOverAtOnceAndAFolderIsNamed) {
  const QString html = dir.filePath("body.html");
  test_support::write_file(html, "<p>x</p>");
  // QLockFile writes the owner's process id on the first line, then the program and the host. None
  // of these has a usable id there: nothing at all, a word, a blank line, a negative number,
  // digits that run into letters.
  const QByteArray lock_files[] = {"", "garbage", "\n\n\n", "-5\nBrevantis\nhost\n", "12ab\n"};
  for (const QByteArray& lock : lock_files) {
    test_support::write_file(file() + ".lock", lock);
    QElapsedTimer timer;
    timer.start();
    const CommandRun run = templates_command(dir.path(), {"save", "a", html});
    EXPECT_EQ(run.status, 0) << lock.toStdString() << run.err.toStdString();
    // The limit lies below the 5 seconds that a save waits for a live owner, so a run that waited
    // would fail here; starting the tool has to fit in it as well.
    EXPECT_LT(timer.elapsed(), 4000) << lock.toStdString();  // not the wait for a live owner
    EXPECT_EQ(folder_entries(), QStringList{"templates.json"});
  }

  QDir().mkdir(file() + ".lock");
  const CommandRun run = templates_command(dir.path(), {"save", "b", html});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(QString::fromUtf8(run.err),
            "Không lưu được kho mẫu: " + QDir::toNativeSeparators(file() + ".lock") +
                " là một thư mục, không phải file khóa. Hãy xóa hoặc đổi tên thư mục đó.\n");
  // The name saved in the loop is still the only one, so the refused save added nothing.
  EXPECT_EQ(names(), QStringList{"a"});
}

// A lock file dated in the future is judged by its owner, not its time; what
// isn't a file in its place is named, never opened (a pipe would hang).
TEST_F(TemplateStore, ALockFromTheFutureIsTakenAndAPipeOrDeviceIsNamed) {
  const QString html = dir.filePath("body.html");
  test_support::write_file(html, "<p>x</p>");
  for (const QByteArray& lock : {QByteArray(), QByteArray("garbage")}) {
    test_support::write_file(file() + ".lock", lock);
    QFile future(file() + ".lock");
    ASSERT_TRUE(future.open(QIODevice::ReadWrite));
    // With a date one year ahead the lock's age is negative, so a rule that waits for a lock to
    // grow old would not release it for a year.
    ASSERT_TRUE(future.setFileTime(QDateTime::currentDateTime().addYears(1), QFileDevice::FileModificationTime));
    future.close();
    const CommandRun run = templates_command(dir.path(), {"save", "a", html});
    EXPECT_EQ(run.status, 0) << lock.toStdString() << run.err.toStdString();
    EXPECT_EQ(folder_entries(), QStringList{"templates.json"});
  }

  struct Case {
    const char* what;
    const char* kind;
  };
  // For a link the message speaks of the link itself and not of where it leads, so a link to a
  // device and one to a path that doesn't exist expect the same text.
  for (const Case& c : {Case{"pipe", "đó là một named pipe (FIFO), không phải file"},
                        Case{"device", "đó là một liên kết (symlink), không phải file"},
                        Case{"link to nothing", "đó là một liên kết (symlink), không phải file"}}) {
    SCOPED_TRACE(c.what);
    // Removes what the last case put in the lock's place; QFile::link fails if the name is taken.
    QFile::remove(file() + ".lock");
    // Filled for the pipe case alone and destroyed at the end of each round, so the trap doesn't
    // reach into the link cases.
    std::optional<test_support::PipeTrap> pipe;
    if (QString(c.what) == "pipe") pipe.emplace(file() + ".lock");
    if (QString(c.what) == "device") ASSERT_TRUE(QFile::link("/dev/zero", file() + ".lock"));
    if (QString(c.what) == "link to nothing") ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), file() + ".lock"));
    const CommandRun run = templates_command(dir.path(), {"save", "b", html});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(QString::fromUtf8(run.err), "Không tạo được file khóa " + QDir::toNativeSeparators(file() + ".lock") +
                                              " cho kho mẫu: " + c.kind + "\n");
    if (pipe) EXPECT_FALSE(pipe->opened());
  }
  EXPECT_EQ(names(), QStringList{"a"});

  // The store itself: read as unreadable, never written over.
  QFile::remove(file() + ".lock");
  QFile::remove(file());
  test_support::PipeTrap store(file());
  // The list treats the pipe as a store it can't read and prints an empty array with no attempt to
  // open it.
  EXPECT_EQ(templates_command(dir.path(), {"list"}).out, "[]\n");
  const CommandRun run = templates_command(dir.path(), {"save", "b", html});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(QString::fromUtf8(run.err).contains(": đó là một named pipe (FIFO), không phải file"))
      << run.err.toStdString();
  EXPECT_FALSE(store.opened());
}

TEST_F(TemplateStore, CommandLineFailuresGoToStandardErrorWithStatusOne) {
  QDir(dir.filePath("Brevantis")).removeRecursively();
  test_support::write_file(dir.filePath("Brevantis"), "a file, not a folder");
  const QString html = dir.filePath("body.html");
  test_support::write_file(html, "<p>x</p>");

  struct Case {
    QStringList arguments;
    int status;
  };
  // Status 1 is for a command that was understood but could not be carried out, such as a save
  // into the blocked folder or from a missing body file. Status 2 is for one that was not
  // understood: a save without its body file, or the unknown word "rename".
  const std::vector<Case> cases = {
      {{"save", "a", html}, 1}, {{"delete", "a"}, 1},      {{"save", "a", dir.filePath("missing.html")}, 1},
      {{"save", "a"}, 2},       {{"rename", "a", "b"}, 2},
  };
  for (const Case& c : cases) {
    const CommandRun run = templates_command(dir.path(), c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments.join(' ').toStdString();
    EXPECT_FALSE(run.err.isEmpty()) << c.arguments.join(' ').toStdString();
    // Standard output stays empty on failure, so a script that reads it can't take an error
    // message for a result.
    EXPECT_EQ(run.out, "");
  }

  // A file that is not UTF-8 text is refused rather than stored garbled.
  QDir(dir.filePath("Brevantis")).removeRecursively();
  // The last byte, 0xE9, opens a three-byte sequence that never comes, so the text is not valid
  // UTF-8.
  test_support::write_file(html, "caf\xe9");
  const CommandRun run = templates_command(dir.path(), {"save", "a", html});
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(QFile::exists(file()));
}

}  // namespace
