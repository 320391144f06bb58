#pragma once
// Deflate in independent pieces. Each piece is a raw deflate stream of its own, ended with a
// sync flush (byte-aligned, not final), so that pieces compressed on different threads can be
// laid one after another into a single zip entry; the entry then ends with an empty final
// block. The CRC of the whole entry is joined from the pieces' CRCs with crc32_combine.
#include <cstdint>
#include <string_view>

#include "json/buffer.hpp"

namespace tbx::xlsx {

// Compression levels: zlib's, 1 (fastest) to 9; 0 stores.
inline constexpr int kDefaultLevel = 1;

struct Piece {
  uint32_t crc = 0;      // CRC-32 of the raw bytes
  uint64_t raw_size = 0;
};

// Compresses `raw` as one piece, appending the deflated bytes to `out`. Uses a deflate state
// kept per thread; safe to call on several threads at once.
Piece deflate_piece(std::string_view raw, int level, json::Buffer& out) noexcept;

// The bytes that end a deflate stream made of pieces: an empty final block.
inline constexpr std::string_view kDeflateEnd{"\x03\x00", 2};

// CRC of a followed by b, from their CRCs and b's length.
uint32_t crc_join(uint32_t a, uint32_t b, uint64_t b_size) noexcept;

}  // namespace tbx::xlsx
