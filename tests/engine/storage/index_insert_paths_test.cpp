// Inserts that take the short ways (the last descent's guess when keys
// arrive in order, the duplicate check's recorded path, hints gone stale)
// against the same operations done the plain way: a fresh tree object for
// every call, so nothing is remembered, and no hints. Both files must hold
// the very same page bytes, free chain and root after every batch, and each
// insert's reported place must be where a seek for its key lands.
//
// KT7_INDEX_PATHS_SEED chooses another run; the seed is printed on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/image_index_file.h"
#include "engine/storage/index_btree.h"
#include "engine/storage/index_keys.h"
#include "engine/support/md5.h"
#include "test_seed.h"
#include "two_index_files.h"

namespace kt7 {
namespace {

using test::FirstDifference;
using Key = test::IndexKey;
using TPathKind = test::TIndexKind;

constexpr int kNum = test::kTwoFilesNum;
constexpr int kText = test::kTwoFilesText;

class IndexInsertPathsTest : public test::TwoIndexFilesTest {
 protected:
  IndexInsertPathsTest() : TwoIndexFilesTest("Runs", "ByRun") {}
  void TearDown() override {
    fast_tree_.reset();
    CloseFiles();
  }

  void Open(const TPathKind& kind) {
    OpenFiles(kind);
    fast_tree_ = TreeOf(tested_);
  }

  std::unique_ptr<TIndexBTree> fast_tree_;
};

TEST_P(IndexInsertPathsTest, ShortWaysWriteTheBytesOfPlainInserts) {
  const TPathKind& kind = GetParam();
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_INDEX_PATHS_SEED", 77u);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_PATHS_SEED", seed));
  Open(kind);
  const TIndexLayout& l = layout_;
  std::mt19937 rng(seed);

  std::vector<Key> keys;          // in both trees
  std::set<Key> present;          // the same, for lookups
  std::vector<TInsertPath> kept;  // recorded descents, used again later (stale)
  int32_t next_record = 1;
  int32_t run_num = 0;
  int inserts = 0;
  int refused = 0;
  int stale_hints = 0;

  auto insert = [&](const Key& key, const TInsertPath* hint) {
    if (HasFatalFailure()) return;
    const int32_t record = next_record;
    TIndexPosition placed;
    fast_tree_->InsertKey(l, key.data(), record, &placed, hint);
    PlainTree()->InsertKey(l, key.data(), record);
    keys.push_back(key);
    present.insert(key);
    ++next_record;
    ++inserts;
    if (placed.page != 0) {
      // Where a seek for the key lands while the tree stays as it is.
      TIndexNavState nav;
      nav.layout = l;
      ClearRange(nav, static_cast<int32_t>(keys.size()));
      ASSERT_TRUE(PlainTree()->Seek(nav, key.data(), false));
      ASSERT_EQ(placed.ordinal, nav.position.ordinal) << "insert " << inserts;
      ASSERT_EQ(placed.entry, nav.position.entry) << "insert " << inserts;
      ASSERT_EQ(placed.record, record);
    }
  };
  // A duplicate check and the insert after it, on both trees' own terms.
  auto checked_insert = [&](const Key& key) {
    if (HasFatalFailure()) return;
    TInsertPath path;
    const bool exists = fast_tree_->KeyExists(l, key.data(), path);
    ASSERT_EQ(exists, PlainTree()->KeyExists(l, key.data()));
    ASSERT_EQ(exists, present.count(key) != 0);
    if (rng() % 8 == 0) kept.push_back(path);
    if (exists) {
      ++refused;
      return;
    }
    insert(key, kind.unique || rng() % 2 == 0 ? &path : nullptr);
  };
  auto remove = [&](size_t i) {
    fast_tree_->DeleteKey(l, keys[i].data());
    PlainTree()->DeleteKey(l, keys[i].data());
    present.erase(keys[i]);
    keys[i] = std::move(keys.back());
    keys.pop_back();
  };
  auto text_of = [&](int32_t n) {
    // Few distinct texts: runs of equal leading fields where the index
    // allows duplicates.
    static const char* const kTexts[] = {"alpha", "beta", "gamma", "delta"};
    return std::string(kTexts[static_cast<size_t>(n) % 4]);
  };

  for (int batch = 0; batch < 150; ++batch) {
    const int length = 5 + static_cast<int>(rng() % 120);
    switch (rng() % 6) {
      case 0:  // an ascending run past everything so far: appends at the right edge
      case 1:
        for (int i = 0; i < length; ++i) {
          ++run_num;
          checked_insert(KeyOf(run_num, text_of(run_num), next_record));
        }
        break;
      case 2: {  // a descending run from somewhere inside
        int32_t num = static_cast<int32_t>(rng() % static_cast<unsigned>(run_num + 1));
        for (int i = 0; i < length; ++i, --num)
          checked_insert(KeyOf(num, text_of(num), next_record));
        break;
      }
      case 3:  // random keys, some of them taken already
        for (int i = 0; i < length; ++i) {
          const int32_t num = static_cast<int32_t>(rng() % static_cast<unsigned>(run_num + 50));
          checked_insert(KeyOf(num, text_of(num), next_record));
        }
        break;
      case 4:  // deletes, often of the newest keys (the right edge shrinks)
        for (int i = 0; i < length && !keys.empty(); ++i) {
          remove(rng() % 2 == 0 ? keys.size() - 1 : rng() % keys.size());
        }
        break;
      default:  // recorded descents used after the tree changed under them
        for (int i = 0; i < length && !kept.empty(); ++i) {
          const size_t at = rng() % kept.size();
          const int32_t num = static_cast<int32_t>(rng() % static_cast<unsigned>(run_num + 50));
          const Key key = KeyOf(num, text_of(num), next_record);
          if (present.count(key) == 0) {
            insert(key, &kept[at]);
            ++stale_hints;
          }
        }
        break;
    }
    if (HasFatalFailure()) return;
    const std::string fast = FileState(tested_);
    const std::string plain = FileState(plain_);
    ASSERT_EQ(fast.size(), plain.size()) << "batch " << batch;
    ASSERT_TRUE(fast == plain) << "batch " << batch << ": files differ from byte "
                               << FirstDifference(fast, plain);
    std::string problem;
    ASSERT_TRUE(
        fast_tree_->CheckStructure(l, static_cast<int32_t>(keys.size()), next_record, &problem))
        << "batch " << batch << ": " << problem;
  }
  // The run must have reached what it is for.
  EXPECT_GT(inserts, 3000);
  EXPECT_GT(stale_hints, 100);
  if (kind.unique) {
    EXPECT_GT(refused, 0);
  }
  EXPECT_GE(tested_.file->image.PageCount(), 30);
  std::printf("%s: %d inserts, %d refused, %d stale hints, %d keys, %lld pages\n", kind.name,
              inserts, refused, stale_hints, static_cast<int>(keys.size()),
              static_cast<long long>(tested_.file->image.PageCount()));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IndexInsertPathsTest,
    ::testing::Values(
        TPathKind{"UniqueNumber", {kNum, kText}, {0, 0}, true, kCompressNone, 24},
        TPathKind{"UniqueNumberSmallCache", {kNum, kText}, {0, 0}, true, kCompressNone, 4},
        TPathKind{
            "TextThenNumberDuplicates", {kText, kNum}, {0, 0}, false, kCompressDuplicates, 24},
        TPathKind{"DescendingNumberCompressed", {kNum, kText}, {1, 0}, true, kCompressFull, 24}),
    [](const ::testing::TestParamInfo<TPathKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kt7
