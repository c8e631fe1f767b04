#include "startup/installer.h"
#include "startup/update_package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

#include <QThread>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/native_file.h"
#include "startup/installer_updater.h"
#include "startup/update_fixture.h"
#include "support/scoped.h"
#include "support/test_support.h"

namespace {

using update_client::Json;
using update_fixture::crlf_lines;
using update_fixture::ExitCalled;
using update_fixture::FakeCmd;
using update_fixture::KeyPair;
using update_fixture::Member;
using update_fixture::Sandbox;
using update_fixture::tree;
using update_fixture::UpdateServer;
using update_fixture::zip_bytes;

const QString EXTRACT = QStringLiteral("Brevantis_update_extract");
const QString ARCHIVE = QStringLiteral("Brevantis_update.zip");
const QString SCRIPT = QStringLiteral("Brevantis_apply_update.bat");
const QString UPDATER = QStringLiteral("Brevantis_updater");
const QString RESULT = QStringLiteral("Brevantis_update_result.txt");

// The description of the failure `run` raises; empty (and a test failure) when it ends or returns.
QString failure_of(const std::function<void()>& run) {
  try {
    run();
    ADD_FAILURE() << "returned without failure";
  } catch (const ExitCalled& exit) {
    ADD_FAILURE() << "ended the process with status " << exit.status;
  } catch (const error::Error& error) {
    return error.description();
  }
  return {};
}

// The status `run` ends the process with; -1 (and a test failure) when it fails instead.
int exit_status_of(const std::function<void()>& run) {
  try {
    run();
    ADD_FAILURE() << "returned without ending the process";
  } catch (const ExitCalled& exit) {
    return exit.status;
  } catch (const error::Error& error) {
    ADD_FAILURE() << "failed: " << error.description().toStdString();
  }
  return -1;
}

// ---- the whole installation ----

TEST(ApplyUpdate, ExtractsWritesTheScriptStartsItAndEndsWithStatusZero) {
  FakeCmd cmd;
  Sandbox sandbox;
  QDir(sandbox.temp()).mkpath(EXTRACT + QStringLiteral("/stale"));
  test_support::write_file(sandbox.in_temp(EXTRACT + QStringLiteral("/stale/old.dll")), "from an earlier update");
  const QByteArray archive = zip_bytes({{"Brevantis.exe", "new program"},
                                        {"Brevantis_internal/", ""},
                                        {"Brevantis_internal/qt/plugin.dll", "plugin"},
                                        {"Readme.txt", "notes"}});
  UpdateServer server(update_fixture::info_json(), archive);
  update_client::ORBEN_BASES = {server.base()};
  test_support::ScopedEnv runtime("TCL_LIBRARY", QByteArray("/opt/Brevantis/Brevantis_internal/tcl"));
  test_support::ScopedEnv plugins("qt_plugin_path", QByteArray("/opt/Brevantis/Brevantis_internal/qt"));
  test_support::ScopedEnv own("BREVANTIS_SEEN_BY_SCRIPT", QByteArray("yes"));
  // The program's end (a split stopped, its working files let go) comes
  // before the script, which replaces the program's files after a short wait.
  std::optional<bool> script_started_at_shutdown;
  const int step = process_exit::add_shutdown_step(
      [&] { script_started_at_shutdown = cmd.wait_for_run(std::chrono::milliseconds(500)); });

  EXPECT_EQ(exit_status_of([&] {
              installer::apply_update(Json::parse(update_fixture::info_json()), {sandbox.install(), "Brevantis.exe"});
            }),
            0);
  process_exit::remove_shutdown_step(step);
  EXPECT_EQ(script_started_at_shutdown, false);

  EXPECT_EQ(test_support::read_file(sandbox.in_temp(ARCHIVE)), archive);
  EXPECT_EQ(tree(sandbox.in_temp(EXTRACT)),
            QStringList({"Brevantis.exe", "Brevantis_internal/", "Brevantis_internal/qt/",
                         "Brevantis_internal/qt/plugin.dll", "Readme.txt"}));
  EXPECT_EQ(test_support::read_file(sandbox.in_temp(EXTRACT + QStringLiteral("/Brevantis_internal/qt/plugin.dll"))),
            "plugin");
  // The script names no path: nothing in it depends on a code page.
  const QByteArray script = crlf_lines(
      {"@echo off", R"("%~dp0Brevantis_updater.exe")", R"(del "%~dp0Brevantis_updater.exe")", R"(del "%~f0")"});
  EXPECT_EQ(test_support::read_file(sandbox.in_temp(SCRIPT)), script);
  EXPECT_EQ(test_support::read_file(sandbox.in_temp(UPDATER)), test_support::read_file(installer::updater_program()));

  ASSERT_TRUE(cmd.wait_for_run());
  EXPECT_EQ(cmd.arguments(), QStringList({"/d", "/c", "\"\"" + sandbox.in_temp(SCRIPT) + "\"\""}));
  EXPECT_EQ(cmd.script(), script);
  EXPECT_EQ(QString::fromUtf8(cmd.job()),
            QStringLiteral("pid=%1\nextraction=%2\ninstallation=%3\nexecutable=Brevantis.exe\narchive=%4\n"
                           "result=%5\nversion=1.0.8\n")
                .arg(QString::number(QCoreApplication::applicationPid()), sandbox.in_temp(EXTRACT), sandbox.install(),
                     sandbox.in_temp(ARCHIVE), sandbox.in_temp(RESULT)));
  const QStringList environment = cmd.environment();
  EXPECT_TRUE(environment.contains("BREVANTIS_SEEN_BY_SCRIPT=yes"));
  EXPECT_TRUE(environment.filter(QRegularExpression("^(TCL_LIBRARY|qt_plugin_path)=")).isEmpty())
      << environment.join(' ').toStdString();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, update_fixture::ARCHIVE_URL);
}

