// The template store at the size a heavy user reaches: 500 templates of about
// 30 KB of editor HTML each (a 15 MB file). Measures the store's read, save
// and delete, the template bar's handlers as a click runs them, the choice of
// a name until the editor has shown it, and the build of the composer.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <memory>

#include "app/wiring.h"
#include "composer/bodyemail.h"
#include "composer/template_store.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

namespace {

constexpr int TEMPLATES = 500;
constexpr int TEMPLATE_BYTES = 30 * 1024;

QString name_of(int n) { return QStringLiteral("Mẫu thư số %1 \"quý\"").arg(n); }

// About 30 KB of HTML as the editor writes it: styled paragraphs of
// Vietnamese text with quotes, placeholders and a table marker.
QString template_html(int n) {
  QString html = QStringLiteral(
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
      "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style type=\"text/css\">\n"
      "p, li { white-space: pre-wrap; }\n</style></head><body style=\" font-family:'Segoe UI'; font-size:11pt;\">\n");
  int paragraph = 0;
  while (html.toUtf8().size() < TEMPLATE_BYTES) {
    html += QStringLiteral(
                "<p style=\" margin-top:0px; margin-bottom:0px;\"><span style=\" font-weight:700;\">Kính gửi "
                "&lt;DATA1&gt;</span>, công ty xin gửi \"báo cáo\" tháng %1 — mẫu %2, đoạn %3. Số liệu chi tiết "
                "xem bảng dưới đây: [TABLE] Trân trọng cảm ơn quý khách đã tin tưởng.</p>\n")
                .arg(paragraph % 12 + 1)
                .arg(n)
                .arg(paragraph);
    ++paragraph;
  }
  return html + QStringLiteral("</body></html>");
}

// One application data folder holding the full store, made once.
struct Store {
  Store() {
    qputenv("APPDATA", dir.path().toUtf8());
    QDir().mkpath(template_store::app_data_dir());
    template_store::Templates templates = template_store::Templates::object();
    for (int n = 0; n < TEMPLATES; ++n) templates[name_of(n).toStdString()] = template_html(n).toStdString();
    template_store::write(template_store::template_file(), templates, false);
    QFile file(template_store::template_file());
    file.open(QIODevice::ReadOnly);
    bytes = file.readAll();
  }
  // Puts the full store back after a change.
  void restore() const {
    QFile file(template_store::template_file());
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
  }

