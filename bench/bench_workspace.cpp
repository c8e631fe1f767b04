// The workspace at the size of a large campaign: 5,000 recipients with every
// cell filled, a 30 KB message. Measures what a save costs the GUI thread
// (reading the window) and what runs off it (serialising, writing the file),
// and the restore at start.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>
#include <memory>

#include "ui/giaodien.h"
#include "ui/workspace.h"
#include "ui/workspace_file.h"

namespace {

constexpr int ROWS = 5000;

// A window holding the campaign, its composer an editor of its own.
std::unique_ptr<CorvanaApp> campaign_window() {
  auto window = std::make_unique<CorvanaApp>();
  std::vector<QStringList> rows;
  rows.reserve(ROWS);
  for (int r = 0; r < ROWS; ++r) {
    QStringList cells{QStringLiteral("khachhang%1@congty-vi-du.com.vn").arg(r), QStringLiteral("ketoan%1@example.com").arg(r)};
    for (int f = 1; f <= 4; ++f) cells << QStringLiteral("Hóa đơn tháng %1 - KH%2.pdf").arg(f).arg(r);
    for (int d = 1; d <= 10; ++d) cells << QStringLiteral("Giá trị %1 của khách hàng số %2").arg(d).arg(r);
    cells << QStringLiteral("Chờ gửi");
    rows.push_back(cells);
  }
  giaodien::set_grid_rows(window->tree, rows);
  window->ent_subject->setText(QStringLiteral("Thông báo công nợ tháng 5"));
  window->build_composer = [](QVBoxLayout* layout) {
    auto* editor = new QTextEdit;
    editor->setObjectName(QStringLiteral("main_editor"));
    layout->addWidget(editor);
    return true;
  };
  window->kich_hoat_soan_thao();
  QString html;
  while (html.size() < 30 * 1024)
    html += QStringLiteral("<p>Kính gửi <b>[DATA1]</b>, công ty xin thông báo số dư <i>[DATA3]</i> đến ngày [DATA4].</p>");
  window->stack->widget(1)->findChild<QTextEdit*>(QStringLiteral("main_editor"))->setHtml(html);
  return window;
}

CorvanaApp& window() {
  static std::unique_ptr<CorvanaApp> instance = campaign_window();
  return *instance;
}

// On the GUI thread at every save.
void BM_capture(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(workspace::capture(&window()));
}

// Off the GUI thread.
void BM_serialise(benchmark::State& state) {
  const workspace_file::Workspace kept = workspace::capture(&window());
  for (auto _ : state) benchmark::DoNotOptimize(workspace_file::serialise(kept));
}

void BM_serialise_and_write(benchmark::State& state) {
  const workspace_file::Workspace kept = workspace::capture(&window());
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("workspace.json"));
  for (auto _ : state) workspace_file::write(file, workspace_file::serialise(kept));
  state.counters["bytes"] = static_cast<double>(workspace_file::serialise(kept).size());
}

// At start, before the window shows.
void BM_read_and_restore(benchmark::State& state) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("workspace.json"));
  workspace_file::write(file, workspace_file::serialise(workspace::capture(&window())));
  CorvanaApp target;
  target.build_composer = window().build_composer;
  for (auto _ : state) workspace::restore(&target, *workspace_file::read(file).workspace);
}

}  // namespace

BENCHMARK(BM_capture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_serialise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_serialise_and_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_and_restore)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
