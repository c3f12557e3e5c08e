/*
 * Checks the engine's buffer packing: a test packs bytes with CompressBuffer, may damage or cap
 * them, and hands them to DecompressBuffer. Bytes supplies repeatable input, and CodeOf turns a
 * thrown exception into the number that is compared. The size cap and the hooks that stand in for
 * zlib are fields of the engine, so each test builds its own engine and changes do not carry over.
 * Output vectors are often filled beforehand, so an empty one after a failure shows that it was
 * cleared.
 */
#include "engine/core/compression.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "engine/core/data_engine.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

// The fixed seed makes the random bytes the same on each run. With random false, the seven
// characters of "ledger " repeat, which packs very well.
std::vector<uint8_t> Bytes(size_t n, bool random) {
  std::vector<uint8_t> bytes(n);
  std::mt19937 gen(1234);
  for (size_t i = 0; i < n; ++i)
    bytes[i] = random ? static_cast<uint8_t>(gen()) : static_cast<uint8_t>("ledger "[i % 7]);
  return bytes;
}

// Gives 0 when nothing is thrown, so a failure that should have happened shows up as 0 against the
// expected code.
uint16_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return GetErrorCode(e);
  }
  return 0;
}

TEST(CompressionTest, RoundTripsAtEveryLevel) {
  TDataEngine engine;
  for (bool random : {false, true}) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{27}, size_t{100'000}}) {
      const std::vector<uint8_t> data = Bytes(size, random);
      for (uint8_t level : {0, 1, 6, 9}) {
        SCOPED_TRACE(testing::Message() << random << " " << size << " " << int{level});
        std::vector<uint8_t> packed, unpacked;
        engine.CompressBuffer(data.data(), data.size(), level, packed);
        // Random bytes and level 0 are left out because neither can be expected to shrink the
        // data; for the text, 100'000 / 20 asks for fewer than 5'000 bytes.
        if (!random && size == 100'000 && level > 0) {
          EXPECT_LT(packed.size(), size / 20);
        }
        engine.DecompressBuffer(packed.data(), packed.size(), unpacked);
        EXPECT_EQ(unpacked, data);
      }
    }
  }
}

TEST(CompressionTest, DamagedInputGives15002) {
  TDataEngine engine;
  const std::vector<uint8_t> data = Bytes(5000, true);
  std::vector<uint8_t> packed;
  engine.CompressBuffer(data.data(), data.size(), 6, packed);

  std::vector<uint8_t> flipped = packed;
  flipped[flipped.size() / 2] ^= 0x55;
  // The last byte belongs to the checksum that ends a zlib stream, so the data still decodes and
  // the final comparison has to catch the change. Cutting ten bytes removes the whole checksum and
  // some packed data before it.
  std::vector<uint8_t> bad_checksum = packed;
  bad_checksum.back() ^= 1;
  const std::vector<uint8_t> truncated(packed.begin(), packed.end() - 10);
  const std::vector<uint8_t> header_only(packed.begin(), packed.begin() + 2);
  const std::vector<uint8_t> garbage = Bytes(300, true);
  const std::vector<uint8_t> empty;

  for (const std::vector<uint8_t>* input : std::initializer_list<const std::vector<uint8_t>*>{
           &flipped, &bad_checksum, &truncated, &header_only, &garbage, &empty}) {
    std::vector<uint8_t> out = {1, 2, 3};
    EXPECT_EQ(CodeOf([&] { engine.DecompressBuffer(input->data(), input->size(), out); }),
              MOVARI_UNCOMPRESS);
    EXPECT_TRUE(out.empty());
  }
}

TEST(CompressionTest, OutputIsBoundedByTheCap) {
  TDataEngine engine;
  const std::vector<uint8_t> data(1'000'000, 'x');  // packs to about a kilobyte
  std::vector<uint8_t> packed, out;
  engine.CompressBuffer(data.data(), data.size(), 9, packed);

  // The cap is inclusive: 1'000'000 bytes pass under a cap of 1'000'000 and fail under 999'999.
  engine.MaxDecompressedSize = data.size();
  engine.DecompressBuffer(packed.data(), packed.size(), out);
  EXPECT_EQ(out.size(), data.size());

  engine.MaxDecompressedSize = data.size() - 1;
  EXPECT_EQ(CodeOf([&] { engine.DecompressBuffer(packed.data(), packed.size(), out); }),
            MOVARI_UNCOMPRESS);
  EXPECT_TRUE(out.empty());

  // The built-in routine never allocates far beyond its bound.
  EXPECT_FALSE(ZlibDecompressBuffer(packed.data(), packed.size(), 4096, out));
  // The vector may still own the storage of the earlier million-byte result, since clearing keeps
  // capacity, so the limit is not set near 4096.
  EXPECT_LE(out.capacity(), 2u * 1'000'000);
}

TEST(CompressionTest, InvalidLevelGives15001) {
  TDataEngine engine;
  const std::vector<uint8_t> data = Bytes(100, false);
  std::vector<uint8_t> out = {1};
  EXPECT_EQ(CodeOf([&] { engine.CompressBuffer(data.data(), data.size(), 10, out); }),
            MOVARI_COMPRESS);
  EXPECT_TRUE(out.empty());
}

TEST(CompressionTest, HooksReplaceZlibAndTheirFailuresBecomeEngineErrors) {
  TDataEngine engine;
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  std::vector<uint8_t> out;
  int level_seen = -1;
  // The two hooks leave a visible mark: 1 2 3 4 becomes five bytes ending in 0xEE, and unpacking
  // drops that byte again.
  engine.Hooks.OnCompress = [&](const uint8_t* in, size_t n, uint8_t level,
                                std::vector<uint8_t>& o) {
    level_seen = level;
    o.assign(in, in + n);
    o.push_back(0xEE);
  };
  engine.Hooks.OnDecompress = [](const uint8_t* in, size_t n, std::vector<uint8_t>& o) {
    o.assign(in, in + n - 1);
  };
  engine.CompressBuffer(data.data(), data.size(), 3, out);
  EXPECT_EQ(level_seen, 3);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 0xEE}));
  std::vector<uint8_t> back;
  engine.DecompressBuffer(out.data(), out.size(), back);
  EXPECT_EQ(back, data);

  // A hook's result longer than the cap is refused like zlib's.
  engine.MaxDecompressedSize = 3;
  EXPECT_EQ(CodeOf([&] { engine.DecompressBuffer(out.data(), out.size(), back); }),
            MOVARI_UNCOMPRESS);

  engine.Hooks.OnCompress = [](const uint8_t*, size_t, uint8_t, std::vector<uint8_t>&) {
    throw std::runtime_error("disk full");
  };
  engine.Hooks.OnDecompress = [](const uint8_t*, size_t, std::vector<uint8_t>&) {
    RaiseTableError(MOVARI_HEADERCORRUPT, "t");  // even an engine error is replaced
  };
  EXPECT_EQ(CodeOf([&] { engine.CompressBuffer(data.data(), data.size(), 1, out); }),
            MOVARI_COMPRESS);
  // The code alone would not show that nothing of the hook's error survives, so the table name is
  // checked too: the hook named "t" and the caller must see none.
  try {
    engine.DecompressBuffer(data.data(), data.size(), out);
    FAIL();
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, MOVARI_UNCOMPRESS);
    EXPECT_EQ(e.ErrorTableName, "");
    EXPECT_STREQ(e.what(), "MOVARI Engine Error # 15002 Error uncompressing data");
  }
}

}  // namespace
}  // namespace kt7
