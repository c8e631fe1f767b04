/*
 * Tests SMTP sending from end to end: a Session logs in to a local test server and sends, then the
 * tests compare its reply with what the server recorded. Three records matter: the commands show
 * how far a conversation got, the envelopes show who a mail was delivered to, and the stored mail
 * files, parsed by read_messages, show what a recipient would read. account_of and mail_to build a
 * valid account and mail, and a test then spoils the one part it is about. Further tests cover the
 * command-line check, the IMAP copy of a sent mail and the header encoding on its own.
 */
#include "smtp/smtp_session.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/error.h"
#include "smtp/header_encoding.h"
#include "smtp/sent_copy.h"
#include "support/mail_files.h"
#include "support/smtp_server.h"
#include "support/test_support.h"

namespace {

using smtp_session::Verdict;
using test_support::SmtpServer;

// The braces fill the account by position: host, port, security, user, password, CA file. A new or
// moved field in Account has to be followed here.
smtp_session::Account account_of(const SmtpServer& server, smtp_session::Security security) {
  return {QStringLiteral("127.0.0.1"), server.port(), security, server.user(), server.password(), server.ca_file()};
}

// The recipient text is passed on as written, lists and malformed addresses included, so that the
// session's own parsing is what gets tested.
smtp_mail::Mail mail_to(const QString& to, const QString& subject = QStringLiteral("Thông báo công nợ")) {
  smtp_mail::Mail mail;
  mail.from_address = QStringLiteral("nguoigui@example.test");
  mail.from_name = QStringLiteral("Phòng Kế toán");
  mail.to = to;
  mail.subject = subject;
  mail.html = QStringLiteral("<p>Kính gửi Quý khách</p>");
  mail.date = QDateTime::currentDateTime();
  return mail;
}

// [name, address] pairs as read_messages gives them.
nlohmann::json pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
  // Built with array() on purpose of type: nlohmann reads a braced list of pairs that start with a
  // string as an object, which would never equal the list of arrays compared here.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [name, address] : list) out.push_back(nlohmann::json::array({name, address}));
  return out;
}

// One way of securing the connection, told to both sides: server_security is the word for the
// server's command line, security the client's setting. The two must agree. name becomes the end
// of the test's name, where GoogleTest takes letters and digits.
struct SecurityCase {
  const char* name;
  const char* server_security;
  smtp_session::Security security;
};

class OverTls : public ::testing::TestWithParam<SecurityCase> {};