TEST(ApplyUpdate, EachFailureStopsAtItsStepLeavesNothingAndStartsNothing) {
  struct Case {
    const char* name;
    std::string info;
    QByteArray archive;
    QString updater;  // empty: the build's
    bool cmd_on_path;
    QString description;  // exact, or the beginning when it ends in "*"
  };
  const QByteArray good = zip_bytes({{"Brevantis.exe", "new"}});
  std::vector<update_fixture::DeclaredMember> many;
  for (int n = 0; n <= installer::MAX_MEMBERS; ++n) many.push_back({std::to_string(n) + ".dat", 0});
  const Case cases[] = {
      {"no download_url",
       R"({"version":"1.0.9"})",
       good,
       {},
       true,
       "Thông tin cập nhật không có đường dẫn tải (download_url)."},
      {"archive missing on the server",
       R"({"version":"1.0.9","download_url":"/files/none.zip"})",
       good,
       {},
       true,
       "HTTP/1.1 404 Not Found"},
      {"no ZIP archive",
       update_fixture::info_json(),
       "<html>maintenance</html>",
       {},
       true,
       "Gói cập nhật không phải file ZIP hợp lệ hoặc đã bị cắt ngắn*"},
      {"archive cut short",
       update_fixture::info_json(),
       good.left(good.size() / 2),
       {},
       true,
       "Gói cập nhật không phải file ZIP hợp lệ hoặc đã bị cắt ngắn*"},
      {"one member unpacking to 8 GiB",
       update_fixture::info_json(),
       update_fixture::bomb_zip_bytes({{"Brevantis.exe", std::uint64_t(8) << 30}}),
       {},
       true,
       "Gói cập nhật giải nén ra hơn 4 GiB, vượt giới hạn cho phép; không giải nén."},
      {"members summing past 4 GiB",
       update_fixture::info_json(),
       update_fixture::bomb_zip_bytes({{"a", std::uint64_t(2) << 30}, {"b", (std::uint64_t(2) << 30) - 1}, {"c", 2}}),
       {},
       true,
       "Gói cập nhật giải nén ra hơn 4 GiB, vượt giới hạn cho phép; không giải nén."},
      {"100,001 members",
       update_fixture::info_json(),
       update_fixture::bomb_zip_bytes(many),
       {},
       true,
       "Gói cập nhật có 100001 mục, vượt giới hạn 100000 mục; không giải nén."},
      {"no updater beside the program", update_fixture::info_json(), good, "/opt/none/Brevantis_updater", true,
       "Không tìm thấy chương trình cập nhật /opt/none/Brevantis_updater."},
      {"no cmd to start", update_fixture::info_json(), good, {}, false, "Không chạy được cmd: *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCmd cmd;
    QTemporaryDir empty;
    Sandbox sandbox;
    std::optional<test_support::ScopedEnv> no_cmd;
    if (!c.cmd_on_path) no_cmd.emplace("PATH", empty.path().toUtf8());
    UpdateServer server(c.info, c.archive);
    update_client::ORBEN_BASES = {server.base()};
    test_support::ScopedValue<QString> updater(installer::UPDATER_PROGRAM, c.updater);

    const QString description = failure_of([&] {
      installer::apply_update(Json::parse(c.info), {sandbox.install(), "Brevantis.exe"});
    });

    if (c.description.endsWith(u'*'))
      EXPECT_TRUE(description.startsWith(c.description.chopped(1))) << description.toStdString();
    else
      EXPECT_EQ(description, c.description);
    // Neither the archive nor a partial extraction nor the script stays.
    EXPECT_EQ(tree(sandbox.temp()), QStringList{});
    EXPECT_FALSE(cmd.ran());
  }
}

// A server that announces more than an update may be, or sends without end.
TEST(ApplyUpdate, ADownloadPastItsBoundStopsAndLeavesNothing) {
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced" : "without end");
    Sandbox sandbox;
    // Without an end the real bound would take a gigabyte to reach.
    test_support::ScopedValue<std::int64_t> bound(update_client::MAX_DOWNLOAD_BYTES,
                                                  announced ? update_client::MAX_DOWNLOAD_BYTES : 1 << 20);
    test_support::HttpServer server([&](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
      const std::string piece(64 * 1024, 'z');
      connection.write(test_support::http_response(
          200, "OK",
          announced ? test_support::HeaderList{{"Content-Length", std::to_string(std::int64_t(1) << 31)}}
                    : test_support::HeaderList{{"Connection", "close"}}));
      while (connection.write(piece)) {
      }
    });
    update_client::ORBEN_BASES = {server.base()};

    const QString description = failure_of([&] {
      installer::apply_update(Json::parse(update_fixture::info_json()), {sandbox.install(), "Brevantis.exe"});
    });
    EXPECT_EQ(description, QString::fromUtf8("The download is larger than ") + (announced ? "1 GiB" : "1.0 MB") +
                               ", the most an update may be");
    EXPECT_EQ(tree(sandbox.temp()), QStringList{});
  }
}

