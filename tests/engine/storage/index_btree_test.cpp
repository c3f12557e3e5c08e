// Index B-trees on a real index file: random inserts and deletes checked
// against a sorted model (structure, counts, ordinals, the leaf chain) under
// the four key compressions, root creation and collapse, merges down to an
// empty index with every page back on the free chain, ranges and record
// numbers, filters, walks restarted after a change, and the structure check
// finding damage; and keys kept through the shared table's enciphered index file.
#include "engine/storage/index_btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/base_file.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/data_table.h"
#include "engine/storage/image_index_file.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/key_encoders.h"
#include "engine/support/md5.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Key = std::vector<uint8_t>;

using test::CodeOf;

#if defined(__SANITIZE_ADDRESS__)
// The property test checks its model whenever the operation number reaches a multiple of
// kPropertyOps / 20, so 20000 operations check at steps of 1000. A count below 20 would turn that
// divisor into zero.
constexpr int kPropertyOps = 20000;
#else
constexpr int kPropertyOps = 100000;
#endif

// Gives the index file fixed answers about its owning table, apart from strict and the simulated
// outside changes, which a test sets before the walk it wants to disturb.
class TTestTable : public TBufferedFileOwner {
 public:
  bool InTransaction() const override { return false; }
  bool HasWritten() const override { return true; }
  void MarkWritten() override {}
  bool StrictChangeDetection() const override { return strict; }
  bool ForceBufferFlush() const override { return false; }
  bool CheckForChangesOnMiss(TDataCursor*) override {
    ++change_checks;
    // Each call is counted, whether or not it reports a change. With changes_to_report at 1 the
    // first call returns true and the later ones false, so a walk that starts again can finish.
    if (changes_to_report > 0) {
      --changes_to_report;
      return true;
    }
    return false;
  }
  bool strict = true;
  int changes_to_report = 0;
  int change_checks = 0;
};

// An index file on disk whose header and descriptors live in `image`.
class TTestIndexFile : public test::TImageIndexFile {
 public:
  TTestIndexFile(TTestTable* table, TFileRegistry* registry, const std::string& name,
                 uint32_t page_size)
      : TImageIndexFile(table, registry, name, "Jobs", page_size, 64) {}
};

using test::MakeField;

// One index configuration of the table "Jobs" with fields Num (integer) and
// Text (string).
struct TConfig {
  const char* name;
  uint32_t page_size;
  int text_size;
  // Field numbers in the order they make up the key: 1 is Num, 2 is Text.
  std::vector<int16_t> key_fields;
  bool unique;
  // Applies to Num alone; Text stays ascending in each configuration, even when both fields are in
  // the key.
  bool num_descending;
  uint8_t compression;
};