TEST_P(OverTls, AMailArrivesAsWrittenWithItsNamesAndFiles) {
  SmtpServer server({QStringLiteral("--security"), QString::fromLatin1(GetParam().server_security)});
  QTemporaryDir files;
  const QString pdf = files.filePath(QStringLiteral("Hóa đơn tháng 6.pdf"));
  // The zero byte, 0x01 and 0xff show whether an attachment survives as binary. The space after
  // \xff is needed: a hex escape runs on through further hex digits, and the "b" of "binary" is
  // one.
  static const char BYTES[] = "%PDF-1.4\n\x00\x01\xff binary";
  // The length is given because a plain C string would stop at the embedded zero. sizeof counts 20
  // with the closing zero, so 19 bytes are kept.
  const QByteArray bytes(BYTES, sizeof BYTES - 1);
  test_support::write_file(pdf, bytes);

  // Mixes what a recipient list may hold: both ";" and "," as separators, a bare address, a named
  // one, and a quoted name with a comma and escaped quotes that must not split the address.
  smtp_mail::Mail mail = mail_to(QStringLiteral("an@khach.test; Bình <binh@khach.test>, \"Trần, \\\"Chi\\\"\" <chi@khach.test>"),
                                 QStringLiteral("Thông báo công nợ tháng 6 — Công ty Cổ phần Đầu tư Phát triển "
                                                "Thương mại Dịch vụ Xuất Nhập khẩu Việt Nam"));
  mail.cc = QStringLiteral("ketoan@congty.test");
  mail.attachments = {{QStringLiteral("Hóa đơn tháng 6.pdf"), pdf}};

  smtp_session::Session session(account_of(server, GetParam().security));
  const auto reply = session.send(mail);
  ASSERT_EQ(reply.verdict, Verdict::accepted) << reply.text.toStdString();
  EXPECT_EQ(reply.code, 250);

  const auto envelopes = server.envelopes();
  // ASSERT stops the test here, since the lines after it index into the list.
  ASSERT_EQ(envelopes.size(), 1u);
  EXPECT_EQ(envelopes[0]["from"], "nguoigui@example.test");
  // The envelope takes bare addresses without names, the To recipients first and then Cc, all in
  // one delivery.
  EXPECT_EQ(envelopes[0]["to"],
            nlohmann::json({"an@khach.test", "binh@khach.test", "chi@khach.test", "ketoan@congty.test"}));

  const auto read = test_support::read_messages(server.mail_files());
  ASSERT_EQ(read.size(), 1u);
  const auto& message = read[0];
  // The long Vietnamese subject has to be encoded and folded on its way; after decoding it must
  // match letter for letter.
  EXPECT_EQ(message["subject"].get<std::string>(), mail.subject.toStdString());
  EXPECT_EQ(message["from"], pairs({{"Phòng Kế toán", "nguoigui@example.test"}}));
  EXPECT_EQ(message["to"],
            pairs({{"", "an@khach.test"}, {"Bình", "binh@khach.test"}, {"Trần, \"Chi\"", "chi@khach.test"}}));
  EXPECT_EQ(message["cc"], pairs({{"", "ketoan@congty.test"}}));
  EXPECT_EQ(message["html"].get<std::string>().find("Kính gửi Quý khách") != std::string::npos, true);
  EXPECT_EQ(message["html_charset"], "utf-8");
  ASSERT_EQ(message["attachments"].size(), 1u);
  EXPECT_EQ(message["attachments"][0]["name"], "Hóa đơn tháng 6.pdf");
  EXPECT_EQ(message["attachments"][0]["hex"], bytes.toHex().toStdString());
  EXPECT_TRUE(message["message_id"].get<std::string>().ends_with("@example.test>"));
  EXPECT_EQ(message["defects"], nlohmann::json::array());
}

INSTANTIATE_TEST_SUITE_P(Smtp, OverTls,
                         ::testing::Values(SecurityCase{"implicit", "tls", smtp_session::Security::tls},
                                           SecurityCase{"starttls", "starttls", smtp_session::Security::starttls}),
                         [](const auto& info) { return std::string(info.param.name); });

// With the server dropping the connection after 2 mails, the five go out as 1-2, 3-4 and 5. The
// session has to notice the drop, connect and log in again, and deliver the waiting mail without
// sending any twice.
TEST(SmtpSession, OneConnectionServesManyMailsAndIsOpenedAgainWhenTheServerDropsIt) {
  SmtpServer server({QStringLiteral("--drop-after"), QStringLiteral("2")});
  smtp_session::Session session(account_of(server, smtp_session::Security::starttls));
  for (int i = 1; i <= 5; ++i) {
    const auto reply = session.send(mail_to(QStringLiteral("khach%1@khach.test").arg(i)));
    EXPECT_EQ(reply.verdict, Verdict::accepted) << i << ": " << reply.text.toStdString();
  }
  const auto envelopes = server.envelopes();
  ASSERT_EQ(envelopes.size(), 5u);  // each once
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(envelopes[i]["to"][0], QStringLiteral("khach%1@khach.test").arg(i + 1).toStdString());
  // Three logins: the first connection and the two opened again.
  EXPECT_EQ(server.commands().count(QStringLiteral("AUTH PLAIN")), 3);
}

// One session meets a temporary refusal (451), a permanent one (550) and then a success. The
// verdict tells the caller whether another attempt makes sense, and neither refusal may leave the
// session unusable.
TEST(SmtpSession, TheServersRefusalsSayWhetherToTryAgain) {
  SmtpServer server({QStringLiteral("--refuse"), QStringLiteral("khongco@khach.test"), QStringLiteral("--put-off"),
                     QStringLiteral("1")});
  smtp_session::Session session(account_of(server, smtp_session::Security::starttls));

  const auto put_off = session.send(mail_to(QStringLiteral("an@khach.test")));
  EXPECT_EQ(put_off.verdict, Verdict::try_later);
  EXPECT_EQ(put_off.code, 451);
  EXPECT_NE(put_off.text.indexOf(QStringLiteral("try again later")), -1) << put_off.text.toStdString();

  const auto refused = session.send(mail_to(QStringLiteral("khongco@khach.test")));
  EXPECT_EQ(refused.verdict, Verdict::refused);
  EXPECT_EQ(refused.code, 550);
  EXPECT_NE(refused.text.indexOf(QStringLiteral("User unknown")), -1) << refused.text.toStdString();

  // The same address that was put off before. It is accepted now because the server was told to
  // put off just 1 mail, so one envelope is recorded in total.
  EXPECT_EQ(session.send(mail_to(QStringLiteral("an@khach.test"))).verdict, Verdict::accepted);
  EXPECT_EQ(server.envelopes().size(), 1u);
}

