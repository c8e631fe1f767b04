#include "support/pipe_trap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace test_support {

PipeTrap::PipeTrap(QString path) : path_(std::move(path)) {
  if (::mkfifo(QFile::encodeName(path_).constData(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  watcher_ = std::thread([this] { watch(); });
}

PipeTrap::~PipeTrap() {
  stop_ = true;
  watcher_.join();
}

void PipeTrap::watch() {
  const QByteArray name = QFile::encodeName(path_);
  while (!stop_) {
    // Opening the writing end without waiting succeeds only while a reader
    // waits on the other; closing it again gives that reader the file's end.
    const int fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      opened_ = true;
      ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace test_support
