#include "sending/send_rules.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <limits>

#include "platform/error.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

TEST(PerRowAttachmentPath, JoinsNamesThatStayInsideTheFolder) {
  struct Case {
    const char* folder;
    const char* name;
    const char* path;  // nullptr: passed over
  };
  const Case cases[] = {
      {"/data/files", "a.pdf", "/data/files/a.pdf"},
      {"/data/files/", "a.pdf", "/data/files/a.pdf"},
      {"/data/files", "sub/a.pdf", "/data/files/sub/a.pdf"},
      {"/data/files", "sub/../a.pdf", "/data/files/a.pdf"},
      {"/data/files", "..a.pdf", "/data/files/..a.pdf"},
      {"/", "a.pdf", "/a.pdf"},
      {"files", "a.pdf", "files/a.pdf"},
      {"/data/files", "../a.pdf", nullptr},
      {"/data/files", "..\\a.pdf", nullptr},
      {"/data/files", "sub/../../a.pdf", nullptr},
      {"/data/files", "../files2/a.pdf", nullptr},
      {"/data/files", "/etc/passwd", nullptr},
      {"/data/files", "\\\\server\\share\\a.pdf", nullptr},
      {"/data/files", "C:\\a.pdf", nullptr},
      {"/data/files", "C:a.pdf", nullptr},
      {"/data/files", ".", nullptr},
      {"/data/files", "sub/..", nullptr},
  };
  for (const Case& c : cases) {
    const auto path = send_rules::per_row_attachment_path(QString::fromUtf8(c.folder), QString::fromUtf8(c.name));
    if (c.path)
      EXPECT_EQ(path, std::optional<QString>(QString::fromUtf8(c.path))) << c.folder << " + " << c.name;
    else
      EXPECT_EQ(path, std::nullopt) << c.folder << " + " << c.name << " gave " << path->toStdString();
  }
}

