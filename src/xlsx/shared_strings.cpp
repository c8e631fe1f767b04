/*
 * Packs a workbook's shared strings into compact storage in one streaming pass and decodes a short
 * text only when it is asked for. read() gathers the pieces of an item and hands them to add(),
 * which appends the bytes to the blocks and notes where they end. at() goes the other way: a bit
 * test, a rank, two end offsets, then the bytes. ends_ has entries only for strings that are not
 * empty, so a string index must first become an ordinal through filled_before().
 */
#include "xlsx/shared_strings.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "xlsx/sheet_scan.h"
#include "xlsx/workbook.h"
#include "xlsx/xml_scan.h"

namespace xlsx::detail {

namespace {

// Texts this long are decoded when read, once.
constexpr std::size_t LONG_TEXT = 4096;

}  // namespace

SharedStrings SharedStrings::read(const Archive& archive, const std::string& part, std::size_t limit) {
  SharedStrings out;
  XmlReader xml(archive, part, limit);
  std::string text;
  bool in_item = false, in_run = false;
  int text_depth = 0;  // depth of the <t> being read, 0 outside
  for (;;) {
    // Text is collected only inside a t element, so white space between elements stays out of the
    // item.
    const XmlReader::Event event = xml.next(text_depth ? &text : nullptr);
    if (event == XmlReader::Event::done) break;
    const std::string_view name = xml.name();
    const int depth = xml.depth();
    if (event == XmlReader::Event::start) {
      // <si> holds a <t>, or runs <r> each with a <t>; phonetic runs are left out.
      if (depth == 2 && name == "si") {
        in_item = true;
        text.clear();
      } else if (in_item && depth == 3 && name == "r") {
        in_run = true;
      } else if (in_item && !text_depth && name == "t" && (depth == 3 || (depth == 4 && in_run))) {
        text_depth = depth;
      }
    } else if (text_depth && depth == text_depth) {
      text_depth = 0;
    } else if (in_run && depth == 3) {
      in_run = false;
    } else if (in_item && depth == 2) {
      // text is cleared only where an item starts, so the pieces of its runs arrive here joined.
      // An item without text is added too, because cells refer to strings by position.
      out.add(text);
      in_item = false;
    }
  }
  return out;
}

void SharedStrings::add(std::string_view utf8) {
  const std::size_t index = count_++;
  if (index % 64 == 0) {
    filled_.push_back(0);
    filled_before_word_.push_back(std::uint32_t(ends_.size()));
  }
  if (utf8.empty()) return;
  // Subtracting used_ from the maximum avoids a 32-bit sum that could wrap.
  if (ends_.size() == std::numeric_limits<std::uint32_t>::max() ||
      (utf8.size() < LONG_TEXT && utf8.size() > std::numeric_limits<std::uint32_t>::max() - used_))
    throw Error(QStringLiteral("bảng chuỗi dùng chung quá lớn"));
  filled_.back() |= std::uint64_t(1) << (index % 64);
  if (utf8.size() >= LONG_TEXT) {
    long_.emplace_back(index, unescape_ooxml(utf8_text(utf8)));
    // Repeats the previous end. A short text has at least one byte, so an empty range can only
    // mean a text kept in long_.
    ends_.push_back(used_);
    return;
  }
  std::size_t copied = 0;
  while (copied < utf8.size()) {
    const std::size_t offset = used_ % BLOCK;
    if (offset == 0 && used_ / BLOCK == blocks_.size()) {
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(FIRST_CAPACITY));
      last_capacity_ = FIRST_CAPACITY;
    }
    const std::size_t take = std::min(utf8.size() - copied, BLOCK - offset);
    if (offset + take > last_capacity_) {
      // Only the last block is short of BLOCK: it grows as texts arrive.
      const std::size_t capacity = std::min(BLOCK, std::max(last_capacity_ * 2, offset + take));
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      std::memcpy(grown.get(), blocks_.back().get(), offset);
      blocks_.back() = std::move(grown);
      last_capacity_ = capacity;
    }
    std::memcpy(blocks_[used_ / BLOCK].get() + offset, utf8.data() + copied, take);
    copied += take;
    used_ += std::uint32_t(take);
  }
  ends_.push_back(used_);
}

std::size_t SharedStrings::filled_before(std::size_t index) const {
  // The mask keeps the bits below index: for 70 that is word 1 and its low 6 bits, strings 64 to
  // 69.
  const std::uint64_t below = filled_[index / 64] & ((std::uint64_t(1) << (index % 64)) - 1);
  return filled_before_word_[index / 64] + std::size_t(std::popcount(below));
}

// The view points into a block or into scratch, so scratch must outlive it.
std::string_view SharedStrings::bytes(std::uint32_t begin, std::uint32_t end, std::string& scratch) const {
  if (begin == end) return {};
  // end - 1 is the last byte, so a text ending exactly on a block edge still counts as one block.
  if (begin / BLOCK == (end - 1) / BLOCK) return {blocks_[begin / BLOCK].get() + begin % BLOCK, end - begin};
  scratch.clear();  // the text runs over into the next block
  for (std::uint32_t at = begin; at < end;) {
    const std::size_t take = std::min<std::size_t>(end - at, BLOCK - at % BLOCK);
    scratch.append(blocks_[at / BLOCK].get() + at % BLOCK, take);
    at += std::uint32_t(take);
  }
  return scratch;
}

QString SharedStrings::at(std::size_t index) const {
  if (is_empty(index)) return QString();
  // For the strings "a", "" and "bc", ends_ is 1, 3; index 2 gives ordinal 1 and bytes 1 up to 3.
  const std::size_t ordinal = filled_before(index);
  const std::uint32_t begin = ordinal == 0 ? 0 : ends_[ordinal - 1];
  const std::uint32_t end = ends_[ordinal];
  if (begin == end) {  // a long text, kept decoded
    const auto found =
        std::lower_bound(long_.begin(), long_.end(), index,
                         [](const std::pair<std::size_t, QString>& item, std::size_t i) { return item.first < i; });
    return found->second;
  }
  std::string scratch;
  return unescape_ooxml(utf8_text(bytes(begin, end, scratch)));
}

}  // namespace xlsx::detail
