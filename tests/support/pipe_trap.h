#pragma once

#include <QString>
#include <atomic>
#include <thread>

namespace test_support {

// A named pipe for code that must never open it. Whoever opens it to read is
// let go at once (it reads an empty file), so the fault fails the test
// instead of hanging it, and opened() says it happened.
class PipeTrap {
 public:
  explicit PipeTrap(QString path);
  ~PipeTrap();
  PipeTrap(const PipeTrap&) = delete;
  PipeTrap& operator=(const PipeTrap&) = delete;

  const QString& path() const { return path_; }
  bool opened() const { return opened_; }

 private:
  void watch();

  QString path_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

}  // namespace test_support
