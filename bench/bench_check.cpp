// The list check before a run ("🔎 Kiểm tra tất cả", brevantis-dev check):
// 50,000 waiting rows, a template holding every placeholder form and a table
// marker, the table configured on the large styled workbook (20,000 x 12, 300
// merged ranges). Row r filters by KV(r mod 2000), except every 97th row,
// whose value matches nothing; each row names one of 100 files of the
// attachment folder, every 89th row one that is missing.
//
// Measured (wall and main-thread processor time, Google Benchmark's columns):
//   - the check from an empty table cache (the workbook read and indexed once)
//   - the check with the workbook already in the cache
//   - the preview's whole path: the grid read into the check's input, then the check
// Goal: the first under 3 s on one core in a Release build (run it with
// `taskset -c 0`).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>

#include <cstdio>

#include "merge/table_cache.h"
#include "sending/check_report.h"
#include "sending/send_check.h"
#include "table_workbook.h"
#include "ui/giaodien.h"

namespace {

constexpr int ROWS = 50000;
constexpr int FILES = 100;

QString key(int row) {
  if (row % 97 == 0) return QStringLiteral("KV9999");
  return QStringLiteral("KV%1").arg(row % bench_workbook::KEYS, 4, 10, QLatin1Char('0'));
}

QString template_html() {
  QString html = QStringLiteral("<html><body>\n");
  for (int n = 1; n <= 10; ++n)
    html += QStringLiteral("<p>Mục %1: &lt;DATA%1&gt; / <DATA%1> / <b>[DATA%1]</b></p>\n").arg(n);
  for (int i = 0; i < 60; ++i)
    html += QStringLiteral(
        "<p>Công ty xin gửi quý khách bảng kê chi tiết các giao dịch trong kỳ, kèm theo các điều khoản thanh "
        "toán và thông tin liên hệ của bộ phận chăm sóc khách hàng.</p>\n");
  return html + QStringLiteral("<p>[TABLE]</p></body></html>");
}

struct List {
  QTemporaryDir dir;
  send_check::Input input;
  CorvanaApp window;

  List() {
    const QDir root(dir.path());
    const QString workbook = root.filePath(QStringLiteral("large.xlsx"));
    bench_workbook::generate(workbook, bench_workbook::DATA_ROWS);
    root.mkdir(QStringLiteral("files"));
    for (int i = 0; i < FILES; ++i) {
      QFile file(root.filePath(QStringLiteral("files/hd%1.pdf").arg(i)));
      if (!file.open(QIODevice::WriteOnly) || file.write("%PDF") != 4) std::abort();
    }

    table::TableConfig config;
    config.excel_path = workbook;
    config.header_range = QString::fromLatin1(bench_workbook::HEADER_RANGE);
    config.data_range = QString::fromLatin1(bench_workbook::DATA_RANGE);
    config.active = true;

    input.template_html = template_html();
    input.subject = QStringLiteral("Bảng kê tháng 5");
    input.folder = root.filePath(QStringLiteral("files"));
    input.table = config;
    input.rows.reserve(ROWS);
    for (int r = 0; r < ROWS; ++r) {
      send_check::Row& row = input.rows.emplace_back();
      row.grid_row = r;
      row.to = QStringLiteral("Khách %1 <kh%1@example.com>").arg(r);
      row.cc = r % 10 == 0 ? QStringLiteral("ketoan@example.com; ") : QString();
      row.files = {r % 89 == 0 ? QStringLiteral("thieu.pdf") : QStringLiteral("hd%1.pdf").arg(r % FILES), QString(),
                   QString(), QString()};
      row.data[0] = key(r);
      for (int n = 2; n <= 10; ++n)
        row.data[std::size_t(n - 1)] = QStringLiteral("giá trị %1 của dòng %2").arg(n).arg(r);
    }

    // The same list in a main window's grid, as the preview reads it.
    window.ent_subject->setText(input.subject);
    window.ent_dynamic_folder->setText(input.folder);
    window.table_config = config;
    auto* editor = new QTextEdit(window.stack->widget(1));
    editor->setObjectName(QStringLiteral("main_editor"));
    editor->setPlainText(input.template_html);  // its HTML keeps every form as text
    QTableWidget* tree = window.tree;
    tree->setUpdatesEnabled(false);
    tree->setRowCount(ROWS);
    for (int r = 0; r < ROWS; ++r) {
      const send_check::Row& row = input.rows[std::size_t(r)];
      tree->setItem(r, 0, new QTableWidgetItem(row.to));
      if (!row.cc.isEmpty()) tree->setItem(r, 1, new QTableWidgetItem(row.cc));
      tree->setItem(r, 2, new QTableWidgetItem(row.files[0]));
      for (int n = 1; n <= 10; ++n) tree->setItem(r, 5 + n, new QTableWidgetItem(row.data[std::size_t(n - 1)]));
      giaodien::add_status_cell(tree, r);
    }
  }
};

List* g_list = nullptr;

void report_counters(benchmark::State& state, const send_check::Report& report) {
  state.counters["problems"] = double(report.problems.size());
  state.counters["ready"] = double(report.ready);
}

void BM_check_cold_cache(benchmark::State& state) {
  send_check::Report report;
  for (auto _ : state) {
    table::shared_table_cache().clear();
    report = send_check::kiem_tra_danh_sach(g_list->input);
  }
  report_counters(state, report);
}
BENCHMARK(BM_check_cold_cache)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_check_warm_cache(benchmark::State& state) {
  send_check::Report report = send_check::kiem_tra_danh_sach(g_list->input);
  for (auto _ : state) report = send_check::kiem_tra_danh_sach(g_list->input);
  report_counters(state, report);
}
BENCHMARK(BM_check_warm_cache)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_check_from_grid(benchmark::State& state) {
  send_check::Report report;
  for (auto _ : state) {
    table::shared_table_cache().clear();
    report = send_check::kiem_tra_danh_sach(check_report::input_from_window(&g_list->window));
  }
  report_counters(state, report);
}
BENCHMARK(BM_check_from_grid)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  List list;
  g_list = &list;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
