#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <memory>

#include "app/wiring.h"
#include "sending/preview.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"
#include "ui/screen_fit.h"

// Runs on an offscreen platform with the screens of laptop_screens.json: a
// wide one, where the window has its full size, a 1366 × 768 laptop screen
// and 1280 × 720, the logical size of a 1920 × 1080 laptop at 150 %. The
// offscreen platform draws a thin frame around each window at once.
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

// The widget is shown whole within the window's client area, and not
// scrolled out of view.
void expect_in_view(const QWidget* widget, const QString& what) {
  ASSERT_NE(widget, nullptr) << what.toStdString();
  EXPECT_TRUE(widget->isVisible()) << what.toStdString();
  EXPECT_EQ(widget->visibleRegion().boundingRect().size(), widget->size()) << what.toStdString();
  const QRect in_window(widget->mapTo(widget->window(), QPoint()), widget->size());
  EXPECT_TRUE(widget->window()->rect().contains(in_window)) << what.toStdString();
}

class ScreenFit : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    screen = screen_named(GetParam());
    ASSERT_NE(screen, nullptr) << "the platform has no screen " << GetParam()
                               << ": is QT_QPA_PLATFORM's configfile set?";
    QDir().mkpath(dir.filePath("Brevantis"));
  }

  // The window, frame included, lies wholly within the screen's available area.
  void expect_inside(const QWidget* window) const {
    const QRect framed = window->frameGeometry();
    EXPECT_TRUE(screen->availableGeometry().contains(framed))
        << window->windowTitle().toStdString() << ": " << framed.width() << "x" << framed.height() << " at "
        << framed.x() << "," << framed.y();
  }

  std::unique_ptr<CorvanaApp> open_main_window() {
    std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
    window->setScreen(screen);
    window->move(screen->geometry().topLeft());
    window->show();
    return window;
  }

  QScreen* screen = nullptr;
  QTemporaryDir dir;
  test_support::ScopedEnv appdata{"APPDATA", dir.path().toUtf8()};
};

TEST(ScreenFitSize, AWindowHasTheSizeItAsksForWhereThereIsRoom) {
  for (const char* name : {"wide", "laptop", "laptop150"}) {
    QScreen* screen = screen_named(name);
    ASSERT_NE(screen, nullptr) << name;
    QWidget window;
    window.setScreen(screen);
    const QSize room = screen->availableGeometry().marginsRemoved(screen_fit::ASSUMED_FRAME).size();
    EXPECT_EQ(screen_fit::first_size(&window, QSize(1450, 780)), QSize(1450, 780).boundedTo(room)) << name;
  }
}

TEST_P(ScreenFit, TheMainWindowAndItsComposerFitWithTheTablePanelOpen) {
  // A long template name would widen its combo, and the composer with it.
  test_support::write_file(dir.filePath("Brevantis/templates.json"),
                           "{\"" + QByteArray(30, 'x') + " Thông báo công nợ quý III năm 2024 cho khách hàng khu vực "
                                                         "miền Bắc (bản sửa lần 3)\": \"<p>x</p>\"}");
  std::unique_ptr<CorvanaApp> window = open_main_window();
  expect_inside(window.get());
  EXPECT_LE((window->frameGeometry().center() - screen->availableGeometry().center()).manhattanLength(), 2);
  const QSize shown = window->size();

  window->kich_hoat_soan_thao();
  QWidget* composer = window->stack->widget(1);
  QTest::mouseClick(button_with_text(composer, "📊 Cấu hình chèn Bảng Dữ Liệu từ Excel"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(window->size(), shown);
  expect_inside(window.get());

  auto* scroll = window->center_panel->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "the composer scrolls sideways by "
                                                         << scroll->horizontalScrollBar()->maximum() << " px";
  expect_in_view(button_with_text(composer, "📁 Chọn File"), "📁 Chọn File");
  expect_in_view(button_with_text(composer, "🗑️ Xóa"), "🗑️ Xóa");
  auto* combo = composer->findChild<QComboBox*>("combo_templates");
  ASSERT_EQ(combo->count(), 1);
  EXPECT_LT(combo->sizeHint().width(), combo->fontMetrics().horizontalAdvance(combo->itemText(0)) / 2);

  // The editor keeps room for six lines below the open panel, in view once
  // the composer is scrolled down to it.
  auto* editor = composer->findChild<QTextEdit*>("main_editor");
  scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());  // the editor is last
  const QRect editor_in_view(editor->viewport()->mapTo(scroll->viewport(), QPoint()), editor->viewport()->size());
  const int lines = editor_in_view.intersected(scroll->viewport()->rect()).height() / editor->fontMetrics().lineSpacing();
  EXPECT_GE(lines, 6);

  // The formatting toolbar opened too still leaves the composer unscrolled sideways.
  QTest::mouseClick(button_with_text(composer, "🛠️ Tùy chỉnh soạn thảo"), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(window->size(), shown);
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);

  // Panes dragged to nothing keep their room, and their buttons.
  window->splitter->setSizes({0, 5000, 0});
  for (int pane = 0; pane < window->splitter->count(); ++pane)
    EXPECT_GE(window->splitter->sizes()[pane], window->splitter->widget(pane)->minimumSizeHint().width()) << pane;
  QPushButton* columns = button_with_text(window->right_panel, "⚙️ Cột");
  ASSERT_NE(columns, nullptr);
  EXPECT_TRUE(window->right_panel->rect().contains(columns->geometry()));
  EXPECT_GT(columns->visibleRegion().boundingRect().width(), 0);
}

TEST_P(ScreenFit, ThePreviewOpensOnTheScreenWithItsButtonsInView) {
  std::unique_ptr<CorvanaApp> window = open_main_window();
  window->kich_hoat_soan_thao();
  giaodien::set_grid_rows(window->tree, {QStringList(16, "x") + QStringList{"Chờ gửi"}});
  QStringList files;
  for (int i = 0; i < 4; ++i) files << QStringLiteral("hợp đồng số %1 của khách hàng có tên rất dài.pdf").arg(i);
  for (int column = 2; column <= 5; ++column) window->tree->item(0, column)->setText(files[column - 2]);
  preview::EmailPreviewDialog dialog(window.get(), window.get());
  dialog.show();
  QApplication::processEvents();
  expect_inside(&dialog);
  for (const QString text : {"▲ UP", "▼ DOWN", "🔎 Kiểm tra tất cả", "✉️ Gửi thử", "Đóng xem trước"})
    expect_in_view(button_with_text(&dialog, text), text);
}

TEST_P(ScreenFit, TheSavedBoxIsWideEnoughForItsTitle) {
  std::unique_ptr<CorvanaApp> window = open_main_window();
  window->kich_hoat_soan_thao();
  window->ent_subject->setText("Mẫu");
  dialogs::scripted::disable();
  QSize box_size;
  QString box_title;
  int title_width = 0;
  // The box is modal: it is measured and closed from inside its own loop.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box_size = box->size();
    box_title = box->windowTitle();
    QFont caption = box->font();
    caption.setBold(true);
    title_width = QFontMetrics(caption).horizontalAdvance(box_title);
    box->accept();
  });
  QTest::mouseClick(button_with_text(window->stack->widget(1), "💾 Lưu"), Qt::LeftButton);
  dialogs::scripted::enable();
  EXPECT_EQ(box_title, "Thành công");
  // Room for the title beside a title bar's icon and buttons.
  EXPECT_GE(box_size.width(), title_width + 120) << box_size.width();
}

INSTANTIATE_TEST_SUITE_P(LaptopScreens, ScreenFit, testing::Values("laptop", "laptop150"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
