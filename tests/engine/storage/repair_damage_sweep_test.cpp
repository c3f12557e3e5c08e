// One field at a time of the data header, of each field descriptor, of the
// index header and each index definition, and of the first BLOB blocks, set
// on disk to edge values, with and without deleted rows, verify first or
// repair first. Whatever was damaged, a repair either leaves a table that
// opens, verifies clean and holds every row whose own bytes were not touched
// (name and memo), or refuses and leaves every file byte for byte as it was.
// Verify of any of them takes no longer than a small multiple of verify of
// the undamaged table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/blob_file_format.h"
#include "engine/storage/damaged_table_fixture.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_file_format.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

using test::CodeOf;
using test::ReadAll;
using test::WriteAll;

// A field of one file: `width` bytes at `offset`.
struct Target {
  std::string what;
  const char* file;
  size_t offset;
  size_t width;
  bool in_blob_block = false;  // a block's header: its BLOB's memo may go
};

class RepairDamageSweepTest : public test::DamagedTableTest {
 protected:
  using Files = std::map<std::string, std::vector<uint8_t>>;

  Files Current() {
    Files files;
    for (const char* extension : {".dat", ".idx", ".blb"})
      files[extension] = ReadAll(File(extension));
    return files;
  }

  int64_t Stored(const Target& t) const {
    const std::vector<uint8_t>& bytes = pristine_.at(t.file);
    uint64_t value = 0;
    for (size_t i = 0; i < t.width; ++i) value |= uint64_t{bytes[t.offset + i]} << (8 * i);
    return static_cast<int64_t>(value);
  }

  // Seconds one verify run takes.
  double TimedVerify(bool& verdict, std::vector<std::string>* log = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    const uint16_t code = Run(true, verdict, log);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    (void)code;
    return seconds;
  }

  // Verify's time judged against `bound`: a verify that runs away is slow
  // every time, one caught by a busy machine is not, so a slow first run is
  // timed twice more and the quickest counts (verify writes nothing).
  double VerifySeconds(double bound, bool& verdict, std::vector<std::string>* log) {
    double seconds = TimedVerify(verdict, log);
    for (int again = 0; again < 2 && seconds > bound; ++again) {
      bool ignored = false;
      seconds = std::min(seconds, TimedVerify(ignored));
    }
    return seconds;
  }