// The password goes nowhere it could be read: not over a connection without
// TLS, not to a server whose certificate is not trusted.
TEST(SmtpSession, NoLoginWithoutTlsOrAWrongPasswordSendsNothing) {
  {
    SmtpServer server({QStringLiteral("--security"), QStringLiteral("none")});
    smtp_session::Session session(account_of(server, smtp_session::Security::starttls));
    const auto reply = session.send(mail_to(QStringLiteral("an@khach.test")));
    EXPECT_EQ(reply.verdict, Verdict::failed);
    EXPECT_EQ(reply.text, QStringLiteral("Máy chủ thư không nhận STARTTLS, nên mật khẩu không được gửi."));
    // EHLO alone: the client saw that STARTTLS was not offered and stopped before AUTH.
    EXPECT_EQ(server.commands(), QStringList{QStringLiteral("EHLO")});
  }
  {
    SmtpServer server({QStringLiteral("--security"), QStringLiteral("tls")});
    auto account = account_of(server, smtp_session::Security::tls);
    account.ca_file.clear();  // the system's store does not know the tests' CA
    const auto reply = smtp_session::Session(account).check();
    EXPECT_EQ(reply.verdict, Verdict::failed);
    EXPECT_TRUE(reply.text.startsWith(QStringLiteral("Không kiểm chứng được chứng chỉ của máy chủ thư: ")))
        << reply.text.toStdString();
    // With implicit TLS the handshake comes before any SMTP command, so a rejected certificate
    // leaves the list empty.
    EXPECT_TRUE(server.commands().isEmpty());
  }
  {
    SmtpServer server;
    auto account = account_of(server, smtp_session::Security::starttls);
    account.password = QStringLiteral("sai");
    smtp_session::Session session(account);
    const auto reply = session.send(mail_to(QStringLiteral("an@khach.test")));
    EXPECT_EQ(reply.verdict, Verdict::login_failed);
    EXPECT_EQ(smtp_session::login_failure_text(reply),
              QStringLiteral("Đăng nhập máy chủ thư thất bại: 535 5.7.8 Authentication credentials invalid"));
    // The failed login ends the attempt, so the mail is not even begun.
    EXPECT_FALSE(server.commands().contains(QStringLiteral("MAIL")));
  }
}

// The verdict is the same as for a wrong password, but the text has to differ: here
// login_failure_text names what the user can do instead of quoting a reply code.
TEST(SmtpSession, AnAccountThatTakesOnlyOAuthIsToldWhatToUse) {
  SmtpServer server({QStringLiteral("--oauth-only")});
  const auto reply = smtp_session::Session(account_of(server, smtp_session::Security::starttls)).check();
  EXPECT_EQ(reply.verdict, Verdict::login_failed);
  EXPECT_EQ(smtp_session::login_failure_text(reply),
            QStringLiteral("Đăng nhập máy chủ thư thất bại: máy chủ chỉ nhận đăng nhập OAuth (AUTH XOAUTH2). "
                           "Hãy dùng mật khẩu ứng dụng (app password) hoặc gửi qua Outlook."));
}

