#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <memory>
#include <optional>

#include "app/wiring.h"
#include "merge/table_config_widget.h"
#include "platform/credentials.h"
#include "support/pipe_trap.h"
#include "support/scoped.h"
#include "support/test_support.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"
#include "ui/grid_fill.h"
#include "ui/workspace.h"
#include "ui/workspace_file.h"

namespace {

// The program's main window in a data folder of the test's own, opened and
// closed as the program does it.
class Workspace : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir.filePath("Brevantis"))); }

  std::unique_ptr<CorvanaApp> open() {
    std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
    window->show();
    return window;
  }
  // Closes as the user does; true when the window went.
  static bool close(CorvanaApp& window) {
    const bool closed = window.close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return closed;
  }

  QString file() const { return dir.filePath("Brevantis/workspace.json"); }
  static QTextEdit* editor(const CorvanaApp& window) {
    const auto editors = window.stack->widget(1)->findChildren<QTextEdit*>("main_editor");
    return editors.isEmpty() ? nullptr : editors.last();
  }
  static table::TableConfigWidget* panel(const CorvanaApp& window) {
    const auto panels = window.stack->widget(1)->findChildren<table::TableConfigWidget*>();
    return panels.isEmpty() ? nullptr : panels.last();
  }
  static workspace::Keeper* keeper(const CorvanaApp& window) { return window.findChild<workspace::Keeper*>(); }

  QTemporaryDir dir;
  test_support::ScopedEnv appdata{"APPDATA", dir.path().toUtf8()};
  test_support::ScopedValue<int> quick_saves{workspace::Keeper::SAVE_DELAY_MS, 10};
};

TEST_F(Workspace, EveryFieldComesBackAfterARestart) {
  std::unique_ptr<CorvanaApp> first = open();
  QStringList row_a{"an@example.com", "ketoan@example.com", "a.pdf", "", "", "", "Anh", "Nguyễn Văn An"};
  while (row_a.size() < 16) row_a << QString();
  QStringList row_b = row_a;
  row_b[0] = "binh@example.com";
  row_b[7] = "Trần \"Bình\"\nhai dòng";
  giaodien::set_grid_rows(first->tree, {row_a + QStringList{"Chờ gửi"}, row_b + QStringList{"Đã gửi"}});
  first->ent_subject->setText("Thư mời – tháng 1");
  first->static_files.front()->setText("/tmp/chung.pdf");
  first->add_static_file_row("/tmp/hai.pdf");
  first->add_static_file_row();
  first->ent_dynamic_folder->setText("/tmp/từng dòng");
  first->ent_timer->setText("12");
  first->ent_rate->setText("30");
  first->tree->setColumnHidden(1, true);
  first->tree->setColumnHidden(7, false);
  first->kich_hoat_soan_thao();
  editor(*first)->setHtml("<p>Chào <b>[DATA1]</b> [DATA2]</p><p>[TABLE]</p>");
  dialogs::scripted::answer_path("/data/nguồn/bảng giá.xlsx");
  panel(*first)->browse_excel();
  panel(*first)->ent_header->setText(" A1:K2 ");
  panel(*first)->ent_data->setText("A3:K10");
  panel(*first)->combo_filter_col->setCurrentIndex(2);
  panel(*first)->combo_data_var->setCurrentIndex(3);
  const workspace_file::Workspace before = workspace::capture(first.get());
  ASSERT_TRUE(close(*first));
  first.reset();

  std::unique_ptr<CorvanaApp> second = open();
  EXPECT_TRUE(workspace::capture(second.get()) == before) << workspace_file::serialise(before).toStdString();
  // As the user sees it again.
  EXPECT_EQ(second->tree->rowCount(), 2);
  EXPECT_EQ(giaodien::row_status(second->tree, 1), "Đã gửi");
  EXPECT_EQ(second->tree->item(1, 7)->text(), "Trần \"Bình\"\nhai dòng");
  EXPECT_EQ(second->static_files.size(), 3);
  EXPECT_EQ(second->stack->currentIndex(), 1);
  EXPECT_EQ(editor(*second)->toPlainText(), "Chào [DATA1] [DATA2]\n[TABLE]");
  EXPECT_EQ(panel(*second)->ent_excel->text(), "bảng giá.xlsx");
  EXPECT_EQ(panel(*second)->combo_data_var->currentText(), "DATA 4");
  ASSERT_TRUE(second->table_config);
  EXPECT_EQ(second->table_config->excel_path, "/data/nguồn/bảng giá.xlsx");
  EXPECT_EQ(second->table_config->header_range, "A1:K2");
  EXPECT_EQ(second->table_config->filter_col_idx, 2);
  EXPECT_TRUE(second->table_config->active);
  EXPECT_TRUE(second->tree->isColumnHidden(1));
  EXPECT_FALSE(second->tree->isColumnHidden(7));
}