// A test calls Open before it uses the tree, since Open fills the record size, the layout in nav_,
// the file and the tree. The tree is built on the file and its image, and the file on table_ and
// registry_, so the members are declared in that order and destroyed in reverse.
class BTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable array
    // and not a string literal.
    char pattern[] = "/tmp/kt7_btree_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The tree goes first because it was built on the file and its image; the folder is removed
    // only once both are gone.
    tree_.reset();
    file_.reset();
    fs::remove_all(dir_);
  }

  // Creates the index file with the configuration as secondary index 1.
  void Open(const TConfig& config) {
    // The last argument is where the field starts in the record. KeyOf writes by the same numbers:
    // Num has its flag byte at 25 and its value at 26 to 29, Text its flag at 30 and its
    // characters from 31. Change one side and the other must follow.
    fields_ = {MakeField(1, "Num", kFieldInteger, 0, 25),
               MakeField(2, "Text", kFieldString, config.text_size, 30)};
    // The flag byte of Text at 30, its characters, and one byte more. A text size of 10 gives 42
    // bytes: characters at 31 to 40, and byte 41 left zero by KeyOf.
    record_size_ = 30 + 1 + config.text_size + 1;
    // Value initialisation zeroes each slot, so slot 0 and the text index slot can go into the
    // image below as blank descriptors although only slot 1 is filled in.
    std::array<TIndexDescriptor, kIndexSlotCount> indexes{};
    indexes[1].Name.Assign("ByTest");
    indexes[1].Unique = config.unique ? 1 : 0;
    indexes[1].Compression = config.compression;
    for (size_t i = 0; i < config.key_fields.size(); ++i) {
      indexes[1].FieldNumbers[i] = config.key_fields[i];
      indexes[1].FieldDescending[i] = config.key_fields[i] == 1 && config.num_descending ? 1 : 0;
    }
    CheckIndexDefinitions(indexes, 1, fields_, config.page_size, "Jobs");

    std::string path = dir_ + "/jobs.idx";
    // Only this copy gets backslashes. dir_ keeps its slashes, because remove_all in TearDown
    // needs the path in the form the file system knows.
    std::replace(path.begin(), path.end(), '/', '\\');
    file_ = std::make_unique<TTestIndexFile>(&table_, &registry_, path, config.page_size);
    // The image receives its header, then the descriptors and the index count, before the file is
    // created. The layout is loaded from that image at the end, so the keys follow the stored
    // definition and not the local array.
    file_->image.InitNewFile(MD5DigestOfString("test engine"));
    file_->image.SetIndexDesc(0, indexes[0]);
    file_->image.SetIndexDesc(1, indexes[1]);
    file_->image.SetIndexDesc(kTextIndexSlot, indexes[kTextIndexSlot]);
    file_->image.SetIndexCount(1);
    file_->CreateFile();
    file_->ResetCache();
    tree_ = std::make_unique<TIndexBTree>(*file_, file_->image, "Jobs");
    // The layout is stored inside nav_, so walks and Layout() share one copy. The 0 is the locale.
    LoadIndexLayout(nav_.layout, 1, file_->image, fields_, 0, "Jobs");
  }

  const TIndexLayout& Layout() const { return nav_.layout; }

  // The key of a record (Num, Text, record ID = record number).
  Key KeyOf(int32_t num, const std::string& text, int32_t record) const {
    // The zeroed record leaves the bytes after a short text at zero, so equal values build equal
    // keys.
    std::vector<uint8_t> rec(record_size_, 0);
    SetRecordID(rec.data(), static_cast<uint32_t>(record));
    rec[25] = 1;
    WriteLE<int32_t>(rec.data() + 26, num);
    rec[30] = 1;
    // Nothing here limits the copy: a caller must pass a text no longer than the configured
    // text_size, or the write runs past the field.
    std::memcpy(rec.data() + 31, text.data(), text.size());
    Key key(Layout().key_size);
    BuildKeyFromRecord(Layout(), rec.data(), key.data());
    return key;
  }
  // The record number inside the key's source record is 1 for each number, so the same number
  // gives the same key whichever record it is stored with. Insert hands the real record number to
  // the tree separately.
  Key NumKey(int32_t num) const { return KeyOf(num, "", 1); }

  void Insert(const Key& key, int32_t record) { tree_->InsertKey(Layout(), key.data(), record); }
  void Delete(const Key& key) { tree_->DeleteKey(Layout(), key.data()); }

  // Writes every page and empties the cache, so the next walk reads the file.
  void FlushAndDrop() {
    // Changed pages have to be written before the buffers are freed, or the next walk would read
    // old contents from the file.
    file_->WriteDirtyBuffers(false);
    file_->FreeAllBuffers();
  }

  // Runs f on page n (through the cache).
  void WithPage(uint32_t n, const std::function<void(TIndexPage&)>& f) {
    // A failed ASSERT inside f returns from f alone, so the buffer is still released. In the same
    // way, a failure to get the page leaves only this helper, and the calling test runs on unless
    // it checks HasFatalFailure.
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file_->GetBuffer(nullptr, 1, n, false, 0, buffer));
    // f works on the cached page itself, so what it changes is seen by the next reader of that
    // buffer. The damage test depends on this.
    f(static_cast<TPage*>(buffer)->Page());
    file_->ReleaseBuffer(buffer);
  }
  uint32_t Root() const { return file_->image.GetRootPage(1); }

  int FreeChainLength() {
    int length = 0;
    // The lambda moves n to the next page of the chain. The limit ends the loop on a chain that
    // leads back into itself, or when a page can't be read and n stays put; the result is then
    // 100001.
    for (uint32_t n = file_->image.Header().FreePageHead; n != 0 && length <= 100000; ++length) {
      WithPage(n, [&](TIndexPage& p) { n = p.GetNextPage(); });
    }
    return length;
  }

  std::string dir_;
  TFileRegistry registry_;
  TTestTable table_;
  std::vector<TFieldDescriptor> fields_;
  size_t record_size_ = 0;
  std::unique_ptr<TTestIndexFile> file_;
  std::unique_ptr<TIndexBTree> tree_;
  // Holds the layout, range, filter, position and current key of the one walk a test runs at a
  // time. A range or filter set here stays in force for later calls until it is cleared or
  // replaced.
  TIndexNavState nav_;
};

// --- Property test ---------------------------------------------------------------------

class BTreePropertyTest : public BTreeTest, public ::testing::WithParamInterface<TConfig> {};

