/*
 * Tests copies of engine files that are appended to a stream and read back, compressed or plain.
 * Content makes repeatable bytes, the fixture puts them into in-memory files sharing one registry,
 * and Stored and ReadBack carry them through a stream and return vectors to compare. The layout
 * test walks the compressed form by hand: a 16-byte tag, a level byte, then pieces made of a
 * little-endian length and a zlib stream. The damage test builds broken streams from the same
 * parts and checks the code raised by reading and by skipping. The last test repeats the round
 * trip on disk.
 */
#include "engine/storage/stored_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/core/compression.h"
#include "engine/core/data_engine.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"

namespace kt7 {
namespace {

using Bytes = std::vector<uint8_t>;

using test::CodeOf;
using test::ReadAll;
using test::WriteAll;

// Half text, half noise: compresses, but not to nothing.
Bytes Content(size_t size, uint32_t seed = 7) {
  Bytes bytes(size);
  // The fixed seed gives the same noise on each call, so a test can rebuild the expected bytes.
  // With 64 bytes or fewer the noise is not reached and the seed makes no difference.
  std::mt19937 random(seed);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = (i / 64) % 2 == 0 ? static_cast<uint8_t>("posting "[i % 8])
                                 : static_cast<uint8_t>(random());
  return bytes;
}

// Lowest byte first: 131073 (0x20001) is appended as 01 00 02 00.
void PutLE32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Starts at the highest byte and shifts down to the lowest. The four bytes from `at` must exist;
// nothing is checked here.
uint32_t GetLE32(const Bytes& bytes, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
  return value;
}

// In-memory files of a registry of the test's own.
class StoredCopyTest : public ::testing::Test {
 protected:
  // A file created with the bytes, positioned at its end.
  std::unique_ptr<TEngineFile> File(const std::string& name, const Bytes& bytes = {}) {
    auto file = std::make_unique<TEngineFile>(name, true, &registry_);
    file->CreateFile();
    if (!bytes.empty()) file->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    return file;
  }
  static Bytes Contents(TEngineFile& file) {
    const int64_t size = file.GetSize();
    Bytes bytes(static_cast<size_t>(size));
    // A created file stands at its end, so it must be rewound before reading; afterwards it stands
    // at its end again.
    file.Seek(0, 0);
    if (size > 0) file.Read(bytes.data(), static_cast<int32_t>(size), false);
    return bytes;
  }
  // The stored copy of `content` at `level`, as bytes.
  Bytes Stored(const Bytes& content, uint8_t level) {
    auto source = File("source", content);
    auto stream = File("stream");
    // The result is the unpacked size, not the number of bytes put into the stream. The source
    // stands at its end here, so the copy has to find the start by itself.
    EXPECT_EQ(AppendFileToStream(engine_, *source, level, *stream),
              static_cast<int64_t>(content.size()));
    return Contents(*stream);
  }
  // Reads a stored copy of `size` bytes out of `stream_bytes` from `at`.
  Bytes ReadBack(const Bytes& stream_bytes, int64_t size, int64_t at = 0) {
    // The caller must give the unpacked size, because neither form of the copy stores it.
    auto stream = File("in", stream_bytes);
    stream->Seek(0, at);
    auto target = File("target");
    ReadFileFromStream(engine_, *target, *stream, size);
    return Contents(*target);
  }

