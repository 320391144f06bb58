#pragma once
// A zip container written front to back into a sink: each entry is a local header, deflated
// bytes and a data descriptor (sizes follow the data, so nothing is ever sought back to), and
// the central directory comes last. Sizes and offsets past 4 GiB, or more than 65,535 entries,
// get their ZIP64 records.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/buffer.hpp"
#include "xlsx/deflate.hpp"

namespace tbx::xlsx {

// Where the archive's bytes go. write() returns false when they could not be taken; the writer
// then stops writing.
class Sink {
 public:
  virtual bool write(std::string_view bytes) noexcept = 0;

 protected:
  ~Sink() = default;
};

class ZipWriter {
 public:
  explicit ZipWriter(Sink& sink) : sink_(sink) {}

  // Starts an entry named `name` (ASCII).
  void begin(std::string_view name) noexcept;
  // Appends a compressed piece of the open entry.
  void add(std::string_view deflated, const Piece& piece) noexcept;
  // Compresses `raw` and appends it to the open entry.
  void add_raw(std::string_view raw, int level) noexcept;
  // Ends the open entry.
  void end() noexcept;
  // A whole entry from raw bytes.
  void put(std::string_view name, std::string_view raw, int level) noexcept;
  // Writes the central directory and hands every byte to the sink. False when the sink failed.
  bool finish() noexcept;
  bool failed() const noexcept { return failed_; }

 private:
  struct Entry {
    std::string name;
    uint64_t offset, compressed, raw;
    uint32_t crc;
  };
  void flush_if_full() noexcept;
  void flush() noexcept;

  Sink& sink_;
  json::Buffer out_{1 << 16};
  json::Buffer scratch_{1 << 16};
  std::vector<Entry> entries_;
  Entry open_{};
  uint64_t written_ = 0;  // bytes handed to the sink
  bool failed_ = false;
};

}  // namespace tbx::xlsx
