// A campaign over the user's own mail account: brevantis-dev send as a
// script runs it, against the tests' own mail server on 127.0.0.1.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "support/mail_files.h"
#include "support/smtp_server.h"
#include "support/test_support.h"

namespace {

using test_support::SmtpServer;

// What one finished run of the program left behind; -1 stands until a real exit code is filled in.
struct Outcome {
  int exit_code = -1;
  QString out;
  QString err;
};

// Runs the real program as a child process against a local mail server. list() writes the rows,
// account() gives the options that point at a server, and send() joins both into one command line.
// gtest builds a new fixture for each test, so folder, server and saved state are not shared
// between tests, but several send() calls within one test do share them.
class SendOverSmtp : public testing::Test {
 protected:
  void SetUp() override {
    test_support::write_file(dir.filePath("template.html"), "<p>Kính gửi [DATA1]</p>");
    QDir(dir.path()).mkdir("Hồ sơ");
    // The length is given because the bytes hold a zero, at which a plain C string would end: four
    // characters of %PDF and three more make 7.
    test_support::write_file(dir.filePath("Hồ sơ/Hóa đơn tháng 6.pdf"), QByteArray("%PDF\x00\x01\xfe", 7));
    // The line break is not part of the password; logins with this file are expected to succeed.
    test_support::write_file(dir.filePath("password"), server.password().toUtf8() + "\n");
  }

  // Each row needs all seven cells, so a row with only To and Data 1 has six commas between them.
  // Every call overwrites the same file, so an earlier list is gone once a new one is written.
  QString list(const QByteArray& rows) {
    const QString path = dir.filePath("Danh sách.csv");
    test_support::write_file(path, "To,CC,F1,F2,F3,F4,Data 1\r\n" + rows);
    return path;
  }

  // The server is a parameter so that a test can aim at one with other behaviour; the password
  // file stays the fixture's own. The short retry time and the zero pause keep the runs quick, and
  // the zero delay lets mails go at once.
  QStringList account(const SmtpServer& to) const {
    return {"--transport",
            "smtp",
            "--smtp",
            QStringLiteral("127.0.0.1:%1").arg(to.port()),
            "--smtp-security",
            "starttls",
            "--smtp-user",
            to.user(),
            "--smtp-password-file",
            dir.filePath("password"),
            "--smtp-ca",
            to.ca_file(),
            "--from",
            "nguoigui@example.test",
            "--from-name",
            "Phòng Kế toán",
            "--smtp-retry-ms",
            "50",
            "--pause-ms",
            "0",
            "--delay",
            "0"};
  }

