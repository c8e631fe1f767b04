// The split of a large workbook: the renderer benchmark's workbook (20,000 x
// 12, styled, 300 merged ranges) with a signature block below its data,
// split by its region column (A) into its 50 most frequent values with
// header, signature and renumbering, through the split worker and the
// spreadsheet program's stand-in; against the same steps done with openpyxl
// (bench/openpyxl_split_peer.py). Ends with a summary: times per value, the
// ratio, and peak memory for 10 and for 50 values.
//
// The peer runs BREVANTIS_SPLIT_PEER_VALUES values (default 5: each takes
// seconds); its time per value is compared with ours.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "splitter/split_worker.h"
#include "standins/standins.h"
#include "table_workbook.h"

extern char** environ;

namespace {

using bench_workbook::DATA_ROWS;
constexpr int VALUES = 50;
constexpr int SIGN_FIRST = DATA_ROWS + 4;  // two rows below the data
constexpr int SIGN_LAST = DATA_ROWS + 5;

QString g_workbook;
QString g_out;

// The workbook with a signature block: "Người lập" merged over A:D, "Ký tên" below.
void add_signature(const QString& path) {
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), 0, &code);
  const char* member = "xl/worksheets/sheet1.xml";
  zip_stat_t st;
  zip_stat(archive, member, 0, &st);
  std::string xml(st.size, '\0');
  zip_file_t* file = zip_fopen(archive, member, 0);
  zip_fread(file, xml.data(), st.size);
  zip_fclose(file);
  const std::string a = std::to_string(SIGN_FIRST), b = std::to_string(SIGN_LAST);
  xml.insert(xml.find("</sheetData>"), "<row r=\"" + a + "\"><c r=\"A" + a +
                                           "\" t=\"inlineStr\"><is><t>Người lập</t></is></c></row><row r=\"" + b +
                                           "\"><c r=\"A" + b + "\" t=\"inlineStr\"><is><t>Ký tên</t></is></c></row>");
  xml.insert(xml.find("</mergeCells>"), "<mergeCell ref=\"A" + a + ":D" + a + "\"/>");
  zip_source_t* source = zip_source_buffer(archive, xml.data(), xml.size(), 0);
  zip_file_add(archive, member, source, ZIP_FL_OVERWRITE);
  if (zip_close(archive) != 0) std::fprintf(stderr, "could not add the signature\n");
}

// KV0000 to KV0049: each value has DATA_ROWS / 2000 rows, all equally frequent.
QStringList values(int count) {
  QStringList out;
  for (int i = 0; i < count; ++i) out << QStringLiteral("KV%1").arg(i, 4, 10, QLatin1Char('0'));
  return out;
}

tachfileexcel::SplitConfig config(int count) {
  tachfileexcel::SplitConfig c;
  c.file_path = g_workbook;
  c.active_sheet_name = QStringLiteral("Doanh so");
  c.unique_values = values(count);
  c.prefix = QStringLiteral("DS");
  c.header_range = QString::fromLatin1(bench_workbook::HEADER_RANGE);
  c.data_range = QString::fromLatin1(bench_workbook::DATA_RANGE);
  c.filter_col = QStringLiteral("1");
  c.sign_range = QStringLiteral("A%1:L%2").arg(SIGN_FIRST).arg(SIGN_LAST);
  c.reindex = true;
  return c;
}

// One split on the worker's thread; true when it succeeded.
bool split(int count) {
  tachfileexcel::ExcelWorker worker(config(count));
  bool ok = false;
  QObject::connect(
      &worker, &tachfileexcel::ExcelWorker::finished_signal, &worker,
      [&](bool success, const QString& message, const QString&) {
        ok = success;
        if (!success) std::fprintf(stderr, "split failed: %s\n", qPrintable(message));
      },
      Qt::DirectConnection);
  worker.start();
  worker.wait();
  return ok;
}

struct Child {
  int status = -1;
  std::string out;
};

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
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) child.out.append(buffer, std::size_t(got));
  close(pipe_fds[0]);
  waitpid(pid, &child.status, 0);
  return child;
}

