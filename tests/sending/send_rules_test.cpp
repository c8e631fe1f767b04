#include "sending/send_rules.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/error.h"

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

  const qint64 huge = send_rules::delay_minutes(QStringLiteral("99999999999999999999999"));
  EXPECT_EQ(huge, std::numeric_limits<qint64>::max());
  EXPECT_THROW(send_rules::deferred_delivery_text(now, huge), error::Error);
  EXPECT_THROW(send_rules::deferred_delivery_text(now, 4'200'000'000LL), error::Error);  // about 8,000 years
}

}  // namespace