// The way of sending and the account's settings come back; its password
// stays in the credential store, never in the file.
TEST_F(Workspace, TheMailAccountComesBackWithoutItsPassword) {
  std::unique_ptr<CorvanaApp> first = open();
  first->rb_send_smtp->setChecked(true);
  first->smtp_settings.host = "smtp.congty.vn";
  first->smtp_settings.port = 465;
  first->smtp_settings.security = smtp_session::Security::tls;
  first->smtp_settings.user = "ketoan@congty.vn";
  first->smtp_settings.from_address = "ketoan@congty.vn";
  first->smtp_settings.from_name = "Phòng Kế toán";
  first->smtp_settings.imap_host = "imap.congty.vn";
  first->smtp_settings.sent_folder = "Đã gửi";
  const QString target = smtp_settings::credential_target(first->smtp_settings);
  credentials::write(target, "mat-khau-ung-dung");
  const smtp_settings::Settings settings = first->smtp_settings;
  ASSERT_TRUE(close(*first));
  first.reset();
  const QByteArray bytes = test_support::read_file(file());
  EXPECT_TRUE(bytes.contains("smtp.congty.vn"));
  EXPECT_FALSE(bytes.contains("mat-khau-ung-dung"));

  std::unique_ptr<CorvanaApp> second = open();
  EXPECT_TRUE(second->rb_send_smtp->isChecked());
  EXPECT_TRUE(second->smtp_settings == settings);
  credentials::remove(target);
  second->rb_send_outlook->setChecked(true);
  ASSERT_TRUE(close(*second));
  EXPECT_FALSE(workspace_file::read(file()).workspace->over_smtp);
}

TEST_F(Workspace, TheListsColumnNamesAndHandSizedWidthsAreShownAndComeBack) {
  const QString list = dir.filePath("danh sách.csv");
  test_support::write_file(list, "To,CC,F1,F2,F3,F4,Họ tên,Số tiền,,Ghi chú\nan@example.com,,,,,,An,500,x,y\n");
  std::unique_ptr<CorvanaApp> first = open();
  first->kich_hoat_soan_thao();  // built before the import: its buttons follow it
  dialogs::scripted::answer_path(list);
  QTest::mouseClick(first->btn_import, Qt::LeftButton);
  ASSERT_EQ(first->tree->rowCount(), 1);

  const auto tooltips = [](const CorvanaApp& window) {
    QStringList seen;
    for (int n = 1; n <= 10; ++n) {
      QString button_tip = "<no button>";
      for (auto* button : window.stack->widget(1)->findChildren<QPushButton*>())
        if (button->text() == QStringLiteral("➕ [DATA%1]").arg(n)) button_tip = button->toolTip();
      const QString header_tip = window.tree->horizontalHeaderItem(giaodien::data_column(n))->toolTip();
      seen << (header_tip == button_tip ? header_tip : header_tip + " | " + button_tip);
    }
    return seen;
  };
  const QStringList expected{"Data 1 — Họ tên", "Data 2 — Số tiền", "", "Data 4 — Ghi chú", "", "", "", "", "", ""};
  EXPECT_EQ(tooltips(*first), expected);

  first->tree->setColumnHidden(giaodien::data_column(1), false);
  first->tree->horizontalHeader()->resizeSection(giaodien::TO_COLUMN, 260);  // dragged by the user
  const QList<int> widths = first->column_widths();
  ASSERT_EQ(widths.size(), 17);
  EXPECT_EQ(widths[giaodien::TO_COLUMN], 260);
  ASSERT_TRUE(close(*first));
  first.reset();

  std::unique_ptr<CorvanaApp> second = open();
  EXPECT_EQ(tooltips(*second), expected);
  EXPECT_EQ(second->column_widths(), widths);
  // A new list brings its own names; Refresh takes them away with the rows.
  test_support::write_file(list, "To,CC,F1,F2,F3,F4,Khách hàng\nb@example.com,,,,,,B\n");
  dialogs::scripted::answer_path(list);
  QTest::mouseClick(second->btn_import, Qt::LeftButton);
  EXPECT_EQ(tooltips(*second).front(), "Data 1 — Khách hàng");
  EXPECT_EQ(tooltips(*second)[1], "");
  dialogs::scripted::answer_button(QMessageBox::Yes);
  QTest::mouseClick(second->btn_refresh, Qt::LeftButton);
  EXPECT_EQ(second->tree->horizontalHeaderItem(giaodien::data_column(1))->toolTip(), "");
  EXPECT_TRUE(second->data_names().isEmpty());

  // A name that looks like markup is shown as it is written, never as HTML
  // (whose image Qt would load when the tooltip shows).
  test_support::write_file(list, R"(To,CC,F1,F2,F3,F4,<img src='\\may-chu\chung\x.png'>)" "\nb@example.com,,,,,,B\n");
  dialogs::scripted::answer_path(list);
  QTest::mouseClick(second->btn_import, Qt::LeftButton);
  const QString tip = tooltips(*second).front();
  QTextDocument shown;
  if (Qt::mightBeRichText(tip))
    shown.setHtml(tip);
  else
    shown.setPlainText(tip);
  EXPECT_EQ(shown.toPlainText(), R"(Data 1 — <img src='\\may-chu\chung\x.png'>)") << tip.toStdString();
}

