#include "merge/column_index.h"

#include <algorithm>
#include <functional>

namespace table::detail {

CoverCounts::CoverCounts(int width) : width_(std::max(width, 1)), nodes_(std::size_t(4) * std::max(width, 1)) {}

void CoverCounts::add(int first, int last, int delta) {
  first = std::max(first, 0);
  last = std::min(last, width_ - 1);
  if (first <= last) add(1, 0, width_ - 1, first, last, delta);
}

void CoverCounts::add(int node, int lo, int hi, int first, int last, int delta) {
  Node& n = nodes_[std::size_t(node)];
  if (first <= lo && hi <= last) {
    n.min += delta;
    n.max += delta;
    n.pending += delta;
    return;
  }
  const int mid = lo + (hi - lo) / 2;
  if (first <= mid) add(2 * node, lo, mid, first, last, delta);
  if (last > mid) add(2 * node + 1, mid + 1, hi, first, last, delta);
  const Node& left = nodes_[std::size_t(2 * node)];
  const Node& right = nodes_[std::size_t(2 * node + 1)];
  n.min = std::min(left.min, right.min) + n.pending;
  n.max = std::max(left.max, right.max) + n.pending;
}

int CoverCounts::at(int column) const {
  int node = 1, lo = 0, hi = width_ - 1, sum = 0;
  while (lo < hi) {
    sum += nodes_[std::size_t(node)].pending;
    const int mid = lo + (hi - lo) / 2;
    if (column <= mid) {
      node = 2 * node;
      hi = mid;
    } else {
      node = 2 * node + 1;
      lo = mid + 1;
    }
  }
  return sum + nodes_[std::size_t(node)].min;
}

int CoverCounts::next_zero(int from) const {
  if (from >= width_) return width_;
  return find(1, 0, width_ - 1, std::max(from, 0), true, 0);
}

int CoverCounts::next_covered(int from) const {
  if (from >= width_) return width_;
  return find(1, 0, width_ - 1, std::max(from, 0), false, 0);
}

// `carried`: what the ancestors still hold for this subtree.
int CoverCounts::find(int node, int lo, int hi, int from, bool zero, int carried) const {
  if (hi < from) return width_;
  const Node& n = nodes_[std::size_t(node)];
  if (zero ? n.min + carried > 0 : n.max + carried <= 0) return width_;  // nothing here
  if (lo == hi) return lo;
  const int mid = lo + (hi - lo) / 2;
  const int below = carried + n.pending;
  const int left = find(2 * node, lo, mid, from, zero, below);
  return left < width_ ? left : find(2 * node + 1, mid + 1, hi, from, zero, below);
}

LowestOwner::LowestOwner(int width, std::size_t ranges) : live_(ranges, 0) {
  while (size_ < width) size_ *= 2;
  heap_.resize(std::size_t(2) * size_);
}

void LowestOwner::push(std::vector<int>& heap, int id) {
  heap.push_back(id);
  std::push_heap(heap.begin(), heap.end(), std::greater<>());
}

void LowestOwner::pop(std::vector<int>& heap) {
  std::pop_heap(heap.begin(), heap.end(), std::greater<>());
  heap.pop_back();
}

void LowestOwner::insert(int id, int first, int last) {
  live_[std::size_t(id)] = 1;
  first = std::max(first, 0);
  last = std::min(last, size_ - 1);
  if (first > last) return;
  // The canonical tree nodes covering [first, last].
  for (int lo = first + size_, hi = last + size_ + 1; lo < hi; lo /= 2, hi /= 2) {
    if (lo & 1) push(heap_[std::size_t(lo++)], id);
    if (hi & 1) push(heap_[std::size_t(--hi)], id);
  }
}

// Removed ids leave their heaps lazily, when they reach the top.
void LowestOwner::remove(int id) { live_[std::size_t(id)] = 0; }

int LowestOwner::at(int column) {
  int best = -1;
  for (int node = column + size_; node >= 1; node /= 2) {
    std::vector<int>& heap = heap_[std::size_t(node)];
    while (!heap.empty() && !live_[std::size_t(heap.front())]) pop(heap);
    if (!heap.empty() && (best < 0 || heap.front() < best)) best = heap.front();
  }
  return best;
}

}  // namespace table::detail
