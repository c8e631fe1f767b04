#pragma once

// An XLSX package opened for editing: members are read from the file as
// they are needed, replaced or removed in memory, and written back as a
// whole. A member that was not changed is copied as it is stored (its
// compressed bytes untouched).

#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standins/excel/text_table.h"

namespace xlsx {

namespace detail {
class Archive;
}

// The last large member read under each name, by its stored (compressed)
// bytes: a copy of a workbook opened again has the same bytes, and is not
// inflated again. A few names at most.
class SheetEdit;

struct InflateCache {
  struct Entry {
    std::string stored;
    long long method = -1;
    std::string inflated;
    // What the sheet editor made of it: later copies start from this, unparsed.
    std::shared_ptr<const SheetEdit> parsed;
    // The same for a shared-strings part: its texts, read once.
    std::shared_ptr<const TextTable> strings;
  };
  static constexpr std::size_t NAMES = 4;
  std::mutex mutex;
  std::map<std::string, Entry> entries;
};

class Package {
 public:
  // Opens the file read-only. Throws Error (also when it holds more than
  // `max_members` members).
  Package(const QString& path, std::size_t max_members, std::shared_ptr<InflateCache> cache = {});
  ~Package();
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // The member's name as stored (letter case may differ from `name`).
  std::string canonical(const std::string& name) const;
  bool has(const std::string& name) const;
  // The member's current bytes, at most `limit` once inflated.
  std::string read(const std::string& name, std::size_t limit) const;
  // Runs `use` on the session's entry for a large stored member (inflated
  // within `limit`), under the cache's lock; false, without running it, when
  // there is no cache or the member is small, written or not stored.
  bool with_cached(const std::string& name, std::size_t limit,
                   const std::function<void(InflateCache::Entry&)>& use) const;
  void write(const std::string& name, std::string bytes);
  void remove(const std::string& name);
  // Current members, stored ones first in their order, then added ones.
  std::vector<std::string> names() const;

  // Writes the package to `path` through a temporary file in the same
  // folder, renamed into place. Throws Error.
  void save(const QString& path);

 private:
  QString path_;  // the file read
  std::unique_ptr<detail::Archive> archive_;
  std::shared_ptr<InflateCache> cache_;
  std::vector<std::string> stored_;
  std::map<std::string, std::string> written_;
  std::vector<std::string> added_;
  std::set<std::string> removed_;
};

}  // namespace xlsx
