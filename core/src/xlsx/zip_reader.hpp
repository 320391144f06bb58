#pragma once
// Reading the members of a zip archive held in memory: the central directory (zip64 included),
// each member's local header, and its bytes, stored or inflated, with the CRC checked. Every
// size is checked against the archive before it is used, and an inflated member is bounded by
// its declared size, by what deflate can expand its compressed size to and by an absolute cap,
// so a hostile archive costs no more time or memory than its honest size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tbx::xlsx {

// The largest member inflated (a sheet of some 50 million cells).
inline constexpr uint64_t kMaxMemberSize = uint64_t{2} << 30;

// The bytes of an inflated member: allocated without being cleared first (inflating writes
// every byte), and freed with the object.
class MemberBytes {
 public:
  MemberBytes() = default;
  MemberBytes(const MemberBytes&) = delete;
  MemberBytes& operator=(const MemberBytes&) = delete;
  ~MemberBytes() { std::free(data_); }
  char* data() noexcept { return data_; }
  const char* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data_, size_}; }
  operator std::string_view() const noexcept { return view(); }
  // Room for n bytes of undefined content; false when the memory cannot be had.
  bool resize(size_t n) noexcept {
    clear();
    if (n == 0) return true;
    data_ = static_cast<char*>(std::malloc(n));
    if (!data_) return false;
    size_ = n;
    return true;
  }
  void clear() noexcept {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  char* data_ = nullptr;
  size_t size_ = 0;
};

struct ZipEntry {
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed = 0;
  uint64_t size = 0;
  uint64_t header_offset = 0;
  bool encrypted() const noexcept { return flags & 1; }
};

class ZipReader {
 public:
  // Reads the central directory of `data` (which must outlive the reader). On failure returns
  // false with `error` set ("not a zip archive", "truncated ...", "corrupt ...").
  bool open(std::string_view data, std::string& error);

  const std::vector<ZipEntry>& entries() const noexcept { return entries_; }
  // The entry of that exact name, or null.
  const ZipEntry* find(std::string_view name) const noexcept;
  // The entry whose name equals `name` apart from ASCII case and '\' for '/' (some producers
  // write such names), or null.
  const ZipEntry* find_folded(std::string_view name) const noexcept;

  // The member's bytes, inflated and checked. False with `error` set otherwise.
  bool read(const ZipEntry& e, MemberBytes& out, std::string& error) const;
  // The archive is a private read-only mapping of a file: the pages of a large member's
  // compressed bytes are handed back once it is inflated (read again from the file if needed),
  // so that they do not stand beside the cells made from them.
  void set_file_mapping(bool on) noexcept { file_mapping_ = on; }

 private:
  friend class MemberStream;
  // Where the member's compressed bytes start, after its local header; false with `error` set.
  bool locate_data(const ZipEntry& e, const char*& src, std::string& error) const;
  // Hands back the pages of a large member's compressed bytes (see set_file_mapping).
  void release_compressed(const ZipEntry& e, const char* src) const noexcept;

  std::string_view data_;
  bool file_mapping_ = false;
  std::vector<ZipEntry> entries_;
  std::vector<uint32_t> by_name_;  // indexes of entries_ sorted by name
};

// A deflated member inflated step by step into one buffer of its declared size, so that the
// part inflated so far can be read while the rest is inflated: the same checks and errors as
// ZipReader::read once finish() returns.
class MemberStream {
 public:
  MemberStream();
  ~MemberStream();
  // Checks the member and allocates `out` (its declared size); false with `error` set. Only for
  // deflated members (method 8) that a stream can hold (streamable()).
  bool begin(const ZipReader& zip, const ZipEntry& e, MemberBytes& out, std::string& error);
  static bool streamable(const ZipEntry& e) noexcept {
    return e.method == 8 && !e.encrypted() && e.compressed < (uint64_t{1} << 32) && e.size <= kMaxMemberSize;
  }
  // Inflates about `step` more bytes; false with `error` set on bad data.
  bool step(size_t step, std::string& error);
  size_t inflated() const noexcept { return done_; }
  bool complete() const noexcept { return finished_; }
  // Inflates the rest, then checks the size and the CRC; false with `error` set.
  bool finish(std::string& error);

 private:
  bool fail(std::string_view why, std::string& error) const;
  struct State;
  std::unique_ptr<State> st_;
  const ZipReader* zip_ = nullptr;
  const ZipEntry* entry_ = nullptr;
  const char* src_ = nullptr;
  MemberBytes* out_ = nullptr;
  size_t done_ = 0;
  uint32_t crc_ = 0;
  bool finished_ = false;
};

}  // namespace tbx::xlsx
