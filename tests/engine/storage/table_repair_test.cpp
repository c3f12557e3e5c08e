// Verify and repair of whole tables: a table of small damaged tables (a
// duplicate record ID, a deleted record still pointing to its BLOB, a BLOB
// chain that loops, a lost index file, two fields Name and NAME, 100 bytes
// after the last record, damaged header bytes, a broken record hash) - verify
// reports exactly the expected lines and leaves the files byte-identical,
// repair fixes them and a second verify finds the table sound. Also: undelete
// brings BLOBs back, a rebuild deletes a duplicate-key record only after
// logging its values, full-text words are checked and rebuilt, and records
// the cursor writes pass the repair's checksum test. Every run goes through
// the cursor's entry.
#include "engine/storage/table_repair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/index_btree.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "platform/core/clock.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

using test::Field;
using test::LaidOut;
using test::ReadAll;
using test::WriteAll;

// Name (string 60) at 25, Qty (integer) at 87, Notes (memo) at 92: S = 104,
// so 100 stray bytes are less than one record.
constexpr int kNameOffset = 25;
constexpr int kQtyOffset = 87;
constexpr int kNotesOffset = 92;
constexpr int kRecordSize = 104;
constexpr int kDataOffset = 512 + 3 * 768;

std::vector<TFieldDescriptor> BookFields() {
  return LaidOut({Field("Name", kFieldString, 60), Field("Qty", kFieldInteger),
                  Field("Notes", kFieldBlob, 0, kSubTypeMemo)});
}

std::string LongText(char tag, size_t length) {
  std::string text;
  for (size_t i = 0; text.size() < length; ++i)
    text += std::string(1, tag) + std::to_string(i) + " ";
  return text.substr(0, length);
}

class TableRepairTest : public test::StorageFolderTest {
 public:
  void SetUp() override {
    MakeFolder("kt7repair");
    OpenDirectory();
  }
  void TearDown() override {
    TDataCursor::Free(cursor_);
    StorageFolderTest::TearDown();
  }

  fs::path File(std::string_view extension) const {
    return folder_ / ("Books" + std::string(extension));
  }

  // The three books: one short memo, one of three blocks, one of two.
  void CreateBooks(bool text_index = false) {
    const auto fields = BookFields();
    TIndexDescriptor by_name{};
    by_name.Name.Assign("ByName");
    by_name.Unique = 1;
    by_name.FieldCount = 1;
    by_name.FieldNumbers[0] = 1;
    by_name.KeySize = 62;
    TIndexDescriptor text = MakeEmptyTextIndex();
    if (text_index) {
      text.FieldNumbers[0] = 3;
      text.FieldCount = 1;
    }
    TTableDefinition definition;
    definition.Fields = fields;
    definition.SecondaryIndexes = std::span<const TIndexDescriptor>(&by_name, 1);
    definition.TextIndex = &text;
    directory_->ReleaseTable(directory_->CreateTableFiles("Books", definition, false));
    Open();
    Append("Alpha", 3, "red green blue");
    Append("Beta", 5, LongText('b', 1200));
    Append("Gamma", 7, LongText('g', 700));
    // The indexes come from the records, as an upgrade makes them.
    ASSERT_TRUE(Run(false, {.ForceIndexRebuild = true}));
    Close();
  }

  // Writes a record and its BLOB straight into the files; no keys.
  int32_t Append(std::string_view name, int32_t qty, std::string_view notes) {
    const int32_t n = static_cast<int32_t>(table_->GetDataUnitCount()) + 1;
    TRecord* record = nullptr;
    EXPECT_TRUE(table_->GetRecordBuffer(nullptr, n, false, 0, record));
    uint8_t* data = record->Data();
    std::memset(data, 0, kRecordSize);
    SetRecordNumber(data, n);
    SetRecordID(data, table_->NextRecordID());
    data[kNameOffset] = 1;
    std::memcpy(data + kNameOffset + 1, name.data(), name.size());
    data[kQtyOffset] = 1;
    WriteLE<int32_t>(data + kQtyOffset + 1, qty);
    if (!notes.empty()) {
      const uint32_t owner = table_->NextBlobCounter();
      data[kNotesOffset] = 1;
      WriteLE<uint32_t>(data + kNotesOffset + 1, WriteBlob(notes, owner));
      WriteLE<uint32_t>(data + kNotesOffset + 5, owner);
    }
    uint8_t digest[16];
    cursor_->ComputeRecordHash(data, digest);
    SetRecordHash(data, digest);
    record->SetDirty(true);
    table_->ReleaseRecordBuffer(record);
    table_->IncrementRecordCount();
    return n;
  }

