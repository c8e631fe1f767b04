// The merge over a whole campaign: a 30 KB template holding the thirty data
// placeholders and one table marker, merged for each of 5,000 grid rows, the
// table filtered from the large styled workbook (20,000 x 12, 300 merged
// ranges). Row r filters by KV(r mod 2000), so neighbouring rows never share
// a value and each value matches 10 data rows.
//
// Reported (wall time and this thread's processor time; on a busy machine
// the first includes waiting for a processor):
//   - per row: the table, the replacements, the whole merge (tron_du_lieu_dong)
//   - the whole run with the table cache, and its first and second rows
//   - the same run with the cache switched off (every row reads the workbook;
//     measured on --cache-off-rows rows, 250 unless told, and scaled up)
//   - the renderer as it reads the workbook for one call, for the first row
//   - the memory the cache holds for the workbook

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "merge/merge_text.h"
#include "merge/table.h"
#include "merge/table_cache.h"
#include "merge/table_render.h"
#include "table_workbook.h"
#include "ui/giaodien.h"

namespace {

constexpr int ROWS = 5000;

using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct Span {
  double wall = 0;
  double cpu = 0;
};

template <typename F>
Span measure(F&& f) {
  const auto wall = Clock::now();
  const double cpu = thread_cpu_seconds();
  f();
  return {std::chrono::duration<double>(Clock::now() - wall).count(), thread_cpu_seconds() - cpu};
}

long resident_kb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

QString key(int row) { return QStringLiteral("KV%1").arg(row % bench_workbook::KEYS, 4, 10, QLatin1Char('0')); }

// A template as the composer's editor gives it, about 30 KB.
QString template_html() {
  QString html = QStringLiteral(
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
      "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style type=\"text/css\">\n"
      "p, li { white-space: pre-wrap; }\n</style></head><body style=\" font-family:'Segoe UI'; font-size:10pt;\">\n");
  // Every placeholder once, in each of its forms.
  for (int n = 1; n <= 10; ++n)
    html += QStringLiteral(
                "<p style=\" margin-top:0px; margin-bottom:0px;\">Mục %1: &lt;DATA%1&gt; / <DATA%1> / "
                "<span style=\" font-weight:700;\">[DATA%1]</span></p>\n")
                .arg(n);
  int paragraph = 0;
  const auto pad_to = [&](int size) {
    while (html.size() < size)
      html += QStringLiteral(
                  "<p style=\" margin-top:0px; margin-bottom:0px; -qt-block-indent:0; text-indent:0px;\">Đoạn %1: "
                  "Công ty xin gửi quý khách bảng kê chi tiết các giao dịch trong kỳ, kèm theo các điều khoản "
                  "thanh toán và thông tin liên hệ của bộ phận chăm sóc khách hàng.</p>\n")
                  .arg(++paragraph);
  };
  pad_to(15 * 1024);
  html += QStringLiteral("<p style=\" margin-top:0px; margin-bottom:0px;\">[TABLE]</p>\n");
  pad_to(30 * 1024 - 20);
  return html + QStringLiteral("</body></html>");
}

struct Campaign {
  QTemporaryDir dir;
  QString workbook;
  QString html = template_html();
  CorvanaApp window;

  Campaign() {
    workbook = QDir(dir.path()).filePath(QStringLiteral("large.xlsx"));
    bench_workbook::generate(workbook, bench_workbook::DATA_ROWS);
    window.tree->setRowCount(ROWS);
    for (int row = 0; row < ROWS; ++row) {
      window.tree->setItem(row, 6, new QTableWidgetItem(key(row)));
      for (int n = 2; n <= 10; ++n)
        window.tree->setItem(row, 5 + n,
                             new QTableWidgetItem(QStringLiteral("giá trị %1 của dòng %2").arg(n).arg(row)));
    }
    table::TableConfig config;
    config.excel_path = workbook;
    config.header_range = QString::fromLatin1(bench_workbook::HEADER_RANGE);
    config.data_range = QString::fromLatin1(bench_workbook::DATA_RANGE);
    config.filter_col_idx = 0;
    config.data_var_idx = 1;
    config.active = true;
    window.table_config = config;
  }

