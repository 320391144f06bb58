/*
 * Writes a zip archive in one forward pass. begin writes a local header with zero CRC and sizes,
 * add and add_raw append deflated pieces while folding their CRCs and lengths into open_, end
 * appends kDeflateEnd and a data descriptor and records the entry, and finish writes the central
 * directory and end records from entries_. Bytes gather in out_ and go to the sink once it reaches
 * 1 MiB and at finish, so the archive offset of the next byte is always written_ plus out_'s size.
 * Each entry needs begin, its pieces, then end, and finish comes once after all entries.
 */
#include "xlsx/zip.hpp"

#include <cstring>

namespace tbx::xlsx {
namespace {

// out_ goes to the sink once it holds this much, and a deflated piece at least this large skips
// out_ entirely.
constexpr size_t kFlushAt = size_t{1} << 20;
// Larger values need ZIP64 fields, and this value itself is the marker written in a 32-bit field
// that overflows.
constexpr uint64_t kMax32 = 0xFFFFFFFFu;
// 1980-01-01 00:00: the same bytes for the same workbook.
constexpr uint16_t kDosTime = 0, kDosDate = (0 << 9) | (1 << 5) | 1;
// Bit 3: sizes and CRC in the data descriptor; bit 11: names are UTF-8.
constexpr uint16_t kFlags = (1 << 3) | (1 << 11);

// Writes v least significant byte first, and bits above the field's width are dropped.
void le16(json::Buffer& b, uint64_t v) {
  char c[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
  b.put(std::string_view(c, 2));
}
void le32(json::Buffer& b, uint64_t v) {
  char c[4];
  for (int i = 0; i < 4; ++i) c[i] = static_cast<char>(v >> (8 * i));
  b.put(std::string_view(c, 4));
}
void le64(json::Buffer& b, uint64_t v) {
  char c[8];
  for (int i = 0; i < 8; ++i) c[i] = static_cast<char>(v >> (8 * i));
  b.put(std::string_view(c, 8));
}

}  // namespace

// written_ grows even after a failed write, so offsets recorded later stay consistent with the
// bytes the archive would have had.
void ZipWriter::flush() noexcept {
  const std::string_view bytes = out_.view();
  if (!bytes.empty() && !failed_) {
    if (!sink_.write(bytes)) failed_ = true;
  }
  written_ += bytes.size();
  out_.clear();
}

void ZipWriter::flush_if_full() noexcept {
  if (out_.view().size() >= kFlushAt) flush();
}

void ZipWriter::begin(std::string_view name) noexcept {
  // The header's offset is what the sink already has plus what waits in out_; crc starts at 0, the
  // CRC of no bytes.
  open_ = Entry{std::string(name), written_ + out_.view().size(), 0, 0, 0};
  le32(out_, 0x04034b50);
  le16(out_, 20);  // version needed
  le16(out_, kFlags);
  le16(out_, 8);  // deflate
  le16(out_, kDosTime);
  le16(out_, kDosDate);
  le32(out_, 0);  // CRC and sizes: in the data descriptor
  le32(out_, 0);
  le32(out_, 0);
  le16(out_, name.size());
  le16(out_, 0);
  out_.put(name);
}

void ZipWriter::add(std::string_view deflated, const Piece& piece) noexcept {
  // The entry's CRC is built by combining each piece's CRC and raw length with crc_join.
  open_.crc = crc_join(open_.crc, piece.crc, piece.raw_size);
  open_.raw += piece.raw_size;
  open_.compressed += deflated.size();
  // out_ is flushed first so the large piece reaches the sink after the bytes queued before it,
  // without being copied into out_.
  if (deflated.size() >= kFlushAt) {
    flush();
    if (!failed_ && !sink_.write(deflated)) failed_ = true;
    written_ += deflated.size();
    return;
  }
  out_.put(deflated);
  flush_if_full();
}

void ZipWriter::add_raw(std::string_view raw, int level) noexcept {
  // scratch_ is reused by every call, so the piece's bytes only live until add hands them on.
  scratch_.clear();
  const Piece piece = deflate_piece(raw, level, scratch_);
  add(scratch_.view(), piece);
}

void ZipWriter::end() noexcept {
  // The bytes of kDeflateEnd follow the last piece and count toward the compressed size recorded
  // in the descriptor.
  out_.put(kDeflateEnd);
  open_.compressed += kDeflateEnd.size();
  le32(out_, 0x08074b50);
  le32(out_, open_.crc);
  // Both sizes become 8 bytes as soon as either exceeds 32 bits.
  if (open_.compressed > kMax32 || open_.raw > kMax32) {
    le64(out_, open_.compressed);
    le64(out_, open_.raw);
  } else {
    le32(out_, open_.compressed);
    le32(out_, open_.raw);
  }
  // open_ is reset after the move so the next begin starts from zeroed counts.
  entries_.push_back(std::move(open_));
  open_ = Entry{};
  flush_if_full();
}

void ZipWriter::put(std::string_view name, std::string_view raw, int level) noexcept {
  begin(name);
  add_raw(raw, level);
  end();
}

bool ZipWriter::finish() noexcept {
  const uint64_t directory_at = written_ + out_.view().size();
  for (const Entry& e : entries_) {
    // extra holds 16 bytes for the two 64-bit sizes and 8 for the offset; the extra field length
    // adds its 4-byte id and size header, e.g. only a 5 GiB offset gives extra 8 and a field
    // length of 12.
    const bool big_sizes = e.compressed > kMax32 || e.raw > kMax32;
    const bool big_offset = e.offset > kMax32;
    const size_t extra = (big_sizes ? 16 : 0) + (big_offset ? 8 : 0);
    le32(out_, 0x02014b50);
    le16(out_, extra ? 45 : 20);  // made by
    le16(out_, extra ? 45 : 20);  // needed
    le16(out_, kFlags);
    le16(out_, 8);
    le16(out_, kDosTime);
    le16(out_, kDosDate);
    le32(out_, e.crc);
    le32(out_, big_sizes ? kMax32 : e.compressed);
    le32(out_, big_sizes ? kMax32 : e.raw);
    le16(out_, e.name.size());
    le16(out_, extra ? extra + 4 : 0);
    le16(out_, 0);  // comment
    le16(out_, 0);  // disk
    le16(out_, 0);  // internal attributes
    le32(out_, 0);  // external attributes
    le32(out_, big_offset ? kMax32 : e.offset);
    out_.put(e.name);
    if (extra) {
      le16(out_, 0x0001);
      le16(out_, extra);
      if (big_sizes) {
        le64(out_, e.raw);
        le64(out_, e.compressed);
      }
      if (big_offset) le64(out_, e.offset);
    }
    flush_if_full();
  }
  const uint64_t directory_end = written_ + out_.view().size();
  const uint64_t directory_size = directory_end - directory_at;
  const uint64_t count = entries_.size();
  // The ZIP64 end record (44 bytes after its first twelve) and its locator, which points at
  // directory_end, come only when a classic field would overflow; the classic end record always
  // follows with saturated values.
  if (count > 0xFFFF || directory_at > kMax32 || directory_size > kMax32) {
    le32(out_, 0x06064b50);  // ZIP64 end of central directory
    le64(out_, 44);
    le16(out_, 45);
    le16(out_, 45);
    le32(out_, 0);
    le32(out_, 0);
    le64(out_, count);
    le64(out_, count);
    le64(out_, directory_size);
    le64(out_, directory_at);
    le32(out_, 0x07064b50);  // its locator
    le32(out_, 0);
    le64(out_, directory_end);
    le32(out_, 1);
  }
  le32(out_, 0x06054b50);
  le16(out_, 0);
  le16(out_, 0);
  le16(out_, count > 0xFFFF ? 0xFFFF : count);
  le16(out_, count > 0xFFFF ? 0xFFFF : count);
  le32(out_, directory_size > kMax32 ? kMax32 : directory_size);
  le32(out_, directory_at > kMax32 ? kMax32 : directory_at);
  le16(out_, 0);
  // The result covers every sink write of the whole archive, since failed_ is never cleared.
  flush();
  return !failed_;
}

}  // namespace tbx::xlsx
