#include "xlsx/deflate.hpp"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tbx::xlsx {
namespace {

// --- zlib: any level, pieces ended with a sync flush. ---------------------------------------

// One deflate state per thread and level: making one costs a few hundred kilobytes of fresh
// memory, more than compressing a small part does.
struct ZlibDeflater {
  z_stream zs{};
  int level = -1;
  bool ready = false;
  ~ZlibDeflater() {
    if (ready) deflateEnd(&zs);
  }
  z_stream& get(int lvl) noexcept {
    if (ready && level != lvl) {
      deflateEnd(&zs);
      ready = false;
    }
    if (!ready) {
      zs = z_stream{};
      // Raw deflate (negative window bits): the zip entry carries no zlib header.
      if (deflateInit2(&zs, lvl, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
      ready = true;
      level = lvl;
    } else {
      deflateReset(&zs);
    }
    return zs;
  }
};

thread_local ZlibDeflater t_zlib;

// Hands `raw` over in parts of at most 1 GiB (both libraries count bytes in 32 bits); `last`
// marks the final part.
template <class F>
void by_parts(std::string_view raw, F&& compress) noexcept {
  do {
    const size_t step = std::min(raw.size(), size_t{1} << 30);
    compress(raw.substr(0, step), step == raw.size());
    raw.remove_prefix(step);
  } while (!raw.empty());
}

void zlib_piece(std::string_view raw, int level, json::Buffer& out) noexcept {
  z_stream& zs = t_zlib.get(level);
  by_parts(raw, [&](std::string_view part, bool last) {
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    zs.avail_in = static_cast<uInt>(part.size());
    do {
      const size_t room = deflateBound(&zs, zs.avail_in) + 16;
      const uInt avail = room > (1u << 30) ? (1u << 30) : static_cast<uInt>(room);
      zs.next_out = reinterpret_cast<Bytef*>(out.room(avail));
      zs.avail_out = avail;
      deflate(&zs, last ? Z_SYNC_FLUSH : Z_NO_FLUSH);
      out.commit(avail - zs.avail_out);
    } while (zs.avail_out == 0);
  });
}

// --- ISA-L at level 1: about twice libdeflate's fastest level, a few percent larger. --------
//
// Each piece is a stream of its own (the state is reset, so nothing refers back into the
// piece before) ended with a sync flush, like zlib's pieces.

struct IsalDeflater {
  std::unique_ptr<isal_zstream> zs;
  std::unique_ptr<uint8_t[]> level_buf;
  isal_zstream& get() noexcept {
    if (!zs) {
      zs = std::make_unique<isal_zstream>();
      level_buf = std::make_unique<uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
      isal_deflate_init(zs.get());
    } else {
      isal_deflate_reset(zs.get());
    }
    isal_zstream& s = *zs;
    s.level = 1;
    s.level_buf = level_buf.get();
    s.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    s.flush = SYNC_FLUSH;
    s.end_of_stream = 0;
    s.gzip_flag = IGZIP_DEFLATE;
    return s;
  }
};

thread_local IsalDeflater t_isal;

void isal_piece(std::string_view raw, json::Buffer& out) noexcept {
  isal_zstream& s = t_isal.get();
  by_parts(raw, [&](std::string_view part, bool) {
    s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(part.data()));
    s.avail_in = static_cast<uint32_t>(part.size());
    // One call when the output has room: stored blocks add five bytes per 65,535, the flush a
    // few more.
    do {
      const size_t room = static_cast<size_t>(s.avail_in) + s.avail_in / 64 + 1024;
      s.next_out = reinterpret_cast<uint8_t*>(out.room(room));
      s.avail_out = static_cast<uint32_t>(room);
      if (isal_deflate(&s) != COMP_OK) std::abort();
      out.commit(room - s.avail_out);
    } while (s.avail_out == 0 || s.avail_in != 0);
  });
}

}  // namespace

Piece deflate_piece(std::string_view raw, int level, json::Buffer& out) noexcept {
  Piece piece;
  piece.raw_size = raw.size();
  if (raw.empty()) return piece;  // adds nothing to the stream; the CRC of nothing is 0
  piece.crc = libdeflate_crc32(0, raw.data(), raw.size());
  if (level == 1) isal_piece(raw, out);
  else zlib_piece(raw, level, out);
  return piece;
}

uint32_t crc_join(uint32_t a, uint32_t b, uint64_t b_size) noexcept {
  return static_cast<uint32_t>(crc32_combine64(a, b, static_cast<z_off64_t>(b_size)));
}

}  // namespace tbx::xlsx