  std::vector<Target> Targets() const {
    std::vector<Target> targets;
    const auto add = [&](std::string what, const char* file, size_t offset, size_t width,
                         bool block = false) {
      targets.push_back({std::move(what), file, offset, width, block});
    };
    // The data file's header.
    const std::pair<const char*, std::pair<size_t, size_t>> data_header[] = {
        {"ChangeCounter", {0, 4}},      {"Version", {8, 1}},        {"FreeRecordHead", {25, 4}},
        {"NextRecordNumber", {29, 4}},  {"LastRecordID", {33, 4}},  {"LastAutoInc", {37, 4}},
        {"RecordCount", {41, 4}},       {"RecordSize", {45, 2}},    {"FieldCount", {47, 2}},
        {"BlobFieldCount", {49, 2}},    {"BlobBlockSize", {51, 4}}, {"BlobCounter", {55, 4}},
        {"IndexPageSize", {59, 4}},     {"Encrypted", {172, 1}},    {"Locale", {189, 4}},
        {"Description length", {71, 1}}};
    for (const auto& [name, place] : data_header)
      add(std::string("data ") + name, ".dat", place.first, place.second);
    // Each field descriptor.
    const std::pair<const char*, std::pair<size_t, size_t>> field[] = {
        {"FieldNumber", {offsetof(TFieldDescriptor, FieldNumber), 2}},
        {"Name length", {offsetof(TFieldDescriptor, Name), 1}},
        {"DataType", {offsetof(TFieldDescriptor, DataType), 1}},
        {"SubType", {offsetof(TFieldDescriptor, SubType), 1}},
        {"Size", {offsetof(TFieldDescriptor, Size), 2}},
        {"Scale", {offsetof(TFieldDescriptor, Scale), 1}},
        {"DataSize", {offsetof(TFieldDescriptor, DataSize), 2}},
        {"Offset", {offsetof(TFieldDescriptor, Offset), 2}},
        {"Compression", {offsetof(TFieldDescriptor, Compression), 1}},
        {"DataScale", {offsetof(TFieldDescriptor, DataScale), 1}},
        {"Required", {offsetof(TFieldDescriptor, Required), 1}},
        {"CharCase", {offsetof(TFieldDescriptor, CharCase), 1}},
        {"MinValue length", {offsetof(TFieldDescriptor, MinValue), 1}},
        {"DefaultValue length", {offsetof(TFieldDescriptor, DefaultValue), 1}}};
    for (int i = 0; i < 3; ++i) {
      for (const auto& [name, place] : field) {
        add("field " + std::to_string(i + 1) + " " + name, ".dat",
            kTableHeaderSize + kFieldDescriptorSize * i + place.first, place.second);
      }
    }
    // The index file's header.
    const std::pair<const char*, std::pair<size_t, size_t>> index_header[] = {
        {"FreePageHead", {25, 4}},  {"NextPageNumber", {29, 4}}, {"IndexCount", {33, 1}},
        {"RootPages[0]", {34, 4}},  {"RootPages[1]", {38, 4}},   {"RootPages[31]", {158, 4}},
        {"DataPages[31]", {286, 4}}};
    for (const auto& [name, place] : index_header)
      add(std::string("index ") + name, ".idx", place.first, place.second);
    // Index definitions: primary, ByName and the full-text slot.
    const std::pair<const char*, std::pair<size_t, size_t>> index[] = {
        {"Name length", {0, 1}},       {"KeySize", {61, 2}},          {"Descending", {126, 1}},
        {"CaseInsensitive", {127, 1}}, {"Unique", {128, 1}},          {"Compression", {129, 1}},
        {"FieldCount", {130, 1}},      {"FieldDescending", {131, 1}}, {"FieldNumbers[0]", {259, 2}},
        {"FieldNumbers[1]", {261, 2}}, {"TextIndex", {515, 1}}};
    for (const int slot : {0, 1, 31}) {
      for (const auto& [name, place] : index) {
        add("index slot " + std::to_string(slot) + " " + name, ".idx",
            kTableHeaderSize + 768 * slot + place.first, place.second);
      }
    }
    // The BLOB file's header and the first blocks.
    add("blob FreeBlockHead", ".blb", 25, 4);
    add("blob NextBlockNumber", ".blb", 29, 4);
    const std::pair<const char*, std::pair<size_t, size_t>> block[] = {{"PrevBlock", {0, 4}},
                                                                       {"NextBlock", {4, 4}},
                                                                       {"BytesUsed", {8, 2}},
                                                                       {"BlobID", {10, 4}},
                                                                       {"BlobLength", {14, 4}}};
    for (uint32_t n = 1; n <= 3; ++n) {
      for (const auto& [name, place] : block) {
        add("block " + std::to_string(n) + " " + name, ".blb",
            static_cast<size_t>(BlobBlockOffset(n, 64)) + place.first, place.second, true);
      }
    }
    return targets;
  }

  // Each target at 0, 1, a small value, one not a multiple of 8, the largest
  // positive, -1 and one past the value it holds; every run checked.
  void Sweep(const std::string& file, bool delete_some, uint32_t seed) {
    MakeTable(delete_some ? "kt7sweepdel" : "kt7sweep", delete_some);
    std::mt19937 random(seed);
    Restore();
    bool verdict = false;
    double undamaged = 1e9;
    for (int i = 0; i < 3; ++i) undamaged = std::min(undamaged, TimedVerify(verdict));
    ASSERT_TRUE(verdict);
    directory_.reset();

    for (const Target& t : Targets()) {
      if (t.file != file) continue;
      const int64_t largest = t.width == 1 ? 0x7F : t.width == 2 ? 0x7FFF : 0x7FFFFFFF;
      for (const int64_t value :
           {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{13}, largest, int64_t{-1}, Stored(t) + 1}) {
        if (value == Stored(t)) continue;
        SCOPED_TRACE(t.what + " = " + std::to_string(value) +
                     (delete_some ? ", rows deleted" : ""));
        Check(t, value, random() % 2 == 0, undamaged);
        if (HasFailure()) return;
      }
    }
  }

  void Check(const Target& t, int64_t value, bool verify_first, double undamaged) {
    directory_.reset();
    for (const auto& [extension, bytes] : pristine_) WriteAll(File(extension), bytes);
    DamageFile(t.file, t.offset, t.width, value);
    OpenDirectory();
    Mended(verify_first, undamaged, t.in_blob_block);
  }

