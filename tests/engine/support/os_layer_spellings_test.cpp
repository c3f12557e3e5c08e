// Names found ignoring case: whether a name of few spellings is looked up
// spelling by spelling or the folder is read, the answer is the one a reading
// of the folder gives (the name as written when it exists, else the smallest
// entry equal to it ignoring case, else the name unchanged).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/support/os_layer.h"
#include "platform/core/cp1252.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

// The engine's form of a system path ("\" delimiters).
std::string EngineForm(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

class NameSpellingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt7_spell_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // What reading the folder answers for `name`.
  std::string Expected(const std::string& name) const {
    bool exact = false;
    std::string smallest;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string on_disk = entry.path().filename().string();
      if (!SameCp1252NoCase(on_disk, name)) continue;
      if (on_disk == name) exact = true;
      if (smallest.empty() || on_disk < smallest) smallest = on_disk;
    }
    return dir_ + "/" + (exact || smallest.empty() ? name : smallest);
  }

  std::string dir_;
};

// Letters with one other case (ASCII and CP1252), bytes without one, and
// enough letters in the longer names that they have more spellings than are
// looked up one by one. Entries are files, folders and dangling links, some
// present in several spellings at once.
TEST_F(NameSpellingsTest, EveryNameResolvesAsAReadingOfTheFolderSays) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_SPELLINGS_SEED", 51'207u);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_SPELLINGS_SEED", seed));
  std::mt19937 random(seed);
  auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const std::string alphabet = "aAbBxX19._-\x9a\x8a\xff\x9f\xe9\xc9\xd7";
  auto make_name = [&] {
    std::string name;
    const size_t length = 1 + pick(7);
    for (size_t i = 0; i < length; ++i) name += alphabet[pick(alphabet.size())];
    if (name == "." || name == "..") name += "a";
    return name;
  };
  // Another spelling of a name: some letters in their other case.
  auto respell = [&](std::string name) {
    for (char& c : name) {
      if (pick(2) != 0) continue;
      for (int other = 0; other < 256; ++other) {
        if (other != static_cast<uint8_t>(c) &&
            Cp1252Upper(static_cast<char>(other)) == Cp1252Upper(c)) {
          c = static_cast<char>(other);
          break;
        }
      }
    }
    return name;
  };

  std::vector<std::string> made;
  for (int i = 0; i < 80; ++i) {
    const std::string name =
        !made.empty() && pick(3) == 0 ? respell(made[pick(made.size())]) : make_name();
    const std::string path = dir_ + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) continue;
    switch (pick(3)) {
      case 0:
        std::ofstream(path) << "x";
        break;
      case 1:
        fs::create_directory(path);
        break;
      default:
        fs::create_symlink(dir_ + "/nowhere/at/all", path);
        break;
    }
    made.push_back(name);
  }
  int looked_up = 0;
  for (int i = 0; i < 600; ++i) {
    const std::string name =
        !made.empty() && pick(4) != 0 ? respell(made[pick(made.size())]) : make_name();
    ASSERT_EQ(NativePath(EngineForm(dir_) + "\\" + name), Expected(name)) << "name " << name;
    ++looked_up;
  }
  EXPECT_EQ(looked_up, 600);
}

// A temporary table's name: digits and a three-letter extension, missing in
// a folder of many names, and found in the one other spelling made there.
TEST_F(NameSpellingsTest, ATemporaryNameIsFoundInAnyCaseAmongManyNames) {
  for (int i = 0; i < 300; ++i) std::ofstream(dir_ + "/" + std::to_string(100000 + i) + ".tmp");
  const std::string folder = EngineForm(dir_) + "\\";
  EXPECT_FALSE(FileExistsOnDisk(folder + "220210.dat"));
  EXPECT_EQ(NativePath(folder + "220210.dat"), dir_ + "/220210.dat");
  std::ofstream(dir_ + "/220210.DaT") << "x";
  std::ofstream(dir_ + "/220210.dAt") << "x";
  EXPECT_TRUE(FileExistsOnDisk(folder + "220210.dat"));
  EXPECT_EQ(NativePath(folder + "220210.dat"), dir_ + "/220210.DaT") << "the smallest spelling";
  std::ofstream(dir_ + "/220210.dat") << "x";
  EXPECT_EQ(NativePath(folder + "220210.dat"), dir_ + "/220210.dat") << "as written";
  EXPECT_EQ(NativePath(folder + "100007.TMP"), dir_ + "/100007.tmp");
}

}  // namespace
}  // namespace kt7
