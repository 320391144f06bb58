#include "xlsx/deflate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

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

void zlib_piece(std::string_view raw, int level, json::Buffer& out) noexcept {
  z_stream& zs = t_zlib.get(level);
  const char* p = raw.data();
  size_t left = raw.size();
  for (;;) {
    const uInt step = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    zs.avail_in = step;
    p += step;
    left -= step;
    const int flush = left ? Z_NO_FLUSH : Z_SYNC_FLUSH;
    do {
      const size_t room = deflateBound(&zs, zs.avail_in) + 16;
      const uInt avail = room > (1u << 30) ? (1u << 30) : static_cast<uInt>(room);
      char* o = out.room(avail);
      zs.next_out = reinterpret_cast<Bytef*>(o);
      zs.avail_out = avail;
      deflate(&zs, flush);
      out.commit(avail - zs.avail_out);
    } while (zs.avail_out == 0);
    if (!left) break;
  }
}

// --- libdeflate at level 1: about twice zlib's speed, whole buffers only. -------------------
//
// libdeflate writes complete streams, whose last block is marked final; a stream made of pieces
// needs the pieces' blocks unmarked and each piece ended on a byte boundary. At level 1 it ends
// a block only after 65,535 bytes or 8,192 matches, and a match covers at least 4 bytes, so an
// input of at most 32,000 bytes comes out as a single block: its final mark is the stream's very
// first bit. Where the block ends is found from its end-of-block code, read from the block's
// header: the stream is that code followed by zero bits up to the byte boundary. An empty stored
// block after it then brings the piece to a byte boundary, as zlib's sync flush does. Anything
// that does not read exactly so (several blocks, a fixed-code block) is compressed by zlib.

constexpr size_t kOneBlockInput = 32'000;

struct LibdeflateCompressor {
  libdeflate_compressor* c = nullptr;
  ~LibdeflateCompressor() {
    if (c) libdeflate_free_compressor(c);
  }
  libdeflate_compressor* get() noexcept {
    if (!c) c = libdeflate_alloc_compressor(1);
    if (!c) std::abort();
    return c;
  }
};

thread_local LibdeflateCompressor t_libdeflate;