// ---- extraction ----

TEST(ExtractArchive, EveryMemberLandsBelowTheFolderAndNoLinkIsCreated) {
  Sandbox sandbox;
  const QString folder = sandbox.in_temp("deep/" + EXTRACT);
  const QString archive = sandbox.in_temp("update.zip");
  test_support::write_file(archive, zip_bytes({
                                        {"../up.txt", "1"},
                                        {"../../../../../../../../tmp/far.txt", "2"},
                                        {"/abs.txt", "3"},
                                        {"C:\\Windows\\drive.txt", "4"},
                                        {"a/./b.txt", "5"},
                                        {"a/../../c.txt", "6"},
                                        {"\\\\server\\share\\unc.txt", "7"},
                                        {"a//d.txt", "8"},
                                        {"link", "../../../etc/passwd", true},
                                        {"../", ""},
                                    }));

  installer::extract_archive(archive, folder);

  EXPECT_EQ(
      tree(sandbox.temp()),
      QStringList({"deep/", "deep/" + EXTRACT + "/", "deep/" + EXTRACT + "/Windows/",
                   "deep/" + EXTRACT + "/Windows/drive.txt", "deep/" + EXTRACT + "/a/", "deep/" + EXTRACT + "/a/b.txt",
                   "deep/" + EXTRACT + "/a/c.txt", "deep/" + EXTRACT + "/a/d.txt", "deep/" + EXTRACT + "/abs.txt",
                   "deep/" + EXTRACT + "/link", "deep/" + EXTRACT + "/tmp/", "deep/" + EXTRACT + "/tmp/far.txt",
                   "deep/" + EXTRACT + "/unc.txt", "deep/" + EXTRACT + "/up.txt", "update.zip"}));
  const QFileInfo link(folder + "/link");
  EXPECT_FALSE(link.isSymLink());
  EXPECT_TRUE(link.isFile());
  EXPECT_EQ(test_support::read_file(link.filePath()), "../../../etc/passwd");
}

TEST(ExtractArchive, OverwritesFilesOfTheSameName) {
  Sandbox sandbox;
  const QString folder = sandbox.in_temp(EXTRACT);
  QDir().mkpath(folder);
  test_support::write_file(folder + "/Brevantis.exe", "an old and longer program");
  test_support::write_file(sandbox.in_temp("u.zip"), zip_bytes({{"Brevantis.exe", "new"}}));
  installer::extract_archive(sandbox.in_temp("u.zip"), folder);
  EXPECT_EQ(test_support::read_file(folder + "/Brevantis.exe"), "new");
}