TEST_F(Workspace, SavedAMomentAfterAChangeAndEmptiedByRefresh) {
  std::unique_ptr<CorvanaApp> window = open();
  giaodien::set_grid_rows(window->tree, {QStringList(16, "x") + QStringList{"Chờ gửi"}});
  window->ent_subject->setText("đang soạn");
  window->kich_hoat_soan_thao();
  editor(*window)->setPlainText("nội dung");
  const auto saved = [&] {
    keeper(*window)->wait_for_writes();
    return workspace_file::read(file()).workspace;
  };
  QTRY_VERIFY(saved() && saved()->subject == "đang soạn" && saved()->composer);
  EXPECT_EQ(saved()->rows.size(), 1u);

  dialogs::scripted::answer_button(QMessageBox::Yes);  // the refresh's question
  QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
  QTRY_VERIFY(saved() && saved()->rows.empty());
  EXPECT_TRUE(saved()->subject.isEmpty());
  EXPECT_FALSE(saved()->composer);
  EXPECT_EQ(saved()->delay, "5");  // the refresh keeps the delay, and so does the file
}

// A large saved list comes back with the window already on screen: its
// controls off, the grid's caption counting the rows in, every row there in
// the end; a close while it comes back loses none of them.
class LargeWorkspace : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    workspace_file::Workspace kept;
    for (int row = 0; row < 25; ++row)
      kept.rows.push_back(QStringList{QStringLiteral("khach%1@example.com").arg(row)} + QStringList(15, QString()) +
                          QStringList{row % 2 ? "Đã gửi" : "Chờ gửi"});
    kept.subject = "Thông báo";
    test_support::write_file(file(), workspace_file::serialise(kept));
  }
  // Small enough for the list above to be large.
  test_support::ScopedValue<qint64> read_off_thread{workspace::Keeper::READ_AT_ONCE_BYTES, 0};
  test_support::ScopedValue<int> rows_at_once{workspace::Keeper::ROWS_AT_ONCE, 10};
  test_support::ScopedValue<int> rows_per_step{GridFill::ROWS_PER_STEP, 10};
};

TEST_F(LargeWorkspace, ComesBackAfterTheWindowIsOnScreenAStepAtATime) {
  std::unique_ptr<CorvanaApp> window = open();
  EXPECT_TRUE(keeper(*window)->restoring());
  EXPECT_FALSE(window->centralWidget()->isEnabled());
  EXPECT_EQ(window->tree->rowCount(), 0);
  EXPECT_EQ(window->grid_caption->text(), "<b>📊 Danh sách Email:</b> đang mở…");

  // The caption as each step finds it, before it puts its rows in.
  QStringList captions;
  QObject::connect(window->tree->model(), &QAbstractItemModel::rowsInserted, window.get(),
                   [&] { captions << window->grid_caption->text(); });
  QTRY_VERIFY(!keeper(*window)->restoring());
  EXPECT_EQ(captions, QStringList({"<b>📊 Danh sách Email:</b> đang mở 0 / 25 dòng…",
                                   "<b>📊 Danh sách Email:</b> đang mở 10 / 25 dòng…",
                                   "<b>📊 Danh sách Email:</b> đang mở 20 / 25 dòng…"}));
  EXPECT_EQ(window->grid_caption->text(), "<b>📊 Danh sách Email:</b>");
  EXPECT_TRUE(window->centralWidget()->isEnabled());
  EXPECT_EQ(window->ent_subject->text(), "Thông báo");
  ASSERT_EQ(window->tree->rowCount(), 25);
  EXPECT_EQ(window->tree->item(24, 0)->text(), "khach24@example.com");
  EXPECT_EQ(giaodien::row_status(window->tree, 23), "Đã gửi");
  ASSERT_TRUE(close(*window));
  EXPECT_EQ(workspace_file::read(file()).workspace->rows.size(), 25u);
}

