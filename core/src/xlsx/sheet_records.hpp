#pragma once
// The one place where the reader makes snapshot sheets: a new sheet with its name and state,
// its cell records filed in document order (a later cell at one coordinate replaces an earlier
// one) and its merged ranges.
#include <string_view>
#include <vector>

#include "structs/sheet.hpp"
#include "utils/page_vector.hpp"

namespace tbx::xlsx {

// Records in document order, kept in blocks of mapped pages: the filing hands each block back
// to the system as soon as it is filed (the list never stands beside the whole table), and
// lists read apart join by moving blocks, not records.
class CellList {
 public:
  static constexpr size_t kBlock = size_t{1} << 15;

  // Called while `c` was just written: its coordinate is read from the caches.
  void push_back(Cell* c) noexcept {
    const uint64_t key = (uint64_t{c->row()} << 16) | c->column();
    if (size_ == 0) first_key_ = key;
    else if (key <= last_key_) in_order_ = false;
    last_key_ = key;
    if (blocks_.empty() || blocks_.back().size() == kBlock) {
      blocks_.emplace_back();
      blocks_.back().reserve(kBlock);
    }
    blocks_.back().push_back(c);
    ++size_;
  }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Whether the records' coordinates strictly increase in row-major order, so that the list
  // is in sorted order (and no two records share a coordinate).
  bool in_order() const noexcept { return in_order_; }
  // Moves the records of `other` after these.
  void append(CellList&& other) {
    if (other.size_) {
      if (size_ == 0) first_key_ = other.first_key_, in_order_ = other.in_order_;
      else in_order_ = in_order_ && other.in_order_ && other.first_key_ > last_key_;
      last_key_ = other.last_key_;
    }
    for (PageVector<Cell*>& b : other.blocks_) blocks_.push_back(std::move(b));
    size_ += other.size_;
    other.forget();
  }
  std::vector<PageVector<Cell*>>& blocks() noexcept { return blocks_; }
  // Forgets the records without releasing them (someone else holds their counts).
  void forget() noexcept {
    for (PageVector<Cell*>& b : blocks_) b.discard();
    blocks_.clear();
    size_ = 0;
    in_order_ = true;
  }
  // The records as one vector (the list is left empty), and back.
  std::vector<Cell*> take_all();
  void assign(const std::vector<Cell*>& cells);

 private:
  std::vector<PageVector<Cell*>> blocks_;
  size_t size_ = 0;
  uint64_t first_key_ = 0, last_key_ = 0;  // row << 16 | column of the first and last record
  bool in_order_ = true;
};

// Takes over the count of every record in `cells` (the list is left empty).
SheetHandle make_snapshot_sheet(std::string_view name, std::string_view state, CellList& cells,
                                std::vector<MergeCell> merges);

}  // namespace tbx::xlsx
