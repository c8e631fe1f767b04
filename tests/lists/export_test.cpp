#include <gtest/gtest.h>

#include <QDir>
#include <QTableWidget>
#include <QTemporaryDir>

#include "lists/myexport.h"
#include "lists/myimport.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

const QByteArray SAMPLE =
    "\xEF\xBB\xBF"
    "Email to,Email CC,Tên file đính kèm 1,Tên file đính kèm 2,Tên file đính kèm 3,Tên file đính kèm 4,"
    "Data động 1,Data động 2,Data động 3,Data động 4,Data động 5,Data động 6,Data động 7,Data động 8,"
    "Data động 9,Data động 10\r\n"
    "nguyenvanan@example.com,ketoan@example.com,BaoCao T1.pdf,HoaDon.xlsx,,,Anh,Nguyễn Văn An,,,,,,,,\r\n"
    "tranthibinh@example.com,hopdong@example.com,BaoCao T2.pdf,HopDong.pdf,,,Chị,Trần Thị Bình,,,,,,,,\r\n";

// Points the home folder at a temporary one for the test's span.
class Export : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QDir::homePath(), home.path()); }

  QString downloads() const { return QDir(home.path()).filePath("Downloads"); }
  QString sample_path() const { return QDir(downloads()).filePath("File_Import_Email_Mau.csv"); }

  QTemporaryDir home;
  test_support::ScopedEnv home_env{"HOME", home.path().toLocal8Bit()};
};

TEST_F(Export, WritesTheSampleAndSaysWhere) {
  ASSERT_TRUE(QDir().mkpath(downloads()));
  test_support::write_file(sample_path(), "an older, longer file that is overwritten without a question\n");

  myexport::xuat_file_mau();
  myexport::xuat_file_mau();

  EXPECT_EQ(test_support::read_file(sample_path()), SAMPLE);
  ASSERT_EQ(dialogs::scripted::shown().size(), 2u);
  for (const dialogs::Shown& box : dialogs::scripted::shown()) {
    EXPECT_EQ(box.kind, dialogs::Kind::information);
    EXPECT_EQ(box.parent, nullptr);
    EXPECT_EQ(box.title, "Thành công");
    EXPECT_EQ(box.text, "Đã xuất file mẫu với dữ liệu ví dụ vào:\n" + QDir::toNativeSeparators(sample_path()));
  }
}

TEST_F(Export, SampleImportsAsTwoRecipients) {
  ASSERT_TRUE(QDir().mkpath(downloads()));
  myexport::xuat_file_mau();

  CorvanaApp app;
  dialogs::scripted::answer_path(sample_path());
  myimport::import_danh_sach_email(&app);

  ASSERT_EQ(app.tree->rowCount(), 2);
  const auto text = [&](int r, int c) { return app.tree->item(r, c)->text(); };
  EXPECT_EQ(text(0, 0), "nguyenvanan@example.com");
  EXPECT_EQ(text(0, 1), "ketoan@example.com");
  EXPECT_EQ(text(0, 2), "BaoCao T1.pdf");
  EXPECT_EQ(text(0, 3), "HoaDon.xlsx");
  EXPECT_EQ(text(1, 2), "BaoCao T2.pdf");
  EXPECT_EQ(text(1, 3), "HopDong.pdf");
  EXPECT_EQ(text(0, 6), "Anh");
  EXPECT_EQ(text(1, 6), "Chị");
  EXPECT_EQ(text(1, 7), "Trần Thị Bình");
  EXPECT_EQ(text(1, 15), "");
  EXPECT_EQ(giaodien::row_status(app.tree, 0), "Chờ gửi");
  EXPECT_EQ(giaodien::row_status(app.tree, 1), "Chờ gửi");
}

TEST_F(Export, MissingDownloadsFolderAsksWhereToSave) {
  const QString chosen = QDir(home.path()).filePath("mẫu của tôi.csv");
  struct Case {
    const char* what;
    QString answer;  // empty: the user cancels
  };
  for (const Case& c : {Case{"cancelled", ""}, Case{"a place chosen", chosen}}) {
    dialogs::scripted::clear();
    dialogs::scripted::answer_path(c.answer);
    myexport::xuat_file_mau();

    ASSERT_FALSE(dialogs::scripted::shown().empty()) << c.what;
    const dialogs::Shown& ask = dialogs::scripted::shown().front();
    EXPECT_EQ(ask.kind, dialogs::Kind::save_file) << c.what;
    EXPECT_EQ(ask.title, "Lưu file mẫu") << c.what;
    EXPECT_EQ(ask.directory, QDir(home.path()).filePath("File_Import_Email_Mau.csv")) << c.what;
    EXPECT_FALSE(QFile::exists(sample_path())) << c.what;
    if (c.answer.isEmpty()) {
      // Cancelled: nothing written, nothing more said.
      EXPECT_EQ(dialogs::scripted::shown().size(), 1u) << c.what;
      EXPECT_FALSE(QFile::exists(chosen)) << c.what;
      continue;
    }
    EXPECT_EQ(test_support::read_file(chosen), SAMPLE) << c.what;
    ASSERT_EQ(dialogs::scripted::shown().size(), 2u) << c.what;
    EXPECT_EQ(dialogs::scripted::shown()[1].title, "Thành công") << c.what;
    EXPECT_EQ(dialogs::scripted::shown()[1].text,
              "Đã xuất file mẫu với dữ liệu ví dụ vào:\n" + QDir::toNativeSeparators(chosen))
        << c.what;
  }
}

TEST_F(Export, UnwritableTargetIsReportedAndNothingElseChanges) {
  // A folder where the file should be: it can't be replaced by a file.
  ASSERT_TRUE(QDir().mkpath(QDir(sample_path()).filePath("inside")));

  myexport::xuat_file_mau();

  EXPECT_TRUE(QFileInfo(sample_path()).isDir());
  EXPECT_EQ(QDir(downloads()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList{"File_Import_Email_Mau.csv"});
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  EXPECT_EQ(dialogs::scripted::shown().front().title, "Lỗi");
  EXPECT_TRUE(dialogs::scripted::shown().front().text.startsWith("Lỗi: "));
}

}  // namespace