// A value from the list can't add a header or a recipient of its own.
TEST(SmtpSession, ValuesFromTheListCannotChangeTheMailsHeadersOrEnvelope) {
  SmtpServer server;
  smtp_session::Session session(account_of(server, smtp_session::Security::starttls));
  EXPECT_EQ(
      session.send(mail_to(QStringLiteral("an@khach.test"), QStringLiteral("Hi\r\nBcc: other@evil.test"))).verdict,
      Verdict::accepted);
  const auto read = test_support::read_messages(server.mail_files());
  ASSERT_EQ(read.size(), 1u);
  // The line break and the "Bcc:" come back as part of the subject's text. Written raw, they would
  // have ended the Subject line and begun a header of their own.
  EXPECT_EQ(read[0]["subject"], "Hi\r\nBcc: other@evil.test");
  EXPECT_EQ(server.envelopes()[0]["to"], nlohmann::json({"an@khach.test"}));

  // Four bad recipients: a line break followed by an SMTP command, a space in the local part, a
  // letter outside ASCII, and no address at all. Each makes send throw instead of returning a
  // verdict, and the envelope count below stays at 1.
  for (const char* to : {"an@khach.test\r\nRCPT TO:<x@evil.test>", "an khach@khach.test", "Ân@khach.test", ""}) {
    EXPECT_THROW(session.send(mail_to(QString::fromUtf8(to))), error::Error) << to;
  }
  EXPECT_EQ(server.envelopes().size(), 1u);
}

// Runs the real command twice, with the right password and exit status 0, then with a wrong one
// and status 1.
TEST(SmtpCheckCommand, PrintsWhatTheServerAnsweredAndNeverThePassword) {
  SmtpServer server;
  QTemporaryDir dir;
  const QString password_file = dir.filePath("password");
  for (const auto& [password, expected, status] :
       {std::tuple{server.password(), QStringLiteral("Kết nối và đăng nhập thành công. Máy chủ trả lời: 250 OK\n"), 0},
        std::tuple{QStringLiteral("sai-mat-khau"),
                   QStringLiteral("Đăng nhập máy chủ thư thất bại: 535 5.7.8 Authentication credentials invalid\n"),
                   1}}) {
    // The file ends in a newline, as an editor would leave it. The right password still has to log
    // in, so the newline must not count as part of it.
    test_support::write_file(password_file, password.toUtf8() + "\n");
    QProcess dev;
    dev.start(
        test_support::bin_dir() + QStringLiteral("/tools/brevantis-dev/brevantis-dev"),
        {QStringLiteral("smtp-check"), QStringLiteral("--smtp"), QStringLiteral("127.0.0.1:%1").arg(server.port()),
         QStringLiteral("--smtp-security"), QStringLiteral("starttls"), QStringLiteral("--smtp-user"), server.user(),
         QStringLiteral("--smtp-password-file"), password_file, QStringLiteral("--smtp-ca"), server.ca_file()});
    ASSERT_TRUE(dev.waitForFinished(60000));
    // Both streams are joined, so the exact comparison also rules out stray output on either, and
    // the password is looked for in both.
    const QByteArray out = dev.readAllStandardOutput() + dev.readAllStandardError();
    EXPECT_EQ(QString::fromUtf8(out), expected);
    EXPECT_EQ(dev.exitCode(), status);
    EXPECT_FALSE(out.contains(password.toUtf8()));
  }
}

// The copy in "Sent" is the mail that went: the same Message-ID, headers and
// files; a folder named in Vietnamese reaches the server as IMAP writes it.
TEST(SentCopy, IsTheMailThatWentInTheSendersOwnFolder) {
  SmtpServer smtp;
  test_support::ImapServer imap(smtp);
  smtp_mail::Mail mail = mail_to(QStringLiteral("an@khach.test"));
  // Set before sending, because the mail is built once for SMTP and again for IMAP; both must
  // carry this ID for the comparison below to hold.
  mail.message_id = smtp_mail::new_message_id(mail.from_address);
  ASSERT_EQ(smtp_session::Session(account_of(smtp, smtp_session::Security::starttls)).send(mail).verdict,
            Verdict::accepted);
  const sent_copy::Account copy{QStringLiteral("127.0.0.1"),
                                imap.port(),
                                smtp_session::Security::tls,
                                smtp.user(),
                                smtp.password(),
                                smtp.ca_file(),
                                QStringLiteral("Đã gửi")};
  sent_copy::append(copy, mail);

  const auto appends = imap.appends();
  ASSERT_EQ(appends.size(), 1u);
  // IMAP's modified UTF-7 for "Đã gửi": runs of letters outside ASCII stand between "&" and "-",
  // so "Đã" and "ử" are encoded while the space, "g" and "i" stay as they are.
  EXPECT_EQ(appends[0]["folder"], "&ARAA4w- g&Hu0-i");
  // Marked as read, so that the sender's own copy does not show up as new mail.
  EXPECT_NE(appends[0]["flags"].get<std::string>().find("\\Seen"), std::string::npos);
  const auto sent = test_support::read_messages(smtp.mail_files());
  const auto copied = test_support::read_messages(imap.mail_files());
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0]["message_id"], sent[0]["message_id"]);
  EXPECT_EQ(copied[0]["subject"], sent[0]["subject"]);
  EXPECT_EQ(copied[0]["to"], sent[0]["to"]);
  EXPECT_EQ(copied[0]["html"], sent[0]["html"]);

  auto wrong = copy;
  wrong.password = QStringLiteral("sai");
  try {
    sent_copy::append(wrong, mail);
    // Reached when append does not throw; without it the test would pass silently in that case.
    ADD_FAILURE() << "a refused login made a copy";
  } catch (const error::Error& refused) {
    EXPECT_TRUE(refused.description().startsWith(QStringLiteral("Không lưu được bản sao vào thư mục Đã gửi: ")))
        << refused.description().toStdString();
  }
  EXPECT_EQ(imap.appends().size(), 1u);
}