TEST_F(LargeWorkspace, AWindowClosedWhileItComesBackKeepsEveryRow) {
  const auto closed_at_step = [&](int steps) {
    std::unique_ptr<CorvanaApp> window = open();
    for (int step = 0; step < steps; ++step) QCoreApplication::processEvents();
    EXPECT_TRUE(close(*window));
    const std::optional<workspace_file::Workspace> saved = workspace_file::read(file()).workspace;
    return saved ? std::pair{saved->rows.size(), saved->subject} : std::pair{std::size_t{0}, QString()};
  };
  for (int steps : {0, 2}) EXPECT_EQ(closed_at_step(steps), std::pair(std::size_t{25}, QString("Thông báo"))) << steps;
}

// "Số và ngày như trong Excel" is ticked unless the user unticked it: in a
// file written before the box existed, and in the composer after Refresh.
TEST_F(Workspace, TheValuesBoxIsTickedUnlessTheUserUntickedIt) {
  const QByteArray table = R"("excel_path": "/d/b.xlsx", "header_range": "A1", "data_range": "A2:B3",
                              "filter_col_idx": 0, "data_var_idx": 1, "active": true)";
  for (const auto& [kept, ticked] :
       {std::pair{QByteArray(), true}, std::pair{QByteArray(", \"values_as_shown\": false"), false}}) {
    test_support::write_file(file(),
                             R"({"version": 1, "composer": {"html": "<p>x</p>", "table": {)" + table + kept + "}}}");
    std::unique_ptr<CorvanaApp> window = open();
    ASSERT_NE(panel(*window), nullptr);
    EXPECT_EQ(panel(*window)->chk_values_as_shown->isChecked(), ticked) << kept.toStdString();
    ASSERT_TRUE(window->table_config);
    EXPECT_EQ(window->table_config->values_as_shown, ticked);
    if (!ticked) {
      dialogs::scripted::answer_button(QMessageBox::Yes);  // the refresh's question
      QTest::mouseClick(window->btn_refresh, Qt::LeftButton);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      window->kich_hoat_soan_thao();
      EXPECT_TRUE(panel(*window)->chk_values_as_shown->isChecked());
      EXPECT_TRUE(window->table_config->values_as_shown);
    }
    ASSERT_TRUE(close(*window));
  }
}

TEST_F(Workspace, DamagedFileIsSetAsideAndTheProgramStartsEmpty) {
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"not JSON", "{\"version\": 1, \"rows\": [["},
      {"not an object", "[1, 2]"},
      {"unknown version", "{\"version\": 7}"},
      {"a row of the wrong width", "{\"version\": 1, \"rows\": [[\"a\", \"b\"]]}"},
      {"a field of the wrong kind", "{\"version\": 1, \"subject\": 5}"},
      {"a column out of range", "{\"version\": 1, \"visible_columns\": [40]}"},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    dialogs::scripted::clear();
    QFile::remove(file());
    QFile::remove(file() + ".bak");
    test_support::write_file(file(), bytes);

    std::unique_ptr<CorvanaApp> window = open();
    ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
    const dialogs::Shown& box = dialogs::scripted::shown().front();
    EXPECT_EQ(box.kind, dialogs::Kind::warning);
    EXPECT_EQ(box.title, "Cảnh báo");
    EXPECT_TRUE(box.text.contains(QDir::toNativeSeparators(file() + ".bak"))) << box.text.toStdString();
    EXPECT_EQ(test_support::read_file(file() + ".bak"), bytes);
    EXPECT_EQ(window->tree->rowCount(), 0);
    EXPECT_EQ(window->stack->currentIndex(), 0);

    // Work goes on and is kept; the damaged copy stays as it was.
    window->ent_subject->setText("mới");
    ASSERT_TRUE(close(*window));
    EXPECT_EQ(workspace_file::read(file()).workspace->subject, "mới");
    EXPECT_EQ(test_support::read_file(file() + ".bak"), bytes);
  }
}

