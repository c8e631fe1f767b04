// The workspace at the size of a large campaign: 5,000 recipients with every
// cell filled, a 30 KB message. Measures what a save costs the GUI thread
// (reading the window) and what runs off it (serialising, writing the file),
// and the restore at start; then the start-up with a saved 50,000-row list.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "ui/giaodien.h"
#include "ui/workspace.h"
#include "ui/workspace_file.h"

namespace {

constexpr int ROWS = 5000;
constexpr int LARGE_ROWS = 50000;

std::vector<QStringList> campaign_rows(int count) {
  std::vector<QStringList> rows;
  rows.reserve(static_cast<std::size_t>(count));
  for (int r = 0; r < count; ++r) {
    QStringList cells{QStringLiteral("khachhang%1@congty-vi-du.com.vn").arg(r), QStringLiteral("ketoan%1@example.com").arg(r)};
    for (int f = 1; f <= 4; ++f) cells << QStringLiteral("Hóa đơn tháng %1 - KH%2.pdf").arg(f).arg(r);
    for (int d = 1; d <= 10; ++d) cells << QStringLiteral("Giá trị %1 của khách hàng số %2").arg(d).arg(r);
    cells << QStringLiteral("Chờ gửi");
    rows.push_back(cells);
  }
  return rows;
}

// A window holding the campaign, its composer an editor of its own.
std::unique_ptr<CorvanaApp> campaign_window(int rows = ROWS) {
  auto window = std::make_unique<CorvanaApp>();
  giaodien::set_grid_rows(window->tree, campaign_rows(rows));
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

// The start-up's parts with a saved 50,000-row list, each on its own: the
// file read and parsed, and the grid filled.
QString large_workspace_file(const QTemporaryDir& dir) {
  const QString file = dir.filePath(QStringLiteral("workspace.json"));
  const std::unique_ptr<CorvanaApp> large = campaign_window(LARGE_ROWS);
  workspace_file::write(file, workspace_file::serialise(workspace::capture(large.get())));
  return file;
}

void BM_large_read(benchmark::State& state) {
  QTemporaryDir dir;
  const QString file = large_workspace_file(dir);
  for (auto _ : state) benchmark::DoNotOptimize(workspace_file::read(file));
}

void BM_large_grid_fill(benchmark::State& state) {
  const std::vector<QStringList> rows = campaign_rows(LARGE_ROWS);
  CorvanaApp target;
  for (auto _ : state) giaodien::set_grid_rows(target.tree, rows);
}

// The whole start-up with that file, as the program runs it: until the
// window could be shown, the longest turn of the event loop while the list
// comes back, and until the grid is full.
void BM_large_start_up(benchmark::State& state) {
  QTemporaryDir dir;
  const QString file = large_workspace_file(dir);
  double until_window = 0, longest_turn = 0, until_full = 0;
  for (auto _ : state) {
    CorvanaApp target;
    auto* keeper = new workspace::Keeper(&target, file);
    QElapsedTimer clock;
    clock.start();
    keeper->start();
    until_window = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    longest_turn = 0;
    while (keeper->restoring()) {
      QElapsedTimer turn;
      turn.start();
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      longest_turn = std::max(longest_turn, static_cast<double>(turn.nsecsElapsed()) / 1e6);
    }
    until_full = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    keeper->wait_for_writes();
  }
  state.counters["until_window_ms"] = until_window;
  state.counters["longest_turn_ms"] = longest_turn;
  state.counters["until_full_ms"] = until_full;
}

}  // namespace

BENCHMARK(BM_capture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_serialise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_serialise_and_write)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_and_restore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_large_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_large_grid_fill)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_large_start_up)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
