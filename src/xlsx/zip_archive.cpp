#include "xlsx/zip_archive.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <cstring>

#include "xlsx/workbook.h"

namespace xlsx::detail {

namespace {

QString mib(std::size_t bytes) { return QString::number(bytes / (1024 * 1024)); }

[[noreturn]] void throw_too_large(const std::string& name, std::size_t limit) {
  throw Error(QStringLiteral("phần %1 của file vượt quá %2 MB khi giải nén (file hỏng hoặc không an toàn)")
                  .arg(QString::fromStdString(name), mib(limit)));
}

}  // namespace

zip* open_zip_file(const QString& path, int flags, int& code) {
  code = 0;
#ifdef _WIN32
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = nullptr;
  zip_source_t* source = zip_source_win32w_create(reinterpret_cast<const wchar_t*>(path.utf16()), 0, -1, &error);
  if (source) {
    archive = zip_open_from_source(source, flags, &error);
    if (!archive) zip_source_free(source);
  }
  code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  return archive;
#else
  return zip_open(QFile::encodeName(path).constData(), flags, &code);
#endif
}

zip_source* zip_file_source(zip* archive, const QString& path) {
#ifdef _WIN32
  return zip_source_win32w(archive, reinterpret_cast<const wchar_t*>(path.utf16()), 0, -1);
#else
  return zip_source_file(archive, QFile::encodeName(path).constData(), 0, -1);
#endif
}

Archive::Archive(const QString& path) {
  const QFileInfo info(path);
  if (info.isDir()) throw Error(QStringLiteral("đường dẫn là một thư mục, không phải file Excel"));
  int code = 0;
  zip_ = open_zip_file(path, ZIP_RDONLY, code);
  if (zip_) return;
  switch (code) {
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_EOF:
      throw Error(QStringLiteral("file không phải là sổ làm việc XLSX hợp lệ (không đọc được cấu trúc ZIP)"));
    case ZIP_ER_NOENT:
      throw Error(QStringLiteral("không tìm thấy file"));
    default: {
      zip_error_t error_text;
      zip_error_init_with_code(&error_text, code);
      const QString detail = QString::fromUtf8(zip_error_strerror(&error_text));
      zip_error_fini(&error_text);
      throw Error(QStringLiteral("không mở được file: %1").arg(detail));
    }
  }
}

Archive::~Archive() {
  if (zip_) zip_discard(zip_);
}

long long Archive::locate(const std::string& name) const {
  zip_int64_t index = zip_name_locate(zip_, name.c_str(), 0);
  if (index < 0) index = zip_name_locate(zip_, name.c_str(), ZIP_FL_NOCASE);
  return index;
}

bool Archive::has(const std::string& name) const { return locate(name) >= 0; }

std::vector<std::string> Archive::names() const {
  std::vector<std::string> out;
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip_, zip_uint64_t(i), 0);
    out.emplace_back(name ? name : "");
  }
  return out;
}

std::uint64_t Archive::fingerprint() const {
  // FNV-1a over each member's directory record.
  std::uint64_t hash = 14695981039346656037ull;
  const auto mix = [&hash](const void* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      hash ^= static_cast<const unsigned char*>(data)[i];
      hash *= 1099511628211ull;
    }
  };
  const zip_int64_t count = zip_get_num_entries(zip_, 0);
  mix(&count, sizeof count);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip_, zip_uint64_t(i), 0, &stat) != 0)
      throw Error(QStringLiteral("không đọc được mục lục của file: %1").arg(QString::fromUtf8(zip_strerror(zip_))));
    if (stat.name) mix(stat.name, std::strlen(stat.name) + 1);
    const std::uint64_t fields[] = {stat.valid,      stat.crc, stat.size, stat.comp_size, std::uint64_t(stat.mtime),
                                    stat.comp_method};
    mix(fields, sizeof fields);
  }
  return hash;
}

std::string Archive::read(const std::string& name, std::size_t limit) const {
  Stream stream(*this, name, limit);
  std::string out;
  char chunk[64 * 1024];
  for (;;) {
    const std::size_t got = stream.read(chunk, sizeof chunk);
    if (got == 0) break;
    out.append(chunk, got);
  }
  return out;
}

Archive::Stream::Stream(const Archive& archive, const std::string& name, std::size_t limit)
    : name_(name), limit_(limit) {
  const long long index = archive.locate(name);
  if (index < 0) throw Error(QStringLiteral("file thiếu phần %1 của sổ làm việc").arg(QString::fromStdString(name)));
  file_ = zip_fopen_index(archive.zip_, zip_uint64_t(index), 0);
  if (!file_)
    throw Error(QStringLiteral("không đọc được phần %1: %2")
                    .arg(QString::fromStdString(name), QString::fromUtf8(zip_strerror(archive.zip_))));
}

Archive::Stream::~Stream() {
  if (file_) zip_fclose(file_);
}

std::size_t Archive::Stream::read(char* out, std::size_t size) {
  // Ask for one byte beyond the bound so an oversized member is noticed.
  const std::size_t room = limit_ - total_ + 1;
  const zip_int64_t got = zip_fread(file_, out, std::min(size, room));
  if (got < 0)
    throw Error(QStringLiteral("phần %1 bị hỏng: %2")
                    .arg(QString::fromStdString(name_), QString::fromUtf8(zip_file_strerror(file_))));
  total_ += std::size_t(got);
  if (total_ > limit_) throw_too_large(name_, limit_);
  return std::size_t(got);
}

}  // namespace xlsx::detail