  QTemporaryDir dir;
  QByteArray bytes;
};

const Store& store() {
  static const Store instance;
  return instance;
}

void report_size(benchmark::State& state) {
  state.counters["file_MB"] = static_cast<double>(store().bytes.size()) / 1e6;
}

void BM_store_read(benchmark::State& state) {
  store();
  const QString file = template_store::template_file();
  for (auto _ : state) {
    const auto contents = template_store::read(file);
    if (contents.templates.size() != TEMPLATES) state.SkipWithError("the store was not read whole");
  }
  report_size(state);
}

void BM_store_save(benchmark::State& state) {
  store();
  const QString file = template_store::template_file();
  const QString html = template_html(TEMPLATES + 1);
  for (auto _ : state) template_store::save_template(file, name_of(TEMPLATES / 2), html);
  store().restore();
  report_size(state);
}

void BM_store_delete(benchmark::State& state) {
  store();
  const QString file = template_store::template_file();
  for (auto _ : state) {
    state.PauseTiming();
    store().restore();
    state.ResumeTiming();
    template_store::delete_template(file, name_of(TEMPLATES / 2));
  }
  store().restore();
  report_size(state);
}

// A shown, wired main window with the composer built.
std::unique_ptr<CorvanaApp> composer_window() {
  store();
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  window->show();
  window->kich_hoat_soan_thao();
  QApplication::processEvents();
  return window;
}

QTextEdit* editor_of(CorvanaApp& window) {
  return window.stack->widget(1)->findChild<QTextEdit*>(QStringLiteral("main_editor"));
}
QComboBox* combo_of(CorvanaApp& window) {
  return window.stack->widget(1)->findChild<QComboBox*>(QStringLiteral("combo_templates"));
}

// From choosing a name in the combo until the editor has painted it.
void BM_choose_until_shown(benchmark::State& state) {
  auto window = composer_window();
  QComboBox* combo = combo_of(*window);
  int n = 0;
  for (auto _ : state) {
    combo->setCurrentIndex(n);
    editor_of(*window)->repaint();
    QApplication::processEvents();
    n = (n + 7) % TEMPLATES;
  }
  if (window->ent_subject->text() != combo->currentText() || editor_of(*window)->document()->isEmpty())
    state.SkipWithError("the template was not shown");
  report_size(state);
}

// "💾 Lưu" as clicked with no name chosen: read, write, list again, box.
void BM_save_click(benchmark::State& state) {
  auto window = composer_window();
  window->ent_subject->setText(name_of(TEMPLATES / 2));
  editor_of(*window)->setHtml(template_html(TEMPLATES + 1));
  auto* save = window->stack->widget(1)->findChild<QPushButton*>(QStringLiteral("btn_save"));
  for (auto _ : state) {
    dialogs::scripted::clear();
    save->click();
    QApplication::processEvents();
  }
  store().restore();
  report_size(state);
}

// "🗑️ Xóa" as clicked with a name chosen: read, write, list again (which
// chooses the empty name and reads once more), empty the editor.
void BM_delete_click(benchmark::State& state) {
  auto window = composer_window();
  QComboBox* combo = combo_of(*window);
  auto* remove = window->stack->widget(1)->findChild<QPushButton*>(QStringLiteral("btn_delete"));
  for (auto _ : state) {
    state.PauseTiming();
    store().restore();
    bodyemail::load_templates_to_combo(combo);
    combo->setCurrentIndex(TEMPLATES / 2);
    QApplication::processEvents();
    state.ResumeTiming();
    remove->click();
    QApplication::processEvents();
  }
  store().restore();
  report_size(state);
}

// The large button's build of the composer (the template bar lists the
// store), until the page is laid out and painted; arg 0 without a store file.
void BM_build_composer(benchmark::State& state) {
  store();
  if (state.range(0) == 0) QFile::remove(template_store::template_file());
  std::unique_ptr<CorvanaApp> window(wiring::make_main_window());
  window->show();
  QApplication::processEvents();
  for (auto _ : state) {
    window->kich_hoat_soan_thao();
    window->repaint();
    QApplication::processEvents();
    state.PauseTiming();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  store().restore();
}

// 160,000 short templates in one store (about 25 MB), listed as the
// template bar lists them: the file read, the names taken in order, the combo
// filled.
constexpr int MANY_TEMPLATES = 160'000;

struct ManyStore {
  ManyStore() {
    QByteArray text = "{";
    for (int n = 0; n < MANY_TEMPLATES; ++n) {
      if (n > 0) text += ", ";
      text += "\"" + name_of(n).replace(u'"', QStringLiteral("\\\"")).toUtf8() +
              "\": \"<p>Kính gửi &lt;DATA1&gt;, thư số " + QByteArray::number(n) +
              " gửi quý khách [TABLE]</p>\"";
    }
    text += "}";
    file = dir.filePath(QStringLiteral("templates.json"));
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write(text);
    size = text.size();
  }
  QTemporaryDir dir;
  QString file;
  qsizetype size = 0;
};

void BM_list_many_templates(benchmark::State& state) {
  static const ManyStore many;
  QComboBox combo;
  for (auto _ : state) {
    const QStringList names = template_store::names(template_store::read(many.file).templates);
    combo.clear();
    combo.addItems(names);
    if (combo.count() != MANY_TEMPLATES) state.SkipWithError("the store was not listed whole");
  }
  state.counters["file_MB"] = static_cast<double>(many.size) / 1e6;
}

}  // namespace

BENCHMARK(BM_store_read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_store_save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_store_delete)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_choose_until_shown)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_save_click)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_delete_click)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_build_composer)->Arg(0)->Arg(TEMPLATES)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_list_many_templates)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  dialogs::scripted::enable();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
