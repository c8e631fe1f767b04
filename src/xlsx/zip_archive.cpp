/*
 * Reads ZIP containers through libzip for the workbook code, and on non-Windows systems also
 * digests a file's directory without libzip. Archive holds one open handle, and its lookups,
 * listing, fingerprint and streams all go through it, so a Stream has to be finished with before
 * its Archive is destroyed. Reading a whole member is a loop over a Stream, which puts the bound
 * on inflated size in a single place. Failures in Archive and Stream are thrown as Error, while
 * the digest path answers with an empty optional. The two free functions that open files or make
 * sources differ by platform only in how the path is passed on.
 */
#include "xlsx/zip_archive.h"

#include <QFile>
#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "xlsx/workbook.h"

namespace xlsx::detail {

namespace {

// Whole mebibytes, rounded down: a limit of 64 << 20 bytes prints as 64, and anything under one
// mebibyte as 0.
QString mib(std::size_t bytes) { return QString::number(bytes / (1024 * 1024)); }

[[noreturn]] void throw_too_large(const std::string& name, std::size_t limit) {
  throw Error(QStringLiteral("phần %1 của file vượt quá %2 MB khi giải nén (file hỏng hoặc không an toàn)")
                  .arg(QString::fromStdString(name), mib(limit)));
}

}  // namespace

#ifndef _WIN32
namespace {

// Starts at the highest byte and shifts down, so bytes 50 4b 05 06 give 0x06054b50 on any host
// byte order. The result holds 32 bits, so `count` may be at most 4.
std::uint32_t little_endian(const unsigned char* bytes, int count) {
  std::uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

// pread may return fewer bytes than asked, hence the loop. Reaching the end of the file before
// `size` bytes counts as failure, so true means the buffer is completely filled.
bool read_at(int fd, void* out, std::size_t size, off_t at) {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t got = ::pread(fd, bytes, size, at);
    if (got <= 0) return false;
    bytes += got;
    size -= std::size_t(got);
    at += got;
  }
  return true;
}

// The central directory's bytes and the record that ends the archive,
// digested; nothing without a plain (not ZIP64) end record that fits.
std::optional<std::uint64_t> directory_digest(int fd, off_t file_size) {
  constexpr off_t END_RECORD = 22;
  constexpr off_t LONGEST_COMMENT = 0xFFFF;
  constexpr std::size_t LONGEST_DIRECTORY = std::size_t(64) << 20;
  if (file_size < END_RECORD) return std::nullopt;
  // Most archives end with the record and no comment: its 22 bytes first.
  off_t tail_size = END_RECORD;
  std::vector<unsigned char> tail(static_cast<std::size_t>(tail_size));
  if (!read_at(fd, tail.data(), tail.size(), file_size - tail_size)) return std::nullopt;
  if (little_endian(tail.data(), 4) != 0x06054b50 || little_endian(tail.data() + 20, 2) != 0) {
    // Capped at the file's size so the read cannot begin before its first byte; otherwise it
    // covers the last 65557 bytes, the record plus the longest possible comment.
    tail_size = std::min(file_size, END_RECORD + LONGEST_COMMENT);
    tail.resize(static_cast<std::size_t>(tail_size));
    if (!read_at(fd, tail.data(), tail.size(), file_size - tail_size)) return std::nullopt;
  }
  // The last end record whose comment reaches exactly to the file's end.
  for (off_t at = tail_size - END_RECORD; at >= 0; --at) {
    const unsigned char* record = tail.data() + at;
    if (little_endian(record, 4) != 0x06054b50) continue;
    // Rejects signature bytes that merely occur inside a comment or other data. In a 30-byte tail,
    // a record at 3 must declare a 5-byte comment (3 + 22 + 5 = 30).
    if (at + END_RECORD + off_t(little_endian(record + 20, 2)) != tail_size) continue;
    const std::uint32_t size = little_endian(record + 12, 4);
    const std::uint32_t offset = little_endian(record + 16, 4);
    const off_t record_at = file_size - tail_size + at;
    // All ones in either field is how ZIP64 archives mark a value stored elsewhere. The size comes
    // from the file itself, so it is bounded before memory is allocated for it, and the directory
    // must end no later than the record begins.
    if (size == 0xFFFFFFFF || offset == 0xFFFFFFFF || size > LONGEST_DIRECTORY || off_t(offset) + size > record_at)
      return std::nullopt;
    std::vector<unsigned char> directory(size);
    if (!read_at(fd, directory.data(), directory.size(), offset)) return std::nullopt;
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    const auto mix = [&hash](const unsigned char* bytes, std::size_t count) {
      for (std::size_t i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    };
    mix(directory.data(), directory.size());
    // Runs to the end of the tail, so a change to the archive comment alone also changes the
    // digest.
    mix(record, std::size_t(tail_size - at));
    return hash;
  }
  return std::nullopt;
}

}  // namespace

// Size, time and digest all come from one descriptor, so a file swapped in at the same path
// meanwhile cannot mix its values with the old one's. The time is in nanoseconds: 2 s and 5 ns
// become 2000000005.
std::optional<PackageState> package_state_at_once(const QString& path) {
  // Opened without waiting: a named pipe would wait for a writer.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<PackageState> state;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    if (const auto digest = directory_digest(fd, status.st_size))
      state = PackageState{qint64(status.st_size),
                           qint64(status.st_mtim.tv_sec) * 1'000'000'000 + qint64(status.st_mtim.tv_nsec), *digest};
  }
  ::close(fd);
  return state;
}
#endif

zip* open_zip_file(const QString& path, int flags, int& code) {
  code = 0;
#ifdef _WIN32
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = nullptr;
  zip_source_t* source = zip_source_win32w_create(reinterpret_cast<const wchar_t*>(path.utf16()), 0, -1, &error);
  if (source) {
    archive = zip_open_from_source(source, flags, &error);
    // libzip takes over the source only when the open succeeds; after a failure it still belongs
    // to this function.
    if (!archive) zip_source_free(source);
  }
  code = zip_error_code_zip(&error);
  zip_error_fini(&error);
  return archive;
#else
  return zip_open(QFile::encodeName(path).constData(), flags, &code);
#endif
}

// The caller owns the returned source until libzip accepts it into an archive; null means it could
// not be created.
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
  // These codes all mean the content cannot be used as a ZIP, so they share one message; codes
  // without a case of their own show libzip's text.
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
  // Discarding closes the handle without writing anything back, unlike zip_close, which would
  // commit pending changes.
  if (zip_) zip_discard(zip_);
}

// An exact match wins, so a member differing only in case is picked just when the exact name is
// absent. Negative means neither search found one.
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
    // A name libzip cannot give becomes an empty string, which keeps each position in the list
    // equal to the member's index.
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
    // The terminating zero is hashed too, marking where the name ends and the fields begin.
    if (stat.name) mix(stat.name, std::strlen(stat.name) + 1);
    // Widening every field to 64 bits leaves no padding bytes, whose contents would be
    // unpredictable, in the hashed memory.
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

// With a limit of 10 and 8 bytes already read, up to 3 are requested; getting all 3 makes 11 and
// throws, while a member of exactly 10 ends normally. After every successful return total_ is at
// most limit_, so the subtraction cannot wrap. A `size` of 0 also returns 0, which looks the same
// as the end.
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
