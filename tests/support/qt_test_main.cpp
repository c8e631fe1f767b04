#include <gtest/gtest.h>

#include <QApplication>

#include "standins/standins.h"
#include "ui/dialogs.h"

namespace {

// Each test starts with an empty dialog script and must use every answer it
// queued, each for a dialog of its kind.
class DialogScriptCheck : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { dialogs::scripted::clear(); }
  void OnTestEnd(const testing::TestInfo&) override {
    for (const QString& problem : dialogs::scripted::problems()) ADD_FAILURE() << "Dialog script: " << problem.toStdString();
    dialogs::scripted::clear();
  }
};

}  // namespace

// Widgets need a QApplication; tests run on the offscreen platform and no
// dialog ever waits for a user.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  dialogs::scripted::enable();
  standins::install();
  testing::UnitTest::GetInstance()->listeners().Append(new DialogScriptCheck);
  return RUN_ALL_TESTS();
}