TEST_F(Workspace, AFileThatCannotBeSetAsideIsNeverWrittenOver) {
  // A folder in the file's place: unreadable, and no copy can be made of it.
  ASSERT_TRUE(QDir().mkpath(file() + "/inside"));
  test_support::write_file(file() + "/inside/kept", "kept");

  std::unique_ptr<CorvanaApp> window = open();
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  EXPECT_TRUE(dialogs::scripted::shown().front().text.contains("sẽ không được lưu"))
      << dialogs::scripted::shown().front().text.toStdString();
  window->ent_subject->setText("mới");
  EXPECT_TRUE(close(*window));
  EXPECT_EQ(dialogs::scripted::shown().size(), 1u) << "closing says nothing more";
  EXPECT_EQ(test_support::read_file(file() + "/inside/kept"), "kept");
}

// Images named by the text restored at start, and by pasted HTML, are never
// opened: a pipe there once hung every start. The HTML keeps their names.
TEST_F(Workspace, NoFileNamedInTheRestoredOrPastedTextIsOpened) {
  test_support::PipeTrap restored(dir.filePath("anh.png"));
  test_support::PipeTrap relative(dir.filePath("Brevantis/tuong-doi.png"));
  test_support::PipeTrap pasted(dir.filePath("dan.png"));
  const QString html = QStringLiteral(R"(<p>Chào<img src="file://%1"><img src="%1"><img src="tuong-doi.png">)"
                                      R"(<img src="\\may-chu\chung\x.png"></p>)")
                           .arg(restored.path());
  workspace_file::Workspace kept;
  kept.composer = workspace_file::Workspace::Composer{html, {}};
  workspace_file::write(file(), workspace_file::serialise(kept));
  const QString before = QDir::currentPath();
  QDir::setCurrent(dir.filePath("Brevantis"));

  std::unique_ptr<CorvanaApp> window = open();
  QTextEdit* shown = editor(*window);
  ASSERT_TRUE(shown);
  shown->grab();  // laid out and drawn, images and all
  auto* clipboard_data = new QMimeData;
  clipboard_data->setHtml(QStringLiteral("<img src=\"%1\">").arg(pasted.path()));
  QApplication::clipboard()->setMimeData(clipboard_data);
  shown->moveCursor(QTextCursor::End);
  QTest::keyClick(shown, Qt::Key_V, Qt::ControlModifier);  // the composer's own paste
  shown->paste();                                          // the editor's menu and drops
  shown->grab();
  QDir::setCurrent(before);

  EXPECT_FALSE(restored.opened());
  EXPECT_FALSE(relative.opened());
  EXPECT_FALSE(pasted.opened());
  const QString now = shown->toHtml();
  for (const QString& name : {QString("file://" + restored.path()), restored.path(), QString("tuong-doi.png"),
                              QString(R"(\\may-chu\chung\x.png)"), pasted.path()})
    EXPECT_TRUE(now.contains("src=\"" + name + "\"")) << name.toStdString() << "\n" << now.toStdString();
  ASSERT_TRUE(close(*window));
}

// What stands in the file's place but isn't a file is named, never opened,
// and never replaced: the start goes on with an empty workspace.
TEST_F(Workspace, APipeADeviceOrALinkToNothingInTheFilesPlaceIsNamedAndKept) {
  struct Case {
    const char* what;
    const char* kind;
  };
  for (const Case& c : {Case{"pipe", "đó là một named pipe (FIFO), không phải file"},
                        Case{"device", "đó là một thiết bị, không phải file"},
                        Case{"link to nothing", "đó là một liên kết trỏ tới nơi không tồn tại"}}) {
    SCOPED_TRACE(c.what);
    dialogs::scripted::clear();
    QFile::remove(file());
    std::optional<test_support::PipeTrap> pipe;
    if (QString(c.what) == "pipe") pipe.emplace(file());
    if (QString(c.what) == "device") ASSERT_TRUE(QFile::link("/dev/zero", file()));
    if (QString(c.what) == "link to nothing") ASSERT_TRUE(QFile::link(dir.filePath("nowhere.json"), file()));

    std::unique_ptr<CorvanaApp> window = open();
    ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
    const QString text = dialogs::scripted::shown().front().text;
    EXPECT_TRUE(text.contains(c.kind)) << text.toStdString();
    EXPECT_TRUE(text.contains("sẽ không được lưu")) << text.toStdString();
    window->ent_subject->setText("mới");
    EXPECT_TRUE(close(*window));
    if (pipe) EXPECT_FALSE(pipe->opened());
    EXPECT_TRUE(QFileInfo(file()).isSymLink() || QFileInfo(file()).exists()) << "left as it was";
    EXPECT_FALSE(QFileInfo(file()).isFile() && !QFileInfo(file()).isSymLink());
    pipe.reset();
  }
}