TEST_P(BTreePropertyTest, RandomInsertsAndDeletesMatchASortedModel) {
  const TConfig& config = GetParam();
  Open(config);
  const TIndexLayout& l = Layout();
  const int k = l.key_size;
  // The model sorts by the layout's own comparison instead of plain byte order, so descending
  // numbers and text fall in the order the tree uses. Two keys that compare equal also count as
  // one key in the map.
  auto less = [&l, k](const Key& a, const Key& b) {
    return CompareKeys(l, a.data(), b.data(), k) < 0;
  };
  std::map<Key, int32_t, decltype(less)> model(less);
  std::vector<Key> keys;  // the model's keys, for picking one at random
  std::mt19937 rng(20261212u);
  // Grows with each insert and isn't lowered by deletes, so a record number is used once and
  // next_record stays above all stored ones. That makes it usable as the record limit for
  // CheckStructure.
  int32_t next_record = 1;

  const auto check = [&]() {
    // With the cache emptied, the check below reads the pages back from the file and so also
    // covers what was written there.
    FlushAndDrop();
    std::string problem;
    ASSERT_TRUE(tree_->CheckStructure(l, static_cast<int32_t>(model.size()), next_record, &problem))
        << problem;
    ASSERT_EQ(tree_->KeyCount(l), static_cast<int32_t>(model.size()));
    ClearRange(nav_, static_cast<int32_t>(model.size()));
    // The whole index in order, along the leaf chain.
    bool more = tree_->GoToFirst(nav_);
    int32_t ordinal = 0;
    // Model and leaf chain advance together. Ordinals count from 1 without gaps, so a wrong
    // subtree count or a lost entry shows at the first key it affects.
    for (const auto& [key, record] : model) {
      ASSERT_TRUE(more);
      ++ordinal;
      ASSERT_EQ(nav_.position.record, record);
      ASSERT_EQ(nav_.position.ordinal, ordinal);
      ASSERT_EQ(std::memcmp(nav_.current_key.data(), key.data(), k), 0);
      more = tree_->StepForward(nav_);
    }
    ASSERT_FALSE(more);
    // Record numbers by descent.
    if (model.empty()) return;
    // Record numbers start at 1 and the vector at 0, hence sorted[n - 1] below. The copy gives
    // access by index, which the map lacks.
    std::vector<std::pair<Key, int32_t>> sorted(model.begin(), model.end());
    for (int i = 0; i < 25; ++i) {
      const int32_t n = static_cast<int32_t>(rng() % sorted.size()) + 1;
      ASSERT_TRUE(tree_->SetToRecordNumber(nav_, n));
      ASSERT_EQ(GetLogicalRecordNumber(nav_), n);
      ASSERT_EQ(nav_.position.record, sorted[n - 1].second);
    }
  };

  // Grow, shrink nearly to nothing, grow again: the shrinking empties leaves
  // and drives interior merges, borrows and root collapses.
  for (int op = 0; op < kPropertyOps; ++op) {
    // Integer division splits the run into thirds: with 20000 operations, 6666 * 3 / 20000 is 0
    // and 6667 * 3 / 20000 is 1. The first third gains roughly 0.4 keys per operation and the
    // second loses roughly 0.7, so the second can use up all that the first built.
    const int phase = op * 3 / kPropertyOps;
    const unsigned insert_percent = phase == 1 ? 15 : 70;
    // An empty model forces an insert, which also keeps the modulo by keys.size() in the other
    // branch from dividing by zero.
    if (keys.empty() || rng() % 100 < insert_percent) {
      const int32_t record = next_record;
      const int32_t num = static_cast<int32_t>(rng() % 200000) - 100000;
      std::string text = "Entry " + std::to_string(rng() % 700);
      // The padding stays inside the field. With a size of 10, "Entry 1" has 7 characters and
      // gains at most 2, while "Entry 699" has 9 and gains none, because the modulo is then 1.
      text.append(rng() % std::max(1, config.text_size - static_cast<int>(text.size())), 'x');
      Key key = KeyOf(num, text, record);
      if (model.count(key) != 0) continue;  // a unique index refuses it first
      Insert(key, record);
      model.emplace(key, record);
      keys.push_back(std::move(key));
      ++next_record;
    } else {
      const size_t i = rng() % keys.size();
      // The tree and the model both need the key at i, so they are called before the last key is
      // moved into its place. Order in this list has no meaning, and the move avoids shifting the
      // rest.
      Delete(keys[i]);
      model.erase(keys[i]);
      keys[i] = std::move(keys.back());
      keys.pop_back();
    }
    if ((op + 1) % (kPropertyOps / 20) == 0) {
      check();
      // A failed ASSERT in the lambda ends only the lambda, so the test has to stop itself here.
      if (HasFatalFailure()) return;
    }
  }
  // Backward along the chain too.
  ClearRange(nav_, static_cast<int32_t>(model.size()));
  bool more = tree_->GoToLast(nav_);
  for (auto it = model.rbegin(); it != model.rend(); ++it) {
    ASSERT_TRUE(more);
    ASSERT_EQ(nav_.position.record, it->second);
    more = tree_->StepBackward(nav_);
  }
  EXPECT_FALSE(more);
}

// Each configuration pairs one compression with a different kind of key, so integers, long text
// and a descending compound key all pass through the same random run. The name becomes part of the
// test name and must hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Configurations, BTreePropertyTest,
    ::testing::Values(
        TConfig{"UniqueInteger", 1024, 10, {1}, true, false, kCompressNone},
        TConfig{"TextFullCompression", 1024, 95, {2}, false, false, kCompressFull},
        TConfig{"DescendingNumberAndText", 2048, 30, {1, 2}, true, true, kCompressTrailing},
        TConfig{"IntegerDuplicateBytes", 1024, 10, {1}, false, false, kCompressDuplicates}),
    [](const ::testing::TestParamInfo<TConfig>& info) { return std::string(info.param.name); });

// --- Root pages, merges and the free chain ------------------------------------------------------

const TConfig kIntegers{"UniqueInteger", 1024, 10, {1}, true, false, kCompressNone};