  uint32_t WriteBlob(std::string_view text, uint32_t owner) {
    const uint32_t first = static_cast<uint32_t>(table_->GetBlobUnitCount()) + 1;
    size_t done = 0;
    uint32_t previous = 0;
    for (uint32_t number = first; done < text.size(); ++number) {
      TBlock* block = nullptr;
      EXPECT_TRUE(table_->GetBlobBlock(nullptr, static_cast<int32_t>(number), false, 0, block));
      TBlobBlock& b = block->Block();
      b.Clear();
      const int count = static_cast<int>(std::min<size_t>(b.Capacity(), text.size() - done));
      b.WriteBytes(0, count, reinterpret_cast<const uint8_t*>(text.data() + done), "Books");
      b.SetPrevBlock(previous);
      b.SetBlobID(owner);
      if (number == first) b.SetBlobLength(static_cast<uint32_t>(text.size()));
      done += static_cast<size_t>(count);
      b.SetNextBlock(done < text.size() ? number + 1 : 0);
      block->SetDirty(true);
      table_->ReleaseBlobBlock(block);
      previous = number;
    }
    return first;
  }

  // The table through a cursor opened as a repair opens it: headers
  // unchecked, a lost index file replaced.
  void Open() {
    if (cursor_ == nullptr) {
      cursor_ = TDataCursor::Create(directory_.get());
      cursor_->SetTableName("Books");
      cursor_->Exclusive = true;
      cursor_->RepairOpen = true;
    }
    cursor_->Open();
    table_ = cursor_->Table();
  }
  void Close() {
    if (table_ == nullptr) return;
    table_->FlushBuffers(false, false, false, false, false);
    cursor_->Close();
    table_ = nullptr;
  }

  // Runs through the cursor's entry on the closed table, then opens it again
  // for the checks that follow; the log lines between the start and
  // completion lines go to lines_.
  bool Run(bool verify, TRepairOptions options = {}) {
    Close();
    if (cursor_ == nullptr) Open(), Close();
    Lines log;
    cursor_->SetLogCallback([&](std::string_view line) { log.emplace_back(line); });
    cursor_->SetStepProgressCallback([&](std::string_view step, int percent) {
      steps_.push_back(std::string(step) + " " + std::to_string(percent));
    });
    const bool verdict = cursor_->RepairTable(verify, options.AllowForeignBlobOwners,
                                              options.Undelete, options.ForceIndexRebuild);
    cursor_->SetLogCallback(nullptr);
    cursor_->SetStepProgressCallback(nullptr);
    Open();
    const std::string mode = verify ? "Verification of table Books " : "Repair of table Books ";
    EXPECT_GE(log.size(), 2u);
    if (log.size() >= 2) {
      EXPECT_EQ(log.front(), mode + "started at " + DateTimeToStr(kMoment)) << log.front();
      EXPECT_EQ(log.back(), mode + "completed at " + DateTimeToStr(kMoment));
      lines_.assign(log.begin() + 1, log.end() - 1);
    }
    return verdict;
  }

  std::vector<Bytes> Files() const {
    return {ReadAll(File(".dat")), ReadAll(File(".idx")), ReadAll(File(".blb"))};
  }

  // Record n's bytes as the table holds them.
  Bytes RecordBytes(int32_t n) {
    TRecord* record = nullptr;
    EXPECT_TRUE(table_->GetRecordBuffer(nullptr, n, false, 0, record));
    Bytes bytes(record->Data(), record->Data() + kRecordSize);
    table_->ReleaseRecordBuffer(record);
    return bytes;
  }

  std::string Memo(int32_t n) {
    const Bytes record = RecordBytes(n);
    std::vector<uint8_t> data;
    TBlock* pinned = nullptr;
    const TBlobBlockSource source = [&](uint32_t block, uint32_t) -> const TBlobBlock& {
      if (pinned != nullptr) table_->ReleaseBlobBlock(pinned);
      table_->GetBlobBlock(nullptr, static_cast<int32_t>(block), false, 0, pinned);
      return pinned->Block();
    };
    ReadBlobChain(ReadLE<uint32_t>(record.data() + kNotesOffset + 1),
                  ReadLE<uint32_t>(record.data() + kNotesOffset + 5),
                  static_cast<int32_t>(table_->GetBlobUnitCount()), source, data, "Books");
    if (pinned != nullptr) table_->ReleaseBlobBlock(pinned);
    return std::string(data.begin(), data.end());
  }

