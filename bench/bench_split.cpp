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
//
// With --large[=ROWS[,TEXTS[,inline|,mixed]]]: a workbook of ROWS (default
// 1,000,000) rows x 3 + TEXTS (default 1) columns (a key of ten values, a
// number, TEXTS columns of distinct texts, a formatted number; the texts as
// shared strings, or all as inline strings as many report tools write them,
// or mixed: shared and inline in turn, so ",2,mixed" gives a row of a number,
// a shared string, an inline string and a number after its key) split by its
// key into ten files in a process of its own: wall and processor time, peak
// memory and peak memory per stored cell.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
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
bool run_split(const tachfileexcel::SplitConfig& c) {
  tachfileexcel::ExcelWorker worker(c);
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

bool split(int count) { return run_split(config(count)); }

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

// ---- the large workbook ---------------------------------------------------------------

constexpr int LARGE_KEYS = 10;

void add_member(zip_t* archive, const char* name, const std::string& bytes) {
  zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
  const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
  zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
}

char column_letter(int columns) { return char('A' + columns - 1); }

enum class Texts { shared, inline_only, mixed };

void write_large(const QString& path, int rows, int texts, Texts kind) {
  const bool inline_texts = kind == Texts::inline_only;
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::string sheet = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet " + ns +
                      "><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Khu vực</t></is></c></row>";
  sheet.reserve(std::size_t(rows) * std::size_t(100 + 30 * texts));
  std::string strings = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst " + ns + ">";
  strings.reserve(std::size_t(rows) * std::size_t(32 * texts));
  for (int k = 0; k < LARGE_KEYS; ++k) strings += "<si><t>KV" + std::to_string(k) + "</t></si>";
  std::int64_t next_shared = LARGE_KEYS;
  for (int i = 0; i < rows; ++i) {
    const std::string r = std::to_string(i + 2);
    const std::string key = inline_texts ? "t=\"inlineStr\"><is><t>KV" + std::to_string(i % LARGE_KEYS) + "</t></is>"
                                         : "t=\"s\"><v>" + std::to_string(i % LARGE_KEYS) + "</v>";
    sheet += "<row r=\"" + r + "\"><c r=\"A" + r + "\" " + key + "</c><c r=\"B" + r + "\"><v>" + std::to_string(i + 1) +
             "</v></c>";
    for (int t = 0; t < texts; ++t) {
      const std::string text = "Ghi chú " + std::to_string(std::int64_t(i) * texts + t);
      if (inline_texts || (kind == Texts::mixed && t % 2 == 1)) {
        sheet +=
            std::string("<c r=\"") + column_letter(3 + t) + r + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
        continue;
      }
      sheet += std::string("<c r=\"") + column_letter(3 + t) + r + "\" t=\"s\"><v>" + std::to_string(next_shared++) +
               "</v></c>";
      strings += "<si><t>" + text + "</t></si>";
    }
    sheet += std::string("<c r=\"") + column_letter(3 + texts) + r + "\" s=\"1\"><v>" + std::to_string(i * 37) +
             "</v></c></row>";
  }
  sheet += "</sheetData></worksheet>";
  strings += "</sst>";
  QFile::remove(path);
  int code = 0;
  zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/><Default Extension=\"xml\" "
      "ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/><Override "
      "PartName=\"/xl/worksheets/sheet1.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/><Override "
      "PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/><Override "
      "PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>";
  const std::string root_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
      rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
  const std::string book_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" +
      rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
      "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel +
      "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
  const std::string book = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook " + ns + " xmlns:r=\"" + rel +
                           "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
  const std::string styles = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><styleSheet " + ns +
                             "><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"#,##0\"/></numFmts><fonts "
                             "count=\"1\"><font/></fonts><fills count=\"1\"><fill/></fills><borders "
                             "count=\"1\"><border/></borders><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf "
                             "numFmtId=\"164\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>";
  add_member(archive, "[Content_Types].xml", types);
  add_member(archive, "_rels/.rels", root_rels);
  add_member(archive, "xl/workbook.xml", book);
  add_member(archive, "xl/_rels/workbook.xml.rels", book_rels);
  add_member(archive, "xl/styles.xml", styles);
  add_member(archive, "xl/sharedStrings.xml", strings);
  add_member(archive, "xl/worksheets/sheet1.xml", sheet);
  if (zip_close(archive) != 0) std::fprintf(stderr, "could not write the large workbook\n");
}

bool split_large(int rows, int texts) {
  tachfileexcel::SplitConfig c;
  c.file_path = g_workbook;
  c.active_sheet_name = QStringLiteral("Data");
  for (int k = 0; k < LARGE_KEYS; ++k) c.unique_values << QStringLiteral("KV%1").arg(k);
  const QChar last = QLatin1Char(column_letter(3 + texts));
  c.header_range = QStringLiteral("A1:%11").arg(last);
  c.data_range = QStringLiteral("A2:%1%2").arg(last).arg(rows + 1);
  c.filter_col = QStringLiteral("1");
  c.reindex = false;
  return run_split(c);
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
  const std::clock_t cpu_start = std::clock();  // the whole process's, the worker's thread included
  const bool ok = split(VALUES);
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double ours_cpu = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  int peer_values = qEnvironmentVariableIntValue("BREVANTIS_SPLIT_PEER_VALUES");
  if (peer_values <= 0) peer_values = 5;
  const double peer = peer_seconds(peer_values);
  const long kb10 = peak_rss_kb(self, 10), kb50 = peak_rss_kb(self, VALUES);
  const double ours_per_value = ours / VALUES, peer_per_value = peer / peer_values;

  std::printf(
      "\nSummary (%d rows x 12 columns, 300 merged ranges; %d values of %d rows; header, signature, renumbering)\n",
      DATA_ROWS, VALUES, DATA_ROWS / bench_workbook::KEYS);
  std::printf("  ours, %d values:            %.2f s (%.1f ms per value; processor %.1f ms per value)%s\n", VALUES, ours,
              ours_per_value * 1e3, ours_cpu * 1e3 / VALUES, ok ? "" : "  FAILED");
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
  // --child-large=ROWS,TEXTS --workbook=PATH --out=DIR: the large split, measured from outside.
  if (argc == 4 && std::strncmp(argv[1], "--child-large=", 14) == 0) {
    g_workbook = QString::fromLocal8Bit(argv[2] + 11);
    tachfileexcel::output_folder_override = QString::fromLocal8Bit(argv[3] + 6);
    const char* texts = std::strchr(argv[1], ',');
    return split_large(std::atoi(argv[1] + 14), texts ? std::atoi(texts + 1) : 1) ? 0 : 1;
  }
  if (argc == 2 && std::strncmp(argv[1], "--large", 7) == 0) {
    const int rows = argv[1][7] == '=' && argv[1][8] != ',' ? std::atoi(argv[1] + 8) : 1000000;
    const char* comma = std::strchr(argv[1], ',');
    const int texts = comma ? std::max(1, std::min(20, std::atoi(comma + 1))) : 1;
    const Texts kind = std::strstr(argv[1], ",inline")  ? Texts::inline_only
                       : std::strstr(argv[1], ",mixed") ? Texts::mixed
                                                        : Texts::shared;
    const int columns = 3 + texts;
    QTemporaryDir dir;
    g_workbook = QDir(dir.path()).filePath(QStringLiteral("large.xlsx"));
    write_large(g_workbook, rows, texts, kind);
    const std::string report = QDir(dir.path()).filePath(QStringLiteral("rss")).toStdString();
    const auto start = std::chrono::steady_clock::now();
    const Child child =
        run({"/usr/bin/time", "-o", report, "-f", "%U %S %M", argv[0],
             "--child-large=" + std::to_string(rows) + "," + std::to_string(texts),
             "--workbook=" + g_workbook.toStdString(), "--out=" + QDir(dir.path()).filePath("Output").toStdString()});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QFile file(QString::fromStdString(report));
    file.open(QIODevice::ReadOnly);
    const QList<QByteArray> figures = file.readAll().trimmed().split('\n').last().split(' ');
    const double cpu = figures.value(0).toDouble() + figures.value(1).toDouble();
    const long kb = figures.value(2).toLong();
    std::printf(
        "large split: %d rows x %d columns (%lld distinct texts, %s) into %d files: %.1f s wall, %.1f s processor, "
        "peak RSS %.1f MB, %.0f B per stored cell%s\n",
        rows, columns, (long long)rows * texts,
        kind == Texts::inline_only ? "inline strings"
        : kind == Texts::mixed     ? "shared and inline strings"
                                   : "shared strings",
        LARGE_KEYS, seconds, cpu, kb / 1024.0, kb * 1024.0 / (double(rows) * columns),
        child.status == 0 ? "" : "  FAILED");
    return 0;
  }
  // --write-large=PATH [ROWS,TEXTS[,inline|,mixed]]: only write the large workbook, by
  // default of a million rows (for profiling by hand with --child-large).
  if ((argc == 2 || argc == 3) && std::strncmp(argv[1], "--write-large=", 14) == 0) {
    const char* spec = argc == 3 ? argv[2] : "1000000,1";
    const char* comma = std::strchr(spec, ',');
    const Texts kind = std::strstr(spec, ",inline")  ? Texts::inline_only
                       : std::strstr(spec, ",mixed") ? Texts::mixed
                                                     : Texts::shared;
    write_large(QString::fromLocal8Bit(argv[1] + 14), std::atoi(spec), comma ? std::atoi(comma + 1) : 1, kind);
    return 0;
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