TEST_F(BTreeTest, FirstKeyMakesARootLeafAndTheFirstSplitARootWithTwoCountedEntries) {
  Open(kIntegers);
  Insert(NumKey(10), 1);
  ASSERT_NE(Root(), 0u);
  WithPage(Root(), [](TIndexPage& p) {
    EXPECT_EQ(p.GetPageType(), kPageRootLeaf);
    EXPECT_EQ(p.GetEntryCount(), 1);
  });
  const uint32_t first_root = Root();
  int32_t n = 1;
  // Ascending numbers are added until the root page changes, so n ends as the exact key count at
  // the first split, without the test knowing how many keys fit in a page.
  while (Root() == first_root) {
    ++n;
    Insert(NumKey(10 + n), n);
  }
  WithPage(Root(), [&](TIndexPage& p) {
    EXPECT_EQ(p.GetPageType(), kPageRootInterior);
    ASSERT_EQ(p.GetEntryCount(), 2);
    // The two counts must add up to all n keys. The old root stays as the left child and turns
    // into a plain leaf, while a new page becomes the root.
    EXPECT_EQ(p.GetSubtreeCount(1) + p.GetSubtreeCount(2), n);
    EXPECT_EQ(static_cast<uint32_t>(p.GetEntryPointer(1)), first_root);
  });
  WithPage(first_root, [](TIndexPage& p) { EXPECT_EQ(p.GetPageType(), kPageLeaf); });
  std::string problem;
  EXPECT_TRUE(tree_->CheckStructure(Layout(), n, n, &problem)) << problem;
}

// An insert may follow the descent of an earlier duplicate check. Between
// the two, other keys come and go (splits, merges, a new root), so a recorded
// page or entry may no longer be where the key belongs: the insert must then
// descend afresh. Where no split moves it, the insert reports the entry a
// seek finds.
TEST_F(BTreeTest, AnInsertFollowsARecordedDescentOnlyWhileItStillLeadsToTheKey) {
  Open(kIntegers);
  std::map<int32_t, int32_t> model;  // key number -> record
  int32_t record = 0;
  // 600 even numbers give a tree that is already split, with gaps for the odd numbers picked
  // later.
  for (int32_t n = 2; n <= 1200; n += 2) {
    Insert(NumKey(n), ++record);
    model[n] = record;
  }
  std::mt19937 random(5);
  for (int step = 0; step < 300; ++step) {
    int32_t n = 0;
    // The number must be absent from the model, since the path under test comes from a check that
    // finds no key.
    do n = static_cast<int32_t>(random() % 3000) + 1;
    while (model.count(n) != 0);
    const Key key = NumKey(n);
    TInsertPath path;
    ASSERT_FALSE(tree_->KeyExists(Layout(), key.data(), path));
    // Other keys change the tree in between; none on some steps.
    const int changes = static_cast<int>(random() % 4) * 15;
    for (int c = 0; c < changes; ++c) {
      const int32_t m = static_cast<int32_t>(random() % 3000) + 1;
      // Leaving n out keeps the key absent until its own insert; otherwise the recorded check
      // would no longer hold and the key would go in twice.
      if (m == n) continue;
      // A number already present is deleted about half the time and otherwise left alone, as the
      // second branch takes only absent numbers.
      if (model.count(m) != 0 && random() % 2 == 0) {
        Delete(NumKey(m));
        model.erase(m);
      } else if (model.count(m) == 0) {
        Insert(NumKey(m), ++record);
        model[m] = record;
      }
    }
    TIndexPosition placed;
    tree_->InsertKey(Layout(), key.data(), ++record, &placed, &path);
    model[n] = record;
    const auto count = static_cast<int32_t>(model.size());
    std::string problem;
    ASSERT_TRUE(tree_->CheckStructure(Layout(), count, record, &problem))
        << step << ": " << problem;
    ASSERT_TRUE(tree_->KeyLeadsToRecord(Layout(), key.data(), record)) << step;
    // The reported place is compared only when the insert gives one. The seek that follows
    // descends from the root and serves as the independent answer.
    if (placed.HasEntry()) {
      ClearRange(nav_, count);
      ASSERT_TRUE(tree_->Seek(nav_, key.data(), false));
      EXPECT_EQ(placed.page, nav_.position.page) << step;
      EXPECT_EQ(placed.entry, nav_.position.entry) << step;
      EXPECT_EQ(placed.ordinal, nav_.position.ordinal) << step;
      // The model is ordered by number like the ascending index, so the distance from its start
      // plus one is the expected ordinal.
      EXPECT_EQ(placed.ordinal, std::distance(model.begin(), model.find(n)) + 1) << step;
      EXPECT_EQ(placed.record, record) << step;
    }
  }
}

TEST_F(BTreeTest, DeletingTheLastKeyEmptiesTheIndexAndTheNextInsertStartsAgain) {
  Open(kIntegers);
  for (int i = 1; i <= 3; ++i) Insert(NumKey(i), i);
  // Taken while the three keys are still stored. If the next insert took a new page instead of the
  // freed one, the count compared below would be higher.
  const uint32_t pages = static_cast<uint32_t>(file_->image.PageCount());
  for (int i = 1; i <= 3; ++i) Delete(NumKey(i));
  EXPECT_EQ(Root(), 0u);
  EXPECT_EQ(tree_->KeyCount(Layout()), 0);
  Insert(NumKey(7), 4);
  ASSERT_NE(Root(), 0u);
  EXPECT_EQ(static_cast<uint32_t>(file_->image.PageCount()), pages);  // the freed page is reused
  WithPage(Root(), [](TIndexPage& p) { EXPECT_EQ(p.GetPageType(), kPageRootLeaf); });
}

