// Key searches over a small ledger table on a real index file: finding keys
// (whole, leading fields, a text prefix, nearest past the end), seeking a
// prefix, ranges (empty, open, NULLs at either end, equal bounds of an index
// that is not unique), locating through the active or another index, and
// deleted records that never count as found.
#include "engine/storage/key_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/image_index_file.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
constexpr uint32_t kPageSize = 1024;
constexpr size_t kRecordSize = 64;

struct TTestTable : test::TWrittenTable {
  TTestTable() : TWrittenTable(true) {}
};

class TTestIndexFile : public test::TImageIndexFile {
 public:
  TTestIndexFile(TTestTable* table, TFileRegistry* registry, const std::string& name)
      : TImageIndexFile(table, registry, name, "Ledger", kPageSize, 32) {}
};

using test::MakeField;

// Account (integer, offset 25), Name (string 20, offset 30), Amount
// (integer, offset 52).
std::vector<uint8_t> Record(int32_t account, const std::string& name, const int32_t* amount,
                            uint32_t id = 0) {
  std::vector<uint8_t> r(kRecordSize, 0);
  SetRecordID(r.data(), id);
  r[25] = 1;
  WriteLE<int32_t>(r.data() + 26, account);
  if (!name.empty()) {
    r[30] = 1;
    std::memcpy(r.data() + 31, name.data(), name.size());
  }
  if (amount != nullptr) {
    r[52] = 1;
    WriteLE<int32_t>(r.data() + 53, *amount);
  }
  return r;
}

int32_t AccountOf(const uint8_t* record) {
  return ReadLE<int32_t>(record + 26);
}
std::string NameOf(const uint8_t* record) {
  return reinterpret_cast<const char*>(record + 31);
}

constexpr int kPrimary = 0;     // Account, Name (unique)
constexpr int kByName = 1;      // Name, case-insensitive
constexpr int kByAmount = 2;    // Amount
constexpr int kByAmountDn = 3;  // Amount descending

// The table with its records and its cursor: the test plays the cursor's
// part (loading records, settling on live ones, resynchronising).
class KeySearchTest : public ::testing::Test, public TKeySearchHost {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt7_keys_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fields_ = {MakeField(1, "Account", kFieldInteger, 0, 25),
               MakeField(2, "Name", kFieldString, 20, 30),
               MakeField(3, "Amount", kFieldInteger, 0, 52)};
    std::array<TIndexDescriptor, kIndexSlotCount> all{};
    const auto define = [&all](int slot, const char* name, std::vector<int16_t> numbers,
                               bool unique, bool ci, bool descending) {
      TIndexDescriptor& d = all[slot];
      d.Name.Assign(name);
      d.Unique = unique ? 1 : 0;
      d.CaseInsensitive = ci ? 1 : 0;
      d.Descending = descending ? 1 : 0;
      for (size_t i = 0; i < numbers.size(); ++i) {
        d.FieldNumbers[i] = numbers[i];
        d.FieldDescending[i] = descending ? 1 : 0;
      }
    };
    define(kPrimary, "", {1, 2}, true, false, false);
    define(kByName, "ByName", {2}, false, true, false);
    define(kByAmount, "ByAmount", {3}, false, false, false);
    define(kByAmountDn, "ByAmountDn", {3}, false, false, true);
    CheckIndexDefinitions(all, 3, fields_, kPageSize, "Ledger");

    std::string path = dir_ + "/ledger.idx";
    std::replace(path.begin(), path.end(), '/', '\\');
    file_ = std::make_unique<TTestIndexFile>(&table_, &registry_, path);
    file_->image.InitNewFile(MD5DigestOfString("engine"));
    for (int slot = 0; slot <= 3; ++slot) file_->image.SetIndexDesc(slot, all[slot]);
    file_->image.SetIndexDesc(kTextIndexSlot, all[kTextIndexSlot]);
    file_->image.SetIndexCount(3);
    file_->CreateFile();
    file_->ResetCache();
    tree_ = std::make_unique<TIndexBTree>(*file_, file_->image, "Ledger");