  // Deletes record n the way a writer does, but leaves its BLOB reference:
  // keys out, record on the free chain, BLOB blocks on the free block chain.
  void DeleteKeepingBlobReference(int32_t n) {
    TIndexFileImage& indexes = table_->IndexFile().Image();
    TIndexBTree tree(table_->IndexFile(), indexes, "Books");
    const Bytes record = RecordBytes(n);
    for (int slot = 0; slot <= indexes.GetIndexCount(); ++slot) {
      TIndexLayout layout;
      LoadIndexLayout(layout, slot, indexes, table_->DataFile().Image().Fields(), 0, "Books");
      Bytes key(layout.key_size);
      BuildKeyFromRecord(layout, record.data(), key.data());
      tree.DeleteKey(layout, key.data());
    }
    std::vector<uint32_t> chain;
    for (uint32_t b = ReadLE<uint32_t>(record.data() + kNotesOffset + 1); b != 0;) {
      chain.push_back(b);
      TBlock* block = nullptr;
      table_->GetBlobBlock(nullptr, static_cast<int32_t>(b), false, 0, block);
      b = block->Block().GetNextBlock();
      table_->ReleaseBlobBlock(block);
    }
    for (const uint32_t b : chain) {
      TBlock* block = nullptr;
      table_->GetBlobBlock(nullptr, static_cast<int32_t>(b), false, 0, block);
      FreeBlobBlock(table_->BlobFile().Image(), block->Block(), static_cast<int32_t>(b));
      table_->ReleaseBlobBlock(block);
    }
    TRecord* buffer = nullptr;
    table_->GetRecordBuffer(nullptr, n, false, 0, buffer);
    table_->DataFile().Image().FreeRecord(buffer->Data(), n, false);
    buffer->SetDirty(true);
    table_->ReleaseRecordBuffer(buffer);
    table_->DecrementRecordCount();
  }

  void PatchRecord(int32_t n, const std::function<void(uint8_t*)>& patch) {
    TRecord* record = nullptr;
    ASSERT_TRUE(table_->GetRecordBuffer(nullptr, n, false, 0, record));
    patch(record->Data());
    record->SetDirty(true);
    table_->ReleaseRecordBuffer(record);
  }

  void PatchBlock(uint32_t b, const std::function<void(TBlobBlock&)>& patch) {
    TBlock* block = nullptr;
    ASSERT_TRUE(table_->GetBlobBlock(nullptr, static_cast<int32_t>(b), false, 0, block));
    patch(block->Block());
    block->SetDirty(true);
    table_->ReleaseBlobBlock(block);
  }

  void PatchFile(std::string_view extension, size_t offset, Bytes bytes) {
    Bytes file = ReadAll(File(extension));
    ASSERT_LE(offset + bytes.size(), file.size());
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
    WriteAll(File(extension), file);
  }

  const TDateTime kMoment = EncodeDate(2024, 5, 6) + EncodeTime(10, 20, 30, 0);
  FixedClock clock_{kMoment};
  TDataCursor* cursor_ = nullptr;
  TDataTable* table_ = nullptr;  // the cursor's, while open
  Lines lines_;
  Lines steps_;
};

TEST_F(TableRepairTest, CleanTableIsSoundAndItsIndexesComeFromTheRecords) {
  CreateBooks();
  const auto before = Files();
  EXPECT_TRUE(Run(true));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
  Close();
  EXPECT_EQ(Files(), before);

  Open();
  TIndexFileImage& indexes = table_->IndexFile().Image();
  TIndexBTree tree(table_->IndexFile(), indexes, "Books");
  for (int slot = 0; slot <= 1; ++slot) {
    TIndexLayout layout;
    LoadIndexLayout(layout, slot, indexes, table_->DataFile().Image().Fields(), 0, "Books");
    EXPECT_TRUE(tree.CheckStructure(layout, 3, 3));
    const Bytes record = RecordBytes(2);
    Bytes key(layout.key_size);
    BuildKeyFromRecord(layout, record.data(), key.data());
    EXPECT_TRUE(tree.KeyLeadsToRecord(layout, key.data(), 2));
  }
  EXPECT_EQ(Memo(2), LongText('b', 1200));
  for (const char* step :
       {"Repairing headers 0", "Repairing headers 100",
        "Repairing record, index, and BLOB data 100", "Rebuilding indexes 0",
        "Rebuilding indexes 100", "Verifying headers 100",
        "Verifying record, index, and BLOB data 100", "Verifying index data 100"}) {
    EXPECT_NE(std::find(steps_.begin(), steps_.end(), step), steps_.end()) << step;
  }
}