TEST(ExtractArchive, RefusesToWriteThroughALinkFoundInTheFolder) {
  QTemporaryDir elsewhere;
  Sandbox sandbox;
  const QString folder = sandbox.in_temp(EXTRACT);
  QDir().mkpath(folder);
  QFile::link(elsewhere.path(), folder + "/sub");
  test_support::write_file(sandbox.in_temp("u.zip"), zip_bytes({{"sub/planted.txt", "x"}}));

  const QString description = failure_of([&] { installer::extract_archive(sandbox.in_temp("u.zip"), folder); });

  EXPECT_THAT(description.toStdString(), testing::HasSubstr("ra ngoài thư mục giải nén"));
  EXPECT_TRUE(tree(elsewhere.path()).isEmpty());
}

TEST(RemoveBestEffort, TakesAwayFoldersFilesAndLinksButNotWhatALinkPointsAt) {
  QTemporaryDir target;
  Sandbox sandbox;
  test_support::write_file(target.filePath("keep.txt"), "kept");
  const QString folder = sandbox.in_temp(EXTRACT);
  QDir().mkpath(folder + "/a/b");
  test_support::write_file(folder + "/a/b/f.txt", "x");
  QFile::link(target.path(), folder + "/a/link");
  const QString file = sandbox.in_temp("file");
  test_support::write_file(file, "x");
  const QString link = sandbox.in_temp("link");
  QFile::link(target.path(), link);

  for (const QString& path : {folder, file, link, sandbox.in_temp("missing")}) installer::remove_best_effort(path);

  EXPECT_TRUE(tree(sandbox.temp()).isEmpty()) << tree(sandbox.temp()).join(' ').toStdString();
  EXPECT_EQ(test_support::read_file(target.filePath("keep.txt")), "kept");
}

// ---- the script and its environment ----

// ---- the updater: the new version over the installation, or the old one whole ----

// path -> bytes; a path ending in '/' is a folder, "<pipe>" a named pipe.
using Files = std::map<QString, QByteArray>;

