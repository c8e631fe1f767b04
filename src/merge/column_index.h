#pragma once

// Column indexes for the table renderer's row walk: which of the merged
// ranges meeting the current row cover a column, so a row costs time in
// proportion to what it renders, not to the number of ranges over it.

#include <cstdint>
#include <vector>

namespace table::detail {

// A count per column (columns 0 .. width-1) with range updates, and the
// search for the next column whose count is zero or not.
class CoverCounts {
 public:
  explicit CoverCounts(int width);
  void add(int first, int last, int delta);  // inclusive
  int at(int column) const;
  // The first column >= from whose count is 0 (or above 0); width if none.
  int next_zero(int from) const;
  int next_covered(int from) const;

 private:
  struct Node {
    int min = 0;
    int max = 0;
    int pending = 0;  // added to the whole subtree, not yet to its children
  };
  void add(int node, int lo, int hi, int first, int last, int delta);
  int find(int node, int lo, int hi, int from, bool zero, int carried) const;

  int width_;
  std::vector<Node> nodes_;
};

// The lowest-numbered live range covering a column. Ranges are numbered by
// their order in the file; a range, once removed, never comes back.
class LowestOwner {
 public:
  explicit LowestOwner(int width, std::size_t ranges);
  void insert(int id, int first, int last);  // columns, inclusive
  void remove(int id);
  // The lowest live id covering `column`, or -1.
  int at(int column);

 private:
  static void push(std::vector<int>& heap, int id);
  static void pop(std::vector<int>& heap);

  int size_ = 1;                        // leaves: a power of two >= width
  std::vector<std::vector<int>> heap_;  // per tree node: min-heap of ids
  std::vector<char> live_;
};

}  // namespace table::detail
