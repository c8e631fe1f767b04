#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lists/list_reader.h"
#include "merge/merge_text.h"
#include "merge/table_render.h"
#include "startup/installer.h"
#include "startup/update_client.h"
#include "startup/update_fixture.h"
#include "support/http_server.h"
#include "support/xlsx_fixture.h"

// Files and servers built to hurt: each one is read (or asked) once in a
// child process of its own, which gives the wall time and the child's peak
// resident memory. Every case must end in seconds and in bounded memory,
// with a clear failure or the right result; what it gave is printed.
namespace {

// A workbook of one sheet; any member can be given as a pattern.
void write_workbook(const QString& path, std::map<std::string, xlsx_fixture::RepeatedMember> members) {
  const auto plain = [](std::string text) { return xlsx_fixture::RepeatedMember{std::move(text)}; };
  members.emplace("[Content_Types].xml", plain("<Types/>"));
  members.emplace("_rels/.rels", plain("<Relationships><Relationship Id=\"rId1\" Type=\"x/officeDocument\" "
                                       "Target=\"xl/workbook.xml\"/></Relationships>"));
  members.emplace(
      "xl/_rels/workbook.xml.rels",
      plain("<Relationships><Relationship Id=\"rId1\" Type=\"x/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"x/styles\" Target=\"styles.xml\"/>"
            "<Relationship Id=\"rId3\" Type=\"x/sharedStrings\" Target=\"sharedStrings.xml\"/>"
            "</Relationships>"));
  members.emplace("xl/workbook.xml", plain("<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"));
  members.emplace("xl/styles.xml", plain("<styleSheet/>"));
  members.emplace("xl/sharedStrings.xml", plain("<sst/>"));
  xlsx_fixture::write_repeated_zip(path, members);
}

std::string sheet(const std::string& rows, const std::string& after = {}) {
  return "<worksheet><sheetData>" + rows + "</sheetData>" + after + "</worksheet>";
}

std::string column(int n) {
  std::string letters;
  for (; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), char('A' + (n - 1) % 26));
  return letters;
}

QString render(const QString& path, const char* header, const char* data, const char* filter) {
  table::TableConfig config;
  config.excel_path = path;
  config.header_range = QString::fromLatin1(header);
  config.data_range = QString::fromLatin1(data);
  config.active = true;
  return table::render_table_html(config, QString::fromLatin1(filter));
}

QString read_list(const QString& path) {
  try {
    const list_reader::Table table = list_reader::read_list(path);
    return QStringLiteral("%1 rows").arg(table.rows.size());
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  }
}

// What the user would see, cut to one line for the log.
std::string outcome(const QString& text) {
  QString line = text;
  const qsizetype red = line.indexOf(QStringLiteral("color:red;"));
  if (red >= 0) line = line.mid(red);
  line.replace(u'\n', u' ');
  if (line.size() > 160) line = line.left(160) + QStringLiteral("… (%1 characters)").arg(text.size());
  return line.toStdString();
}

// Runs `work` in a child process: wall seconds and peak resident MiB.
void in_child(benchmark::State& state, const std::function<std::string()>& work) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const std::string seen = work();
      std::printf("    -> %s\n", seen.c_str());
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(took.count());
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the child failed");
  }
}

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}
QString file(const char* name) { return QDir(folder().path()).filePath(QString::fromLatin1(name)); }

// ---- workbooks ----