  table::DataValues values(int row) const {
    table::DataValues values;
    for (int n = 1; n <= 10; ++n) values[std::size_t(n - 1)] = window.tree->item(row, 5 + n)->text();
    return values;
  }
};

Campaign* g_campaign = nullptr;

// The floor of the replacements: one scan of the template copying it out
// with the thirty placeholders and this template's one marker replaced, no
// more work than the bytes need. Checked to give merge_text's bytes.
QString one_pass_floor(const table::DataValues& values, const QString& html, const QString& table) {
  static const QString MARKER = QStringLiteral("[TABLE]");
  QString out;
  out.reserve(html.size() + table.size() + 1024);
  const QStringView text(html);
  qsizetype from = 0;
  for (qsizetype at = 0; at < text.size(); ++at) {
    const QChar c = text[at];
    if (c != u'<' && c != u'&' && c != u'[') continue;
    const qsizetype open = c == u'&' ? 8 : 5;  // "&lt;DATA", "<DATA", "[DATA"
    qsizetype length = 0;
    int n = 0;
    if (text.mid(at).startsWith(MARKER)) {
      length = MARKER.size();
    } else if (text.mid(at + open - 4, 4) == u"DATA" && (c != u'&' || text.mid(at, 4) == u"&lt;")) {
      const bool ten = text.mid(at + open, 2) == u"10";
      n = ten ? 10 : at + open < text.size() ? text[at + open].unicode() - u'0' : 0;
      const QStringView close = c == u'<' ? u">" : c == u'[' ? u"]" : u"&gt;";
      if (n >= 1 && n <= 10 && text.mid(at + open + (ten ? 2 : 1)).startsWith(close))
        length = open + (ten ? 2 : 1) + close.size();
    }
    if (length == 0) continue;
    out += text.mid(from, at - from);
    out += n == 0 ? table : values[std::size_t(n - 1)];
    from = at + length;
    at = from - 1;
  }
  out += text.mid(from);
  return out;
}

// Google Benchmark's view of the steady state, row after row.
void BM_merge_row_cached(benchmark::State& state) {
  table::set_table_cache_enabled(true);
  for (int row = 0; row < 2; ++row) table::tron_du_lieu_dong(&g_campaign->window, g_campaign->html, row);
  int row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table::tron_du_lieu_dong(&g_campaign->window, g_campaign->html, row));
    row = (row + 1) % ROWS;
  }
}
BENCHMARK(BM_merge_row_cached)->Unit(benchmark::kMicrosecond);

// The same with the table's numbers and dates as the workbook shows them.
void BM_merge_row_cached_as_shown(benchmark::State& state) {
  table::set_table_cache_enabled(true);
  g_campaign->window.table_config->values_as_shown = true;
  for (int row = 0; row < 2; ++row) table::tron_du_lieu_dong(&g_campaign->window, g_campaign->html, row);
  int row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table::tron_du_lieu_dong(&g_campaign->window, g_campaign->html, row));
    row = (row + 1) % ROWS;
  }
  g_campaign->window.table_config->values_as_shown = false;
}
BENCHMARK(BM_merge_row_cached_as_shown)->Unit(benchmark::kMicrosecond);

void BM_table_cached(benchmark::State& state) {
  table::set_table_cache_enabled(true);
  int row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table::lay_html_bang_da_loc(&g_campaign->window, key(row)));
    row = (row + 1) % ROWS;
  }
}
BENCHMARK(BM_table_cached)->Unit(benchmark::kMicrosecond);

void BM_replacements(benchmark::State& state) {
  const QString table = table::render_table_html(*g_campaign->window.table_config, key(0));
  int row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        table::merge_text(g_campaign->values(row), key(row), g_campaign->html, [&](const QString&) { return table; }));
    row = (row + 1) % ROWS;
  }
}
BENCHMARK(BM_replacements)->Unit(benchmark::kMicrosecond);

void BM_replacements_floor(benchmark::State& state) {
  const QString table = table::render_table_html(*g_campaign->window.table_config, key(0));
  int row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(one_pass_floor(g_campaign->values(row), g_campaign->html, table));
    row = (row + 1) % ROWS;
  }
}
BENCHMARK(BM_replacements_floor)->Unit(benchmark::kMicrosecond);

void BM_merge_row_uncached(benchmark::State& state) {
  table::set_table_cache_enabled(false);
  int row = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(table::tron_du_lieu_dong(&g_campaign->window, g_campaign->html, row));
    row = (row + 1) % ROWS;
  }
  table::set_table_cache_enabled(true);
}
BENCHMARK(BM_merge_row_uncached)->Unit(benchmark::kMillisecond);

void print_span(const char* label, const Span& span, int rows) {
  std::printf("  %-44s %9.1f ms wall %9.1f ms cpu", label, span.wall * 1e3, span.cpu * 1e3);
  if (rows > 1) std::printf("   (%.3f / %.3f ms per row)", span.wall * 1e3 / rows, span.cpu * 1e3 / rows);
  std::printf("\n");
}