  Outcome send(const QString& list_file, const QStringList& more) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Settings and logs go under the temporary folder through these two variables, so a run
    // neither reads nor changes those of the person running the tests.
    environment.insert("APPDATA", dir.filePath("appdata"));
    environment.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    process.setProcessEnvironment(environment);
    // The template is passed as a bare file name and is found only from this folder.
    process.setWorkingDirectory(dir.path());
    process.start(test_support::bin_dir() + "/tools/brevantis-dev/brevantis-dev",
                  QStringList{"send", list_file, "template.html", "--subject", "Thông báo công nợ của [DATA1]"} + more);
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value.
    // After a timeout the exit code below means nothing, but the test has failed already.
    EXPECT_TRUE(process.waitForFinished(120000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  // Every file the program wrote, and what it printed, without the password.
  void expect_no_password_anywhere(const Outcome& outcome) {
    const QByteArray secret = server.password().toUtf8();
    EXPECT_FALSE(outcome.out.toUtf8().contains(secret));
    EXPECT_FALSE(outcome.err.toUtf8().contains(secret));
    for (const QString& folder : {dir.filePath("appdata"), dir.filePath("config")}) {
      // Without the Hidden flag, files whose names start with a dot would be skipped. The password
      // file itself lies outside the two folders searched, so it is not found by mistake.
      QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (files.hasNext()) {
        const QString path = files.next();
        EXPECT_FALSE(test_support::read_file(path).contains(secret)) << path.toStdString();
      }
    }
  }

  QTemporaryDir dir;
  SmtpServer server;
};

TEST_F(SendOverSmtp, ACampaignArrivesAsTheMailProgramWouldSendIt) {
  // A second server, speaking IMAP, takes the copies for the sent folder, apart from the mails
  // delivered over SMTP.
  test_support::ImapServer sent_folder(server);
  const Outcome outcome = send(
      list("an@khach.test,ketoan@congty.test,Hóa đơn tháng 6.pdf,,,,Nguyễn Văn An\r\n"
           "binh@khach.test,,,,,,Trần Thị Bình\r\n"),
      account(server) + QStringList{"--folder", dir.filePath("Hồ sơ"), "--imap",
                                    QStringLiteral("127.0.0.1:%1").arg(sent_folder.port()), "--sent-folder", "Đã gửi"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  EXPECT_TRUE(outcome.out.contains("row 0: Đã gửi\nrow 1: Đã gửi\nĐã xử lý xong 2 email.\n"))
      << outcome.out.toStdString();

  const auto envelopes = server.envelopes();
  ASSERT_EQ(envelopes.size(), 2u);
  // The CC address must be in the envelope as well: SMTP delivers to the envelope's recipients,
  // whatever the mail's headers say.
  EXPECT_EQ(envelopes[0]["to"], nlohmann::json({"an@khach.test", "ketoan@congty.test"}));
  EXPECT_EQ(envelopes[1]["to"], nlohmann::json({"binh@khach.test"}));
  const auto mails = test_support::read_messages(server.mail_files());
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0]["subject"], "Thông báo công nợ của Nguyễn Văn An");
  EXPECT_EQ(mails[0]["from"][0][0], "Phòng Kế toán");
  EXPECT_EQ(mails[0]["cc"][0][1], "ketoan@congty.test");
  EXPECT_NE(mails[0]["html"].get<std::string>().find("Kính gửi Nguyễn Văn An"), std::string::npos);
  ASSERT_EQ(mails[0]["attachments"].size(), 1u);
  EXPECT_EQ(mails[0]["attachments"][0]["name"], "Hóa đơn tháng 6.pdf");
  // The seven bytes written in SetUp, zero included, so the attachment arrived unchanged.
  EXPECT_EQ(mails[0]["attachments"][0]["hex"],
            "25504446"
            "0001fe");
  EXPECT_EQ(mails[1]["attachments"].size(), 0u);
  EXPECT_EQ(mails[1]["cc"].size(), 0u);

  const auto copies = test_support::read_messages(sent_folder.mail_files());
  ASSERT_EQ(copies.size(), 2u);
  // The same message id shows that the copy is the mail that was sent, not another one built for
  // the folder.
  EXPECT_EQ(copies[0]["message_id"], mails[0]["message_id"]);
  // IMAP folder names travel in modified UTF-7, so the accented name given on the command line
  // reaches the server in this ASCII form.
  EXPECT_EQ(sent_folder.appends()[0]["folder"], "&ARAA4w- g&Hu0-i");
  expect_no_password_anywhere(outcome);
}

// The preview's "✉️ Gửi thử" over the account: to the address alone, the
// subject marked, the row's status as it was.
TEST_F(SendOverSmtp, TheTestMailGoesToItsAddressAlone) {
  // --row counts from 1, while the printed statuses count from 0: this is the list's first row.
  // Its To and CC must both stay out of the envelope.
  const Outcome outcome = send(list("an@khach.test,ketoan@congty.test,,,,,Nguyễn Văn An\r\n"),
                               account(server) + QStringList{"--test-to", "thu@congty.test", "--row", "1"});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
  const auto envelopes = server.envelopes();
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0]["to"], nlohmann::json({"thu@congty.test"}));
  const auto mails = test_support::read_messages(server.mail_files());
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0]["subject"], "[THỬ] Thông báo công nợ của Nguyễn Văn An");
}