void BM_merged_ranges_over_16k_column_edges(benchmark::State& state) {
  // 100,000 ranges X1:Y1000 with edges all over the columns; data A2:XFD1000.
  std::string merges = "<mergeCells>";
  std::uint64_t seed = 1;
  for (int i = 0; i < 100'000; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const int first = 1 + int((seed >> 33) % 16383);
    const int last = first + 1 + int((seed >> 13) % std::uint64_t(16384 - first));
    merges += "<mergeCell ref=\"" + column(first) + "1:" + column(last) + "1000\"/>";
  }
  merges += "</mergeCells>";
  write_workbook(
      file("merges.xlsx"),
      {{"xl/worksheets/sheet1.xml",
        {sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>k</t></is></c></row>", merges), {}, {}, 0}}});
  in_child(state, [] { return outcome(render(file("merges.xlsx"), "A1", "A2:XFD1000", "")); });
}

void BM_250_MB_of_empty_shared_strings(benchmark::State& state) {
  write_workbook(file("strings.xlsx"), {{"xl/sharedStrings.xml", {"<sst>", "<si/>", "</sst>", 50'000'000}},
                                        {"xl/worksheets/sheet1.xml",
                                         {sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"
                                                "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>49999999</v></c></row>"),
                                          {},
                                          {},
                                          0}}});
  in_child(state, [] {
    return outcome(render(file("strings.xlsx"), "A1", "A2", "")) +
           " | read-list: " + outcome(read_list(file("strings.xlsx")));
  });
}

void BM_60_MB_of_cell_formats(benchmark::State& state) {
  write_workbook(file("formats.xlsx"),
                 {{"xl/styles.xml", {"<styleSheet><cellXfs>", "<xf/>", "</cellXfs></styleSheet>", 12'000'000}},
                  {"xl/worksheets/sheet1.xml", {sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), {}, {}, 0}}});
  in_child(state, [] { return outcome(render(file("formats.xlsx"), "A1", "A1", "1")); });
}

// A list whose cells carry one number format of `code`, each cell `cell`.
void write_formatted_list(const QString& path, const std::string& code, const std::string& cell, std::size_t rows) {
  const std::string styles = "<styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"" + code +
                             "\"/></numFmts><cellXfs><xf/><xf numFmtId=\"164\" applyNumberFormat=\"1\"/></cellXfs>"
                             "</styleSheet>";
  write_workbook(path, {{"xl/styles.xml", {styles, {}, {}, 0}},
                        {"xl/worksheets/sheet1.xml",
                         {"<worksheet><sheetData><row><c t=\"inlineStr\"><is><t>To</t></is></c></row>",
                          "<row>" + cell + "</row>", "</sheetData></worksheet>", rows}}});
}

void BM_number_format_of_4095_commas_over_2000_cells(benchmark::State& state) {
  write_formatted_list(file("commas.xlsx"), "0" + std::string(4095, ','), "<c s=\"1\"><v>1234567.5</v></c>", 2000);
  in_child(state, [] { return outcome(read_list(file("commas.xlsx"))); });
}

void BM_number_format_of_4096_text_placeholders_over_2000_cells(benchmark::State& state) {
  write_formatted_list(file("ats.xlsx"), std::string(4096, '@'),
                       "<c s=\"1\" t=\"inlineStr\"><is><t>" + std::string(700, 'x') + "</t></is></c>", 2000);
  in_child(state, [] { return outcome(read_list(file("ats.xlsx"))); });
}

void BM_900_MB_of_one_repeated_row(benchmark::State& state) {
  const std::string row = "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>";
  write_workbook(file("rows.xlsx"),
                 {{"xl/worksheets/sheet1.xml",
                   {"<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>To</t></is></c></row>", row,
                    "</sheetData></worksheet>", std::size_t(900) * 1000 * 1000 / row.size()}}});
  in_child(state, [] {
    return outcome(render(file("rows.xlsx"), "A1", "A1:B10", "")) +
           " | read-list: " + outcome(read_list(file("rows.xlsx")));
  });
}

void BM_100_MB_shared_string_in_30_cells(benchmark::State& state) {
  std::string rows;
  for (int r = 1; r <= 30; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\" t=\"s\"><v>1</v></c><c r=\"B" +
            std::to_string(r) + "\" t=\"s\"><v>0</v></c></row>";
  write_workbook(file("long_text.xlsx"),
                 {{"xl/sharedStrings.xml", {"<sst><si><t>", "x", "</t></si><si><t>k</t></si></sst>", 100'000'000}},
                  {"xl/worksheets/sheet1.xml", {sheet(rows), {}, {}, 0}}});
  in_child(state, [] { return outcome(render(file("long_text.xlsx"), "A1", "A1:B30", "k")); });
}

void BM_whole_rows_and_columns_on_a_small_sheet(benchmark::State& state) {
  std::string rows;
  for (int r = 1; r <= 5; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" + std::to_string(r) +
            "</v></c><c r=\"C" + std::to_string(r) + "\"><v>1</v></c></row>";
  write_workbook(file("three_columns.xlsx"), {{"xl/worksheets/sheet1.xml", {sheet(rows), {}, {}, 0}}});
  in_child(state, [] { return outcome(render(file("three_columns.xlsx"), "1:1048576", "A:XFD", "")); });
}

// ---- list files ----

void BM_csv_quote_left_open_over_200_MB_of_line_feeds(benchmark::State& state) {
  QFile csv(file("open_quote.csv"));
  if (!csv.open(QIODevice::WriteOnly)) std::abort();
  csv.write("To,CC\nx,\"");
  const QByteArray feeds(1 << 20, '\n');
  for (int i = 0; i < 200; ++i) csv.write(feeds);
  csv.close();
  in_child(state, [] { return outcome(read_list(file("open_quote.csv"))); });
}

// ---- the merge ----

std::string merge_outcome(const table::DataValues& values, const QString& template_html, const QString& table) {
  try {
    const table::MergedText merged =
        table::merge_text(values, {}, template_html, [&table](const QString&) { return table; });
    return "merged: " + std::to_string(merged.text.size()) + " characters";
  } catch (const table::Error& error) {
    return error.description().toStdString();
  }
}

// A 700-byte row: each Data n holds ten copies of [DATA n+1], eight levels deep.
void BM_merge_row_chained_eight_levels_deep(benchmark::State& state) {
  in_child(state, [] {
    table::DataValues values;
    for (int n = 1; n <= 8; ++n) values[std::size_t(n - 1)] = QStringLiteral("[DATA%1]").arg(n + 1).repeated(10);
    values[8] = QStringLiteral("0123456789");
    return merge_outcome(values, QStringLiteral("<p>[DATA1]</p>"), {});
  });
}

// A value of [TABLE] x 1,000 and a table of 5,000 rows.
void BM_merge_table_marker_1000_times_with_5000_rows(benchmark::State& state) {
  in_child(state, [] {
    QString table = QStringLiteral("<table>");
    for (int row = 0; row < 5000; ++row)
      table += QStringLiteral("<tr><td>KV1</td><td>%1</td><td>Nguyễn Văn A</td></tr>").arg(row);
    table += QStringLiteral("</table>");
    table::DataValues values;
    values[0] = QStringLiteral("[TABLE]").repeated(1000);
    return merge_outcome(values, QStringLiteral("<p>[DATA1]</p>"), table);
  });
}

// ---- update archives ----

std::string extract_outcome(const QByteArray& archive) {
  const QString path = file("bomb.zip");
  QFile out(path);
  out.open(QIODevice::WriteOnly | QIODevice::Truncate);
  out.write(archive);
  out.close();
  const QString folder = file("bomb_extract");
  try {
    installer::extract_archive(path, folder);
    return "extracted";
  } catch (const installer::Error& error) {
    return error.description().toStdString() + (QDir(folder).exists() ? " (folder made)" : " (nothing written)");
  }
}

void BM_update_archive_one_8_GiB_member(benchmark::State& state) {
  in_child(state, [] { return extract_outcome(update_fixture::bomb_zip_bytes({{"Brevantis.exe", 8ull << 30}})); });
}

void BM_update_archive_300000_empty_members(benchmark::State& state) {
  in_child(state, [] {
    std::vector<update_fixture::DeclaredMember> members;
    for (int n = 0; n < 300'000; ++n) members.push_back({std::to_string(n) + ".dat", 0});
    return extract_outcome(update_fixture::bomb_zip_bytes(members));
  });
}

// A download without end: stops at the 1 GiB bound.
void BM_update_download_without_end(benchmark::State& state) {
  in_child(state, [] {
    test_support::HttpServer endless([](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
      const std::string piece(1 << 20, 'z');
      connection.write(test_support::http_response(200, "OK", {{"Connection", "close"}}));
      while (connection.write(piece)) {
      }
    });
    update_client::ORBEN_BASES = {endless.base()};
    const QString path = file("endless.zip");
    std::string seen;
    try {
      update_client::download("/u.zip", path.toStdString());
      seen = "downloaded";
    } catch (const update_client::Error& error) {
      seen = error.what();
    }
    seen += " (" + std::to_string(QFileInfo(path).size() >> 20) + " MiB written)";
    QFile::remove(path);
    return seen;
  });
}

// ---- the update server ----

std::string ask(const std::function<void(test_support::HttpConnection&)>& answer, long timeout = 6) {
  test_support::HttpServer hostile(
      [&answer](const test_support::HttpRequest&, test_support::HttpConnection& connection) { answer(connection); });
  update_client::ORBEN_BASES = {hostile.base()};
  update_client::_TIMEOUT = timeout;
  try {
    const update_client::Json info = update_client::get_latest_info();
    return "answered: " + std::to_string(info.dump().size()) + " bytes";
  } catch (const update_client::Error& error) {
    return error.what();
  }
}

void BM_update_info_nested_a_million_deep(benchmark::State& state) {
  in_child(state, [] {
    return ask([](test_support::HttpConnection& connection) {
      const std::string body = "{\"version\":" + std::string(1'000'000, '[') + std::string(1'000'000, ']') + "}";
      connection.write(test_support::http_response(200, "OK", body));
    });
  });
}

void BM_update_info_nested_a_million_deep_in_1_MiB(benchmark::State& state) {
  // Within the size bound: only the nesting bound stops it.
  in_child(state, [] {
    return ask([](test_support::HttpConnection& connection) {
      connection.write(test_support::http_response(200, "OK", std::string(500'000, '[') + std::string(500'000, ']')));
    });
  });
}

void BM_update_info_without_end(benchmark::State& state) {
  in_child(state, [] {
    return ask([](test_support::HttpConnection& connection) {
      connection.write(test_support::http_response(200, "OK", {}, "{\"notes\":\""));
      const std::string chunk(1 << 16, 'x');
      while (connection.write(chunk)) {
      }
    });
  });
}

void BM_update_info_one_byte_a_second(benchmark::State& state) {
  // The default timeout of 6 s: the base gives way after 18 s.
  in_child(state, [] {
    return ask([](test_support::HttpConnection& connection) {
      for (const char c : test_support::http_response(200, "OK", "{\"version\":\"9.9.9\"}")) {
        if (!connection.write(std::string_view(&c, 1))) return;
        connection.stall(std::chrono::seconds(1));
      }
    });
  });
}

void BM_download_cut_at_half(benchmark::State& state) {
  in_child(state, [] {
    test_support::HttpServer cutting([](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
      connection.write(test_support::http_response(200, "OK", {{"Content-Length", "1000"}}, std::string(500, 'z')));
    });
    update_client::ORBEN_BASES = {cutting.base()};
    try {
      update_client::download("/u.zip", file("u.zip").toStdString());
      return std::string("downloaded");
    } catch (const update_client::Error& error) {
      return std::string(error.what());
    }
  });
}

}  // namespace

BENCHMARK(BM_merged_ranges_over_16k_column_edges)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_250_MB_of_empty_shared_strings)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_60_MB_of_cell_formats)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_number_format_of_4095_commas_over_2000_cells)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_number_format_of_4096_text_placeholders_over_2000_cells)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_900_MB_of_one_repeated_row)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_100_MB_shared_string_in_30_cells)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_whole_rows_and_columns_on_a_small_sheet)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_csv_quote_left_open_over_200_MB_of_line_feeds)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_update_info_nested_a_million_deep)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_update_info_nested_a_million_deep_in_1_MiB)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_update_info_without_end)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_update_info_one_byte_a_second)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_merge_row_chained_eight_levels_deep)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_merge_table_marker_1000_times_with_5000_rows)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_update_archive_one_8_GiB_member)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_update_archive_300000_empty_members)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_update_download_without_end)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_download_cut_at_half)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
