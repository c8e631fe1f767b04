#include <gtest/gtest.h>

#include <QApplication>

#include "ui/dialogs.h"

// Widgets need a QApplication; tests run on the offscreen platform and no
// dialog ever waits for a user.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  dialogs::scripted::enable();
  return RUN_ALL_TESTS();
}
