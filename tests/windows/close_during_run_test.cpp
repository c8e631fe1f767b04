// Under Wine: ✕ and Alt+F4 on the main window during a send run reach it as
// WM_CLOSE while the run's window-modal progress dialog blocks it, which Qt
// itself would drop without a word.

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>

#include "ui/dialogs.h"
#include "ui/giaodien.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

TEST(CloseDuringARun, TheBlockedWindowStaysAndSaysWhy) {
  dialogs::scripted::clear();
  CorvanaApp window;
  window.show();
  QProgressDialog progress(&window);
  progress.setWindowModality(Qt::WindowModal);
  progress.show();
  window.send_running = true;
  QCoreApplication::processEvents();

  SendMessageW(reinterpret_cast<HWND>(window.winId()), WM_CLOSE, 0, 0);
  QCoreApplication::processEvents();

  EXPECT_TRUE(window.isVisible());
  const auto& shown = dialogs::scripted::shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, QStringLiteral("Đang gửi email"));
  EXPECT_EQ(shown[0].text, QStringLiteral("Đang gửi email: bấm Dừng trước khi đóng."));

  // Once the run is over the window closes as usual.
  window.send_running = false;
  progress.hide();
  QCoreApplication::processEvents();
  SendMessageW(reinterpret_cast<HWND>(window.winId()), WM_CLOSE, 0, 0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(dialogs::scripted::shown().size(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  dialogs::scripted::enable();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
