#include <benchmark/benchmark.h>

#include <malloc.h>
#include <xlsxwriter.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTableWidget>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "lists/csv.h"
#include "lists/list_reader.h"
#include "lists/myimport.h"
#include "ui/dialogs.h"
#include "ui/giaodien.h"

// Recipient lists of 16 columns shaped like real ones: addresses, file names,
// a salutation, a Vietnamese name, a customer code with a leading zero,
// amounts and empty cells.
namespace {

constexpr int COLUMNS = 16;

QStringList header() {
  QStringList titles{"Email to", "Email CC"};
  for (int n = 1; n <= 4; ++n) titles << QStringLiteral("Tên file đính kèm %1").arg(n);
  for (int n = 1; n <= 10; ++n) titles << QStringLiteral("Data động %1").arg(n);
  return titles;
}

QStringList sample_row(int i) {
  return {QStringLiteral("khachhang%1@example.com").arg(i),
          i % 3 ? QString() : QStringLiteral("ketoan%1@example.com").arg(i),
          QStringLiteral("BaoCao_%1.pdf").arg(i),
          QStringLiteral("HoaDon %1.xlsx").arg(i),
          QString(),
          QString(),
          i % 2 ? QStringLiteral("Anh") : QStringLiteral("Chị"),
          QStringLiteral("Nguyễn Thị Thu Hương %1").arg(i),
          QStringLiteral("0%1").arg(912000000 + i),
          QString::number(1500000 + i * 7),
          QStringLiteral("Hà Nội, quận %1").arg(i % 12 + 1),
          QStringLiteral("HĐ-%1").arg(i, 6, 10, QLatin1Char('0')),
          QString::number(i % 100) + QStringLiteral(".5"),
          QString(),
          QStringLiteral("Ghi chú \"%1\"").arg(i),
          QStringLiteral("2024-01-%1").arg(i % 28 + 1, 2, 10, QLatin1Char('0'))};
}

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

QString csv_file(int rows) {
  static std::map<int, QString> made;
  if (auto it = made.find(rows); it != made.end()) return it->second;
  const QString path = folder().filePath(QStringLiteral("list_%1.csv").arg(rows));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) std::abort();
  file.write(csv::BOM.toByteArray());
  file.write(csv::format_record(header()));
  for (int i = 0; i < rows; ++i) file.write(csv::format_record(sample_row(i)));
  return made[rows] = path;
}

QString xlsx_file(int rows) {
  static std::map<int, QString> made;
  if (auto it = made.find(rows); it != made.end()) return it->second;
  const QString path = folder().filePath(QStringLiteral("list_%1.xlsx").arg(rows));
  lxw_workbook* book = workbook_new(path.toUtf8().constData());
  lxw_worksheet* sheet = workbook_add_worksheet(book, nullptr);
  const QStringList titles = header();
  for (int c = 0; c < COLUMNS; ++c) worksheet_write_string(sheet, 0, c, titles[c].toUtf8().constData(), nullptr);
  for (int i = 0; i < rows; ++i) {
    const QStringList values = sample_row(i);
    for (int c = 0; c < COLUMNS; ++c) {
      if (values[c].isEmpty()) continue;
      if (c == 9)  // amounts as numbers, the rest as text
        worksheet_write_number(sheet, i + 1, c, values[c].toDouble(), nullptr);
      else
        worksheet_write_string(sheet, i + 1, c, values[c].toUtf8().constData(), nullptr);
    }
  }
  if (workbook_close(book) != LXW_NO_ERROR) std::abort();
  return made[rows] = path;
}

// Resident memory in MB from /proc/self/status: "VmRSS" now or "VmHWM", the
// peak since the last reset_peak().
double memory_mb(const char* field) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qstrlen(field) + 1).trimmed().split(' ').front().toDouble() / 1024;
  return 0;
}

// Gives freed memory back and restarts the peak, so that a run in a process of
// its own (--benchmark_filter) reports what the measured work itself needs.
double reset_peak() {
  malloc_trim(0);
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
  return memory_mb("VmRSS:");
}

void report(benchmark::State& state, const QString& path, int rows, double rss_before) {
  state.counters["rss_before_mb"] = rss_before;
  state.counters["peak_mb"] = memory_mb("VmHWM:");
  state.SetBytesProcessed(state.iterations() * QFileInfo(path).size());
  state.SetItemsProcessed(state.iterations() * std::int64_t(rows) * COLUMNS);  // cells
  state.counters["rows"] = rows;
}

// Reading alone: the table is let go outside the timed span (the import
// measures that part, as the import pays it).
void read_only(benchmark::State& state, const QString& path, int rows) {
  const double rss_before = reset_peak();
  for (auto _ : state) {
    auto table = std::make_unique<list_reader::Table>(list_reader::read_list(path));
    benchmark::DoNotOptimize(table.get());
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  report(state, path, rows, rss_before);
}

void BM_read_csv(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  read_only(state, csv_file(rows), rows);
}

void BM_read_xlsx(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  read_only(state, xlsx_file(rows), rows);
}

// The whole import as the button runs it, into the main window's grid on the
// offscreen platform. Each round starts from an empty grid.
void import_into_grid(benchmark::State& state, const QString& path, int rows) {
  auto app = std::make_unique<CorvanaApp>();
  app->show();
  QApplication::processEvents();
  const double rss_before = reset_peak();
  for (auto _ : state) {
    state.PauseTiming();
    app->tree->setRowCount(0);
    dialogs::scripted::clear();
    dialogs::scripted::answer_path(path);
    state.ResumeTiming();
    myimport::import_danh_sach_email(app.get());
    QApplication::processEvents();  // the layout and paint the import leaves behind
  }
  if (app->tree->rowCount() != rows || giaodien::row_status(app->tree, rows - 1) != QStringLiteral("Chờ gửi"))
    state.SkipWithError("the grid was not filled");
  report(state, path, rows, rss_before);
}

void BM_import_csv(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  import_into_grid(state, csv_file(rows), rows);
}

void BM_import_xlsx(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  import_into_grid(state, xlsx_file(rows), rows);
}

}  // namespace

BENCHMARK(BM_read_csv)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_read_xlsx)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_import_csv)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_import_xlsx)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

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