void lay_out(const QString& root, const Files& files) {
  for (const auto& [path, bytes] : files) {
    const QString full = QDir(root).filePath(path);
    if (path.endsWith(u'/')) {
      QDir().mkpath(full);
    } else {
      QDir().mkpath(QFileInfo(full).absolutePath());
      if (bytes == "<pipe>") {
        ASSERT_EQ(mkfifo(QFile::encodeName(full).constData(), 0600), 0);
      } else {
        test_support::write_file(full, bytes);
        if (path.endsWith(".sh")) QFile::setPermissions(full, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
      }
    }
  }
}

Files contents(const QString& root) {
  Files found;
  for (const QString& path : tree(root))
    found[path] = path.endsWith(u'/') ? QByteArray() : test_support::read_file(QDir(root).filePath(path));
  return found;
}

QByteArray starter(const char* version) {
  return QByteArray("#!/bin/sh\necho ") + version + " > \"$(dirname \"$0\")/started.txt\"\n";
}

// The updater, run as the script runs it once the program has ended.
int run_updater(const Sandbox& sandbox, const QString& extraction) {
  installer_updater::Job job;
  job.extraction = native_file::fs_path(extraction);
  job.installation = native_file::fs_path(sandbox.install());
  job.executable = "start.sh";
  job.archive = native_file::fs_path(sandbox.in_temp(ARCHIVE));
  job.result = native_file::fs_path(installer::result_path());
  job.version = "1.0.8";
  test_support::write_file(installer::job_path(), QByteArray::fromStdString(installer_updater::job_text(job)));
  QProcess updater;
  updater.start(installer::updater_program(), {installer::job_path()});
  if (!updater.waitForFinished(60000)) ADD_FAILURE() << "the updater did not end";
  return updater.exitCode();
}

QByteArray wait_for_start(const QString& install) {
  const QString marker = QDir(install).filePath("started.txt");
  for (int i = 0; i < 1000 && !QFile::exists(marker); ++i) QThread::msleep(10);
  QThread::msleep(20);  // the line is written right after the file appears
  return test_support::read_file(marker);
}

const Files OLD_INSTALLATION = {
    {"Brevantis.exe", "old program"},
    {"start.sh", starter("old")},
    {"Brevantis_internal/tcl/init.tcl", "old tcl"},
    {"Brevantis_internal/only_old.dll", "kept"},
    {"Dữ liệu & (thử) ^ 100% !/a.txt", "a folder the new version has as a file"},
    {"plugins", "a file the new version has as a folder"},
};
const Files NEW_VERSION = {
    {"Brevantis.exe", "new program"},
    {"start.sh", starter("new")},
    {"Brevantis_internal/tcl/init.tcl", "new tcl"},
    {"Brevantis_internal/empty/", ""},
    {"Dữ liệu & (thử) ^ 100% !", "now a file"},
    {"plugins/q.dll", "q"},
};

TEST(Updater, CopiesTheNewVersionOverTheInstallationStartsItAndLeavesNothingBehind) {
  Sandbox sandbox;
  lay_out(sandbox.install(), OLD_INSTALLATION);
  lay_out(installer::extraction_folder(), NEW_VERSION);
  test_support::write_file(sandbox.in_temp(ARCHIVE), "archive");

  EXPECT_EQ(run_updater(sandbox, installer::extraction_folder()), 0);

  EXPECT_EQ(wait_for_start(sandbox.install()), "new\n");
  Files expected = NEW_VERSION;
  expected["Brevantis_internal/"] = expected["Brevantis_internal/tcl/"] = expected["plugins/"] = "";
  expected["Brevantis_internal/only_old.dll"] = "kept";
  expected["started.txt"] = "new\n";
  EXPECT_EQ(contents(sandbox.install()), expected);
  // The archive, the extraction folder and the job are gone; nothing says the update failed.
  EXPECT_EQ(tree(sandbox.temp()), QStringList{});
  EXPECT_EQ(installer::unfinished_update_notice(), std::nullopt);
}

TEST(Updater, ACopyThatFailsHalfWayPutsTheOldInstallationBackAndTheNextStartSaysSo) {
  Sandbox sandbox;
  lay_out(sandbox.install(), OLD_INSTALLATION);
  Files broken = NEW_VERSION;
  broken["zz.dat"] = "<pipe>";  // the last member: everything before it was already copied
  lay_out(installer::extraction_folder(), broken);
  const Files before = contents(sandbox.install());

  EXPECT_EQ(run_updater(sandbox, installer::extraction_folder()), 1);

  // The old version is started again, from the installation as it was.
  EXPECT_EQ(wait_for_start(sandbox.install()), "old\n");
  Files expected = before;
  expected["started.txt"] = "old\n";
  EXPECT_EQ(contents(sandbox.install()), expected);
  EXPECT_EQ(tree(sandbox.temp()), QStringList{RESULT});
  const std::optional<QString> notice = installer::unfinished_update_notice();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->startsWith(QStringLiteral("Cập nhật chưa hoàn tất; đang dùng phiên bản cũ 1.0.8.\n\n")))
      << notice->toStdString();
  EXPECT_TRUE(notice->contains(u"zz.dat")) << notice->toStdString();
  EXPECT_EQ(installer::unfinished_update_notice(), std::nullopt) << "said once";
}

TEST(ScriptEnvironment, LeavesOutThePackagingRuntimesVariablesOnly) {
  const QStringList own = {"PATH=/usr/bin",
                           "TCL_LIBRARY=/opt/B/Brevantis_internal/tcl8.6",
                           "tk_library=/opt/B/Brevantis_internal/tk8.6",
                           "QT_PLUGIN_PATH=/opt/B/Brevantis_internal/plugins",
                           "QT_QPA_PLATFORM_PLUGIN_PATH=/opt/B/Brevantis_internal/platforms",
                           "TCL_LIBRARY_EXTRA=x",
                           "QT_QPA_PLATFORM=offscreen",
                           "MY_TCL_LIBRARY=kept: the name only contains a prefix",
                           "NOTE=TCL_LIBRARY",
                           "=C:=C:\\Users"};
  EXPECT_EQ(installer::script_environment(own),
            process::Environment({"PATH=/usr/bin", "QT_QPA_PLATFORM=offscreen",
                                  "MY_TCL_LIBRARY=kept: the name only contains a prefix", "NOTE=TCL_LIBRARY",
                                  "=C:=C:\\Users"}));
}

// ---- signed archives ----

