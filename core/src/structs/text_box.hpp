#pragma once
// A UTF-8 text in 16 bytes: up to 15 bytes inline (most report texts: words, codes, numbers),
// longer texts on the heap, in a sheet's text store (memory::TextStore), or in storage that the
// record's owner keeps (kept()).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "utils/allocator.hpp"

namespace tbx {

class TextBox {
 public:
  TextBox() noexcept { std::memset(b_, 0, sizeof b_); }
  explicit TextBox(std::string_view s, memory::TextStore* store = nullptr) noexcept { init(s, store); }
  // A text longer than 15 bytes whose bytes someone else owns and keeps for as long as the box
  // lives (a snapshot's cell arena); shorter texts are copied inline as usual.
  static TextBox kept(std::string_view s) noexcept {
    TextBox t;
    if (s.size() <= kInline) {
      t.init(s, nullptr);
      return t;
    }
    const char* p = s.data();
    const uint64_t n = static_cast<uint64_t>(s.size()) | (uint64_t{kKeptTag} << 56);
    std::memcpy(t.b_, &p, 8);
    std::memcpy(t.b_ + 8, &n, 8);
    return t;
  }
  TextBox(const TextBox& o) noexcept { init(o.view(), nullptr); }
  TextBox& operator=(const TextBox& o) noexcept {
    if (this != &o) assign(o.view());
    return *this;
  }
  ~TextBox() { free_heap(); }

  // A text longer than 15 bytes goes to `store` when one is given and it fits there.
  void assign(std::string_view s, memory::TextStore* store = nullptr) noexcept {
    free_heap();
    init(s, store);
  }

  // Whether the text lies on the heap, allocated for this box alone.
  bool on_heap() const noexcept { return is_heap(); }

  std::string_view view() const noexcept {
    if (is_outside()) {
      const char* p;
      uint64_t n;
      std::memcpy(&p, b_, 8);
      std::memcpy(&n, b_ + 8, 8);
      return {p, static_cast<size_t>(n & kSizeMask)};
    }
    return {b_, static_cast<size_t>(static_cast<unsigned char>(b_[15]))};
  }

 private:
  static constexpr size_t kInline = 15;
  static constexpr unsigned char kHeapTag = 0x80;
  static constexpr unsigned char kKeptTag = 0x81;
  static constexpr unsigned char kStoredTag = 0x82;
  static constexpr uint64_t kSizeMask = 0x00FFFFFFFFFFFFFFull;

  unsigned char tag() const noexcept { return static_cast<unsigned char>(b_[15]); }
  bool is_heap() const noexcept { return tag() == kHeapTag; }
  bool is_stored() const noexcept { return tag() == kStoredTag; }
  bool is_outside() const noexcept { return tag() >= kHeapTag; }
  char* outside_pointer() const noexcept {
    char* p;
    std::memcpy(&p, b_, 8);
    return p;
  }

  void init(std::string_view s, memory::TextStore* store) noexcept {
    if (s.size() <= kInline) {
      std::memset(b_, 0, sizeof b_);
      copy_short(b_, s.data(), s.size());
      b_[15] = static_cast<char>(s.size());
      return;
    }
    const bool stored = store && s.size() <= memory::TextStore::kMaxBytes;
    auto* p = stored ? store->allocate(s.size()) : static_cast<char*>(std::malloc(s.size()));
    if (!p) std::abort();  // allocation failure ends the process
    std::memcpy(p, s.data(), s.size());
    const uint64_t n = static_cast<uint64_t>(s.size()) | (uint64_t{stored ? kStoredTag : kHeapTag} << 56);
    std::memcpy(b_, &p, 8);
    std::memcpy(b_ + 8, &n, 8);
  }

  // n <= 15 bytes by at most two overlapping loads and stores of one width, instead of a call:
  // most cells get their text through here.
  static void copy_short(char* d, const char* s, size_t n) noexcept {
    if (n >= 8) {
      uint64_t a, b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n > 0) {
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
  }

  void free_heap() noexcept {
    if (is_heap()) {
      std::free(outside_pointer());
    } else if (is_stored()) {
      char* p = outside_pointer();
      memory::TextStore::of(p)->free(p, view().size());
    }
  }

  char b_[16];  // no alignment of its own: a cell keeps it at a 4-byte boundary
};

static_assert(sizeof(TextBox) == 16);

}  // namespace tbx