TEST_F(BTreeTest, DeletingEverythingMergesDownAndReturnsEveryPageToTheFreeChain) {
  // Large keys give a few entries per page: a deep tree whose interior pages
  // merge and borrow as it shrinks.
  Open(TConfig{"Wide", 1024, 250, {2}, false, false, kCompressNone});
  std::vector<Key> keys;
  for (int i = 0; i < 400; ++i) {
    // 7919 shares no factor with 400, so i * 7919 % 400 takes each value from 0 to 399 once, in
    // scattered order: 0, 319, 238 and so on. The texts are therefore distinct and the inserts
    // land all over the tree.
    keys.push_back(KeyOf(0, "Key " + std::to_string(i * 7919 % 400), i + 1));
    Insert(keys.back(), i + 1);
  }
  std::string problem;
  ASSERT_TRUE(tree_->CheckStructure(Layout(), 400, 400, &problem)) << problem;
  std::mt19937 rng(7);
  std::shuffle(keys.begin(), keys.end(), rng);
  for (size_t i = 0; i < keys.size(); ++i) {
    Delete(keys[i]);
    // A full check after each deletion would be slow, so it runs on each sixteenth. At i = 0 the
    // tree must hold 400 - 0 - 1 = 399 keys; the last deletion is covered by the root and free
    // chain tests after the loop.
    if (i % 16 == 0) {
      ASSERT_TRUE(
          tree_->CheckStructure(Layout(), static_cast<int32_t>(keys.size() - i - 1), 400, &problem))
          << "after " << i + 1 << " deletions: " << problem;
    }
  }
  EXPECT_EQ(Root(), 0u);
  // Index 1 is the only one given keys, so once its root is 0 the chain must be as long as the
  // file's page count. A page lost in a merge would make it shorter.
  EXPECT_EQ(FreeChainLength(), file_->image.PageCount());
}

TEST_F(BTreeTest, MissingKeysAreReportedAsDamage) {
  Open(kIntegers);
  EXPECT_EQ(CodeOf([&] { Delete(NumKey(1)); }), MOVARI_INDEXCORRUPT);
  Insert(NumKey(1), 1);
  EXPECT_FALSE(tree_->KeyExists(Layout(), NumKey(2).data()));
  EXPECT_TRUE(tree_->KeyExists(Layout(), NumKey(1).data()));
  EXPECT_EQ(CodeOf([&] { Delete(NumKey(2)); }), MOVARI_INDEXCORRUPT);
  // The old key must exist: a replacement doesn't turn into an insert when key 5 is missing.
  EXPECT_EQ(CodeOf([&] { tree_->ReplaceKey(Layout(), NumKey(5).data(), NumKey(6).data(), 1); }),
            MOVARI_INDEXCORRUPT);
  tree_->ReplaceKey(Layout(), NumKey(1).data(), NumKey(9).data(), 1);
  EXPECT_TRUE(tree_->KeyLeadsToRecord(Layout(), NumKey(9).data(), 1));
  // Finding the key isn't enough here; it must also point to the given record, and key 9 belongs
  // to record 1.
  EXPECT_FALSE(tree_->KeyLeadsToRecord(Layout(), NumKey(9).data(), 2));
  EXPECT_FALSE(tree_->KeyExists(Layout(), NumKey(1).data()));
}

// --- Ranges, record numbers, filters ---------------------------------------------------------------

class BTreeRangeTest : public BTreeTest {
 protected:
  // Even numbers 2..400 (records 1..200).
  void SetUp() override {
    BTreeTest::SetUp();
    Open(kIntegers);
    // Number 2 * i belongs to record i, which is also its ordinal. The expected values in these
    // tests follow from that: number 50 is record 25.
    for (int i = 1; i <= 200; ++i) Insert(NumKey(2 * i), i);
    ClearRange(nav_, 200);
  }
  void SetRangeKeys(int32_t low, int32_t high) {
    nav_.range.active = true;
    const Key start = NumKey(low);
    const Key end = NumKey(high);
    std::memcpy(nav_.range.start.data(), start.data(), start.size());
    std::memcpy(nav_.range.end.data(), end.data(), end.size());
    // The counters are ordinals worked out from the two keys, so they must be refreshed after each
    // change of the bounds.
    tree_->RefreshRangeCounters(nav_, 200);
  }
};

