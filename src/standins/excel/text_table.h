#pragma once

// Many short texts in one buffer: a shared-strings part of millions of
// strings costs its text and four bytes a string, not an allocation each.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

class TextTable {
 public:
  // The whole table stays under 4 GiB: it holds a part's text, and parts are
  // bounded far below that.
  void add(std::string_view text) {
    bytes_ += text;
    ends_.push_back(std::uint32_t(bytes_.size()));
  }
  void shrink_to_fit() {
    bytes_.shrink_to_fit();
    ends_.shrink_to_fit();
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(bytes_).substr(begin, ends_[index] - begin);
  }

 private:
  std::string bytes_;
  std::vector<std::uint32_t> ends_;
};

}  // namespace xlsx