TEST(DeferredDelivery, MinutesAfterNowOrAFailurePastTheLastYear) {
  const QDateTime now(QDate(2026, 12, 31), QTime(23, 58, 30));
  EXPECT_EQ(send_rules::deferred_delivery_text(now, 5), QStringLiteral("2027-01-01 00:03:30"));

  const qint64 huge = send_rules::field_number_or_zero(QStringLiteral("99999999999999999999999"));
  EXPECT_EQ(huge, std::numeric_limits<qint64>::max());
  EXPECT_THROW(send_rules::deferred_delivery_text(now, huge), error::Error);
  EXPECT_THROW(send_rules::deferred_delivery_text(now, 4'200'000'000LL), error::Error);  // about 8,000 years
}

TEST(RowAttachments, OnlyRegularFilesAndFoldersGoTheRestIsMissingOrOutside) {
  QTemporaryDir dir;
  const QDir root(dir.path());
  root.mkpath(QStringLiteral("files/sub"));
  root.mkpath(QStringLiteral("files/folder"));
  const auto touch = [&](const QString& name) {
    QFile file(root.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  };
  touch(QStringLiteral("common.pdf"));
  touch(QStringLiteral("files/a.pdf"));
  touch(QStringLiteral("files/sub/b.pdf"));
  touch(QStringLiteral("secret.txt"));
#ifndef _WIN32
  ASSERT_EQ(mkfifo(root.filePath(QStringLiteral("files/pipe")).toLocal8Bit().constData(), 0600), 0);
  ASSERT_EQ(mkfifo(root.filePath(QStringLiteral("pipe")).toLocal8Bit().constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), root.filePath(QStringLiteral("files/zero"))));
#endif
  using send_rules::AttachmentFate;
  struct Expected {
    const char* name;
    AttachmentFate fate;
    const char* path;  // relative to the temporary folder; attached only
    bool common;
  };
  const auto check = [&](const std::vector<send_rules::Attachment>& got, const std::vector<Expected>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(expected[i].name);
      const QString name = QString::fromUtf8(expected[i].name);
      EXPECT_EQ(got[i].name.toStdString(), (name.startsWith(u'@') ? root.filePath(name.mid(1)) : name).toStdString());
      EXPECT_EQ(int(got[i].fate), int(expected[i].fate));
      EXPECT_EQ(got[i].common, expected[i].common);
      const QString path =
          expected[i].path ? QDir::toNativeSeparators(root.filePath(QString::fromUtf8(expected[i].path))) : QString();
      EXPECT_EQ(got[i].path.toStdString(), path.toStdString());
    }
  };
  // "@x" stands for the temporary folder's x.
  const QString folder = root.filePath(QStringLiteral("files")) + QStringLiteral("  ");
  const QStringList common{QStringLiteral(" ") + root.filePath(QStringLiteral("common.pdf")),
                           QStringLiteral("  "),
                           root.filePath(QStringLiteral("missing.pdf")),
                           root.filePath(QStringLiteral("files/folder")),
                           root.filePath(QStringLiteral("pipe")),
                           QStringLiteral("/dev/zero")};
  const QStringList row{QStringLiteral(" a.pdf "),
                        QStringLiteral("sub/b.pdf"),
                        QStringLiteral("../secret.txt"),
                        QStringLiteral("nope.pdf"),
                        QStringLiteral("pipe"),
                        QStringLiteral("zero"),
                        QString()};
#ifndef _WIN32
  check(send_rules::row_attachments(common, folder, row),
        {{"@common.pdf", AttachmentFate::attached, "common.pdf", true},
         {"@missing.pdf", AttachmentFate::missing, nullptr, true},
         {"@files/folder", AttachmentFate::folder, nullptr, true},  // the mail program refuses it
         {"@pipe", AttachmentFate::missing, nullptr, true},
         {"/dev/zero", AttachmentFate::missing, nullptr, true},
         {"a.pdf", AttachmentFate::attached, "files/a.pdf", false},
         {"sub/b.pdf", AttachmentFate::attached, "files/sub/b.pdf", false},
         {"../secret.txt", AttachmentFate::outside_folder, nullptr, false},
         {"nope.pdf", AttachmentFate::missing, nullptr, false},
         {"pipe", AttachmentFate::missing, nullptr, false},
         {"zero", AttachmentFate::missing, nullptr, false}});
#endif
  // Without a folder every per-row name is missing, even one that climbs out.
  check(send_rules::row_attachments({}, QStringLiteral("  "), {QStringLiteral("a.pdf"), QStringLiteral("../x")}),
        {{"a.pdf", AttachmentFate::missing, nullptr, false}, {"../x", AttachmentFate::missing, nullptr, false}});
  // A relative common path is looked for in the folder, never in the working
  // folder; without a folder it is missing.
  const QString working = QDir::currentPath();
  QDir::setCurrent(root.filePath(QStringLiteral("files")));
  check(send_rules::row_attachments({QStringLiteral("a.pdf")}, folder, {}),
        {{"a.pdf", AttachmentFate::attached, "files/a.pdf", true}});
  check(send_rules::row_attachments({QStringLiteral("a.pdf")}, QString(), {}),
        {{"a.pdf", AttachmentFate::missing, nullptr, true}});
  QDir::setCurrent(working);
}

TEST(Addresses, PartsAndWhatPassesForAnAddress) {
  EXPECT_EQ(send_rules::address_parts(QStringLiteral(" a@b.c ;, d@e.f;  ;")),
            (QStringList{QStringLiteral("a@b.c"), QStringLiteral("d@e.f")}));
  EXPECT_EQ(send_rules::address_parts(QStringLiteral("  ; ")), QStringList{});
  struct Case {
    const char* text;
    bool plausible;
  };
  const Case cases[] = {
      {"an@example.com", true},
      {"Nguyễn An <an@example.com>", true},
      {"<an@example.com>", true},
      {"a.b+c@mail.example.vn", true},
      {"", false},
      {"an", false},
      {"an@example", false},
      {"@example.com", false},
      {"an@@example.com", false},
      {"an@b@example.com", false},
      {"an @example.com", false},
      {"an@.com", false},
      {"an@example.", false},
      {"Nguyễn An <an@example>", false},
      {"Nguyễn An an@example.com>", false},
      {"an<x>@example.com", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(send_rules::is_plausible_address(QString::fromUtf8(c.text)), c.plausible) << c.text;
}

}  // namespace