void summary(int cache_off_rows) {
  Campaign& c = *g_campaign;
  CorvanaApp& window = c.window;
  const table::TableConfig& config = *window.table_config;

  // The renderer as it reads the workbook for one call (median of 5).
  std::vector<Span> single;
  for (int i = 0; i < 5; ++i) single.push_back(measure([&] { table::render_table_html(config, key(i)); }));
  std::sort(single.begin(), single.end(), [](const Span& a, const Span& b) { return a.cpu < b.cpu; });

  // The whole run with the cache, from an empty cache.
  table::set_table_cache_enabled(true);
  table::shared_table_cache().clear();
  const long rss_before = resident_kb();
  Span first, second;
  std::size_t bytes_out = 0;
  const Span run = measure([&] {
    for (int row = 0; row < ROWS; ++row) {
      const auto one =
          measure([&] { bytes_out += std::size_t(table::tron_du_lieu_dong(&window, c.html, row).text.size()); });
      if (row == 0) first = one;
      if (row == 1) second = one;
    }
  });
  const long rss_after = resident_kb();
  const std::size_t cache_bytes = table::shared_table_cache().memory_bytes();

  // Its two parts, on their own over the same rows (the cache already warm).
  const Span tables = measure([&] {
    for (int row = 0; row < ROWS; ++row) benchmark::DoNotOptimize(table::lay_html_bang_da_loc(&window, key(row)));
  });
  const QString one_table = table::render_table_html(config, key(0));
  const Span replacements = measure([&] {
    for (int row = 0; row < ROWS; ++row)
      benchmark::DoNotOptimize(
          table::merge_text(c.values(row), key(row), c.html, [&](const QString&) { return one_table; }));
  });

  const Span floor = measure([&] {
    for (int row = 0; row < ROWS; ++row) benchmark::DoNotOptimize(one_pass_floor(c.values(row), c.html, one_table));
  });
  bool floor_same = true;
  for (int row = 0; row < ROWS; row += 97)
    floor_same = floor_same &&
                 one_pass_floor(c.values(row), c.html, one_table) ==
                     table::merge_text(c.values(row), key(row), c.html, [&](const QString&) { return one_table; }).text;

  // The same run without the cache, on the first rows.
  table::set_table_cache_enabled(false);
  const Span off = measure([&] {
    for (int row = 0; row < cache_off_rows; ++row)
      benchmark::DoNotOptimize(table::tron_du_lieu_dong(&window, c.html, row));
  });
  table::set_table_cache_enabled(true);

  std::printf("\nSummary: %d rows, template %lld characters, workbook %d x 12 (filter values of %d rows each)\n", ROWS,
              (long long)c.html.size(), bench_workbook::DATA_ROWS, bench_workbook::DATA_ROWS / bench_workbook::KEYS);
  std::printf(" with the cache\n");
  print_span("whole run", run, ROWS);
  print_span("first row (reads the workbook as before)", first, 1);
  print_span("second row (keeps the workbook in memory)", second, 1);
  print_span("table alone, every row", tables, ROWS);
  print_span("replacements alone, every row", replacements, ROWS);
  print_span(floor_same ? "their floor: one pass, the same bytes" : "their floor (GIVES OTHER BYTES)", floor, ROWS);
  std::printf("  %-44s %9.1f x (wall) %7.1f x (cpu)\n", "replacements / floor", replacements.wall / floor.wall,
              replacements.cpu / floor.cpu);
  std::printf(" without the cache\n");
  print_span("renderer, one call (median of 5)", single[2], 1);
  print_span("first rows", off, cache_off_rows);
  const double scale = double(ROWS) / cache_off_rows;
  std::printf("  %-44s %9.1f ms wall %9.1f ms cpu   (scaled from %d rows)\n", "whole run", off.wall * scale * 1e3,
              off.cpu * scale * 1e3, cache_off_rows);
  std::printf(" memory\n");
  std::printf("  cache's own estimate:        %.1f MB\n", double(cache_bytes) / (1 << 20));
  std::printf("  resident growth over the run: %.1f MB\n", double(rss_after - rss_before) / 1024);
  std::printf("  merged text produced:         %.1f M characters\n", double(bytes_out) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  int cache_off_rows = 250;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--cache-off-rows=", 17) == 0) {
      cache_off_rows = std::clamp(std::atoi(argv[i] + 17), 1, ROWS);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  Campaign campaign;
  g_campaign = &campaign;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary(cache_off_rows);
  return 0;
}
