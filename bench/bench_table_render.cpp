// The embedded table on a large workbook: our renderer, the same work done
// with openpyxl (bench/openpyxl_peer.py), and the floor of just inflating the
// sheet's XML. Ends with a summary: times, ratio, peak memory.
//
// Workbook: 20,000 data rows x 12 columns (A3:L20002) under a two-row header,
// shared strings, a style on every cell, 300 merged ranges; the filter value
// matches 10 rows.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "merge/table_render.h"
#include "table_workbook.h"

extern char** environ;

namespace {

using bench_workbook::DATA_RANGE;
using bench_workbook::DATA_ROWS;
using bench_workbook::generate;
using bench_workbook::HEADER_RANGE;
const char* const FILTER_VALUE = "KV0017";

QString g_workbook;
QString g_small_workbook;

table::TableConfig config(const QString& path) {
  table::TableConfig c;
  c.excel_path = path;
  c.header_range = QString::fromLatin1(HEADER_RANGE);
  c.data_range = QString::fromLatin1(DATA_RANGE);
  c.filter_col_idx = 0;
  c.active = true;
  return c;
}

// Inflates the sheet's XML and throws it away: the least any reader must do.
std::size_t inflate_sheet(const QString& path) {
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
  zip_file_t* file = zip_fopen(archive, "xl/worksheets/sheet1.xml", 0);
  static std::vector<char> chunk(256 * 1024);
  std::size_t total = 0;
  for (zip_int64_t got; (got = zip_fread(file, chunk.data(), chunk.size())) > 0;) total += std::size_t(got);
  zip_fclose(file);
  zip_discard(archive);
  return total;
}

struct Child {
  int status = -1;
  long max_rss_kb = 0;
  std::string out;
};

// Runs a program, capturing its standard output, with its peak memory.
Child run(const std::vector<std::string>& args) {
  Child child;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    return child;
  }
  char buffer[65536];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) child.out.append(buffer, std::size_t(got));
  close(pipe_fds[0]);
  struct rusage usage {};
  wait4(pid, &child.status, 0, &usage);
  child.max_rss_kb = usage.ru_maxrss;
  return child;
}

// Peak resident memory of `brevantis-dev render-table` on a workbook, taken
// by /usr/bin/time (a process spawned from this large one would count this
// one's pages too).
long peak_rss_kb(const QString& workbook) {
  const std::string report = (workbook + QStringLiteral(".rss")).toStdString();
  run({"/usr/bin/time", "-o", report, "-f", "%M", BREVANTIS_DEV, "render-table", workbook.toStdString(), HEADER_RANGE,
       DATA_RANGE, "0", FILTER_VALUE});
  QFile file(QString::fromStdString(report));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  return file.readAll().trimmed().toLong();
}

double peer_seconds(const QString& workbook, const QString& html_out) {
  const Child peer = run({"/usr/bin/python3", OPENPYXL_PEER, workbook.toStdString(), HEADER_RANGE, DATA_RANGE, "0",
                          FILTER_VALUE, html_out.toStdString()});
  if (peer.status != 0) return -1;
  return std::stod(peer.out);
}

void BM_render_table(benchmark::State& state) {
  const auto c = config(g_workbook);
  for (auto _ : state) benchmark::DoNotOptimize(table::render_table_html(c, QString::fromLatin1(FILTER_VALUE)));
}
BENCHMARK(BM_render_table)->Unit(benchmark::kMillisecond);

// The recipient import's use of the reader: every stored cell, with its text.
void BM_read_every_cell(benchmark::State& state) {
  long long cells = 0;
  for (auto _ : state) {
    const auto workbook = xlsx::Workbook::open(g_workbook);
    workbook.for_each_row(workbook.first_worksheet(), [&](const xlsx::Row& row) {
      for (const auto& cell : row.cells) benchmark::DoNotOptimize(xlsx::value_text(cell.value));
      cells += static_cast<long long>(row.cells.size());
      return true;
    });
  }
  state.counters["cells_per_s"] = benchmark::Counter(double(cells), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_read_every_cell)->Unit(benchmark::kMillisecond);

void BM_inflate_sheet_floor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(inflate_sheet(g_workbook));
  state.counters["sheet_xml_MB"] = double(inflate_sheet(g_workbook)) / 1e6;
}
BENCHMARK(BM_inflate_sheet_floor)->Unit(benchmark::kMillisecond);

void BM_openpyxl_peer(benchmark::State& state) {
  const QString html = g_workbook + QStringLiteral(".peer.html");
  for (auto _ : state) state.SetIterationTime(peer_seconds(g_workbook, html));
}
BENCHMARK(BM_openpyxl_peer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

template <typename F>
double median_seconds(int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void summary() {
  const auto c = config(g_workbook);
  QString ours_html;
  const double ours =
      median_seconds(9, [&] { ours_html = table::render_table_html(c, QString::fromLatin1(FILTER_VALUE)); });
  const double floor = median_seconds(9, [] { inflate_sheet(g_workbook); });
  const QString peer_html_path = g_workbook + QStringLiteral(".peer.html");
  const double peer = peer_seconds(g_workbook, peer_html_path);
  QFile peer_file(peer_html_path);
  peer_file.open(QIODevice::ReadOnly);
  const bool same = QString::fromUtf8(peer_file.readAll()) == ours_html;
  const std::size_t xml = inflate_sheet(g_workbook);

  const long big_kb = peak_rss_kb(g_workbook);
  const long small_kb = peak_rss_kb(g_small_workbook);
  const double delta_mb = double(big_kb - small_kb) / 1024.0;

  std::printf("\nSummary (%d rows x 12 columns, 300 merged ranges, filter matching 10 rows)\n", DATA_ROWS);
  std::printf("  sheet XML inflated:        %.1f MB\n", double(xml) / 1e6);
  std::printf("  ours (median of 9):        %.1f ms\n", ours * 1e3);
  std::printf("  openpyxl peer:             %.1f ms\n", peer * 1e3);
  std::printf("  ratio openpyxl / ours:     %.1fx\n", peer / ours);
  std::printf("  inflate floor (median):    %.1f ms  (ours / floor: %.2fx)\n", floor * 1e3, ours / floor);
  std::printf("  same HTML as the peer:     %s (%lld characters)\n", same ? "yes" : "NO", (long long)ours_html.size());
  std::printf(
      "  peak RSS brevantis-dev:    %.1f MB (tiny workbook: %.1f MB; difference %.1f MB = %.2fx the sheet XML)\n",
      big_kb / 1024.0, small_kb / 1024.0, delta_mb, delta_mb * 1024 * 1024 / double(xml));
}

}  // namespace

int main(int argc, char** argv) {
  // --write-workbook=PATH: only write the large workbook (for profiling by hand).
  if (argc == 2 && std::strncmp(argv[1], "--write-workbook=", 17) == 0) {
    generate(QString::fromLocal8Bit(argv[1] + 17), DATA_ROWS);
    return 0;
  }
  QTemporaryDir dir;
  g_workbook = QDir(dir.path()).filePath(QStringLiteral("large.xlsx"));
  g_small_workbook = QDir(dir.path()).filePath(QStringLiteral("small.xlsx"));
  generate(g_workbook, DATA_ROWS);
  generate(g_small_workbook, 20);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  return 0;
}