struct DamageCase {
  const char* name;
  std::function<void(TableRepairTest&)> damage;  // on the closed table
  Lines verify_lines;
  Lines repair_lines;
  bool idx_recreated = false;
};

class TableRepairDamageTest : public TableRepairTest,
                              public ::testing::WithParamInterface<DamageCase> {};

TEST_P(TableRepairDamageTest, VerifyReportsWithoutWritingAndRepairMakesTheTableSound) {
  const DamageCase& c = GetParam();
  CreateBooks();
  c.damage(*this);
  const auto before = Files();

  EXPECT_FALSE(Run(true));
  EXPECT_EQ(lines_, c.verify_lines);
  Close();
  const auto after = Files();
  EXPECT_EQ(after[2], before[2]);
  if (c.idx_recreated) {
    // The open that replaced the index file wrote the data header once (its
    // change counter and time); descriptors and records are untouched.
    ASSERT_EQ(after[0].size(), before[0].size());
    EXPECT_TRUE(std::equal(after[0].begin() + 512, after[0].end(), before[0].begin() + 512));
    EXPECT_FALSE(after[1].empty());
    // That open already built the default primary index; the repair is
    // shown on a file lost again.
    c.damage(*this);
  } else {
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
  }

  EXPECT_FALSE(Run(false));
  EXPECT_EQ(lines_, c.repair_lines);
  Close();

  EXPECT_TRUE(Run(true));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
  Close();
  // The repaired headers pass the open checks.
  table_ =
      directory_->OpenTable("Books", TTableOpenOptions{.Exclusive = true, .VerifyHeaders = true});
}

