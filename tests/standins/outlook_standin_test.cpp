#include "standins/outlook/outlook_standin.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>

#include "support/mail_files.h"
#include "support/scoped.h"
#include "support/test_support.h"

// The suite runs with TZ=Asia/Ho_Chi_Minh, so local times carry +0700.
namespace {

using automation::as_object;
using automation::ObjectPtr;
using automation::Value;
using nlohmann::json;

Value text(const char* utf8) { return Value(std::string(utf8)); }
Value text(const QString& s) { return Value(s.toStdString()); }

std::time_t local_time(int year, int month, int day, int hour, int minute, int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

class OutlookStandIn : public testing::Test {
 protected:
  std::filesystem::path root() const { return dir.path().toStdString(); }
  QString outbox() const { return QString::fromStdString(outlook_standin::outbox_folder(root()).string()); }
  QString drafts() const { return QString::fromStdString(outlook_standin::drafts_folder(root()).string()); }

  ObjectPtr new_item() { return as_object(application->call("CreateItem", {Value(std::int64_t{0})}), "CreateItem"); }

  QString write(const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    test_support::write_file(path, bytes);
    return path;
  }

  // Every entry of a folder, hidden ones included (a temporary file left
  // behind would show here).
  static QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
  }

  QTemporaryDir dir;
  ObjectPtr application = outlook_standin::create_application(root());
};

TEST_F(OutlookStandIn, SentItemIsOneMessageFileThatReadsBackExactly) {
  QByteArray binary("%PDF\0\r\n\xff\n", 9);
  for (int i = 0; i < 5000; ++i) binary.append(char(i * 7 % 256));
  const QString long_name = QStringLiteral("Báo cáo tháng 3 — danh sách khách hàng rất dài để gập dòng.pdf");
  const QString first = write(long_name, binary);
  const QString second = write(QStringLiteral("plain.txt"), "line\n");
  const std::string html = "<p>Xin chào Nguyễn Văn A,</p>\n<p>line 2\r\n  spaced  \n</p>\t" + std::string(300, 'x');

  const ObjectPtr item = new_item();
  item->set("To", text("Nguyễn Văn A <a@example.vn>; b@example.com"));
  item->set("CC", text("\"Lê, C\" <c@example.vn>"));
  item->set("Subject", text("Thư mời — tháng 3 [ưu đãi]"));
  item->set("HTMLBody", Value(html));
  const ObjectPtr attachments = as_object(item->get("Attachments"), "Attachments");
  attachments->call("Add", {text(first)});
  attachments->call("Add", {text(second)});
  EXPECT_EQ(std::get<std::int64_t>(attachments->get("Count")), 2);
  item->set("DeferredDeliveryTime", text("2026-03-05 14:07:00"));
  EXPECT_EQ(std::get<std::string>(item->get("DeferredDeliveryTime")), "2026-03-05 14:07:00");
  const std::time_t before = std::time(nullptr);
  item->call("Save");
  EXPECT_EQ(test_support::message_files(drafts()).size(), 1);
  item->call("Send");
  const std::time_t after = std::time(nullptr);

  // Sending moved it: the draft is gone, the outbox holds the file and nothing else.
  EXPECT_EQ(entries(drafts()), QStringList());
  const QStringList names = entries(outbox());
  ASSERT_EQ(names.size(), 1);
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{8}-\\d{6}-\\d{6}\\.eml$")).match(names[0]).hasMatch())
      << names[0].toStdString();

  const json messages = test_support::read_messages(test_support::message_files(outbox()));
  ASSERT_EQ(messages.size(), 1u);
  const json& m = messages[0];
  EXPECT_EQ(m["defects"], json::array());
  EXPECT_EQ(m["subject"], "Thư mời — tháng 3 [ưu đãi]");
  EXPECT_EQ(m["from"], json::parse(R"([["", "brevantis@localhost"]])"));
  EXPECT_EQ(m["to"], json::parse(R"([["Nguyễn Văn A", "a@example.vn"], ["", "b@example.com"]])"));
  EXPECT_EQ(m["cc"], json::parse(R"([["Lê, C", "c@example.vn"]])"));
  EXPECT_EQ(m["html"], html);
  EXPECT_EQ(m["html_charset"], "utf-8");
  EXPECT_EQ(m["attachments"][0]["name"], long_name.toStdString());
  EXPECT_EQ(m["attachments"][0]["hex"], binary.toHex().toStdString());
  EXPECT_EQ(m["attachments"][1]["name"], "plain.txt");
  EXPECT_EQ(m["attachments"][1]["hex"], QByteArray("line\n").toHex().toStdString());
  EXPECT_EQ(m["deferred"].get<double>(), double(local_time(2026, 3, 5, 14, 7, 0)));
  EXPECT_TRUE(m["deferred_text"].get<std::string>().ends_with("+0700")) << m["deferred_text"];
  EXPECT_GE(m["date"].get<double>(), double(before));
  EXPECT_LE(m["date"].get<double>(), double(after));
  EXPECT_FALSE(m["message_id"].get<std::string>().empty());
  // The name is the local time it was stored.
  EXPECT_EQ(names[0].left(15),
            QDateTime::fromSecsSinceEpoch(qint64(m["date"].get<double>())).toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

// A NUL inside a value (a list cell may hold one) ends nothing: the rest of
// the subject and of the address list is kept.
TEST_F(OutlookStandIn, ANulInsideAValueNoLongerCutsIt) {
  using namespace std::string_literals;
  const ObjectPtr item = new_item();
  item->set("To", Value("a@example.com\0; b@example.com"s));
  item->set("Subject", Value("Hóa đơn\0 tháng 1"s));
  item->set("HTMLBody", text("<p>x</p>"));
  item->call("Send");
  const json messages = test_support::read_messages(test_support::message_files(outbox()));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["subject"], "Hóa đơn tháng 1");
  EXPECT_EQ(messages[0]["to"], json::parse(R"([["", "a@example.com"], ["", "b@example.com"]])"));
}

TEST_F(OutlookStandIn, CcHeaderOnlyWhenThereIsACopyRecipient) {
  struct Case {
    const char* what;
    std::optional<const char*> cc;  // nullopt: never set
    const char* header;             // the Cc line expected, or "" for none
  };
  const Case cases[] = {
      {"never set", std::nullopt, ""},
      {"empty", "", ""},
      {"blanks and separators only", " ; , ", ""},
      {"one address", "c@example.vn", "Cc: c@example.vn"},
  };
  for (const Case& c : cases) {
    const ObjectPtr item = new_item();
    item->set("To", text("a@example.com"));
    if (c.cc) item->set("CC", text(*c.cc));
    item->set("Subject", text(c.what));
    item->call("Send");

    const QStringList files = test_support::message_files(outbox());
    ASSERT_FALSE(files.isEmpty());
    const QByteArray bytes = test_support::read_file(files.back());
    QStringList cc_lines;
    for (const QByteArray& line : bytes.left(bytes.indexOf("\r\n\r\n")).split('\n'))
      if (line.toLower().startsWith("cc:")) cc_lines << QString::fromUtf8(line.trimmed());
    EXPECT_EQ(cc_lines, c.header[0] ? QStringList{c.header} : QStringList()) << c.what;
    EXPECT_EQ(test_support::read_messages({files.back()})[0]["defects"], json::array()) << c.what;
  }
}

TEST_F(OutlookStandIn, NamesSortInSendOrderAndContinueAfterThoseAlreadyThere) {
  QDir().mkpath(outbox());
  test_support::write_file(QDir(outbox()).filePath(QStringLiteral("20200101-000000-000041.eml")),
                           "Subject: earlier\r\n\r\n");
  for (const char* subject : {"1", "2"}) {
    const ObjectPtr item = new_item();
    item->set("To", text("a@example.com"));
    item->set("Subject", text(subject));
    item->call("Send");
  }
  // Another application object on the same mailbox takes the next number.
  application = outlook_standin::create_application(root());
  const ObjectPtr item = new_item();
  item->set("CC", text("c@example.com"));  // CC alone is a recipient
  item->set("Subject", text("3"));
  item->call("Send");

  const QStringList files = test_support::message_files(outbox());
  ASSERT_EQ(files.size(), 4);
  QStringList sequences;
  for (const QString& file : files) sequences << file.right(10).left(6);
  EXPECT_EQ(sequences, (QStringList{"000041", "000042", "000043", "000044"}));
  const json messages = test_support::read_messages(files.mid(1));
  ASSERT_EQ(messages.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(messages[i]["subject"], std::to_string(i + 1));
    EXPECT_EQ(messages[i]["deferred"], nullptr);  // no delivery time, no header
    EXPECT_EQ(messages[i]["attachments"], json::array());
  }
}

TEST_F(OutlookStandIn, RefusesWhatTheMailProgramRefuses) {
  const QString folder = dir.filePath(QStringLiteral("a folder"));
  QDir().mkpath(folder);
  const QString missing = dir.filePath(QStringLiteral("missing.pdf"));
  // A named pipe without a writer would block an open for reading; the
  // device would be read without end.
  const QString pipe = dir.filePath(QStringLiteral("pipe.pdf"));
  ASSERT_EQ(mkfifo(pipe.toUtf8().constData(), 0600), 0);

  struct Case {
    const char* what;
    std::function<void(automation::Object& item)> action;
  };
  const Case cases[] = {
      {"a folder as attachment",
       [&](auto& item) { as_object(item.get("Attachments"), "")->call("Add", {text(folder)}); }},
      {"a missing file as attachment",
       [&](auto& item) { as_object(item.get("Attachments"), "")->call("Add", {text(missing)}); }},
      {"a named pipe as attachment",
       [&](auto& item) { as_object(item.get("Attachments"), "")->call("Add", {text(pipe)}); }},
      {"a device as attachment",
       [&](auto& item) { as_object(item.get("Attachments"), "")->call("Add", {text("/dev/zero")}); }},
      {"a number as To", [](auto& item) { item.set("To", Value(std::int64_t{5})); }},
      {"delivery time not a date", [](auto& item) { item.set("DeferredDeliveryTime", text("abc")); }},
      {"delivery time on 30 February",
       [](auto& item) { item.set("DeferredDeliveryTime", text("2026-02-30 10:00:00")); }},
      {"delivery time without leading zeros",
       [](auto& item) { item.set("DeferredDeliveryTime", text("2026-3-5 14:07:00")); }},
      {"an unknown member", [](auto& item) { item.get("Body"); }},
      {"Send with To and CC empty", [](auto& item) { item.call("Send"); }},
      {"Send with blanks only as CC",
       [](auto& item) {
         item.set("CC", text("   "));
         item.call("Send");
       }},
      {"use after Send",
       [](auto& item) {
         item.set("To", text("a@example.com"));
         item.call("Send");
         item.set("Subject", text("again"));
       }},
  };
  for (const Case& c : cases) {
    const ObjectPtr item = new_item();
    try {
      c.action(*item);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const automation::Error& e) {
      EXPECT_STRNE(e.what(), "") << c.what;
    }
  }
  EXPECT_THROW(application->call("CreateItem", {Value(std::int64_t{1})}), automation::Error);
  // Only the item sent before its misuse reached the outbox.
  EXPECT_EQ(test_support::message_files(outbox()).size(), 1);
}

TEST_F(OutlookStandIn, SavedItemWhoseSendFailsStaysInDraftsUntilDeleted) {
  const ObjectPtr item = new_item();
  item->set("Subject", text("không người nhận"));
  item->set("DeferredDeliveryTime", text("2026-03-05 14:07:00"));
  item->call("Save");
  EXPECT_THROW(item->call("Send"), automation::Error);

  EXPECT_FALSE(QDir(outbox()).exists() && !entries(outbox()).isEmpty());
  const json drafts_read = test_support::read_messages(test_support::message_files(drafts()));
  ASSERT_EQ(drafts_read.size(), 1u);
  EXPECT_EQ(drafts_read[0]["subject"], "không người nhận");
  EXPECT_EQ(drafts_read[0]["deferred"].get<double>(), double(local_time(2026, 3, 5, 14, 7, 0)));

  // Deleted, it leaves Drafts and can no longer be used.
  item->call("Delete");
  EXPECT_TRUE(entries(drafts()).isEmpty());
  EXPECT_THROW(item->call("Save"), automation::Error);
}

TEST_F(OutlookStandIn, AnAttachmentThatIsNoLongerARegularFileFailsTheSendAndLeavesNothing) {
  for (const bool device : {false, true}) {
    SCOPED_TRACE(device ? "a link to /dev/zero" : "a named pipe");
    const QString path = write(QStringLiteral("report.pdf"), "pdf");
    const ObjectPtr item = new_item();
    item->set("To", text("a@example.com"));
    as_object(item->get("Attachments"), "")->call("Add", {text(path)});
    // Swapped after it was attached, before the message is written.
    QFile::remove(path);
    if (device)
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
    else
      ASSERT_EQ(mkfifo(path.toUtf8().constData(), 0600), 0);

    try {
      item->call("Send");
      ADD_FAILURE() << "sent";
    } catch (const automation::Error& e) {
      EXPECT_TRUE(std::string(e.what()).ends_with("không phải file thường.")) << e.what();
    }
    EXPECT_EQ(entries(outbox()), QStringList{});
    QFile::remove(path);
  }
}

TEST_F(OutlookStandIn, OpeningTheMailboxRemovesTemporaryFilesLeftByEarlierRuns) {
  namespace fs = std::filesystem;
  const auto put = [&](const QString& folder, const QString& name, bool old) {
    QDir().mkpath(folder);
    const fs::path path = (folder + u'/' + name).toStdString();
    if (name.endsWith(u'/'))
      fs::create_directory(path);
    else
      test_support::write_file(QString::fromStdString(path.string()), "half a message");
    if (old) fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  put(drafts(), ".tmp-a1B2c3", true);
  put(outbox(), ".tmp-Zz9Yy8", true);
  put(outbox(), ".tmp-Now123", false);     // being written by another running process
  put(outbox(), ".tmp-Long12", true);      // a long write another live run began earlier
  put(outbox(), ".tmp-toolong", true);     // not a name we give
  put(outbox(), "notes.tmp", true);
  put(outbox(), ".tmp-dir123/", true);     // not a file
  put(outbox(), "20260305-140200-000001.eml", true);

  // Its writer holds the lock on it, as a live run's writer does.
  const int writer = open((outbox() + "/.tmp-Long12").toLocal8Bit().constData(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(writer, LOCK_EX | LOCK_NB), 0);

  outlook_standin::create_application(root());
  close(writer);

  EXPECT_EQ(entries(drafts()), QStringList{});
  EXPECT_EQ(entries(outbox()), QStringList({".tmp-Long12", ".tmp-Now123", ".tmp-dir123", ".tmp-toolong",
                                            "20260305-140200-000001.eml", "notes.tmp"}));
}

TEST(OutlookStandInRegistered, CreatedByItsIdentifierWritesUnderTheApplicationDataFolder) {
  QTemporaryDir app_data;
  const test_support::ScopedEnv env("APPDATA", app_data.path().toUtf8());
  const ObjectPtr outlook = automation::create_object("Outlook.Application");
  const ObjectPtr item = as_object(outlook->call("CreateItem", {Value(std::int64_t{0})}), "CreateItem");
  item->set("To", text("a@example.com"));
  item->call("Send");

  EXPECT_EQ(test_support::message_files(app_data.filePath(QStringLiteral("Brevantis/Outbox"))).size(), 1);
}

}  // namespace
