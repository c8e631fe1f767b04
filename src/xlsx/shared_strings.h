#pragma once

// The workbook's shared strings, read as a stream. Texts are kept as UTF-8
// in blocks, with four bytes of bookkeeping per string (a bit for an empty
// one), so a part of millions of tiny strings stays small; long texts are
// decoded once and shared by every cell that shows them.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xlsx/zip_archive.h"

namespace xlsx::detail {

class SharedStrings {
 public:
  // Reads the part (at most `limit` bytes once inflated). Throws Error.
  static SharedStrings read(const Archive& archive, const std::string& part, std::size_t limit);

  std::size_t size() const { return count_; }
  // The text of string `index` (< size()), with the format's _xHHHH_ escapes undone.
  QString at(std::size_t index) const;

 private:
  void add(std::string_view utf8);
  std::string_view bytes(std::uint32_t begin, std::uint32_t end, std::string& scratch) const;

  bool is_empty(std::size_t index) const { return !((filled_[index / 64] >> (index % 64)) & 1); }
  // Of the strings before `index`, how many are not empty.
  std::size_t filled_before(std::size_t index) const;

  // Texts are stored in blocks of BLOCK bytes; the last one starts at
  // FIRST_CAPACITY and grows, so a workbook of a few strings holds a few KB.
  static constexpr std::size_t BLOCK = std::size_t(1) << 20;
  static constexpr std::size_t FIRST_CAPACITY = 4096;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t last_capacity_ = 0;
  std::uint32_t used_ = 0;  // bytes stored in the blocks
  std::size_t count_ = 0;
  // One bit per string: set when it is not empty. An empty string costs
  // this bit alone, so millions of them cost next to nothing.
  std::vector<std::uint64_t> filled_;
  std::vector<std::uint32_t> filled_before_word_;      // strings not empty before each word of filled_
  std::vector<std::uint32_t> ends_;                    // where each string that is not empty ends
  std::vector<std::pair<std::size_t, QString>> long_;  // (index, text), ascending
};

}  // namespace xlsx::detail