TEST_F(SendOverSmtp, TheServersAnswerDecidesEachRow) {
  struct Case {
    const char* what;
    QStringList server;
    const char* statuses;
    int delivered;
  };
  // One recipient per row, so that the number of envelopes equals the number of mails delivered.
  const QByteArray rows =
      "an@khach.test,,,,,,An\r\nkhongco@khach.test,,,,,,Không\r\n"
      "chi@khach.test,,,,,,Chi\r\ndung@khach.test,,,,,,Dũng\r\n";
  // With three put-offs, row 0 uses up all of them and is given up, so the rows after it go
  // through and 3 mails arrive. With one, the next try of row 0 succeeds and all 4 arrive.
  for (const Case& c : {Case{"a refused recipient fails its row only",
                             {"--refuse", "khongco@khach.test"},
                             "row 0: Đã gửi\nrow 1: Lỗi\nrow 2: Đã gửi\nrow 3: Đã gửi\n",
                             3},
                        Case{"a mail put off once is sent once, later",
                             {"--put-off", "1"},
                             "row 0: Đã gửi\nrow 1: Đã gửi\nrow 2: Đã gửi\nrow 3: Đã gửi\n",
                             4},
                        Case{"a mail put off three times fails",
                             {"--put-off", "3"},
                             "row 0: Lỗi\nrow 1: Đã gửi\nrow 2: Đã gửi\nrow 3: Đã gửi\n",
                             3},
                        Case{"a connection dropped after 2 mails is opened again",
                             {"--drop-after", "2"},
                             "row 0: Đã gửi\nrow 1: Đã gửi\nrow 2: Đã gửi\nrow 3: Đã gửi\n",
                             4}}) {
    SCOPED_TRACE(c.what);
    // A new server for each case, so its envelopes and its count of put-offs or drops start from
    // nothing.
    SmtpServer answering(c.server);
    QDir(dir.filePath("appdata")).removeRecursively();  // a new campaign each time
    const Outcome outcome = send(list(rows), account(answering));
    // A row that fails does not make the run fail: the exit code is 0 even where a status is Lỗi.
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains(c.statuses)) << outcome.out.toStdString();
    const auto envelopes = answering.envelopes();
    EXPECT_EQ(int(envelopes.size()), c.delivered);
    // insert() gives false for an address already there, which catches a mail sent again after a
    // retry or a new connection.
    std::set<std::string> once;
    for (const auto& envelope : envelopes) EXPECT_TRUE(once.insert(envelope["to"][0]).second) << "twice";
  }
}

// A server that stops answering mid-run has the rest of the list: nothing of
// theirs went, so those rows keep waiting and the run stops, saying why.
TEST_F(SendOverSmtp, AServerGoneMidRunStopsTheRunAndTheRestKeepWaiting) {
  // Unlike the dropped connection above, which can be opened again, this server does not come back
  // after its second mail.
  SmtpServer gone({"--gone-after", "2"});
  const Outcome outcome =
      send(list("an@khach.test,,,,,,An\r\nbinh@khach.test,,,,,,Bình\r\nchi@khach.test,,,,,,Chi\r\n"
                "dung@khach.test,,,,,,Dũng\r\n"),
           account(gone));
  // The last two rows must not be marked Lỗi: that status is for a mail tried and refused, and
  // these are still to be sent.
  EXPECT_TRUE(outcome.out.contains("row 0: Đã gửi\nrow 1: Đã gửi\nrow 2: Chờ gửi\nrow 3: Chờ gửi\n"))
      << outcome.out.toStdString();
  EXPECT_TRUE(outcome.err.contains("Không kết nối được máy chủ thư")) << outcome.err.toStdString();
  EXPECT_EQ(gone.envelopes().size(), 2u);
}

TEST_F(SendOverSmtp, ARefusedLoginOrAServerWithoutTlsGetsNoMailAndNoPassword) {
  const QString rows_file = list("an@khach.test,,,,,,An\r\n");
  {
    // A wrong password for this run only. It is put back at the end of the block, so that the next
    // run has the real one to give away and the search for it means something.
    test_support::write_file(dir.filePath("password"), "sai-mat-khau\n");
    const Outcome outcome = send(rows_file, account(server));
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(outcome.err.contains("Đăng nhập máy chủ thư thất bại: 535 5.7.8 Authentication credentials invalid"))
        << outcome.err.toStdString();
    EXPECT_TRUE(outcome.out.contains("row 0: Chờ gửi")) << outcome.out.toStdString();
    // The login is refused before any mail is begun, so the row keeps waiting.
    EXPECT_FALSE(server.commands().contains("MAIL"));
    test_support::write_file(dir.filePath("password"), server.password().toUtf8() + "\n");
  }
  {
    // This server offers no encryption while account() still asks for starttls, so the program has
    // to give up instead of going on in the clear.
    SmtpServer plain({"--security", "none"});
    const Outcome outcome = send(rows_file, account(plain));
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_TRUE(outcome.err.contains("Máy chủ thư không nhận STARTTLS, nên mật khẩu không được gửi."))
        << outcome.err.toStdString();
    // EHLO alone: the program read what the server offers and left without trying to log in.
    EXPECT_EQ(plain.commands(), QStringList{"EHLO"});
    expect_no_password_anywhere(outcome);
  }
}

}  // namespace