    const int32_t a50 = 50, a10 = 10, a30 = 30, a20 = 20;
    Add(Record(100, "Adams", &a50));
    Add(Record(100, "Baker", nullptr));
    Add(Record(200, "Smith", &a10));
    Add(Record(200, "Smithson", &a30));
    Add(Record(300, "Young", nullptr));
    Add(Record(300, "Zeller", &a20));
    Use(kPrimary);
  }
  void TearDown() override {
    tree_.reset();
    file_.reset();
    fs::remove_all(dir_);
  }

  // Appends a record (ID = record number) and its keys in every index.
  void Add(std::vector<uint8_t> record) {
    const int32_t number = static_cast<int32_t>(records_.size()) + 1;
    SetRecordID(record.data(), static_cast<uint32_t>(number));
    records_.push_back(record);
    for (int slot = 0; slot <= 3; ++slot) {
      TIndexLayout l;
      LoadIndexLayout(l, slot, file_->image, fields_, 0, "Ledger");
      std::vector<uint8_t> key(l.key_size);
      BuildKeyFromRecord(l, record.data(), key.data());
      tree_->InsertKey(l, key.data(), number);
    }
  }
  // Makes an index active, without a range, on its first record.
  void Use(int slot) {
    SelectIndex(slot);
    ClearRange(nav_, TableRecordCount());
    tree_->GoToFirst(nav_);
    LoadAndSettle();
  }

  // --- TKeySearchHost
  const uint8_t* LoadAndSettle() override {
    current_ = nullptr;
    if (!nav_.position.HasEntry()) return nullptr;
    do {
      const uint8_t* r = records_[nav_.position.record - 1].data();
      if (!IsDeletedRecord(r)) return current_ = r;
    } while (tree_->StepForward(nav_));
    while (tree_->StepBackward(nav_)) {
      const uint8_t* r = records_[nav_.position.record - 1].data();
      if (!IsDeletedRecord(r)) {
        nav_.position.at_end = true;
        return current_ = r;
      }
    }
    ClearPosition(nav_);
    return nullptr;
  }
  size_t RecordSize() const override { return kRecordSize; }
  int32_t TableRecordCount() const override { return static_cast<int32_t>(records_.size()); }
  void RangeChanged() override {
    ++range_changes_;
    if (!nav_.position.HasEntry() || !tree_->Seek(nav_, nav_.current_key.data(), true)) {
      if (!nav_.position.HasEntry()) tree_->GoToFirst(nav_);
    }
    LoadAndSettle();
  }
  void SelectIndex(int number) override {
    kt7::SelectIndex(nav_.layout, number, file_->image, fields_, 0, "Ledger");
  }

  bool Find(const std::vector<uint8_t>& record, int field_count, int partial = 0,
            bool nearest = false) {
    return FindKey(*tree_, nav_, *this, false, record.data(), out_.data(), partial, nearest,
                   field_count);
  }
  int32_t Current() const { return nav_.position.record; }
  // Record numbers of the range, in index order.
  std::vector<int32_t> Visible() {
    std::vector<int32_t> seen;
    for (bool more = tree_->GoToFirst(nav_); more; more = tree_->StepForward(nav_)) {
      seen.push_back(nav_.position.record);
    }
    return seen;
  }

  std::string dir_;
  TFileRegistry registry_;
  TTestTable table_;
  std::vector<TFieldDescriptor> fields_;
  std::unique_ptr<TTestIndexFile> file_;
  std::unique_ptr<TIndexBTree> tree_;
  TIndexNavState nav_;
  std::vector<std::vector<uint8_t>> records_;
  const uint8_t* current_ = nullptr;
  std::vector<uint8_t> out_ = std::vector<uint8_t>(kRecordSize);
  int range_changes_ = 0;
};

// --- FindKey ----------------------------------------------------------------------------------

TEST_F(KeySearchTest, FindKeyOnATwoFieldUniqueIndex) {
  // The whole key.
  EXPECT_TRUE(Find(Record(200, "Smith", nullptr), 0));
  EXPECT_EQ(Current(), 3);
  EXPECT_EQ(NameOf(out_.data()), "Smith");
  EXPECT_FALSE(Find(Record(200, "Smit", nullptr), 0));
  // Field count 1: the first record of the account.
  EXPECT_TRUE(Find(Record(300, "", nullptr), 1));
  EXPECT_EQ(Current(), 5);
  EXPECT_FALSE(Find(Record(250, "", nullptr), 1));
  EXPECT_EQ(Current(), 5);  // left on the nearest record
  // A leading part of the text of the last field searched.
  EXPECT_TRUE(Find(Record(200, "Smiths", nullptr), 2, 6));
  EXPECT_EQ(Current(), 4);
  EXPECT_TRUE(Find(Record(200, "Smi", nullptr), 2, 3));
  EXPECT_EQ(Current(), 3);
  EXPECT_FALSE(Find(Record(100, "Smi", nullptr), 2, 3));
  // Nearest past the last key: the end, with the last record fetched.
  EXPECT_FALSE(Find(Record(900, "", nullptr), 0, 0, true));
  EXPECT_TRUE(nav_.position.at_end);
  EXPECT_EQ(Current(), 6);
  EXPECT_EQ(NameOf(out_.data()), "Zeller");
  // Nearest between keys: the next one.
  EXPECT_FALSE(Find(Record(200, "Sn", nullptr), 0, 0, true));
  EXPECT_EQ(Current(), 5);
  EXPECT_FALSE(nav_.position.at_end);
  // A ready key, and an absent value.
  std::vector<uint8_t> key(nav_.layout.key_size);
  BuildKeyFromRecord(nav_.layout, Record(100, "Baker", nullptr).data(), key.data());
  EXPECT_TRUE(FindKey(*tree_, nav_, *this, true, key.data(), nullptr, 0, false, 0));
  EXPECT_EQ(Current(), 2);
  EXPECT_FALSE(FindKey(*tree_, nav_, *this, false, nullptr, nullptr, 0, false, 0));
}