const std::vector<DamageCase> kDamageCases = {
    {"DuplicateRecordID",
     [](TableRepairTest& t) {
       t.Open();
       t.PatchRecord(2, [](uint8_t* r) { SetRecordID(r, 1); });
       t.Close();
     },
     {"Record ID 1 for physical record # 2 is invalid",
      "Indexes do not match record data and are invalid",
      // Verify numbers the record 4 in memory only, past the header's 3.
      "Invalid next available record ID of 3"},
     {"Record ID 1 for physical record # 2 is invalid, error fixed",
      "Indexes do not match record data and are invalid, starting to fix indexes",
      "Invalid indexes fixed"}},
    {"DeletedRecordStillPointsToItsBlob",
     [](TableRepairTest& t) {
       t.Open();
       t.DeleteKeepingBlobReference(2);
       t.Close();
     },
     {"Invalid BLOB offset into BLOB file for physical record # 2 (logical record ID of 2)"},
     {"Invalid BLOB offset into BLOB file for physical record # 2 (logical record ID of 2), error "
      "fixed"}},
    {"BlobChainLoops",
     [](TableRepairTest& t) {
       t.Open();  // Beta's memo: blocks 2, 3, 4
       t.PatchBlock(4, [](TBlobBlock& b) { b.SetNextBlock(2); });
       t.Close();
     },
     {"Recursive intra-block pointer in BLOB file for physical record # 2 (logical record ID of "
      "2)"},
     {"Recursive intra-block pointer in BLOB file for physical record # 2 (logical record ID of "
      "2), error fixed"}},
    {"BlobOfAnotherOwner",
     [](TableRepairTest& t) {
       t.Open();
       t.PatchBlock(3, [](TBlobBlock& b) { b.SetBlobID(99); });
       t.Close();
     },
     {"Invalid intra-block pointer in BLOB file for physical record # 2 (logical record ID of 2)",
      "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2)"},
     {"Invalid intra-block pointer in BLOB file for physical record # 2 (logical record ID of 2), "
      "error fixed",
      "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2), error "
      "fixed"}},
    {"MissingIndexFile",
     [](TableRepairTest& t) { fs::remove(t.File(".idx")); },
     // The open gave the new file the default primary index over every
     // record, which still is not what the table's definitions built.
     {"Indexes do not match record data and are invalid"},
     {"Indexes do not match record data and are invalid, starting to fix indexes",
      "Invalid indexes fixed"},
     true},
    {"FieldsNameAndNAME",
     [](TableRepairTest& t) {
       TCountedText<60> name{};
       name.Assign("NAME");
       const auto* bytes = reinterpret_cast<const uint8_t*>(&name);
       t.PatchFile(".dat", 512 + 768 + 2, Bytes(bytes, bytes + sizeof name));
     },
     {"Invalid field name (duplicate) for field NAME in table header"},
     {"Invalid field name (duplicate) for field NAME in table header, error fixed"}},
    {"HundredTrailingBytes",
     [](TableRepairTest& t) {
       Bytes file = ReadAll(t.File(".dat"));
       file.insert(file.end(), 100, 0x5A);
       WriteAll(t.File(".dat"), file);
     },
     {"Physical records not aligned on even record size boundaries"},
     {"Physical records not aligned on even record size boundaries, error fixed"}},
    {"HeaderByteFieldNumber",
     [](TableRepairTest& t) {
       t.PatchFile(".dat", 512 + 768, {7, 0});
     },
     {"Invalid field number for field Qty in table header"},
     {"Invalid field number for field Qty in table header, error fixed"}},
    {"HeaderByteNextRecordNumber",
     [](TableRepairTest& t) {
       t.PatchFile(".dat", 29, {6, 0, 0, 0});
     },
     {"Physical record count not correct"},
     {"Physical record count not correct, error fixed"}},
    {"RecordBytesChanged",
     [](TableRepairTest& t) {
       t.PatchFile(".dat", kDataOffset + kRecordSize * 2 + kQtyOffset + 1, {9});
     },
     {"Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most "
      "likely corrupted"},
     {"Checksum for physical record # 3 (logical record ID of 3) is invalid and the data is most "
      "likely corrupted, error fixed"}},
    {"RecordCountAndCounters",
     [](TableRepairTest& t) {
       t.PatchFile(".dat", 33, {2, 0, 0, 0});  // last record ID
       t.PatchFile(".dat", 41, {2, 0, 0, 0});  // record count
     },
     {"Invalid next available record ID of 2", "Invalid total record count of 2"},
     {"Invalid next available record ID of 2, error fixed",
      "Invalid total record count of 2, error fixed"}},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, TableRepairDamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableRepairTest, RepairCutsALoopingChainAndKeepsTheBytesBeforeIt) {
  CreateBooks();
  Open();
  PatchBlock(4, [](TBlobBlock& b) { b.SetNextBlock(2); });
  EXPECT_FALSE(Run(false));
  EXPECT_EQ(Memo(2), LongText('b', 1200));
}

TEST_F(TableRepairTest, UndeleteBringsTheRecordAndItsBlobBack) {
  CreateBooks();
  Open();
  DeleteKeepingBlobReference(2);
  Close();

  EXPECT_FALSE(Run(false, {.Undelete = true}));
  EXPECT_EQ(lines_, Lines{"Record count adjusted to reflect undeleted records"});
  EXPECT_EQ(table_->GetRecordCount(), 3);
  EXPECT_EQ(Memo(2), LongText('b', 1200));
  // The recovered blocks left the free chain.
  EXPECT_EQ(table_->BlobFile().Image().Header().FreeBlockHead, 0);
  Close();
  EXPECT_TRUE(Run(true));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
}

TEST_F(TableRepairTest, RebuildLogsTheValuesOfADuplicateKeyRecordBeforeDeletingIt) {
  CreateBooks();
  Open();
  const int32_t n = Append("Beta", 9, LongText('x', 600));
  Close();

  EXPECT_FALSE(Run(true));
  EXPECT_EQ(lines_, Lines{"Indexes do not match record data and are invalid"});
  Close();
  EXPECT_FALSE(Run(false));
  EXPECT_EQ(lines_,
            (Lines{"Indexes do not match record data and are invalid, starting to fix "
                   "indexes",
                   "Deleted duplicate-key record RecordID 4 in physical record # 4: Name = "
                   "'Beta', Qty = 9, Notes = (BLOB)",
                   "Error rebuilding index keys for physical record # 4 (logical record "
                   "ID of 4), error fixed but physical record deleted",
                   "Invalid indexes fixed", "Invalid total record count of 4, error fixed"}))
      << n;
  // The record and its BLOB blocks went to the free chains.
  EXPECT_TRUE(IsDeletedRecord(RecordBytes(4).data()));
  EXPECT_EQ(table_->DataFile().Image().Header().FreeRecordHead, 4);
  EXPECT_NE(table_->BlobFile().Image().Header().FreeBlockHead, 0);
  EXPECT_EQ(table_->GetRecordCount(), 3);
  Close();
  EXPECT_TRUE(Run(true));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
}