TEST_F(BTreeRangeTest, CountersAndRecordNumbersFollowTheRange) {
  // first is the ordinal of the lowest key at or above low, and last that of the highest key at or
  // below high, which makes count last - first + 1: for 19..31 the keys 20 to 30 have ordinals 10
  // to 15, so 6. With no key at or above 401, first is 0; a start above the end gives 0 for both.
  struct Case {
    int32_t low, high, first, last, count;
  } cases[] = {
      {20, 30, 10, 15, 6},      // bounds on keys
      {19, 31, 10, 15, 6},      // bounds between keys
      {1, 1, 1, 0, 0},          // below every key
      {401, 500, 0, 200, 0},    // above every key
      {30, 20, 0, 0, 0},        // start above end
      {-5, 1000, 1, 200, 200},  // everything
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    SetRangeKeys(c.low, c.high);
    EXPECT_EQ(nav_.range.first_ordinal, c.first);
    EXPECT_EQ(nav_.range.last_ordinal, c.last);
    EXPECT_EQ(GetRecordCount(nav_), c.count);
    // An empty range has no entry to stand on, so the walk reports beginning and end at once.
    if (c.count == 0) {
      EXPECT_FALSE(tree_->GoToFirst(nav_));
      EXPECT_TRUE(nav_.position.at_beginning && nav_.position.at_end);
    }
  }

  SetRangeKeys(19, 31);
  ASSERT_TRUE(tree_->SetToRecordNumber(nav_, 1));
  EXPECT_EQ(nav_.position.record, 10);  // the first key at or after the start: 20
  EXPECT_EQ(GetLogicalRecordNumber(nav_), 1);
  ASSERT_TRUE(tree_->SetToRecordNumber(nav_, 6));
  EXPECT_EQ(nav_.position.record, 15);
  // last - first + 2: past the end.
  EXPECT_FALSE(tree_->SetToRecordNumber(nav_, 15 - 10 + 2));
  EXPECT_TRUE(nav_.position.at_end);
  EXPECT_EQ(nav_.position.record, 15);
  // Record number 0 lies before the range, so the call fails but settles on the first entry, as a
  // number past the end settles on the last.
  EXPECT_FALSE(tree_->SetToRecordNumber(nav_, 0));
  EXPECT_TRUE(nav_.position.at_beginning);
  EXPECT_EQ(nav_.position.record, 10);
  // Steps stop at the bounds and keep the last entry.
  ASSERT_TRUE(tree_->GoToLast(nav_));
  EXPECT_EQ(nav_.position.record, 15);
  EXPECT_FALSE(tree_->StepForward(nav_));
  EXPECT_EQ(nav_.position.record, 15);
  ASSERT_TRUE(tree_->GoToFirst(nav_));
  EXPECT_FALSE(tree_->StepBackward(nav_));
  EXPECT_EQ(nav_.position.record, 10);
}

TEST_F(BTreeRangeTest, SeeksFindExactKeysAndSettleNearestWithinTheRange) {
  EXPECT_TRUE(tree_->Seek(nav_, NumKey(50).data(), false));
  EXPECT_EQ(nav_.position.record, 25);
  EXPECT_EQ(GetLogicalRecordNumber(nav_), 25);
  // A miss without nearest leaves the position alone.
  EXPECT_FALSE(tree_->Seek(nav_, NumKey(51).data(), false));
  EXPECT_EQ(nav_.position.record, 25);
  // Nearest: the next key; past the last key, the last with at_end.
  EXPECT_FALSE(tree_->Seek(nav_, NumKey(51).data(), true));
  EXPECT_EQ(nav_.position.record, 26);
  EXPECT_FALSE(nav_.position.at_end);
  EXPECT_FALSE(tree_->Seek(nav_, NumKey(999).data(), true));
  EXPECT_EQ(nav_.position.record, 200);
  EXPECT_TRUE(nav_.position.at_end);

  SetRangeKeys(100, 120);
  EXPECT_FALSE(tree_->Seek(nav_, NumKey(10).data(), true));  // below the start: the first
  EXPECT_EQ(nav_.position.record, 50);
  EXPECT_FALSE(tree_->Seek(nav_, NumKey(300).data(), true));  // above the end: the last
  EXPECT_EQ(nav_.position.record, 60);
  EXPECT_TRUE(nav_.position.at_end);
  // Number 110 is record 55 and the range starts at record 50, so its number within the range is
  // 55 - 50 + 1 = 6.
  EXPECT_TRUE(tree_->Seek(nav_, NumKey(110).data(), false));
  EXPECT_EQ(GetLogicalRecordNumber(nav_), 6);
}