  // Verify (when first) changes nothing and stays quick; repair either mends
  // the table whole or changes nothing.
  void Mended(bool verify_first, double undamaged, bool memo_may_go) {
    const Files damaged = Current();
    bool verdict = false;
    std::vector<std::string> log;
    if (verify_first) {
      const double bound = 25 * undamaged + 0.5;
      const double seconds = VerifySeconds(bound, verdict, &log);
      EXPECT_LE(seconds, bound) << "verify took " << seconds << " s";
      EXPECT_EQ(Current(), damaged) << "verify changed a file";
    }
    log.clear();
    const uint16_t code = Run(false, verdict, &log);
    if (code != 0) {
      EXPECT_EQ(Current(), damaged) << "a repair that failed with " << code << " changed a file";
      return;
    }
    Rows rows;
    ASSERT_EQ(CodeOf([&] { rows = Read(false); }), 0)
        << "the repaired table does not open: " << Joined(log);
    int memos_gone = 0;
    for (const auto& [id, row] : expected_) {
      const auto found = rows.find(id);
      if (found == rows.end()) {
        ADD_FAILURE() << "row " << id << " lost: " << Joined(log);
        continue;
      }
      EXPECT_EQ(found->second.first, row.first) << "row " << id;
      if (found->second.second != row.second) {
        ++memos_gone;
        // Only the memo whose own block was damaged may change.
        EXPECT_TRUE(memo_may_go) << "memo of row " << id << ": " << Joined(log);
      }
    }
    EXPECT_LE(memos_gone, 1);
    EXPECT_EQ(rows.size(), expected_.size()) << Joined(log);
    const std::vector<std::string> repair_log = log;
    log.clear();
    const double bound = 25 * undamaged + 0.5;
    const double seconds = VerifySeconds(bound, verdict, &log);
    EXPECT_TRUE(verdict) << "verify after repair: " << Joined(log)
                         << "\nafter the repair: " << Joined(repair_log) << "\n"
                         << BlobBlocks();
    EXPECT_LE(seconds, bound);
  }

  // The BLOB file's header and block headers, for a failure's message.
  std::string BlobBlocks() {
    const std::vector<uint8_t> b = ReadAll(File(".blb"));
    const auto at = [&](size_t o, size_t width) {
      uint32_t value = 0;
      for (size_t i = 0; i < width && o + i < b.size(); ++i) value |= uint32_t{b[o + i]} << (8 * i);
      return std::to_string(value);
    };
    std::string text = "BLOB file: free head " + at(25, 4) + ", next block " + at(29, 4);
    for (size_t o = kBlobDataOffset; o + 64 <= b.size(); o += 64) {
      text += "\n  block " + std::to_string((o - kBlobDataOffset) / 64 + 1) + ": prev " + at(o, 4) +
              ", next " + at(o + 4, 4) + ", used " + at(o + 8, 2) + ", BLOB " + at(o + 10, 4) +
              ", length " + at(o + 14, 4);
    }
    return text;
  }

  static std::string Joined(const std::vector<std::string>& log) {
    std::string text;
    for (const std::string& line : log) text += "\n  " + line;
    return text;
  }
};

// One test per file and free chains or not, so that a sanitizer run shares
// them out.
TEST_F(RepairDamageSweepTest, DataFileFieldsMendWholeOrChangeNothing) {
  Sweep(".dat", false, 20261218);
}

TEST_F(RepairDamageSweepTest, DataFileFieldsWithDeletedRows) {
  Sweep(".dat", true, 1218);
}

TEST_F(RepairDamageSweepTest, IndexFileFieldsMendWholeOrChangeNothing) {
  Sweep(".idx", false, 2026);
}

TEST_F(RepairDamageSweepTest, IndexFileFieldsWithDeletedRows) {
  Sweep(".idx", true, 115);
}

TEST_F(RepairDamageSweepTest, BlobFileFieldsMendWholeOrChangeNothing) {
  Sweep(".blb", false, 64);
}

TEST_F(RepairDamageSweepTest, BlobFileFieldsWithDeletedRows) {
  Sweep(".blb", true, 6464);
}

}  // namespace
}  // namespace kt7