TEST_F(KeySearchTest, FindKeyOnAnIndexThatIsNotUniqueSearchesItsFields) {
  Use(kByName);
  EXPECT_TRUE(Find(Record(0, "SMITH", nullptr), 0));  // the record ID plays no part
  EXPECT_EQ(Current(), 3);
  EXPECT_TRUE(Find(Record(0, "smithS", nullptr), 1, 6));  // case-insensitive, a prefix
  EXPECT_EQ(Current(), 4);
  EXPECT_TRUE(
      FindRecordByKey(*tree_, nav_, *this, Record(0, "young", nullptr).data(), out_.data()));
  EXPECT_EQ(AccountOf(out_.data()), 300);
}

TEST_F(KeySearchTest, ADeletedRecordIsNeverFound) {
  SetRecordStatus(records_[2].data(), kRecordDeleted);  // Smith, keys still indexed
  EXPECT_FALSE(Find(Record(200, "Smith", nullptr), 0));
  EXPECT_EQ(Current(), 4);  // settled on the next live record
  EXPECT_TRUE(Find(Record(200, "", nullptr), 1));
  EXPECT_EQ(Current(), 4);
  EXPECT_FALSE(
      FindRecordByKey(*tree_, nav_, *this, Record(200, "Smith", nullptr).data(), out_.data()));
}

TEST_F(KeySearchTest, SeekKeyPrefixAnswersWhetherTheLeadingFieldsExist) {
  EXPECT_TRUE(SeekKeyPrefix(*tree_, nav_, *this, Record(200, "zzz", nullptr).data(), 1));
  EXPECT_EQ(Current(), 3);
  EXPECT_FALSE(SeekKeyPrefix(*tree_, nav_, *this, Record(250, "", nullptr).data(), 1));
  EXPECT_EQ(Current(), 5);
  // Past the last key: the last record, and no equal one.
  EXPECT_FALSE(SeekKeyPrefix(*tree_, nav_, *this, Record(999, "", nullptr).data(), 1));
  EXPECT_EQ(Current(), 6);
  EXPECT_TRUE(nav_.position.at_end);
  EXPECT_TRUE(SeekKeyPrefix(*tree_, nav_, *this, Record(100, "Baker", nullptr).data(), 2));
  EXPECT_EQ(Current(), 2);
}

// --- Ranges ---------------------------------------------------------------------------------------

TEST_F(KeySearchTest, RangesOnLeadingFieldsOpenEndsAndAnEmptyRange) {
  const auto range = [&](const std::vector<uint8_t>* start, int start_count,
                         const std::vector<uint8_t>* end, int end_count) {
    SetRange(*tree_, nav_, *this, false, start != nullptr ? start->data() : nullptr, start_count,
             end != nullptr ? end->data() : nullptr, end_count);
  };
  const auto a200 = Record(200, "", nullptr);
  const auto a300 = Record(300, "", nullptr);
  const auto a100 = Record(100, "", nullptr);

  range(&a200, 1, &a200, 1);  // one account, every name
  EXPECT_EQ(GetRecordCount(nav_), 2);
  EXPECT_EQ(Visible(), (std::vector<int32_t>{3, 4}));
  ASSERT_TRUE(tree_->SetToRecordNumber(nav_, 1));
  EXPECT_EQ(Current(), 3);
  EXPECT_FALSE(tree_->SetToRecordNumber(nav_, 3));  // last - first + 2
  EXPECT_TRUE(nav_.position.at_end);

  range(&a200, 1, nullptr, 0);  // open end
  EXPECT_EQ(Visible(), (std::vector<int32_t>{3, 4, 5, 6}));
  range(nullptr, 0, &a200, 1);  // open start
  EXPECT_EQ(Visible(), (std::vector<int32_t>{1, 2, 3, 4}));
  // Inside the range a find works as ever; outside it finds nothing.
  EXPECT_TRUE(Find(Record(200, "Smithson", nullptr), 0));
  EXPECT_FALSE(Find(Record(300, "Young", nullptr), 0));

  range(&a300, 1, &a100, 1);  // start above end
  EXPECT_EQ(GetRecordCount(nav_), 0);
  EXPECT_EQ(current_, nullptr);
  EXPECT_TRUE(Visible().empty());
  EXPECT_EQ(GetLogicalRecordNumber(nav_), 0);

  const int changes = range_changes_;
  ResetRange(nav_, *this);
  EXPECT_EQ(range_changes_, changes + 1);
  EXPECT_FALSE(nav_.range.active);
  EXPECT_EQ(GetRecordCount(nav_), 6);
  EXPECT_EQ(Visible().size(), 6u);
}

