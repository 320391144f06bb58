/*
 * Builds the records of snapshot sheets in chunks from the memory layer, each chunk headed by the
 * arena's address so that a record can find its arena. Texts too long to sit inline are copied
 * into malloc'd blocks that the arena frees together. make() handles the usual cells inline, and
 * make_other() handles the rest, listing records that hold extras. publish() adds new records to a
 * process-wide live count, and destroy() undoes everything at once.
 */
#include "structs/cell_arena.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tbx {
namespace {

constexpr size_t kTextBlock = size_t{64} << 10;

std::atomic<size_t> g_live{0};

}  // namespace

void CellFields::read_value() noexcept {
  code = data_type_code(data_type).value_or(DataType::Other);
  if (!has_value) return;
  if (code == DataType::S) {
    parsed.kind = Kind::Text;
  } else {
    parsed = value_from_text(value);
  }
}

CellArena* CellArena::create() noexcept { return new CellArena(); }

size_t CellArena::live() noexcept { return g_live.load(std::memory_order_relaxed); }

void CellArena::publish() noexcept {
  g_live.fetch_add(made_ - published_, std::memory_order_relaxed);
  published_ = made_;
}

void CellArena::next_chunk() noexcept {
  publish();
  char* chunk = static_cast<char*>(memory::take_arena_chunk(!first_.empty()));
  *reinterpret_cast<CellArena**>(chunk) = this;
  next_ = reinterpret_cast<Cell*>(chunk + kHeader);
  end_ = next_ + kPerChunk;
  first_.push_back(next_);
}

std::string_view CellArena::keep_text(std::string_view s) noexcept {
  if (static_cast<size_t>(text_end_ - text_next_) < s.size()) {
    // A text over a quarter block (over 16384 bytes, say 20000) gets a block of exactly its size
    // and leaves the current block in use. A shorter text that does not fit starts a fresh 64 KiB
    // block, and the old block's tail goes unused.
    const size_t size = s.size() > kTextBlock / 4 ? s.size() : kTextBlock;
    char* block = static_cast<char*>(std::malloc(size));
    if (!block) std::abort();  // allocation failure ends the process
    text_blocks_.push_back(block);
    if (size != kTextBlock) {  // a text of its own block; the current block goes on
      std::memcpy(block, s.data(), s.size());
      return {block, s.size()};
    }
    text_next_ = block;
    text_end_ = block + size;
  }
  char* p = text_next_;
  std::memcpy(p, s.data(), s.size());
  text_next_ += s.size();
  return {p, s.size()};
}

Cell* CellArena::make_other(const CellFields& f) noexcept {
  if (next_ == end_) next_chunk();
  // The count is kInArena with no handles: the table filing the record holds the arena, not the
  // record.
  Cell* c = new (next_) Cell(f.row, f.col, Cell::kInArena);
  ++next_;
  ++made_;
  if (f.has_value) {
    if (f.parsed.kind == Kind::Text) {
      new (&c->v_.text) TextBox(TextBox::kept(f.value.size() > kInlineText ? keep_text(f.value) : f.value));
      c->kind_ = Kind::Text;
    } else if (f.parsed.kind == Kind::Integer) {
      c->v_.integer = f.parsed.integer;
      c->kind_ = Kind::Integer;
    } else if (f.parsed.kind == Kind::Number) {
      c->set_number_bytes(f.parsed.number);
      c->kind_ = Kind::Number;
    } else {
      c->set_parsed(f.parsed, f.value);
    }
  }
  if (f.has_formula) c->set_formula(f.formula);
  if (f.code != DataType::Other) c->bits_ = static_cast<uint8_t>(f.code);  // no filings yet
  else c->set_data_type_text(f.data_type);
  if (c->extras_ptr()) with_extras_.push_back(c);
  return c;
}

void CellArena::destroy() noexcept {
  for (Cell* c : with_extras_) c->~Cell();  // kept texts are not freed by a record
  for (Cell* first : first_) memory::keep_arena_chunk(reinterpret_cast<char*>(first) - kHeader);
  for (char* b : text_blocks_) std::free(b);
  // Only published records are subtracted, matching what publish() added; records made after the
  // last publish() were never counted.
  g_live.fetch_sub(published_, std::memory_order_relaxed);
  delete this;
}

}  // namespace tbx