// Reading and writing share one limit: a workspace past it is not saved, the
// user hears why, and the last good file stays and comes back.
TEST_F(Workspace, AWorkspaceTooLargeToReadBackIsNotSavedAndTheLastOneStays) {
  test_support::ScopedValue<qint64> limit{workspace_file::MAX_FILE_BYTES, 4000};
  std::unique_ptr<CorvanaApp> window = open();
  window->ent_subject->setText("vừa");
  keeper(*window)->wait_for_writes();
  ASSERT_TRUE(keeper(*window)->save_now());
  const QByteArray kept = test_support::read_file(file());
  ASSERT_FALSE(kept.isEmpty());

  giaodien::set_grid_rows(window->tree, {QStringList(16, QString(400, 'x')) + QStringList{"Chờ gửi"}});
  dialogs::scripted::answer_button(QMessageBox::No);  // "Vẫn thoát?": stay
  EXPECT_FALSE(close(*window));
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  const QString text = dialogs::scripted::shown().back().text;
  EXPECT_TRUE(text.startsWith("Không lưu được phiên làm việc: cần ")) << text.toStdString();
  EXPECT_TRUE(text.contains("Bản lưu trước đó được giữ nguyên")) << text.toStdString();
  EXPECT_EQ(test_support::read_file(file()), kept);
  EXPECT_EQ(workspace_file::read(file()).workspace->subject, "vừa");
}

TEST_F(Workspace, DamagedTemplateStoreIsSetAsideAtStartWithAWarning) {
  const QString store = dir.filePath("Brevantis/templates.json");
  test_support::write_file(store, "{\"Thư mời\": \"<p>cut off");

  std::unique_ptr<CorvanaApp> window = open();
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  const dialogs::Shown& box = dialogs::scripted::shown().front();
  EXPECT_EQ(box.kind, dialogs::Kind::warning);
  EXPECT_EQ(box.parent, window.get());
  EXPECT_EQ(box.title, "Cảnh báo");
  EXPECT_EQ(box.text, "Không đọc được kho mẫu đã lưu (file " + QDir::toNativeSeparators(store) +
                          " bị hỏng). File cũ được giữ lại tại " + QDir::toNativeSeparators(store + ".bak") +
                          ". Chương trình bắt đầu với kho mẫu trống.");
  EXPECT_EQ(test_support::read_file(store + ".bak"), "{\"Thư mời\": \"<p>cut off");
  EXPECT_EQ(test_support::read_file(store), "{}");
  ASSERT_TRUE(close(*window));

  // Said once: the next start finds an empty store and no second copy is made.
  dialogs::scripted::clear();
  window = open();
  EXPECT_TRUE(dialogs::scripted::shown().empty());
  EXPECT_FALSE(QFile::exists(store + ".bak1"));
  ASSERT_TRUE(close(*window));
}

TEST_F(Workspace, ATemplateStoreThatCannotBeSetAsideIsSaidAndLeftAlone) {
  const QString store = dir.filePath("Brevantis/templates.json");
  ASSERT_TRUE(QDir().mkpath(store + "/inside"));
  test_support::write_file(store + "/inside/kept", "kept");

  std::unique_ptr<CorvanaApp> window = open();
  ASSERT_EQ(dialogs::scripted::shown().size(), 1u);
  const QString text = dialogs::scripted::shown().front().text;
  EXPECT_TRUE(text.startsWith("Không đọc được kho mẫu đã lưu (file " + QDir::toNativeSeparators(store) +
                              " bị hỏng) và không sao lưu được file đó: "))
      << text.toStdString();
  EXPECT_EQ(test_support::read_file(store + "/inside/kept"), "kept");
  ASSERT_TRUE(close(*window));
}

}  // namespace
