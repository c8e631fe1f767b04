#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include "composer/bodyemail.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

// A shown main window with its own application data folder (APPDATA) and a
// composer built on page 1 as the large button builds it.
class ComposerFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    dialogs::scripted::clear();
    saved_appdata = qgetenv("APPDATA");
    qputenv("APPDATA", dir.path().toUtf8());
    QDir().mkpath(dir.filePath("Brevantis"));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  void TearDown() override {
    dialogs::scripted::clear();
    qputenv("APPDATA", saved_appdata);
  }

  // What the large button does: page 1 gets a layout once, the composer is
  // built into it and page 1 is shown.
  void build_composer() {
    QWidget* page = window.stack->widget(1);
    auto* layout = qobject_cast<QVBoxLayout*>(page->layout());
    if (!layout) layout = new QVBoxLayout(page);
    ASSERT_TRUE(bodyemail::chay_trinh_soan_thao_vao_layout(&window, layout));
    window.stack->setCurrentIndex(1);
  }

  // Lets widgets scheduled for deletion go.
  static void run_deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

  QTextEdit* editor() const { return window.stack->widget(1)->findChild<QTextEdit*>(QStringLiteral("main_editor")); }
  template <typename T>
  T* named(const char* name) const {
    return window.stack->widget(1)->findChild<T*>(QString::fromLatin1(name));
  }
  QPushButton* button(const QString& text) const {
    for (auto* b : window.stack->widget(1)->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  void click(const QString& text) const {
    QPushButton* b = button(text);
    ASSERT_NE(b, nullptr) << text.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
  }

  QString template_file() const { return dir.filePath(QStringLiteral("Brevantis/templates.json")); }

  QTemporaryDir dir;
  QByteArray saved_appdata;
  CorvanaApp window;
};
