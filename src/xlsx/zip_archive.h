#pragma once

// The ZIP container of a workbook, read-only, with every member's inflated
// size bounded so a hostile archive cannot make us inflate without end.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct zip;
struct zip_file;
struct zip_source;

namespace xlsx {
struct PackageState;
}

namespace xlsx::detail {

// zip_open on a path as the system names it: on Windows through the wide API,
// since libzip's narrow names there are the ANSI code page. `code` receives
// libzip's error code on failure.
zip* open_zip_file(const QString& path, int flags, int& code);

// A source for adding the file at `path` to `archive`, named the same way.
zip_source* zip_file_source(zip* archive, const QString& path);

#ifndef _WIN32
// package_state with one status call: the file opened, its status taken from
// the open file, the directory's bytes read from its end and digested.
// Nothing when that cannot tell (no regular file, a ZIP64 or damaged end
// record): the caller then looks the usual way.
std::optional<PackageState> package_state_at_once(const QString& path);
#endif

class Archive {
 public:
  explicit Archive(const QString& path);  // throws xlsx::Error
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  bool has(const std::string& name) const;
  // Member names in the order they are stored.
  std::vector<std::string> names() const;
  // The member's index (letter case ignored when no exact match), or -1.
  long long index_of(const std::string& name) const { return locate(name); }
  // The underlying archive, for copying members as they are stored.
  zip* native() const { return zip_; }
  // The central directory's record of every member (name, CRC-32, sizes,
  // method, time), hashed: what changes when any member's bytes change.
  std::uint64_t fingerprint() const;
  // The whole member, at most `limit` bytes once inflated (throws beyond).
  std::string read(const std::string& name, std::size_t limit) const;

  // A member read in pieces, for parts too large to hold at once.
  class Stream {
   public:
    Stream(const Archive& archive, const std::string& name, std::size_t limit);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    // Up to `size` bytes into `out`; 0 at the end of the member.
    std::size_t read(char* out, std::size_t size);

   private:
    zip_file* file_ = nullptr;
    std::string name_;
    std::size_t limit_;
    std::size_t total_ = 0;
  };

 private:
  long long locate(const std::string& name) const;
  zip* zip_ = nullptr;
};

}  // namespace xlsx::detail
