#pragma once
// A vector of trivially copyable items whose large buffers are mapped regions of their own
// (utils/allocator.hpp): a table that doubled its way to a million entries leaves no smaller
// generation behind as resident memory. New items are zero. A buffer dropped whole may be kept
// for the next one of the same size.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#include "utils/allocator.hpp"

namespace tbx {

template <class T>
class PageVector {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  PageVector() = default;
  PageVector(const PageVector& o) : size_(o.size_) {
    if (o.size_) {
      reserve_exact(o.size_);
      std::memcpy(data_, o.data_, o.size_ * sizeof(T));
    }
  }
  PageVector& operator=(const PageVector&) = delete;
  PageVector(PageVector&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        capacity_(std::exchange(o.capacity_, 0)) {}
  PageVector& operator=(PageVector&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(capacity_, o.capacity_);
    return *this;
  }
  ~PageVector() { clear(); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }

  void push_back(const T& v) noexcept {
    if (size_ == capacity_) reserve_exact(capacity_ ? capacity_ * 2 : 16);
    data_[size_++] = v;
  }
  // Room for n items in all, without zeroing it (for a buffer filled by push_back).
  void reserve(size_t n) noexcept {
    if (n <= capacity_) return;
    if (!data_) {
      data_ = static_cast<T*>(memory::map(n * sizeof(T), false));
      capacity_ = n;
      return;
    }
    reserve_exact(n);
  }
  // n items whose values the caller writes (all of them) before reading them.
  void assign_uninitialized(size_t n) noexcept { assign_whole(n, false); }
  // n zero-valued items (fresh pages are zero already).
  void assign_zeroed(size_t n) noexcept { assign_whole(n, true); }
  void clear() noexcept {
    if (data_) memory::unmap(data_, capacity_ * sizeof(T), true);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }
  // Like clear(), returning the pages to the system at once.
  void discard() noexcept {
    if (data_) memory::unmap(data_, capacity_ * sizeof(T), false);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

 private:
  // n items in a buffer of exactly n that the caller writes whole (its pages faulted in at once).
  void assign_whole(size_t n, bool zeroed) noexcept {
    clear();
    if (n) {
      data_ = static_cast<T*>(memory::map(n * sizeof(T), zeroed, true));
      capacity_ = n;
    }
    size_ = n;
  }
  void reserve_exact(size_t n) noexcept {
    data_ = static_cast<T*>(data_ ? memory::remap(data_, capacity_ * sizeof(T), n * sizeof(T))
                                  : memory::map(n * sizeof(T), true));
    capacity_ = n;
  }

  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace tbx