TEST_F(TableRepairTest, FullTextWordsAreCheckedAndRebuilt) {
  CreateBooks(true);
  Open();
  TIndexFileImage& indexes = table_->IndexFile().Image();
  TIndexLayout text;
  LoadIndexLayout(text, kTextIndexSlot, indexes, table_->DataFile().Image().Fields(), 0, "Books");
  TIndexBTree tree(table_->IndexFile(), indexes, "Books");
  uint8_t key[kTextIndexKeySize];
  BuildTextIndexKey(3, "green", 1, 0, key);
  EXPECT_TRUE(tree.KeyLeadsToRecord(text, key, 1));
  BuildTextIndexKey(3, "b7", 2, 0, key);
  EXPECT_TRUE(tree.KeyLeadsToRecord(text, key, 2));

  BuildTextIndexKey(3, "green", 1, 0, key);
  tree.DeleteKey(text, key);
  EXPECT_FALSE(Run(true));
  EXPECT_EQ(lines_, Lines{"Indexes do not match record data and are invalid"});
  EXPECT_FALSE(Run(false));
  Close();
  EXPECT_TRUE(Run(true));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
}

TEST_F(TableRepairTest, ForcedRebuildOfASoundTableKeepsTheVerdict) {
  CreateBooks(true);
  EXPECT_TRUE(Run(false, {.ForceIndexRebuild = true}));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
  // Verify with a forced rebuild says the indexes would be rebuilt.
  EXPECT_FALSE(Run(true, {.ForceIndexRebuild = true}));
  EXPECT_EQ(lines_, Lines{"Indexes do not match record data and are invalid"});
}

// A byte count above what a block holds makes the BLOB file refuse the
// block: it is a block of a bad size, and one repair settles it.
TEST_F(TableRepairTest, ABlockThatDoesNotLoadIsABadBlockSizeAndRepairSettlesIt) {
  CreateBooks();
  Bytes blob = ReadAll(File(".blb"));
  WriteLE<uint16_t>(blob.data() + 512 + 512 + 8, 600);  // block 2's bytes used
  WriteAll(File(".blb"), blob);
  EXPECT_FALSE(Run(true));
  EXPECT_EQ(lines_, Lines{"Invalid block size in BLOB file for physical record # 2 (logical "
                          "record ID of 2)"});
  EXPECT_FALSE(Run(false));
  EXPECT_TRUE(Run(true));
  EXPECT_TRUE(Run(false));
  EXPECT_EQ(RecordBytes(2)[kNotesOffset], 0) << "the value is NULL";
  EXPECT_EQ(Memo(3), LongText('g', 700));
}

// A reference repair gives up leaves the field NULL and its own blocks on
// the free chain, for the next value to take.
TEST_F(TableRepairTest, AClearedReferenceIsNullAndItsBlocksAreFree) {
  CreateBooks();
  Open();
  PatchBlock(2, [](TBlobBlock& b) { b.SetBlobLength(0); });
  Close();
  EXPECT_FALSE(Run(false));
  EXPECT_EQ(lines_, Lines{"BLOB size mismatch in BLOB file for physical record # 2 (logical "
                          "record ID of 2), error fixed"});
  const Bytes record = RecordBytes(2);
  EXPECT_EQ(record[kNotesOffset], 0);
  EXPECT_EQ(ReadLE<uint32_t>(record.data() + kNotesOffset + 1), 0u);
  std::vector<uint32_t> free_blocks;
  for (int32_t b = table_->BlobFile().Image().Header().FreeBlockHead; b != 0;) {
    free_blocks.push_back(static_cast<uint32_t>(b));
    TBlock* block = nullptr;
    ASSERT_TRUE(table_->GetBlobBlock(nullptr, b, false, 0, block));
    EXPECT_EQ(block->Block().GetBlobID(), 0u);
    b = static_cast<int32_t>(block->Block().GetNextBlock());
    table_->ReleaseBlobBlock(block);
  }
  std::sort(free_blocks.begin(), free_blocks.end());
  EXPECT_EQ(free_blocks, (std::vector<uint32_t>{2, 3, 4}));
  Close();
  EXPECT_TRUE(Run(true));
  EXPECT_EQ(Memo(3), LongText('g', 700));
}