TEST(SignedArchive, InstalledOnlyWhenTheSignatureChecksAgainstTheKeySet) {
  const KeyPair publisher, other;
  const QByteArray archive = zip_bytes({{"Brevantis.exe", "signed program"}});
  const std::string good = publisher.sign_base64(archive);
  std::string wrapped = good;
  wrapped.insert(60, "\n");  // as a tool that wraps its output writes it
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> signature;  // nullopt: no member
    bool installed;
  };
  const Case cases[] = {
      {"no key set, no signature", "", std::nullopt, true},
      {"no key set, any signature", "", "bm90IGNoZWNrZWQ=", true},
      {"key set, good signature", publisher.public_key_base64(), good, true},
      {"key set, good signature wrapped over lines", publisher.public_key_base64(), wrapped, true},
      {"key set, no signature", publisher.public_key_base64(), std::nullopt, false},
      {"key set, signature of other bytes", publisher.public_key_base64(), publisher.sign_base64("other bytes"), false},
      {"key set, signature by another key", publisher.public_key_base64(), other.sign_base64(archive), false},
      {"key set, malformed base64", publisher.public_key_base64(), "%%not base64%%", false},
      {"key set, signature cut short", publisher.public_key_base64(), good.substr(0, 40), false},
      {"key set, signature not text", publisher.public_key_base64(), "<number>", false},
      {"key setting malformed", "not a key", good, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCmd cmd;
    Sandbox sandbox;
    installer::UPDATE_PUBLIC_KEY = c.key;
    std::string more;
    if (c.signature == "<number>")
      more = R"(,"signature":12)";
    else if (c.signature)
      more = R"(,"signature":)" + Json(*c.signature).dump();
    const std::string info = update_fixture::info_json("", more);
    UpdateServer server(info, archive);
    update_client::ORBEN_BASES = {server.base()};
    const auto run = [&] { installer::apply_update(Json::parse(info), {sandbox.install(), std::nullopt}); };

    if (c.installed) {
      EXPECT_EQ(exit_status_of(run), 0);
      EXPECT_TRUE(cmd.wait_for_run());
    } else {
      EXPECT_EQ(failure_of(run), QStringLiteral("Chữ ký của bản cập nhật không hợp lệ."));
      EXPECT_TRUE(tree(sandbox.temp()).isEmpty()) << "archive deleted, nothing extracted";
      EXPECT_FALSE(cmd.ran());
    }
  }
}

// The publisher's packer: the folder comes out of the installer as it went in,
// Vietnamese names and empty folders included, and its signature checks.
TEST(UpdatePackage, APackedAndSignedFolderInstallsAsItLay) {
  Sandbox sandbox;
  const QString folder = sandbox.in_temp("Brevantis");
  QDir().mkpath(folder + "/Brevantis_internal/Output");
  test_support::write_file(folder + "/Brevantis.exe", "program");
  test_support::write_file(folder + "/Brevantis_internal/Đà Nẵng.txt", "tỉnh");
  const QString archive = sandbox.in_temp("update.zip");
  update_package::pack(folder, archive);

  const KeyPair publisher;
  const test_support::ScopedValue<std::string> key(installer::UPDATE_PUBLIC_KEY, publisher.public_key_base64());
  const QString signature = update_package::sign(archive, QString::fromStdString(publisher.secret_key_base64()));
  EXPECT_NO_THROW(installer::check_signature(archive, Json{{"signature", signature.toStdString()}}));

  installer::extract_archive(archive, sandbox.in_temp(EXTRACT));
  EXPECT_EQ(tree(sandbox.in_temp(EXTRACT)),
            QStringList({"Brevantis.exe", "Brevantis_internal/", "Brevantis_internal/Output/",
                         "Brevantis_internal/Đà Nẵng.txt"}));
  EXPECT_EQ(test_support::read_file(sandbox.in_temp(EXTRACT) + "/Brevantis_internal/Đà Nẵng.txt"), "tỉnh");
}

