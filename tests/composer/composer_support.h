#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/wiring.h"
#include "composer/bodyemail.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

// A shown, wired main window with its own application data folder (APPDATA);
// build_composer() does what the large button does.
class ComposerFixture : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    dialogs::scripted::clear();
    QDir().mkpath(dir.filePath("Brevantis"));
    wiring::connect_features(&window);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  void TearDown() override { dialogs::scripted::clear(); }

  // The large button's action; it also rebuilds a composer already shown.
  void build_composer() {
    window.kich_hoat_soan_thao();
    ASSERT_EQ(window.stack->currentIndex(), 1);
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
  test_support::ScopedEnv appdata{"APPDATA", dir.path().toUtf8()};
  CorvanaApp window;
};
