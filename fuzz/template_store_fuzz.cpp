// Fuzzes the template store's reader and writer together: any file reads
// without crashing (an unreadable one reads as empty); what it read, written
// back in the store's layout, reads again as the same templates; a save on
// top of it keeps every other template and adds the new one.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

#include "composer/template_store.h"

namespace {

// In memory where there is such a folder (TMPDIR still wins): every input
// is written and synced three times.
const QTemporaryDir& folder() {
  static const QTemporaryDir dir(qEnvironmentVariableIsEmpty("TMPDIR") && QDir(QStringLiteral("/dev/shm")).exists()
                                     ? QStringLiteral("/dev/shm/template_store_fuzz-XXXXXX")
                                     : QDir::tempPath() + QStringLiteral("/template_store_fuzz-XXXXXX"));
  return dir;
}

void put(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString file = QDir(folder().path()).filePath(QStringLiteral("templates.json"));
  put(file, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));

  const template_store::Contents first = template_store::read(file);
  if (first.unreadable && !first.templates.empty()) std::abort();
  const QByteArray written = template_store::serialise(first.templates);
  put(file, written);
  const template_store::Contents second = template_store::read(file);
  if (second.unreadable || second.templates != first.templates) std::abort();

  // A save keeps every other template and puts the new one last.
  template_store::save_template(file, QStringLiteral("\u0001 mẫu mới"), QStringLiteral("<p>x</p>"));
  const template_store::Templates saved = template_store::read(file).templates;
  template_store::Templates expected = first.templates;
  expected["\u0001 mẫu mới"] = "<p>x</p>";
  if (saved != expected) std::abort();
  return 0;
}
