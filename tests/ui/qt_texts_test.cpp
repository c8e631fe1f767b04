#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTranslator>

#include "ui/qt_texts.h"

namespace {

QStringList texts_of(const QWidget* dialog) {
  QStringList texts;
  for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) texts << button->text();
  for (const QLabel* label : dialog->findChildren<QLabel*>()) texts << label->text();
  return texts;
}

// Qt's own texts, as each kind of dialog the program shows draws them.
class QtTexts : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(qt_texts::install_vietnamese(*qApp)); }
  void TearDown() override {
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(translator);
      delete translator;
    }
  }
};

TEST_F(QtTexts, EveryKindOfDialogSpeaksVietnamese) {
  QMessageBox question(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  EXPECT_EQ(question.button(QMessageBox::Yes)->text(), "&Có");
  EXPECT_EQ(question.button(QMessageBox::No)->text(), "&Không");
  EXPECT_EQ(question.button(QMessageBox::Cancel)->text(), "Hủy");

  QMessageBox with_details(QMessageBox::Information, "t", "x", QMessageBox::Ok);
  with_details.setDetailedText("details");
  EXPECT_EQ(with_details.button(QMessageBox::Ok)->text(), "Đồng ý");
  EXPECT_TRUE(texts_of(&with_details).contains("Hiện chi tiết...")) << texts_of(&with_details).join('|').toStdString();

  QColorDialog color;
  EXPECT_EQ(color.windowTitle(), "Chọn màu");
  EXPECT_TRUE(texts_of(&color).contains("&Màu cơ bản")) << texts_of(&color).join('|').toStdString();
  EXPECT_TRUE(texts_of(&color).contains("Thêm &vào màu tự chọn"));

  // Drawn by Qt (on Windows the system's own dialog speaks the system's language).
  QFileDialog file(nullptr, "Chọn file");
  file.setOption(QFileDialog::DontUseNativeDialog);
  file.setFileMode(QFileDialog::ExistingFile);
  EXPECT_TRUE(texts_of(&file).contains("Tìm trong:")) << texts_of(&file).join('|').toStdString();
  EXPECT_TRUE(texts_of(&file).contains("&Tên file:"));
  EXPECT_TRUE(texts_of(&file).contains("&Mở"));

  QInputDialog input;
  input.setOption(QInputDialog::NoButtons, false);
  input.show();
  const auto* box = input.findChild<QDialogButtonBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->button(QDialogButtonBox::Ok)->text(), "Đồng ý");
  EXPECT_EQ(box->button(QDialogButtonBox::Cancel)->text(), "Hủy");
  input.hide();

  QProgressDialog progress;
  EXPECT_TRUE(texts_of(&progress).contains("Hủy")) << texts_of(&progress).join('|').toStdString();
}

}  // namespace