// A publisher signs with the standard command-line tool, as the README shows.
TEST(SignedArchive, KeyAndSignatureMadeWithTheOpensslCommandLineCheck) {
  if (QStandardPaths::findExecutable("openssl").isEmpty()) GTEST_SKIP() << "openssl not installed";
  Sandbox sandbox;
  const QString archive = sandbox.in_temp(ARCHIVE);
  test_support::write_file(archive, zip_bytes({{"Brevantis.exe", "program"}}));
  QProcess shell;
  shell.setWorkingDirectory(sandbox.install());
  shell.start("sh", {"-ec",
                     "openssl genpkey -algorithm ed25519 -out publisher.pem\n"
                     "openssl pkey -in publisher.pem -pubout -outform DER | tail -c 32 | base64 > public.txt\n"
                     "openssl pkeyutl -sign -inkey publisher.pem -rawin -in \"$1\" | base64 -w0 > signature.txt\n",
                     "sh", archive});
  ASSERT_TRUE(shell.waitForFinished(60000));
  ASSERT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
  installer::UPDATE_PUBLIC_KEY =
      test_support::read_file(QDir(sandbox.install()).filePath("public.txt")).trimmed().toStdString();
  const Json info = {
      {"signature", test_support::read_file(QDir(sandbox.install()).filePath("signature.txt")).toStdString()}};

  installer::check_signature(archive, info);  // no failure
  EXPECT_TRUE(QFile::exists(archive));
}

// ---- the question ----

TEST(UpdateQuestion, ShowsTheVersionAsSentAndTheNotesOrNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"version":"1.0.9","notes":"Sửa lỗi"})", "Có bản mới v1.0.9 — tải và cài ngay?\n\nSửa lỗi"},
      {R"({"version":"v2.0 ","notes":null})", "Có bản mới vv2.0  — tải và cài ngay?\n\n"},
      {R"({"version":2})", "Có bản mới v2 — tải và cài ngay?\n\n"},
  };
  for (const auto& [info, question] : cases) EXPECT_EQ(installer::update_question(Json::parse(info)), question) << info;
}

// ---- brevantis-dev apply-update ----

struct DevRun {
  int exit_code;
  QByteArray out, err;
};

DevRun brevantis_dev(const QStringList& args, const Sandbox& sandbox, const FakeCmd& cmd) {
  QProcess tool;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TMPDIR", sandbox.temp());
  environment.insert("PATH", cmd.dir() + ":" + environment.value("PATH"));
  tool.setProcessEnvironment(environment);
  tool.start(QDir(test_support::bin_dir()).filePath("tools/brevantis-dev/brevantis-dev"),
             QStringList{"apply-update"} + args);
  if (!tool.waitForFinished(60000)) ADD_FAILURE() << "brevantis-dev did not end";
  return {tool.exitCode(), tool.readAllStandardOutput(), tool.readAllStandardError()};
}

TEST(DevApplyUpdate, InstallsAsThePackagedProgramWouldOrSaysWhy) {
  FakeCmd cmd;
  Sandbox sandbox;
  const KeyPair publisher;
  const QByteArray archive = zip_bytes({{"Brevantis.exe", "new"}});
  UpdateServer server(update_fixture::info_json("", R"(,"signature":")" + publisher.sign_base64(archive) + "\""),
                      archive);
  const QString bases = QString::fromStdString(server.base());

  {
    const DevRun up_to_date = brevantis_dev({"--bases", bases, "--current", "1.0.9"}, sandbox, cmd);
    EXPECT_EQ(up_to_date.exit_code, 0);
    EXPECT_EQ(up_to_date.out, "none\n");
    EXPECT_TRUE(tree(sandbox.temp()).isEmpty());
  }
  {
    const KeyPair stranger;
    const DevRun refused = brevantis_dev(
        {"--bases", bases, "--public-key", QString::fromStdString(stranger.public_key_base64())}, sandbox, cmd);
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, "Chữ ký của bản cập nhật không hợp lệ.\n");
    EXPECT_TRUE(tree(sandbox.temp()).isEmpty());
  }
  {
    EXPECT_FALSE(cmd.ran());
    const DevRun installed =
        brevantis_dev({"--bases", bases, "--current", "1.0.8", "--packaged", sandbox.install(), "Brevantis.exe",
                       "--public-key", QString::fromStdString(publisher.public_key_base64())},
                      sandbox, cmd);
    EXPECT_EQ(installed.exit_code, 0) << installed.err.toStdString();
    ASSERT_TRUE(cmd.wait_for_run());
    EXPECT_EQ(cmd.arguments(), QStringList({"/d", "/c", "\"\"" + sandbox.in_temp(SCRIPT) + "\"\""}));
    EXPECT_TRUE(cmd.job().contains("\ninstallation=" + sandbox.install().toUtf8() + "\nexecutable=Brevantis.exe\n"));
    EXPECT_EQ(test_support::read_file(sandbox.in_temp(EXTRACT + "/Brevantis.exe")), "new");
  }
}

}  // namespace
