#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

#include "startup/update_client.h"
#include "support/http_server.h"

// A 200 MB archive from a server on 127.0.0.1, streamed to a file: the
// throughput, and the peak resident memory of the process, which must not
// grow with the archive's size.
namespace {

constexpr std::int64_t ARCHIVE_SIZE = 200LL * 1024 * 1024;

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_download(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  const std::string block(1 << 20, 'z');
  test_support::HttpServer server([&](const test_support::HttpRequest&, test_support::HttpConnection& connection) {
    connection.write(test_support::http_response(200, "OK", {{"Content-Length", std::to_string(size)}}));
    for (std::int64_t sent = 0; sent < size; sent += static_cast<std::int64_t>(block.size()))
      if (!connection.write(std::string_view(block).substr(
              0,
              static_cast<std::size_t>(std::min<std::int64_t>(size - sent, static_cast<std::int64_t>(block.size()))))))
        return;
  });
  update_client::ORBEN_BASES = {server.base()};
  QTemporaryDir dir;
  const std::string destination = QDir(dir.path()).filePath(QStringLiteral("u.zip")).toStdString();

  const long before = peak_rss_kib();
  std::int64_t calls = 0;
  for (auto _ : state) {
    update_client::download("/u.zip", destination, [&calls](std::int64_t, std::int64_t) { ++calls; });
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  state.counters["callbacks_per_download"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
  QFile::remove(QString::fromStdString(destination));
}

}  // namespace

BENCHMARK(BM_download)->Arg(ARCHIVE_SIZE / 10)->Arg(ARCHIVE_SIZE)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
