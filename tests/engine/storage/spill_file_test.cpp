// Scratch files that keep their bytes in memory until a limit: what the
// registry makes for a temporary file, when the bytes reach the disk, and
// that reads see the same bytes before and after.
#include "engine/storage/spill_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

class SpillFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt7_spill_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    TSpillFile::SetMemoryLimitForTest(200 * 1024);
  }
  void TearDown() override {
    TSpillFile::SetMemoryLimitForTest(0);
    fs::remove_all(dir_);
  }
  std::string Name(const std::string& name) const {
    std::string path = dir_ + "/" + name;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
  }
  std::string OnDisk(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static std::string ReadAll(TBaseFile& file, int32_t handle) {
    const int64_t size = file.Seek(handle, 2, 0);
    std::string bytes(static_cast<size_t>(size), '\0');
    file.Seek(handle, 0, 0);
    EXPECT_EQ(file.Read(handle, bytes.data(), static_cast<int32_t>(size)), size);
    return bytes;
  }
  static void WriteAt(TBaseFile& file, int32_t handle, int64_t at, const std::string& bytes) {
    ASSERT_EQ(file.Seek(handle, 0, at), at);
    ASSERT_EQ(file.Write(handle, bytes.data(), static_cast<int32_t>(bytes.size())),
              static_cast<int32_t>(bytes.size()));
  }

  std::string dir_;
  TFileRegistry registry_;
};

TEST_F(SpillFileTest, BytesStayInMemoryUntilTheLimitThenGoToTheDiskUnchanged) {
  TBaseFile* object = nullptr;
  const int32_t handle = registry_.CreateFile(Name("r.dat"), false, true, false, object);
  ASSERT_GT(handle, 0);
  auto* file = dynamic_cast<TSpillFile*>(object);
  ASSERT_NE(file, nullptr) << "a scratch file keeps its bytes in memory";
  std::string expected;
  for (int block = 0; block < 5; ++block) {
    const std::string bytes(70 * 1024, static_cast<char>('a' + block));
    WriteAt(*file, handle, static_cast<int64_t>(expected.size()), bytes);
    expected += bytes;
    // Within the limit nothing is written to the system file.
    const bool within = expected.size() <= 200u * 1024;
    EXPECT_EQ(file->InMemory(), within) << block;
    EXPECT_EQ(OnDisk("r.dat").size(), within ? 0u : expected.size()) << block;
    EXPECT_EQ(file->GetSize(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(ReadAll(*file, handle), expected) << block;
  }
  EXPECT_EQ(registry_.CloseFile(object, false, handle), 0);
  EXPECT_FALSE(fs::exists(dir_ + "/r.dat")) << "a scratch file goes with its last handle";
}

TEST_F(SpillFileTest, ShorteningKeepsZerosBehindTheEndAndAKeptFileReachesTheDisk) {
  TBaseFile* object = nullptr;
  const int32_t handle = registry_.CreateFile(Name("k.dat"), false, true, false, object);
  ASSERT_GT(handle, 0);
  WriteAt(*object, handle, 0, std::string(100, 'x'));
  // Emptied, then written further on: the gap reads as zeros, as on disk.
  ASSERT_EQ(object->Seek(handle, 0, 10), 10);
  ASSERT_EQ(object->Write(handle, nullptr, 0), 0);
  EXPECT_EQ(object->GetSize(), 10);
  WriteAt(*object, handle, 50, "yz");
  const std::string expected = std::string(10, 'x') + std::string(40, '\0') + "yz";
  EXPECT_EQ(ReadAll(*object, handle), expected);
  // A temporary file has nothing to sync; a kept one writes its bytes out
  // at its last close.
  EXPECT_TRUE(object->Flush());
  EXPECT_EQ(OnDisk("k.dat"), "");
  object->KeepPrivate();
  EXPECT_EQ(registry_.CloseFile(object, false, handle), 0);
  EXPECT_EQ(OnDisk("k.dat"), expected);

  // Opened again as a temporary file, it is read into memory and reads the same.
  bool read_only = false;
  bool attribute = false;
  const int32_t again =
      registry_.OpenFile(Name("k.dat"), false, true, true, false, read_only, object, attribute);
  ASSERT_GT(again, 0);
  ASSERT_NE(dynamic_cast<TSpillFile*>(object), nullptr);
  EXPECT_TRUE(dynamic_cast<TSpillFile*>(object)->InMemory());
  EXPECT_EQ(ReadAll(*object, again), expected);
  WriteAt(*object, again, 0, "Q");
  EXPECT_EQ(OnDisk("k.dat"), expected) << "in memory again";
  EXPECT_TRUE(object->MakePermanent());
  EXPECT_EQ(OnDisk("k.dat"), "Q" + expected.substr(1));
  EXPECT_EQ(registry_.CloseFile(object, false, again), 0);
  EXPECT_EQ(OnDisk("k.dat"), "Q" + expected.substr(1));
}

TEST_F(SpillFileTest, SeeksCountFromTheSameEndInMemoryAndOnDisk) {
  TBaseFile* object = nullptr;
  const int32_t handle = registry_.CreateFile(Name("s.dat"), false, true, false, object);
  ASSERT_GT(handle, 0);
  auto* file = dynamic_cast<TSpillFile*>(object);
  ASSERT_NE(file, nullptr);
  WriteAt(*file, handle, 0, "abcdefgh");
  for (const bool spilled : {false, true}) {
    if (spilled) {
      // Past the limit the bytes go to the system file; the size stays 8.
      WriteAt(*file, handle, 300 * 1024, "z");
      ASSERT_EQ(file->Seek(handle, 0, 8), 8);
      ASSERT_EQ(file->Write(handle, nullptr, 0), 0);
      ASSERT_FALSE(file->InMemory());
    }
    EXPECT_EQ(file->Seek(handle, 2, -3), 5) << spilled;
    char c = 0;
    EXPECT_EQ(file->Read(handle, &c, 1), 1);
    EXPECT_EQ(c, 'f') << spilled;
    EXPECT_EQ(file->Seek(handle, 1, -2), 4) << spilled;
    // Before the start: refused, and the position stays where it was.
    EXPECT_EQ(file->Seek(handle, 2, -9), -1) << spilled;
    EXPECT_EQ(file->Seek(handle, 1, -5), -1) << spilled;
    EXPECT_EQ(file->Read(handle, &c, 1), 1);
    EXPECT_EQ(c, 'e') << spilled;
    EXPECT_EQ(file->Seek(handle, 2, 4), 12) << "past the end is allowed";
  }
  EXPECT_EQ(registry_.CloseFile(object, false, handle), 0);
}

}  // namespace
}  // namespace kt7