TEST_F(KeySearchTest, NullsSortFirstAscendingAndLastDescending) {
  Use(kByAmount);
  EXPECT_EQ(Visible(), (std::vector<int32_t>{2, 5, 3, 6, 4, 1}));
  Use(kByAmountDn);
  EXPECT_EQ(Visible(), (std::vector<int32_t>{1, 4, 6, 3, 2, 5}));
  // Equal bounds over every field of an index that is not unique take in
  // every record ID: both NULL amounts.
  const auto null_amount = Record(0, "", nullptr);
  SetRange(*tree_, nav_, *this, false, null_amount.data(), 0, null_amount.data(), 0);
  EXPECT_EQ(GetRecordCount(nav_), 2);
  EXPECT_EQ(Visible(), (std::vector<int32_t>{2, 5}));
  const int32_t ten = 10, thirty = 30;
  Use(kByAmount);
  SetRange(*tree_, nav_, *this, false, Record(0, "", &ten).data(), 0, Record(0, "", &thirty).data(),
           0);
  EXPECT_EQ(Visible(), (std::vector<int32_t>{3, 6, 4}));
}

// --- Locate ----------------------------------------------------------------------------------------

TEST_F(KeySearchTest, LocateUsesTheActiveIndexOrAnotherAndComesBackToItsOwn) {
  const auto locate = [&](std::vector<int16_t> numbers, const std::vector<uint8_t>& values,
                          int partial, bool ci) {
    return LocateByIndex(*tree_, nav_, *this, file_->image, fields_, numbers, values.data(),
                         out_.data(), partial, ci);
  };
  EXPECT_EQ(locate({1}, Record(300, "", nullptr), 0, false), TLocateResult::kFound);
  EXPECT_EQ(Current(), 5);

  // Through ByName; the cursor stays on its primary index, on the record.
  EXPECT_EQ(locate({2}, Record(0, "smithson", nullptr), 0, true), TLocateResult::kFound);
  EXPECT_EQ(nav_.layout.number, kPrimary);
  EXPECT_EQ(Current(), 4);
  EXPECT_EQ(NameOf(out_.data()), "Smithson");
  ASSERT_TRUE(tree_->StepForward(nav_));  // a live position in the primary index
  EXPECT_EQ(Current(), 5);
  ASSERT_TRUE(tree_->StepBackward(nav_));
  // Nothing found: back where it stood.
  EXPECT_EQ(locate({2}, Record(0, "Nobody", nullptr), 0, true), TLocateResult::kNotFound);
  EXPECT_EQ(nav_.layout.number, kPrimary);
  EXPECT_EQ(Current(), 4);
  // A leading part of a text.
  EXPECT_EQ(locate({2}, Record(0, "you", nullptr), 3, true), TLocateResult::kFound);
  EXPECT_EQ(Current(), 5);
  const int32_t twenty = 20;
  EXPECT_EQ(locate({3}, Record(0, "", &twenty), 0, false), TLocateResult::kFound);
  EXPECT_EQ(Current(), 6);
  EXPECT_EQ(locate({1, 2}, Record(100, "Baker", nullptr), 0, false), TLocateResult::kFound);
  EXPECT_EQ(Current(), 2);

  // No index fits: case-sensitive names, or a range on another index.
  EXPECT_EQ(locate({2}, Record(0, "Young", nullptr), 0, false), TLocateResult::kNoIndex);
  const auto a100 = Record(100, "", nullptr);
  SetRange(*tree_, nav_, *this, false, a100.data(), 1, a100.data(), 1);
  EXPECT_EQ(locate({2}, Record(0, "Adams", nullptr), 0, true), TLocateResult::kNoIndex);
  EXPECT_EQ(locate({1}, Record(100, "", nullptr), 0, false), TLocateResult::kFound);
  EXPECT_EQ(Current(), 1);
}

}  // namespace
}  // namespace kt7
