/*
 * Reads a zip archive that lies whole in memory. open finds the end record, uses the ZIP64 records
 * when classic fields are saturated, corrects for bytes placed before the archive, and parses the
 * central directory into entries_ plus by_name_, an index sorted by name for find. read inflates a
 * member in one call with libdeflate; MemberStream inflates one in caller-sized steps with ISA-L,
 * keeping a running CRC, and checks length and CRC in finish. Both reach the data through
 * locate_data and afterwards may let the kernel drop the mapped pages of the compressed bytes. The
 * viewed data must outlive the reader, and the reader and entry must outlive a MemberStream.
 */
#include "xlsx/zip_reader.hpp"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <sys/mman.h>

namespace tbx::xlsx {
namespace {

// Little-endian reads byte by byte, independent of host order and alignment.
uint16_t u16(const char* p) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
uint32_t u32(const char* p) noexcept {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
uint64_t u64(const char* p) noexcept { return u32(p) | (uint64_t{u32(p + 4)} << 32); }

constexpr uint32_t kEndSig = 0x06054b50, kEnd64Sig = 0x06064b50, kLocator64Sig = 0x07064b50,
                   kCentralSig = 0x02014b50, kLocalSig = 0x04034b50;

// Deflate expands at most 1032 to 1; a member declaring more than that of its compressed size
// is refused before anything is allocated.
constexpr uint64_t kMaxRatio = 1032;

// One per thread through the thread_local in read; d is null when allocation failed, which read
// checks before use.
struct Decompressor {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  ~Decompressor() { libdeflate_free_decompressor(d); }
};

}  // namespace

bool ZipReader::open(std::string_view data, std::string& error) {
  data_ = data;
  entries_.clear();
  const size_t n = data.size();
  // 22 bytes is the smallest end record; a short input that begins with a local header signature
  // is called truncated rather than foreign.
  if (n < 22) {
    error = n >= 4 && u32(data.data()) == kLocalSig ? "truncated zip archive" : "not a zip archive";
    return false;
  }
  // The end record is in the last 64 KiB + 22 bytes (its comment is at most 65535 bytes).
  size_t end = std::string::npos;
  // 65557 is 65535 plus 22. The scan runs backward, so the last plausible record wins, and a
  // candidate counts only when its comment fits: at n - 30 a comment length of 8 fits, 9 does not.
  const size_t lowest = n > 65557 ? n - 65557 : 0;
  for (size_t i = n - 22 + 1; i-- > lowest;) {
    if (u32(data.data() + i) == kEndSig && i + 22 + u16(data.data() + i + 20) <= n) {
      end = i;
      break;
    }
  }
  if (end == std::string::npos) {
    error = u32(data.data()) == kLocalSig ? "truncated zip archive (no end of central directory)"
                                          : "not a zip archive";
    return false;
  }
  const char* e = data.data() + end;
  uint64_t count = u16(e + 10);
  uint64_t dir_size = u32(e + 12);
  uint64_t dir_offset = u32(e + 16);
  // Nonzero disk numbers at offsets 4 and 6 mark a split archive.
  if (u16(e + 4) != 0 || u16(e + 6) != 0) {
    error = "multi-part zip archives are not supported";
    return false;
  }
  bool zip64 = false;
  // The ZIP64 records are consulted only when a classic field holds its saturated value and a
  // locator sits in the 20 bytes just before the end record.
  if ((count == 0xFFFF || dir_size == 0xFFFFFFFF || dir_offset == 0xFFFFFFFF) && end >= 20 &&
      u32(e - 20) == kLocator64Sig) {
    uint64_t at = u64(e - 20 + 8);
    // The record just before its locator, where the locator's offset misses it (data before
    // the archive moves everything).
    if ((at > n || n - at < 56 || u32(data.data() + at) != kEnd64Sig) && end >= 76) at = end - 76;
    zip64 = true;
    if (at > n || n - at < 56 || u32(data.data() + at) != kEnd64Sig) {
      error = "corrupt zip archive (bad zip64 end record)";
      return false;
    }
    const char* z = data.data() + at;
    count = u64(z + 32);
    dir_size = u64(z + 40);
    dir_offset = u64(z + 48);
  }
  // Data before the archive (a program stub, or bytes added in transfer): offsets count from
  // where the archive starts, which the directory's place before the end record tells.
  uint64_t shift = 0;
  // The directory should end right at the end record, or 76 bytes before it with ZIP64. Example:
  // end 1100, dir_size 100, recorded offset 900 gives shift 100, so every offset moves by 100;
  // shift stays 0 when the directory sits at or before its recorded place.
  const uint64_t tail = dir_size + (zip64 ? 76 : 0);
  if (end >= tail && end - tail > dir_offset) shift = end - tail - dir_offset;
  dir_offset += shift;
  // Compared as a difference so a huge dir_size cannot overflow the sum.
  if (dir_offset > n || dir_size > n - dir_offset) {
    error = "truncated zip archive (central directory beyond the end of the file)";
    return false;
  }
  // Each central record takes at least 46 bytes: a count beyond that is a lie.
  if (count > dir_size / 46) {
    error = "corrupt zip archive (central directory too small for its entry count)";
    return false;
  }
  entries_.reserve(count);
  const char* p = data.data() + dir_offset;
  const char* stop = p + dir_size;
  for (uint64_t k = 0; k < count; ++k) {
    // Each record is checked against what remains of the directory before any field is read.
    if (stop - p < 46 || u32(p) != kCentralSig) {
      error = "corrupt zip archive (bad central directory record)";
      return false;
    }
    ZipEntry z;
    z.flags = u16(p + 8);
    z.method = u16(p + 10);
    z.crc = u32(p + 16);
    // These 32-bit values are replaced from a ZIP64 extra field when they hold 0xFFFFFFFF.
    z.compressed = u32(p + 20);
    z.size = u32(p + 24);
    const size_t name_len = u16(p + 28), extra_len = u16(p + 30), comment_len = u16(p + 32);
    z.header_offset = u32(p + 42);
    if (static_cast<size_t>(stop - p) < 46 + name_len + extra_len + comment_len) {
      error = "corrupt zip archive (central directory record overruns the directory)";
      return false;
    }
    z.name.assign(p + 46, name_len);
    // zip64 sizes and offset, in the order of the fields that hold 0xFFFFFFFF.
    const char* x = p + 46 + name_len;
    const char* x_end = x + extra_len;
    // Extra blocks are id and length pairs; a block whose length overruns the extra area ends the
    // scan.
    while (x_end - x >= 4) {
      const uint16_t id = u16(x), len = u16(x + 2);
      if (x_end - x - 4 < len) break;
      if (id == 1) {
        const char* f = x + 4;
        const char* f_end = f + len;
        // Only saturated fields are taken, in the order size, compressed size, offset; with too
        // few bytes left a field keeps 0xFFFFFFFF.
        auto take = [&](uint64_t& v) {
          if (v != 0xFFFFFFFF) return;
          if (f_end - f >= 8) {
            v = u64(f);
            f += 8;
          }
        };
        take(z.size);
        take(z.compressed);
        take(z.header_offset);
      }
      x += 4 + len;
    }
    // The local header offset gets the same shift as the directory.
    z.header_offset += shift;
    entries_.push_back(std::move(z));
    p += 46 + name_len + extra_len + comment_len;
  }
  by_name_.resize(entries_.size());
  for (uint32_t i = 0; i < by_name_.size(); ++i) by_name_[i] = i;
  // The stable sort keeps directory order among equal names, which find relies on to reach the
  // last of them.
  std::stable_sort(by_name_.begin(), by_name_.end(),
                   [&](uint32_t a, uint32_t b) { return entries_[a].name < entries_[b].name; });
  return true;
}

const ZipEntry* ZipReader::find(std::string_view name) const noexcept {
  // Of several entries with one name, the last in the directory counts (as Python's zipfile).
  auto it = std::upper_bound(by_name_.begin(), by_name_.end(), name,
                             [&](std::string_view n, uint32_t a) { return n < entries_[a].name; });
  // upper_bound lands after the last equal name, so the element before it is that entry when the
  // name exists.
  if (it == by_name_.begin() || entries_[*(it - 1)].name != name) return nullptr;
  return &entries_[*(it - 1)];
}

// A linear scan over all entries, so slower than find; each later match replaces hit.
const ZipEntry* ZipReader::find_folded(std::string_view name) const noexcept {
  // Without regard to ASCII case, '\' standing for '/' (the last such entry counts).
  auto fold = [](char c) { return c == '\\' ? '/' : (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c); };
  const ZipEntry* hit = nullptr;
  for (const ZipEntry& e : entries_) {
    if (e.name.size() != name.size()) continue;
    size_t i = 0;
    while (i < name.size() && fold(e.name[i]) == fold(name[i])) ++i;
    if (i == name.size()) hit = &e;
  }
  return hit;
}

bool ZipReader::read(const ZipEntry& z, MemberBytes& out, std::string& error) const {
  auto fail = [&](const std::string& why) {
    error = why + " (" + (z.name.size() > 200 ? z.name.substr(0, 200) + "..." : z.name) + ")";
    return false;
  };
  if (z.encrypted()) return fail("encrypted member: not supported");
  const char* src = nullptr;
  if (!locate_data(z, src, error)) return false;
  // Stored data is copied as is, and its two sizes must agree.
  if (z.method == 0) {
    if (z.compressed != z.size) return fail("corrupt zip archive (stored sizes differ)");
    if (!out.resize(z.size)) return fail("out of memory");
    if (z.size) std::memcpy(out.data(), src, z.size);
  } else if (z.method == 8) {
    // The declared size is capped before allocating: compressed 1000 allows at most 1,033,024
    // bytes.
    if (z.size > z.compressed * kMaxRatio + 1024)
      return fail("corrupt zip archive (declared size beyond what its data can inflate to)");
    if (!out.resize(z.size)) return fail("out of memory");
    static thread_local Decompressor dec;
    if (!dec.d) return fail("out of memory");
    size_t got = 0, used = 0;
    // The output buffer is exactly the declared size, so running out of room means the data holds
    // more than declared.
    const libdeflate_result r = libdeflate_deflate_decompress_ex(
        dec.d, src, z.compressed, out.data(), out.size(), &used, &got);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE) return fail("corrupt zip archive (member inflates beyond its declared size)");
    if (r != LIBDEFLATE_SUCCESS) return fail("corrupt zip archive (bad deflate data)");
    if (got != z.size) return fail("corrupt zip archive (member shorter than its declared size)");
  } else {
    return fail("unsupported compression method " + std::to_string(z.method));
  }
  // Pages are released before the CRC check, since the check reads only the output.
  release_compressed(z, src);
  // The CRC covers the whole output; on mismatch out is cleared so no unchecked bytes remain.
  if (libdeflate_crc32(0, out.data(), out.size()) != z.crc) {
    out.clear();
    return fail("corrupt zip archive (CRC mismatch)");
  }
  return true;
}

bool ZipReader::locate_data(const ZipEntry& z, const char*& src, std::string& error) const {
  auto fail = [&](const std::string& why) {
    error = why + " (" + (z.name.size() > 200 ? z.name.substr(0, 200) + "..." : z.name) + ")";
    return false;
  };
  const size_t n = data_.size();
  if (z.header_offset > n || n - z.header_offset < 30) return fail("truncated zip archive");
  const char* h = data_.data() + z.header_offset;
  if (u32(h) != kLocalSig) return fail("corrupt zip archive (bad local header)");
  // The local header's own name and extra lengths set where the data starts, since they may differ
  // from the central record's.
  const uint64_t start = z.header_offset + 30 + u16(h + 26) + u16(h + 28);
  // Compared as a difference so a large compressed size cannot overflow.
  if (start > n || n - start < z.compressed) return fail("truncated zip archive");
  src = data_.data() + start;
  if (z.size > kMaxMemberSize) return fail("member too large to read");
  return true;
}

void ZipReader::release_compressed(const ZipEntry& z, const char* src) const noexcept {
  // Only for a mapped file and members of 64 KiB or more. The range is rounded inward to whole
  // pages: src at 0x1100 with 0x3000 bytes gives 0x2000 to 0x4000, two pages.
  if (file_mapping_ && z.compressed >= (size_t{64} << 10)) {
    // Only pages wholly inside this member's bytes: a neighbour may be read by another thread.
    constexpr uintptr_t kPage = 4096;
    const uintptr_t a = (reinterpret_cast<uintptr_t>(src) + kPage - 1) & ~(kPage - 1);
    const uintptr_t b = (reinterpret_cast<uintptr_t>(src) + z.compressed) & ~(kPage - 1);
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
  }
}

// --- MemberStream ----------------------------------------------------------------------------

struct MemberStream::State {
  inflate_state s;
};

MemberStream::MemberStream() = default;
MemberStream::~MemberStream() = default;

bool MemberStream::fail(std::string_view why, std::string& error) const {
  const std::string& name = entry_->name;
  error = std::string(why) + " (" + (name.size() > 200 ? name.substr(0, 200) + "..." : name) + ")";
  return false;
}

// The reader, entry and output are held by pointer, so they must outlive the stream; the same
// ratio cap as read applies before allocating.
bool MemberStream::begin(const ZipReader& zip, const ZipEntry& z, MemberBytes& out, std::string& error) {
  zip_ = &zip;
  entry_ = &z;
  out_ = &out;
  if (!zip.locate_data(z, src_, error)) return false;
  if (z.size > z.compressed * kMaxRatio + 1024)
    return fail("corrupt zip archive (declared size beyond what its data can inflate to)", error);
  if (!out.resize(z.size)) return fail("out of memory", error);
  st_ = std::make_unique<State>();
  isal_inflate_init(&st_->s);
  // ISAL_DEFLATE sets raw deflate input, with no gzip or zlib wrapper.
  st_->s.crc_flag = ISAL_DEFLATE;
  st_->s.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(src_));
  st_->s.avail_in = static_cast<uint32_t>(z.compressed);
  return true;
}

