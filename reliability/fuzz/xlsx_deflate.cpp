// Fuzz target: deflate in independent pieces (tbx::xlsx::deflate_piece, crc_join), the way the
// .xlsx writer compresses a sheet on several threads and lays the pieces into one zip entry.
//
// The fuzz bytes give a few pieces (each a fuzz-chosen text repeated and varied up to about
// 100 KB) and a level. The pieces, laid one after another and ended as the zip writer ends an
// entry, must inflate (zlib, raw deflate) to exactly the concatenated input, and the CRCs joined
// piece by piece must be the CRC of the whole.
#include <fuzzer/FuzzedDataProvider.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "check.hpp"
#include "xlsx/deflate.hpp"

using namespace tbx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static constexpr int kLevels[] = {1, 1, 1, 0, 6, 9};
  const int level = kLevels[in.ConsumeIntegralInRange<size_t>(0, std::size(kLevels) - 1)];
  const int pieces = in.ConsumeIntegralInRange(1, 4);
  std::string whole;
  json::Buffer stream(64);
  uint32_t crc = 0;
  for (int k = 0; k < pieces; ++k) {
    std::string seed = in.ConsumeRandomLengthString(64);
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 100'000);
    std::string raw;
    raw.reserve(length);
    while (raw.size() < length && !seed.empty()) {
      raw += seed;
      // Vary the repeats now and then, so that not everything is one long match.
      if (in.ConsumeBool()) seed[in.ConsumeIntegralInRange<size_t>(0, seed.size() - 1)] ^= 0x5A;
    }
    raw.resize(std::min(raw.size(), length));
    const xlsx::Piece piece = xlsx::deflate_piece(raw, level, stream);
    FUZZ_CHECK(piece.raw_size == raw.size(), raw, "");
    crc = xlsx::crc_join(crc, piece.crc, piece.raw_size);
    whole += raw;
  }
  stream.put(xlsx::kDeflateEnd);

  std::string back(whole.size() + 1, '\0');
  z_stream zs{};
  FUZZ_CHECK(inflateInit2(&zs, -15) == Z_OK, whole, "");
  const std::string_view deflated = stream.view();
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  zs.avail_in = static_cast<uInt>(deflated.size());
  zs.next_out = reinterpret_cast<Bytef*>(back.data());
  zs.avail_out = static_cast<uInt>(back.size());
  const int status = inflate(&zs, Z_FINISH);
  const size_t produced = zs.total_out;
  inflateEnd(&zs);
  back.resize(produced);
  FUZZ_CHECK(status == Z_STREAM_END, whole, back);
  FUZZ_CHECK(back == whole, whole, back);
  const uint32_t direct = static_cast<uint32_t>(
      crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(whole.data()),
            static_cast<uInt>(whole.size())));
  FUZZ_CHECK(crc == direct, whole, "");
  return 0;
}