class BitReader {
 public:
  BitReader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  // The next `count` bits, least significant first; -1 past the end.
  int bits(int count) noexcept {
    int v = 0;
    for (int i = 0; i < count; ++i) {
      if ((pos_ >> 3) >= n_) return -1;
      v |= ((p_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
      ++pos_;
    }
    return v;
  }

 private:
  const unsigned char* p_;
  size_t n_;
  size_t pos_ = 0;
};

// One symbol of the canonical prefix code with code lengths len[0, n); -1 when none matches.
int read_symbol(BitReader& in, const unsigned char* len, int n) noexcept {
  int count[16] = {};
  for (int s = 0; s < n; ++s) count[len[s]]++;
  count[0] = 0;
  int code = 0, first = 0, index = 0;
  for (int l = 1; l < 16; ++l) {
    const int bit = in.bits(1);
    if (bit < 0) return -1;
    code |= bit;
    if (code - count[l] < first) {
      int k = code - first;  // the k-th symbol of length l
      for (int s = 0; s < n; ++s) {
        if (len[s] == l && k-- == 0) return s;
      }
      return -1;
    }
    index += count[l];
    first = (first + count[l]) << 1;
    code <<= 1;
  }
  return -1;
}

// The bit length of a one-block stream s[0, n) whose block is final, or -1 when it cannot be
// told for certain. A stored block ends on the byte boundary.
long one_block_bits(const unsigned char* s, size_t n) noexcept {
  BitReader in(s, n);
  if (in.bits(1) != 1) return -1;  // not final: more blocks follow
  const int type = in.bits(2);
  if (type == 0) return static_cast<long>(n) * 8;
  if (type != 2) return -1;
  const int hlit = in.bits(5) + 257, hdist = in.bits(5) + 1, hclen = in.bits(4) + 4;
  static constexpr unsigned char kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
  unsigned char code_lengths[19] = {};
  for (int i = 0; i < hclen; ++i) {
    const int v = in.bits(3);
    if (v < 0) return -1;
    code_lengths[kOrder[i]] = static_cast<unsigned char>(v);
  }
  unsigned char lens[320] = {};
  for (int i = 0; i < hlit + hdist;) {
    const int sym = read_symbol(in, code_lengths, 19);
    if (sym < 0) return -1;
    int repeat = 1;
    unsigned char value = static_cast<unsigned char>(sym);
    if (sym == 16) {
      if (i == 0) return -1;
      value = lens[i - 1];
      repeat = 3 + in.bits(2);
    } else if (sym == 17) {
      value = 0;
      repeat = 3 + in.bits(3);
    } else if (sym == 18) {
      value = 0;
      repeat = 11 + in.bits(7);
    }
    if (repeat < 1 || i + repeat > hlit + hdist) return -1;
    while (repeat--) lens[i++] = value;
  }
  // The canonical code of the end-of-block symbol, 256.
  int count[16] = {};
  for (int s = 0; s < hlit; ++s) count[lens[s]]++;
  count[0] = 0;
  int next[16] = {};
  for (int l = 1, code = 0; l < 16; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  const int length = lens[256];
  if (length == 0) return -1;
  int eob = 0;
  for (int s = 0; s <= 256; ++s) {
    if (lens[s]) {
      const int c = next[lens[s]]++;
      if (s == 256) eob = c;
    }
  }
  // With a code other than all zeros, one place at most fits "code, then zeros to the end".
  if (eob == 0) return -1;
  const long total = static_cast<long>(n) * 8;
  auto bit_at = [&](long q) { return (s[q >> 3] >> (q & 7)) & 1; };
  for (int pad = 0; pad < 8; ++pad) {
    const long end = total - pad;
    if (end - length < 0) break;
    bool fits = true;
    for (long q = end; q < total && fits; ++q) fits = bit_at(q) == 0;
    for (int j = 0; j < length && fits; ++j) {
      fits = bit_at(end - length + j) == ((eob >> (length - 1 - j)) & 1);
    }
    if (fits) return end;
  }
  return -1;
}

void libdeflate_piece(std::string_view raw, json::Buffer& out) noexcept {
  libdeflate_compressor* c = t_libdeflate.get();
  for (size_t at = 0; at < raw.size(); at += kOneBlockInput) {
    const std::string_view part = raw.substr(at, kOneBlockInput);
    const size_t bound = libdeflate_deflate_compress_bound(c, part.size()) + 8;
    auto* o = reinterpret_cast<unsigned char*>(out.room(bound));
    const size_t n = libdeflate_deflate_compress(c, part.data(), part.size(), o, bound);
    const long bits = n ? one_block_bits(o, n) : -1;
    if (bits < 0) {
      zlib_piece(part, 1, out);
    } else {
      o[0] &= ~1u;  // no longer the final block
      size_t len = n;
      if (((o[0] >> 1) & 3) != 0) {
        // An empty stored block: three header bits, zeros to the byte boundary, then its
        // length 0 and the length's complement.
        if (static_cast<long>(n) * 8 - bits < 3) o[len++] = 0;
        std::memcpy(o + len, "\x00\x00\xff\xff", 4);
        len += 4;
      }
      out.commit(len);
    }
  }
}

}  // namespace

Piece deflate_piece(std::string_view raw, int level, json::Buffer& out) noexcept {
  Piece piece;
  piece.raw_size = raw.size();
  if (raw.empty()) return piece;  // adds nothing to the stream; the CRC of nothing is 0
  piece.crc = libdeflate_crc32(0, raw.data(), raw.size());
  if (level == 1) libdeflate_piece(raw, out);
  else zlib_piece(raw, level, out);
  return piece;
}

uint32_t crc_join(uint32_t a, uint32_t b, uint64_t b_size) noexcept {
  return static_cast<uint32_t>(crc32_combine64(a, b, static_cast<z_off64_t>(b_size)));
}

}  // namespace tbx::xlsx