  TDataEngine engine_;
  // The files are created with a pointer to this registry, so it must outlive them; the tests hold
  // their files in locals, which go first.
  TFileRegistry registry_;
};

const TMD5Digest kTag = MD5DigestOfString("MOVARI_COMP");

// ---- Layout and round trips

TEST_F(StoredCopyTest, CompressedCopiesHoldOnePiecePer64KB) {
  struct Case {
    size_t size;
    int pieces;
  };
  // The sizes sit around the piece limit: 65536 fills one piece, 65537 leaves one byte for a
  // second, and 200000 is three full pieces (196608) plus 3392. Size 0 is the 17-byte head with no
  // piece.
  for (const Case c :
       {Case{0, 0}, Case{1, 1}, Case{65535, 1}, Case{65536, 1}, Case{65537, 2}, Case{200000, 4}}) {
    SCOPED_TRACE(c.size);
    const Bytes content = Content(c.size);
    const Bytes stored = Stored(content, 6);
    ASSERT_GE(stored.size(), 17u);
    EXPECT_EQ(0, std::memcmp(stored.data(), kTag.data(), 16));
    EXPECT_EQ(stored[16], 6);
    // Walk the pieces: each one's length, then a whole zlib stream that
    // inflates to 65,536 bytes (the last to the rest).
    size_t at = 17;
    size_t unpacked = 0;
    int pieces = 0;
    while (at < stored.size()) {
      const uint32_t length = GetLE32(stored, at);
      ASSERT_LE(at + 4 + length, stored.size());
      Bytes piece;
      ASSERT_TRUE(ZlibDecompressBuffer(stored.data() + at + 4, length, 1 << 20, piece));
      EXPECT_EQ(piece.size(), std::min<size_t>(65536, c.size - unpacked));
      unpacked += piece.size();
      at += 4 + length;
      ++pieces;
    }
    EXPECT_EQ(pieces, c.pieces);
    EXPECT_EQ(ReadBack(stored, static_cast<int64_t>(c.size)), content);
  }
}

TEST_F(StoredCopyTest, UncompressedCopiesAreTheBytesThemselves) {
  // 15 bytes are one short of the tag, so a reader must accept a plain stream that ends before a
  // whole tag could be read.
  for (size_t size : {size_t{0}, size_t{15}, size_t{65536}, size_t{140000}}) {
    SCOPED_TRACE(size);
    const Bytes content = Content(size);
    const Bytes stored = Stored(content, 0);
    EXPECT_EQ(stored, content);
    EXPECT_EQ(ReadBack(stored, static_cast<int64_t>(size)), content);
  }
}

// Copies are read from, and skipped in, the middle of a stream, which is left
// right after each one.
TEST_F(StoredCopyTest, CopiesFollowEachOtherInAStream) {
  const Bytes first = Content(70000, 1);
  const Bytes second = Content(300, 2);
  for (uint8_t level : {0, 9}) {
    SCOPED_TRACE(int{level});
    auto a = File("a", first);
    auto b = File("b", second);
    // Two foreign bytes in front put the first copy at offset 2, and "END" follows the second
    // copy, so reading too far or too little shows in the final position.
    auto stream = File("stream", {'H', 'D'});
    AppendFileToStream(engine_, *a, level, *stream);
    AppendFileToStream(engine_, *b, level, *stream);
    stream->Write("END", 3);
    const int64_t end = stream->Seek(1, 0);

    // Skip the first, read the second.
    stream->Seek(0, 2);
    SkipFileInStream(*stream, static_cast<int64_t>(first.size()));
    auto target = File("target");
    ReadFileFromStream(engine_, *target, *stream, static_cast<int64_t>(second.size()));
    EXPECT_EQ(Contents(*target), second);
    EXPECT_EQ(stream->Seek(1, 0), end - 3);

    // Read the first, skip the second.
    stream->Seek(0, 2);
    ReadFileFromStream(engine_, *target, *stream, static_cast<int64_t>(first.size()));
    EXPECT_EQ(Contents(*target), first);
    SkipFileInStream(*stream, static_cast<int64_t>(second.size()));
    EXPECT_EQ(stream->Seek(1, 0), end - 3);
  }
}

// A target that held more than the copy ends where the copy ends.
TEST_F(StoredCopyTest, ReadingCutsTheTargetAfterTheCopy) {
  const Bytes content = Content(1000);
  auto target = File("target", Content(90000, 3));
  auto stream = File("stream", Stored(content, 1));
  stream->Seek(0, 0);
  ReadFileFromStream(engine_, *target, *stream, 1000);
  EXPECT_EQ(Contents(*target), content);
}

TEST_F(StoredCopyTest, CopiesToAndFromNamedFiles) {
  for (uint8_t level : {0, 5}) {
    SCOPED_TRACE(int{level});
    // 131073 is two full pieces and one byte. The target below starts with 200000 bytes, so it
    // must also shrink.
    const Bytes content = Content(131073);
    auto source = File("table.dat", content);
    EXPECT_EQ(CopyFileToNew(engine_, *source, "copy.dat", level), 0);
    auto target = File("restored.dat", Content(200000, 9));
    CopyFileFromNamed(engine_, *target, "copy.dat");
    EXPECT_EQ(Contents(*target), content);
  }
  // The new file cannot be made while another user holds it.
  auto source = File("table.dat", Content(10));
  // Stays open until the end of the test, which is what makes both attempts fail. The function
  // returns the code negated, while the engine file's own method raises it.
  auto held = File("held.dat");
  EXPECT_EQ(CopyFileToNew(engine_, *source, "held.dat", 0), -MOVARI_OSEACCES);
  EXPECT_EQ(CodeOf([&] { CopyToNewFile(*source, "held.dat", 0); }), MOVARI_OSEACCES);

  // The engine file's own forms.
  CopyToNewFile(*source, "index.ibk", 1);
  auto index = File("index.idx", Content(99, 4));
  CopyFromNamedFile(*index, "index.ibk");
  EXPECT_EQ(Contents(*index), Content(10));
}

TEST_F(StoredCopyTest, ProgressRunsFromZeroToHundredInSteps) {
  auto source = File("source", Content(65536 * 10));
  auto stream = File("stream");
  std::vector<int> seen;
  AppendFileToStream(
      engine_, *source, 1, *stream, [&](int percent) { seen.push_back(percent); }, 20);
  // Each of the ten pieces is worth 10 percent. The final 100 comes twice here, so a callback has
  // to accept a repeated value.
  EXPECT_EQ(seen, (std::vector<int>{0, 20, 40, 60, 80, 100, 100}));

  seen.clear();
  stream->Seek(0, 0);
  auto target = File("target");
  ReadFileFromStream(
      engine_, *target, *stream, 65536 * 10, [&](int percent) { seen.push_back(percent); }, 30);
  // 100 is no multiple of 30, yet it is still reported at the end.
  EXPECT_EQ(seen, (std::vector<int>{0, 30, 60, 90, 100}));
}

// The engine's compression hook packs and unpacks the pieces when set.
TEST_F(StoredCopyTest, PiecesGoThroughTheCompressionHook) {
  int packed = 0;
  int unpacked = 0;
  engine_.Hooks.OnCompress = [&](const uint8_t* in, size_t n, uint8_t, Bytes& out) {
    ++packed;
    out.assign(in, in + n);
    // XOR with 0x5A undoes itself and keeps the length, so the stored size can be computed: 17 +
    // (4 + 65536) + (4 + 1) = 65562.
    for (uint8_t& b : out) b ^= 0x5A;
  };
  engine_.Hooks.OnDecompress = [&](const uint8_t* in, size_t n, Bytes& out) {
    ++unpacked;
    out.assign(in, in + n);
    for (uint8_t& b : out) b ^= 0x5A;
  };
  const Bytes content = Content(65537);
  const Bytes stored = Stored(content, 3);
  EXPECT_EQ(stored.size(), 17u + 4 + 65536 + 4 + 1);
  EXPECT_EQ(ReadBack(stored, 65537), content);
  EXPECT_EQ(packed, 2);
  EXPECT_EQ(unpacked, 2);
}

// ---- Damaged copies

Bytes CompressedHead() {
  Bytes bytes(kTag.begin(), kTag.end());
  bytes.push_back(6);
  return bytes;
}

// Builds a well-formed piece from data of any length, also from more than the 65,536 bytes a real
// piece holds.
Bytes Piece(const Bytes& data) {
  Bytes packed;
  EXPECT_TRUE(ZlibCompressBuffer(data.data(), data.size(), 6, packed));
  Bytes bytes;
  PutLE32(bytes, static_cast<uint32_t>(packed.size()));
  bytes.insert(bytes.end(), packed.begin(), packed.end());
  return bytes;
}

TEST_F(StoredCopyTest, DamagedCopiesRaiseAndNeverOverrun) {
  const Bytes content = Content(100000);
  const Bytes good = Stored(content, 6);
  const Bytes plain = Stored(content, 0);

  auto with = [](Bytes bytes, const std::function<void(Bytes&)>& change) {
    change(bytes);
    return bytes;
  };
  Bytes huge_length = CompressedHead();
  PutLE32(huge_length, 131073);
  // The announced bytes are really there, so the error must come from the length itself and not
  // from the stream ending.
  huge_length.resize(huge_length.size() + 131073);
  Bytes zero_length = CompressedHead();
  PutLE32(zero_length, 0);
  Bytes oversized_piece = CompressedHead();  // inflates past 65,536 bytes
  const Bytes big = Piece(Bytes(65537, 'x'));
  oversized_piece.insert(oversized_piece.end(), big.begin(), big.end());
  Bytes not_zlib = CompressedHead();
  PutLE32(not_zlib, 4);
  not_zlib.insert(not_zlib.end(), {1, 2, 3, 4});

  struct Case {
    const char* what;
    Bytes stream;
    int64_t size;
    uint16_t read_code;
    uint16_t skip_code;  // 0: skipping does not look inside the pieces
  };
  // The first piece starts at 17 and its zlib data at 21. Cutting after the first piece leaves
  // 65536 of the 100000 bytes, and flipping byte 40 damages zlib data but no length, so only
  // reading notices it. A skip code of 0 means that nothing was raised.
  const Case cases[] = {
      {"cut in a piece", Bytes(good.begin(), good.end() - 10), 100000, MOVARI_READERR,
       MOVARI_READERR},
      {"cut before the last piece", Bytes(good.begin(), good.begin() + 17 + 4 + GetLE32(good, 17)),
       100000, MOVARI_READERR, MOVARI_READERR},
      {"cut in the level byte", Bytes(good.begin(), good.begin() + 16), 100000, MOVARI_READERR,
       MOVARI_READERR},
      {"plain and short", Bytes(plain.begin(), plain.end() - 1), 100000, MOVARI_READERR,
       MOVARI_READERR},
      {"piece longer than the buffer", huge_length, 1, MOVARI_READERR, MOVARI_READERR},
      {"piece of length 0", zero_length, 1, MOVARI_READERR, MOVARI_READERR},
      {"piece inflating past 64 KB", oversized_piece, 1, MOVARI_UNCOMPRESS, 0},
      {"piece that is not zlib", not_zlib, 1, MOVARI_UNCOMPRESS, 0},
      {"more pieces than the size", good, 1000, MOVARI_READERR, 0},
      {"flipped byte", with(good, [](Bytes& b) { b[40] ^= 0xFF; }), 100000, MOVARI_UNCOMPRESS, 0},
      {"negative size", good, -1, MOVARI_READERR, MOVARI_READERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = File("in", c.stream);
    stream->Seek(0, 0);
    auto target = File("target");
    EXPECT_EQ(CodeOf([&] { ReadFileFromStream(engine_, *target, *stream, c.size); }), c.read_code);
    // The failed read leaves the stream at no particular place, so skipping starts over.
    stream->Seek(0, 0);
    EXPECT_EQ(CodeOf([&] { SkipFileInStream(*stream, c.size); }), c.skip_code);
  }
}

// The same copy through operating-system files, with a source that is
// shared with another handle (the table's own users).
TEST(StoredCopyDiskTest, RoundTripsThroughSystemFiles) {
  namespace fs = std::filesystem;
  // mkdtemp writes the generated name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/kt7storedXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  TDataEngine engine;
  TFileRegistry registry;
  {
    const Bytes content = Content(65536 * 3 + 5);
    WriteAll(folder / "t.dat", content);
    TEngineFile source((folder / "t.dat").string(), false, &registry);
    source.Open();
    TEngineFile other_user((folder / "t.dat").string(), false, &registry);
    other_user.Open();
    // Moves the other handle into the middle of the same file; the copy must still hold the
    // content from byte 0.
    other_user.Seek(0, 12345);
    ASSERT_EQ(CopyFileToNew(engine, source, (folder / "t.cpy").string(), 9), 0);
    TEngineFile target((folder / "u.dat").string(), false, &registry);
    target.CreateFile();
    CopyFileFromNamed(engine, target, (folder / "t.cpy").string());
    target.Close();
    EXPECT_EQ(ReadAll(folder / "u.dat"), content);
  }
  // With an error code remove_all does not throw, so a failed removal does not fail the test. The
  // block above has already destroyed the file objects.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace kt7