TEST_F(BTreeRangeTest, FiltersHideEntriesFromSeeksAndSteps) {
  TRecordsBitmap visible;
  visible.SetSize(200);
  for (int r = 1; r <= 200; r += 10) visible.SetBit(r);  // numbers 2, 22, 42, ...
  // nav_ keeps the address of the bitmap, so clearing the bits later in this test changes the
  // filter without setting it again. The count is held separately and has to be set by hand.
  nav_.visible = &visible;
  nav_.visible_count = visible.CountSetBits();
  tree_->RefreshRangeCounters(nav_, 200);
  EXPECT_EQ(GetRecordCount(nav_), 20);

  EXPECT_FALSE(tree_->Seek(nav_, NumKey(4).data(), false));  // its record is filtered out
  // Number 4 belongs to record 2, which is hidden. The nearest seek moves on over hidden entries
  // to record 11, number 22.
  EXPECT_FALSE(tree_->Seek(nav_, NumKey(4).data(), true));
  EXPECT_EQ(nav_.position.record, 11);
  ASSERT_TRUE(tree_->StepForward(nav_));
  EXPECT_EQ(nav_.position.record, 21);
  ASSERT_TRUE(tree_->StepBackward(nav_));
  ASSERT_TRUE(tree_->StepBackward(nav_));
  EXPECT_EQ(nav_.position.record, 1);
  EXPECT_FALSE(tree_->StepBackward(nav_));
  // Past the last visible entry: the last visible one, at the end.
  EXPECT_FALSE(tree_->Seek(nav_, NumKey(395).data(), true));
  // The next key after 395 is 396, record 198, but the last set bit is 191, so the walk has to
  // turn back to it.
  EXPECT_EQ(nav_.position.record, 191);
  EXPECT_TRUE(nav_.position.at_end);

  // A filter that rejects every record: a nearest seek finds no record.
  visible.ClearAll();
  nav_.visible_count = 0;
  EXPECT_FALSE(tree_->Seek(nav_, NumKey(100).data(), true));
  EXPECT_TRUE(nav_.position.at_beginning);
  EXPECT_TRUE(nav_.position.at_end);
  EXPECT_EQ(GetPhysicalRecordNumber(nav_), 0);
  // Even with a stale count the walk finds nothing visible.
  nav_.visible_count = 5;
  EXPECT_FALSE(tree_->Seek(nav_, NumKey(100).data(), true));
  EXPECT_TRUE(nav_.position.at_beginning && nav_.position.at_end);
}

TEST_F(BTreeRangeTest, RangeScanSetsTheBitsOfTheRangesRecords) {
  TRecordsBitmap bits;
  bits.SetSize(200);
  SetRangeKeys(101, 199);  // 102..198: records 51..99
  tree_->ScanRangeIntoBitmap(nav_, bits);
  // Records 51 to 99 are 99 - 51 + 1 = 49.
  EXPECT_EQ(bits.CountSetBits(), 49);
  EXPECT_FALSE(bits.GetBit(50));
  EXPECT_TRUE(bits.GetBit(51));
  EXPECT_TRUE(bits.GetBit(99));
  EXPECT_FALSE(bits.GetBit(100));
  // The bounds and counters are left as they were. All 200 bits are expected, so the scan must
  // take the inactive flag as meaning the whole index.
  nav_.range.active = false;
  tree_->ScanRangeIntoBitmap(nav_, bits);
  EXPECT_EQ(bits.CountSetBits(), 200);
}

TEST_F(BTreeRangeTest, AWalkThatMeetsAChangedTableStartsAgain) {
  FlushAndDrop();
  // The change is reported when a page is missing from the cache, which is why the buffers are
  // dropped first. At least two checks are expected: the one that reports the change and one more
  // in the walk that starts again.
  table_.strict = false;
  table_.changes_to_report = 1;
  EXPECT_TRUE(tree_->Seek(nav_, NumKey(300).data(), false));
  EXPECT_EQ(nav_.position.record, 150);
  EXPECT_GE(table_.change_checks, 2);
  // A step that meets a change finds its place again by the current key.
  FlushAndDrop();
  table_.changes_to_report = 1;
  ASSERT_TRUE(tree_->StepForward(nav_));
  EXPECT_EQ(nav_.position.record, 151);
}

// --- The structure check ----------------------------------------------------------------------------

TEST_F(BTreeTest, TheStructureCheckFindsDamagedCountsKeysLinksAndRecordNumbers) {
  Open(kIntegers);
  for (int i = 1; i <= 2000; ++i) Insert(NumKey(i), i);
  std::string problem;
  ASSERT_TRUE(tree_->CheckStructure(Layout(), 2000, 2000, &problem)) << problem;
  uint32_t child = 0;
  // The root's second entry is used because its child has a left neighbour, so setting that page's
  // previous link to 0 really breaks the chain.
  WithPage(Root(), [&](TIndexPage& p) { child = static_cast<uint32_t>(p.GetEntryPointer(2)); });

  // apply stores the old value in the variables below and undo puts it back, so apply must run
  // first. Restoring after each case keeps the damages apart: the check must pass again before the
  // next one.
  struct Damage {
    const char* what;
    std::function<void()> apply;
    std::function<void()> undo;
  };
  int32_t saved_count = 0;
  uint32_t saved_link = 0;
  Key saved_key;
  int32_t saved_record = 0;
  const std::vector<Damage> damages = {
      {"subtree count",
       [&] {
         WithPage(Root(), [&](TIndexPage& p) {
           saved_count = p.GetSubtreeCount(1);
           p.SetSubtreeCount(1, saved_count + 1);
         });
       },
       [&] { WithPage(Root(), [&](TIndexPage& p) { p.SetSubtreeCount(1, saved_count); }); }},
      {"level chain",
       [&] {
         WithPage(child, [&](TIndexPage& p) {
           saved_link = p.GetPrevPage();
           p.SetPrevPage(0);
         });
       },
       [&] { WithPage(child, [&](TIndexPage& p) { p.SetPrevPage(saved_link); }); }},
      {"first key",
       [&] {
         WithPage(Root(), [&](TIndexPage& p) {
           saved_key.assign(p.GetEntryKey(2), p.GetEntryKey(2) + Layout().key_size);
           Key other = saved_key;
           // One flipped bit in the last byte is enough to make the key in the root differ from
           // the first key of its child page.
           other.back() ^= 1;
           p.SetEntryKey(other.data(), 2);
         });
       },
       [&] { WithPage(Root(), [&](TIndexPage& p) { p.SetEntryKey(saved_key.data(), 2); }); }},
      {"record number",
       [&] {
         WithPage(child, [&](TIndexPage& p) {
           saved_record = p.GetEntryPointer(3);
           // 2001 is one above the 2000 that the check is given as its record limit.
           p.SetEntryPointer(3, 2001);
         });
       },
       [&] { WithPage(child, [&](TIndexPage& p) { p.SetEntryPointer(3, saved_record); }); }},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    d.apply();
    EXPECT_FALSE(tree_->CheckStructure(Layout(), 2000, 2000, &problem));
    d.undo();
    EXPECT_TRUE(tree_->CheckStructure(Layout(), 2000, 2000, &problem)) << problem;
  }
  // The tree is whole here, but its 2000 keys don't match the 1999 asked for, so the problem must
  // name the root page.
  EXPECT_FALSE(tree_->CheckStructure(Layout(), 1999, 2000, &problem));  // the root's total
  EXPECT_EQ(problem, "page " + std::to_string(Root()) + ": subtree count");
}

