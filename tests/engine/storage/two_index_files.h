// Two index files with one index each, built from the same definition: a
// tree under test writes one and a plain tree the other, and the files'
// bytes are compared. The table has two fields, Num integer and Text
// string(12); an index kind names the fields its key takes and how.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/image_index_file.h"
#include "engine/storage/index_btree.h"
#include "engine/storage/index_keys.h"
#include "engine/support/md5.h"

namespace kt7::test {

using IndexKey = std::vector<uint8_t>;

constexpr int kTwoFilesNum = 1;
constexpr int kTwoFilesText = 2;
constexpr int kTwoFilesNumOffset = 25;
constexpr int kTwoFilesTextOffset = 30;
constexpr int kTwoFilesTextSize = 12;
constexpr size_t kTwoFilesRecordSize = kTwoFilesTextOffset + 1 + kTwoFilesTextSize + 1;

struct TIndexKind {
  const char* name;
  std::vector<int16_t> key_fields;
  std::vector<uint8_t> descending;
  bool unique;
  uint8_t compression;
  int buffers;  // cache size in pages: small ones write and reread pages mid-run
};

inline void PrintTo(const TIndexKind& kind, std::ostream* out) {
  *out << kind.name;
}

// One index file and where it lies on disk.
struct TIndexSide {
  std::unique_ptr<TImageIndexFile> file;
  std::string disk_path;
};

// The first byte where two file states differ, for a failure message.
inline size_t FirstDifference(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return i;
  }
  return n;
}

class TwoIndexFilesTest : public ::testing::TestWithParam<TIndexKind> {
 protected:
  TwoIndexFilesTest(std::string table, std::string index)
      : table_(std::move(table)), index_(std::move(index)) {}

  void SetUp() override {
    char pattern[] = "/tmp/kt7_ixfiles_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Trees of the fixture that uses these files go first.
  void CloseFiles() {
    tested_.file.reset();
    plain_.file.reset();
    std::filesystem::remove_all(dir_);
  }

  void OpenSide(TIndexSide& side, const std::string& base, const TIndexKind& kind,
                const std::array<TIndexDescriptor, kIndexSlotCount>& indexes) {
    std::string path = dir_ + "/" + base;
    std::replace(path.begin(), path.end(), '/', '\\');
    side.file = std::make_unique<TImageIndexFile>(&owner_, &registry_, path, table_.c_str(), 1024,
                                                  kind.buffers);
    side.file->image.InitNewFile(MD5DigestOfString("test engine"));
    side.file->image.SetIndexDesc(0, indexes[0]);
    side.file->image.SetIndexDesc(1, indexes[1]);
    side.file->image.SetIndexDesc(kTextIndexSlot, indexes[kTextIndexSlot]);
    side.file->image.SetIndexCount(1);
    side.file->CreateFile();
    side.file->ResetCache();
    side.disk_path = dir_ + "/" + base;
  }

  // Creates both files ("tested.idx", "plain.idx") with the kind's index.
  void OpenFiles(const TIndexKind& kind) {
    fields_ = {
        MakeField(kTwoFilesNum, "Num", kFieldInteger, 0, kTwoFilesNumOffset),
        MakeField(kTwoFilesText, "Text", kFieldString, kTwoFilesTextSize, kTwoFilesTextOffset)};
    std::array<TIndexDescriptor, kIndexSlotCount> indexes{};
    indexes[1].Name.Assign(index_.c_str());
    indexes[1].Unique = kind.unique ? 1 : 0;
    indexes[1].Compression = kind.compression;
    for (size_t i = 0; i < kind.key_fields.size(); ++i) {
      indexes[1].FieldNumbers[i] = kind.key_fields[i];
      indexes[1].FieldDescending[i] = kind.descending[i];
    }
    CheckIndexDefinitions(indexes, 1, fields_, 1024, table_.c_str());
    OpenSide(tested_, "tested.idx", kind, indexes);
    OpenSide(plain_, "plain.idx", kind, indexes);
    LoadIndexLayout(layout_, 1, tested_.file->image, fields_, kAnsiLocale, table_.c_str());
  }

  std::unique_ptr<TIndexBTree> TreeOf(TIndexSide& side) const {
    return std::make_unique<TIndexBTree>(*side.file, side.file->image, table_.c_str());
  }
  // A tree that remembers nothing from any earlier call.
  std::unique_ptr<TIndexBTree> PlainTree() { return TreeOf(plain_); }

  IndexKey KeyOf(int32_t num, const std::string& text, int32_t record) const {
    std::vector<uint8_t> rec(kTwoFilesRecordSize, 0);
    SetRecordID(rec.data(), static_cast<uint32_t>(record));
    rec[kTwoFilesNumOffset] = 1;
    WriteLE<int32_t>(rec.data() + kTwoFilesNumOffset + 1, num);
    rec[kTwoFilesTextOffset] = 1;
    std::memcpy(rec.data() + kTwoFilesTextOffset + 1, text.data(), text.size());
    IndexKey key(static_cast<size_t>(layout_.key_size));
    BuildKeyFromRecord(layout_, rec.data(), key.data());
    return key;
  }

  // Everything another program reading the file would see of the tree.
  static std::string FileState(TIndexSide& side) {
    side.file->WriteDirtyBuffers(false);
    std::ifstream in(side.disk_path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t from = std::min(bytes.size(), static_cast<size_t>(kIndexDataOffset));
    return std::to_string(side.file->image.GetRootPage(1)) + "/" +
           std::to_string(side.file->image.Header().FreePageHead) + "/" +
           std::to_string(side.file->image.PageCount()) + ":" + bytes.substr(from);
  }

  std::string table_;
  std::string index_;
  std::string dir_;
  TFileRegistry registry_;
  TWrittenTable owner_;
  std::vector<TFieldDescriptor> fields_;
  TIndexSide tested_;
  TIndexSide plain_;
  TIndexLayout layout_;
};

}  // namespace kt7::test