TEST_F(TableRepairTest, RecordsTheWriterAppendsVerifyAsSound) {
  CreateBooks();
  Close();
  TDataCursor* writer = TDataCursor::Create(directory_.get());
  writer->SetTableName("Books");
  writer->Open();
  Bytes record(static_cast<size_t>(writer->GetRecordSize()));
  writer->InitNewRecord(record.data());
  writer->PutField(1, record.data(), false, false, "Delta");
  const int32_t qty = 11;
  writer->PutField(2, record.data(), false, false, &qty);
  writer->AppendRecord(record.data());
  TDataCursor::Free(writer);

  EXPECT_TRUE(Run(true));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
}

// A table many times larger than its record cache is read in runs of
// records. Damage spread over many runs (checksums, zero and repeated record
// identifiers) is each found once by verify, which writes nothing, and
// mended once by repair while the mended records leave the cache among the
// runs read after them; a second run finds nothing and every value stays.
TEST_F(TableRepairTest, DamageAcrossATableLargerThanItsCacheIsFoundAndMendedOnce) {
  engine_.MaxTableDataBufferSize = 8192;  // a few dozen records
  CreateBooks();
  Open();
  constexpr int32_t kRows = 900;
  for (int32_t i = 4; i <= kRows; ++i) Append("N" + std::to_string(i), i, "");
  ASSERT_TRUE(Run(false, {.ForceIndexRebuild = true}));
  ASSERT_GT(table_->GetDataUnitCount(), 20 * table_->DataFile().ReadAheadLimit());

  std::map<int32_t, Bytes> before;
  for (int32_t n = 1; n <= kRows; ++n) before[n] = RecordBytes(n);
  enum Damage { kChecksum, kZeroID, kRepeatedID };
  struct Case {
    int32_t record;
    Damage damage;
  };
  std::vector<Case> cases;
  for (int32_t n = 5; n <= kRows; n += 37) cases.push_back({n, kChecksum});
  for (int32_t n = 11; n <= kRows; n += 53) cases.push_back({n, kZeroID});
  for (int32_t n = 29; n <= kRows; n += 101) cases.push_back({n, kRepeatedID});
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.record < b.record; });
  cases.erase(std::unique(cases.begin(), cases.end(),
                          [](const Case& a, const Case& b) { return a.record == b.record; }),
              cases.end());
  for (const Case& c : cases) {
    PatchRecord(c.record, [&](uint8_t* data) {
      switch (c.damage) {
        case kChecksum:
          data[kQtyOffset + 3] ^= 0x40;  // the hash no longer matches
          break;
        case kZeroID:
          SetRecordID(data, 0);
          break;
        case kRepeatedID:
          SetRecordID(data, GetRecordID(before[1].data()));
          break;
      }
    });
  }
  Close();

  const std::vector<Bytes> files = Files();
  auto count = [&](std::string_view text) {
    return std::count_if(lines_.begin(), lines_.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  auto expected = [&](Damage damage) {
    return std::count_if(cases.begin(), cases.end(),
                         [&](const Case& c) { return c.damage == damage; });
  };
  EXPECT_FALSE(Run(true));
  EXPECT_EQ(count("Checksum for"), expected(kChecksum));
  EXPECT_EQ(count("Record ID "), expected(kZeroID) + expected(kRepeatedID));
  Close();
  EXPECT_EQ(Files(), files);  // verify writes nothing

  EXPECT_FALSE(Run(false));
  EXPECT_EQ(count("Checksum for"), expected(kChecksum));
  EXPECT_EQ(count(", error fixed"), static_cast<std::ptrdiff_t>(cases.size()));
  EXPECT_TRUE(Run(false));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
  EXPECT_TRUE(Run(true));

  // Only the damaged bytes changed: every name and quantity is as written.
  for (int32_t n = 1; n <= kRows; ++n) {
    const Bytes now = RecordBytes(n);
    EXPECT_TRUE(std::equal(now.begin() + kNameOffset, now.begin() + kQtyOffset,
                           before[n].begin() + kNameOffset))
        << n;
    const bool flipped = std::any_of(cases.begin(), cases.end(), [&](const Case& c) {
      return c.record == n && c.damage == kChecksum;
    });
    EXPECT_EQ(ReadLE<int32_t>(now.data() + kQtyOffset + 1),
              ReadLE<int32_t>(before[n].data() + kQtyOffset + 1) ^ (flipped ? 0x40 << 16 : 0))
        << n;
  }
}

TEST_F(TableRepairTest, RepairNeedsExclusiveUseAndClearsItsMark) {
  CreateBooks();
  Close();
  cursor_->Exclusive = false;
  EXPECT_THROW(cursor_->RepairTable(false), EMOVARIEngineError);
  EXPECT_FALSE(cursor_->IsOpen());
  EXPECT_TRUE(cursor_->RepairTable(true));
  EXPECT_FALSE(cursor_->IsRepairing());
  cursor_->Exclusive = true;
  bool marked = false;
  cursor_->SetLogCallback([&](std::string_view) { marked = marked || cursor_->IsRepairing(); });
  EXPECT_TRUE(cursor_->RepairTable(false));
  EXPECT_TRUE(marked);
  EXPECT_FALSE(cursor_->IsRepairing());
}

// Slots beyond the index count hold nothing: bytes flipped in the root of
// slot 3 and the descriptor of slot 7 (Books has two indexes) must not cost
// the table. It opens, verifies and repairs, every record is found through
// its index, and the next header write leaves the unused slots empty.
TEST_F(TableRepairTest, DamageInUnusedIndexSlotsDoesNotCostTheTable) {
  CreateBooks();
  Close();
  PatchFile(".idx", 34 + 3 * 4, {0xFF, 0x7F});
  PatchFile(".idx", 512 + 7 * 768 + 130, {0xFF});
  PatchFile(".idx", 512 + 7 * 768 + 61, {0xFF, 0xFF});

  EXPECT_TRUE(Run(true));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
  EXPECT_TRUE(Run(false, {.ForceIndexRebuild = true}));
  Close();
  const Bytes index = ReadAll(File(".idx"));
  EXPECT_EQ(ReadLE<uint32_t>(index.data() + 34 + 3 * 4), 0u);

  TDataCursor* reader = TDataCursor::Create(directory_.get());
  reader->SetTableName("Books");
  reader->Open();
  reader->SetIndexName("ByName");
  Bytes record(static_cast<size_t>(reader->GetRecordSize()));
  std::vector<std::string> names;
  reader->SetToBegin();
  while (reader->GetNextRecord(record.data()) == kReadOK)
    names.emplace_back(reinterpret_cast<const char*>(record.data() + kNameOffset + 1));
  TDataCursor::Free(reader);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_TRUE(Run(true));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
}

// A header that cannot be read at all (no page count, a free chain far past
// the end): repair makes the index file anew from the definitions its
// descriptor area holds and fills the indexes from the records.
TEST_F(TableRepairTest, RepairRebuildsAnIndexFileWhoseHeaderIsDamaged) {
  CreateBooks();
  Close();
  PatchFile(".idx", 25, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0});
  TDataCursor* reader = TDataCursor::Create(directory_.get());
  reader->SetTableName("Books");
  EXPECT_EQ(test::CodeOf([&] { reader->Open(); }), MOVARI_HEADERCORRUPT);
  EXPECT_EQ(test::CodeOf([&] { cursor_->RepairTable(true); }), MOVARI_HEADERCORRUPT);

  cursor_->RepairTable(false);
  EXPECT_TRUE(Run(true));
  EXPECT_TRUE(lines_.empty()) << lines_.front();
  Close();
  reader->Open();
  reader->SetIndexName("ByName");
  Bytes record(static_cast<size_t>(reader->GetRecordSize()));
  std::vector<std::string> names;
  reader->SetToBegin();
  while (reader->GetNextRecord(record.data()) == kReadOK)
    names.emplace_back(reinterpret_cast<const char*>(record.data() + kNameOffset + 1));
  TDataCursor::Free(reader);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
}

}  // namespace
}  // namespace kt7
