#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/wiring.h"
#include "merge/preview.h"
#include "support/scoped.h"
#include "ui/giaodien.h"
#include "ui/screen_fit.h"

// Runs on an offscreen platform with two screens (two_screens.json): a wide
// one, where the window has its full size, and a 1366 × 768 laptop screen.
namespace {

QScreen* screen_named(const QString& name) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == name) return screen;
  return nullptr;
}

QPushButton* button_with_text(QWidget* root, const QString& text) {
  for (auto* button : root->findChildren<QPushButton*>())
    if (button->text() == text) return button;
  return nullptr;
}

class ScreenFit : public testing::Test {
 protected:
  void SetUp() override {
    laptop = screen_named("laptop");
    ASSERT_NE(laptop, nullptr) << "the platform has no laptop screen: is QT_QPA_PLATFORM's configfile set?";
    QDir().mkpath(dir.filePath("Brevantis"));
  }
  // The window, frame included, lies wholly within the screen's available area.
  static void expect_inside(const QWidget* window, const QScreen* screen) {
    const QRect area = screen->availableGeometry();
    EXPECT_TRUE(area.contains(window->frameGeometry())) << window->windowTitle().toStdString() << ": "
                                                        << window->frameGeometry().width() << "x"
                                                        << window->frameGeometry().height();
  }

  QScreen* laptop = nullptr;
  QTemporaryDir dir;
  test_support::ScopedEnv appdata{"APPDATA", dir.path().toUtf8()};
};

TEST_F(ScreenFit, AWindowHasTheSizeItAsksForWhereThereIsRoom) {
  QScreen* wide = screen_named("wide");
  ASSERT_NE(wide, nullptr);
  for (QScreen* screen : {wide, laptop}) {
    QWidget window;
    window.setScreen(screen);
    EXPECT_EQ(screen_fit::first_size(&window, QSize(1450, 780)),
              QSize(1450, 780).boundedTo(screen->availableGeometry().size()))
        << screen->name().toStdString();
  }
}

TEST_F(ScreenFit, OnALaptopScreenEverythingStaysInView) {
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  // Opened on the laptop screen (made on the primary one, so at its full size first).
  window->setScreen(laptop);
  window->move(laptop->geometry().topLeft());
  window->show();
  expect_inside(window.get(), laptop);
  EXPECT_LE((window->frameGeometry().center() - laptop->availableGeometry().center()).manhattanLength(), 2);
  const QSize shown = window->size();

  // The composer with its table settings open does not grow the window.
  window->kich_hoat_soan_thao();
  QTest::mouseClick(button_with_text(window->stack->widget(1), "📊 Cấu hình chèn Bảng Dữ Liệu từ Excel"),
                    Qt::LeftButton);
  QTest::mouseClick(button_with_text(window->stack->widget(1), "🛠️ Tùy chỉnh soạn thảo"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(window->size(), shown);
  expect_inside(window.get(), laptop);

  // Panes dragged to nothing keep their room, and their buttons.
  window->splitter->setSizes({0, 5000, 0});
  for (int pane = 0; pane < window->splitter->count(); ++pane)
    EXPECT_GE(window->splitter->sizes()[pane], window->splitter->widget(pane)->minimumSizeHint().width()) << pane;
  QPushButton* columns = button_with_text(window->right_panel, "⚙️ Cột");
  ASSERT_NE(columns, nullptr);
  EXPECT_TRUE(window->right_panel->rect().contains(columns->geometry()));
  EXPECT_GT(columns->visibleRegion().boundingRect().width(), 0);

  // The preview opens over it, within the same screen.
  window->tree->setRowCount(1);
  preview::EmailPreviewDialog dialog(window.get(), window.get());
  dialog.show();
  expect_inside(&dialog, laptop);
}

}  // namespace