TEST(SmtpMail, AMessageIdTakesTheSendersDomainWrittenWithOrWithoutAName) {
  for (const char* from : {"ketoan@congty.test", "Phòng Kế toán <ketoan@congty.test>"}) {
    const std::string id = smtp_mail::new_message_id(QString::fromUtf8(from));
    EXPECT_TRUE(id.starts_with("<") && id.ends_with("@congty.test>") && id.find('>') == id.size() - 1) << id;
  }
}

TEST(HeaderEncoding, LongTextIsFoldedIntoWordsThatKeepEveryLetterWhole) {
  // 40 letters of three bytes make 120 bytes, or 160 characters in base64, which cannot fit on one
  // line of 78.
  const QString subject = QString(40, QChar(0x1EC5));  // "ễ", three bytes each
  const std::string encoded = header_encoding::encoded_text(subject);
  for (const auto& line : QByteArray::fromStdString(encoded).split('\n')) EXPECT_LE(line.size(), 78);
  QString decoded;
  for (const auto& word : QByteArray::fromStdString(encoded).split('\n')) {
    // trimmed() drops the folding space and any carriage return; the opening marker is 10
    // characters long and the closing one 2.
    const QByteArray inner = word.trimmed().mid(10).chopped(2);  // between "=?UTF-8?B?" and "?="
    const QByteArray bytes = QByteArray::fromBase64(inner);
    // Half a letter would decode to a replacement character, whose bytes differ from the ones it
    // came from.
    EXPECT_TRUE(QString::fromUtf8(bytes).toUtf8() == bytes) << "a letter was split";
    decoded += QString::fromUtf8(bytes);
  }
  EXPECT_EQ(decoded, subject);
  EXPECT_EQ(header_encoding::encoded_text(QStringLiteral("Invoice 6")), "Invoice 6");
  EXPECT_EQ(header_encoding::parameter("filename", QStringLiteral("a b.pdf")), "filename=\"a b.pdf\"");
  // A name outside ASCII takes the extended form: the charset, two quotes, then percent-encoded
  // UTF-8, where "Đ" becomes %C4%90 and the space %20.
  EXPECT_EQ(header_encoding::parameter("filename", QStringLiteral("Đơn 1.pdf")),
            "filename*=UTF-8''%C4%90%C6%A1n%201.pdf");
  EXPECT_EQ(header_encoding::display_name(QStringLiteral("Lê, Văn")), "=?UTF-8?B?TMOqLCBWxINu?=");
  // A comma separates addresses in a header, so a plain name holding one is quoted; the accented
  // name above is encoded whole, comma included.
  EXPECT_EQ(header_encoding::display_name(QStringLiteral("Le, Van")), "\"Le, Van\"");
  // "&" opens an encoded run in IMAP folder names, so a literal one is written "&-".
  EXPECT_EQ(sent_copy::imap_folder_name(QStringLiteral("Sent & Co")), QStringLiteral("Sent &- Co"));
}

}  // namespace