// Peak resident memory of a split of `count` values in a process of its own.
long peak_rss_kb(const char* self, int count) {
  const std::string report = (g_out + QStringLiteral(".rss%1").arg(count)).toStdString();
  run({"/usr/bin/time", "-o", report, "-f", "%M", self, "--child-split=" + std::to_string(count),
       "--workbook=" + g_workbook.toStdString(), "--out=" + (g_out + QStringLiteral("-child")).toStdString()});
  QFile file(QString::fromStdString(report));
  if (!file.open(QIODevice::ReadOnly)) return -1;
  return file.readAll().trimmed().toLong();
}

double peer_seconds(int count) {
  std::vector<std::string> args = {"/usr/bin/python3",
                                   OPENPYXL_SPLIT_PEER,
                                   g_workbook.toStdString(),
                                   (g_out + QStringLiteral("-peer")).toStdString(),
                                   "DS",
                                   "1",
                                   "2",
                                   std::to_string(DATA_ROWS + 2),
                                   std::to_string(SIGN_FIRST),
                                   std::to_string(SIGN_LAST)};
  for (const QString& v : values(count)) args.push_back(v.toStdString());
  const Child peer = run(args);
  if (peer.status != 0 || peer.out.empty()) return -1;
  return std::stod(peer.out);
}

void BM_split_50_values(benchmark::State& state) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!split(VALUES)) state.SkipWithError("the split failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms_per_value"] = seconds * 1e3 / (double(VALUES) * double(state.iterations()));
}
BENCHMARK(BM_split_50_values)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void summary(const char* self) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = split(VALUES);
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int peer_values = qEnvironmentVariableIntValue("BREVANTIS_SPLIT_PEER_VALUES");
  if (peer_values <= 0) peer_values = 5;
  const double peer = peer_seconds(peer_values);
  const long kb10 = peak_rss_kb(self, 10), kb50 = peak_rss_kb(self, VALUES);
  const double ours_per_value = ours / VALUES, peer_per_value = peer / peer_values;

  std::printf(
      "\nSummary (%d rows x 12 columns, 300 merged ranges; %d values of %d rows; header, signature, renumbering)\n",
      DATA_ROWS, VALUES, DATA_ROWS / bench_workbook::KEYS);
  std::printf("  ours, %d values:            %.2f s (%.1f ms per value)%s\n", VALUES, ours, ours_per_value * 1e3,
              ok ? "" : "  FAILED");
  std::printf("  openpyxl peer, %d values:    %.2f s (%.1f ms per value)\n", peer_values, peer, peer_per_value * 1e3);
  std::printf("  ratio openpyxl / ours:      %.1fx per value\n", peer_per_value / ours_per_value);
  std::printf("  peak RSS, 10 values:        %.1f MB\n", kb10 / 1024.0);
  std::printf("  peak RSS, 50 values:        %.1f MB\n", kb50 / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  standins::install();
  // --child-split=N --workbook=PATH --out=DIR: one split, for the memory figures.
  if (argc == 4 && std::strncmp(argv[1], "--child-split=", 14) == 0) {
    g_workbook = QString::fromLocal8Bit(argv[2] + 11);
    tachfileexcel::output_folder_override = QString::fromLocal8Bit(argv[3] + 6);
    return split(std::atoi(argv[1] + 14)) ? 0 : 1;
  }
  // --write-workbook=PATH: only write the workbook (for profiling by hand).
  if (argc == 2 && std::strncmp(argv[1], "--write-workbook=", 17) == 0) {
    bench_workbook::generate(QString::fromLocal8Bit(argv[1] + 17), DATA_ROWS);
    add_signature(QString::fromLocal8Bit(argv[1] + 17));
    return 0;
  }
  QTemporaryDir dir;
  g_workbook = QDir(dir.path()).filePath(QStringLiteral("large.xlsx"));
  g_out = QDir(dir.path()).filePath(QStringLiteral("Output"));
  tachfileexcel::output_folder_override = g_out;
  bench_workbook::generate(g_workbook, DATA_ROWS);
  add_signature(g_workbook);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary(argv[0]);
  return 0;
}
