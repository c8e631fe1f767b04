#include "standins/excel/package.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <strings.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>

#include "platform/native_file.h"
#include "standins/excel/sheet_edit.h"
#include "xlsx/workbook.h"
#include "xlsx/zip_archive.h"

namespace xlsx {

namespace {

QString zip_text(zip_t* archive) { return QString::fromUtf8(zip_strerror(archive)); }

}  // namespace

Package::Package(const QString& path, std::size_t max_members, std::shared_ptr<InflateCache> cache)
    : path_(path), archive_(std::make_unique<detail::Archive>(path)), cache_(std::move(cache)) {
  const auto count = zip_get_num_entries(archive_->native(), 0);
  if (count < 0 || std::size_t(count) > max_members)
    throw Error(QStringLiteral("file có quá nhiều thành phần (file hỏng hoặc không an toàn)"));
  stored_ = archive_->names();
}

Package::~Package() = default;

std::string Package::canonical(const std::string& name) const {
  if (written_.count(name) || std::find(stored_.begin(), stored_.end(), name) != stored_.end()) return name;
  for (const auto& stored : stored_)
    if (stored.size() == name.size() && strncasecmp(stored.c_str(), name.c_str(), name.size()) == 0) return stored;
  return name;
}

bool Package::has(const std::string& name) const {
  const std::string key = canonical(name);
  if (removed_.count(key)) return false;
  return written_.count(key) || std::find(stored_.begin(), stored_.end(), key) != stored_.end();
}

std::string Package::read(const std::string& name, std::size_t limit) const {
  const std::string key = canonical(name);
  if (removed_.count(key))
    throw Error(QStringLiteral("file thiếu phần %1 của sổ làm việc").arg(QString::fromStdString(name)));
  if (const auto found = written_.find(key); found != written_.end()) return found->second;
  std::string inflated;
  bool held = false;  // a part kept only as its parsed texts is inflated again
  if (with_cached(name, limit,
                  [&](InflateCache::Entry& entry) {
                    held = !entry.inflated.empty() || entry.parsed;
                    inflated = entry.parsed && entry.inflated.empty() ? SheetEdit(*entry.parsed).xml() : entry.inflated;
                  }) &&
      held)
    return inflated;
  return archive_->read(key, limit);
}

bool Package::with_cached(const std::string& name, std::size_t limit,
                          const std::function<void(InflateCache::Entry&)>& use) const {
  const std::string key = canonical(name);
  if (!cache_ || removed_.count(key) || written_.count(key)) return false;
  constexpr zip_uint64_t LARGE = 1 << 20;
  const long long index = archive_->index_of(key);
  zip_stat_t stat;
  if (index < 0 || zip_stat_index(archive_->native(), zip_uint64_t(index), 0, &stat) != 0 ||
      !(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_SIZE) || stat.size < LARGE || stat.size > limit)
    return false;
  // The stored bytes as they are: the same bytes inflate to the same text.
  std::string stored(std::size_t(stat.comp_size), '\0');
  zip_file_t* file = zip_fopen_index(archive_->native(), zip_uint64_t(index), ZIP_FL_COMPRESSED);
  const bool read_whole = file && zip_fread(file, stored.data(), stored.size()) == zip_int64_t(stored.size());
  if (file) zip_fclose(file);
  if (!read_whole) return false;
  std::lock_guard lock(cache_->mutex);
  if (const auto found = cache_->entries.find(key);
      found != cache_->entries.end() && found->second.method == stat.comp_method && found->second.stored == stored) {
    use(found->second);
    return true;
  }
  std::string inflated = archive_->read(key, limit);
  if (!cache_->entries.count(key) && cache_->entries.size() >= InflateCache::NAMES) cache_->entries.clear();
  InflateCache::Entry& entry = cache_->entries[key];
  entry = {std::move(stored), stat.comp_method, std::move(inflated), nullptr, nullptr};
  use(entry);
  return true;
}

void Package::write(const std::string& name, std::string bytes) {
  const std::string key = canonical(name);
  removed_.erase(key);
  if (!written_.count(key) && std::find(stored_.begin(), stored_.end(), key) == stored_.end() &&
      std::find(added_.begin(), added_.end(), key) == added_.end())
    added_.push_back(key);
  written_[key] = std::move(bytes);
}

void Package::remove(const std::string& name) {
  const std::string key = canonical(name);
  written_.erase(key);
  std::erase(added_, key);
  if (std::find(stored_.begin(), stored_.end(), key) != stored_.end()) removed_.insert(key);
}

std::vector<std::string> Package::names() const {
  std::vector<std::string> out;
  for (const auto& name : stored_)
    if (!removed_.count(name)) out.push_back(name);
  out.insert(out.end(), added_.begin(), added_.end());
  return out;
}

void Package::save(const QString& path) {
  static std::atomic<unsigned> counter{0};
  const QFileInfo target(path);
  const QString temporary = target.dir().filePath(QStringLiteral(".~%1.%2-%3.tmp")
                                                      .arg(target.fileName())
                                                      .arg(QCoreApplication::applicationPid())
                                                      .arg(counter.fetch_add(1)));
  int code = 0;
  zip_t* out = xlsx::detail::open_zip_file(temporary, ZIP_CREATE | ZIP_TRUNCATE, code);
  if (!out) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString detail = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    throw Error(QStringLiteral("không ghi được file %1: %2").arg(path, detail));
  }
  auto fail = [&](const QString& detail) {
    zip_discard(out);
    QFile::remove(temporary);
    throw Error(QStringLiteral("không ghi được file %1: %2").arg(path, detail));
  };
  for (const auto& name : names()) {
    zip_source_t* source = nullptr;
    if (const auto found = written_.find(name); found != written_.end()) {
      source = zip_source_buffer(out, found->second.data(), found->second.size(), 0);
    } else {
      const long long index = archive_->index_of(name);
      if (index < 0) fail(QStringLiteral("thiếu phần %1").arg(QString::fromStdString(name)));
      // Copied as stored: the same compressed bytes, method and time.
      source = zip_source_zip(out, archive_->native(), zip_uint64_t(index), ZIP_FL_COMPRESSED, 0, -1);
    }
    if (!source) fail(zip_text(out));
    const zip_int64_t index = zip_file_add(out, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      fail(zip_text(out));
    }
    // Rewritten parts deflate at the fastest level: a split rewrites a large
    // sheet for every file, and the size differs by a few percent only.
    if (written_.count(name)) zip_set_file_compression(out, zip_uint64_t(index), ZIP_CM_DEFLATE, 1);
  }
  if (zip_close(out) < 0) fail(zip_text(out));
  // Windows refuses to replace a file that is open: saving over the file we
  // read lets go of it first, and reads the new one after.
  const bool over_own_file = QFileInfo(path) == QFileInfo(path_);
  if (over_own_file) archive_.reset();
  const QString reason = native_file::rename_replacing(temporary, path);
  if (over_own_file) archive_ = std::make_unique<detail::Archive>(path_);
  if (!reason.isEmpty()) {
    QFile::remove(temporary);
    throw Error(QStringLiteral("không ghi được file %1: %2").arg(path, reason));
  }
}

}  // namespace xlsx