// --- On the shared table's index file -------------------------------------------------------------

TEST_F(BTreeTest, KeysLiveThroughTheSharedTablesEncipheredIndexFile) {
  TDataEngine engine;
  TDataSession session(&engine);
  // The session gets the same password that the table definition carries below, and the table is
  // opened again through this session.
  session.AddPassword("secret");
  std::string folder = dir_ + "/";
  std::replace(folder.begin(), folder.end(), '/', '\\');
  TDataDirectory directory(&session, folder, "db", &registry_);

  std::vector<TFieldDescriptor> fields = {MakeField(1, "Num", kFieldInteger, 0, 25)};
  std::array<TIndexDescriptor, kIndexSlotCount> indexes{};
  indexes[1].Name.Assign("ByNum");
  indexes[1].FieldNumbers[0] = 1;
  CheckIndexDefinitions(indexes, 1, fields, 4096, "Jobs");
  TTableDefinition definition;
  definition.Fields = fields;
  // The span only refers to the array, so indexes must live as long as the definition is used.
  definition.SecondaryIndexes = std::span<const TIndexDescriptor>(&indexes[1], 1);
  definition.Encrypted = true;
  definition.Password = "secret";

  const auto key_of = [&](const TIndexLayout& l, int32_t num, int32_t record) {
    // The flag at 25 and the number at 26 to 29 fit in 32 bytes; the offsets match the field made
    // above.
    std::vector<uint8_t> rec(32, 0);
    SetRecordID(rec.data(), static_cast<uint32_t>(record));
    rec[25] = 1;
    WriteLE<int32_t>(rec.data() + 26, num);
    Key key(l.key_size);
    BuildKeyFromRecord(l, rec.data(), key.data());
    return key;
  };
  TDataTable* table = directory.CreateTableFiles("Jobs", definition, false);
  {
    // Layout and tree live in this inner block because they work on the table's index file and
    // must be gone before the table is released.
    TIndexLayout l;
    LoadIndexLayout(l, 1, table->IndexFile().Image(), fields, 0, "Jobs");
    TIndexBTree tree(table->IndexFile(), table->IndexFile().Image(), "Jobs");
    table->WriteLockAndRefresh();
    // 37 shares no factor with 500, so the 1500 records give each number from 0 to 499 three
    // times. The index isn't unique: records 1, 501 and 1001 all have number 37.
    for (int32_t r = 1; r <= 1500; ++r) tree.InsertKey(l, key_of(l, (r * 37) % 500, r).data(), r);
    // The pages are flushed while the write lock is still held, so the changes are out before the
    // lock is given up.
    table->FlushBuffers(false, true, false, false, true);
    table->WriteUnlock();
  }
  directory.ReleaseTable(table);

  table = directory.OpenTable("Jobs", TTableOpenOptions{.Exclusive = true});
  TIndexLayout l;
  LoadIndexLayout(l, 1, table->IndexFile().Image(), fields, 0, "Jobs");
  TIndexBTree tree(table->IndexFile(), table->IndexFile().Image(), "Jobs");
  table->ReadLockAndRefresh();
  std::string problem;
  EXPECT_TRUE(tree.CheckStructure(l, 1500, 1500, &problem)) << problem;
  // Three records share number 37, so the key has to lead to record 1 and not to one of the other
  // two.
  EXPECT_TRUE(tree.KeyLeadsToRecord(l, key_of(l, 37, 1).data(), 1));
  table->ReadUnlock();
  directory.ReleaseTable(table);
}

}  // namespace
}  // namespace kt7