// Inflates at most `step` bytes into the next free part of the output and extends the running CRC
// over just the bytes produced.
bool MemberStream::step(size_t step, std::string& error) {
  if (finished_) return true;
  inflate_state& s = st_->s;
  const size_t room = out_->size() - done_;
  const size_t want = std::min(step, room);
  const uint32_t had_in = s.avail_in;
  s.next_out = reinterpret_cast<uint8_t*>(out_->data() + done_);
  s.avail_out = static_cast<uint32_t>(want);
  if (isal_inflate(&s) != ISAL_DECOMP_OK) return fail("corrupt zip archive (bad deflate data)", error);
  const size_t got = want - s.avail_out;
  crc_ = static_cast<uint32_t>(libdeflate_crc32(crc_, out_->data() + done_, got));
  done_ += got;
  if (s.block_state == ISAL_BLOCK_FINISH) {
    finished_ = true;
    return true;
  }
  if (done_ == out_->size()) {
    // The buffer is full: anything more the data holds lies beyond the declared size.
    uint8_t probe[64];
    s.next_out = probe;
    s.avail_out = sizeof probe;
    if (isal_inflate(&s) != ISAL_DECOMP_OK) return fail("corrupt zip archive (bad deflate data)", error);
    if (s.avail_out != sizeof probe) return fail("corrupt zip archive (member inflates beyond its declared size)", error);
    if (s.block_state == ISAL_BLOCK_FINISH) {
      finished_ = true;
      return true;
    }
  }
  // Neither input taken nor output made: the data ends before its final block.
  if (got == 0 && s.avail_in == had_in) return fail("corrupt zip archive (bad deflate data)", error);
  return true;
}

// Steps 1 MiB at a time until the final block, then checks that the output is full before
// releasing pages and comparing CRCs.
bool MemberStream::finish(std::string& error) {
  while (!finished_)
    if (!step(size_t{1} << 20, error)) return false;
  if (done_ != out_->size()) return fail("corrupt zip archive (member shorter than its declared size)", error);
  zip_->release_compressed(*entry_, src_);
  if (crc_ != entry_->crc) return fail("corrupt zip archive (CRC mismatch)", error);
  return true;
}

}  // namespace tbx::xlsx
