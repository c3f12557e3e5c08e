// Inserts and duplicate checks at the right edge of a tree (keys arriving in
// ascending order take the rightmost path after one comparison) while a
// second writer on the same file changes the tree between one writer's
// steps: it appends past the first writer's last key, splits the rightmost
// leaf, or deletes the newest keys so that the edge moves back. Both writers
// remember their last descents; a plain tree on a second file, made afresh
// for every call, does the same operations the general way. The files must
// hold the same bytes after every batch and every duplicate check must give
// the answer of the plain tree and of the key set.
//
// KT7_INDEX_EDGE_SEED chooses another run; the seed is printed on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

using Key = test::IndexKey;
using TEdgeKind = test::TIndexKind;

constexpr int kNum = test::kTwoFilesNum;
constexpr int kText = test::kTwoFilesText;

class IndexRightEdgeTest : public test::TwoIndexFilesTest {
 protected:
  IndexRightEdgeTest() : TwoIndexFilesTest("Edge", "ByEdge") {}
  void TearDown() override {
    writers_[0].reset();
    writers_[1].reset();
    CloseFiles();
  }

  void Open(const TEdgeKind& kind) {
    OpenFiles(kind);
    for (auto& writer : writers_) writer = TreeOf(tested_);
  }

  std::array<std::unique_ptr<TIndexBTree>, 2> writers_;
};

TEST_P(IndexRightEdgeTest, TwoWritersAtTheEdgeMatchPlainInserts) {
  const TEdgeKind& kind = GetParam();
  for (const uint32_t seed :
       testsupport::SeedsFromEnvironment("KT7_INDEX_EDGE_SEED", {15u, 2026u, 90001u})) {
    SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_EDGE_SEED", seed));
    TearDown();
    SetUp();
    Open(kind);
    const TIndexLayout& l = layout_;
    std::mt19937 rng(seed);

    std::vector<Key> keys;
    std::set<Key> present;
    int32_t next_record = 1;
    int32_t top = 0;  // the largest number given so far
    int inserts = 0;
    int refused = 0;
    int overtaken = 0;  // checks whose insert came after the other writer's

    auto other = [](int w) { return 1 - w; };
    auto check = [&](int w, const Key& key, TInsertPath& path) {
      const bool exists = writers_[static_cast<size_t>(w)]->KeyExists(l, key.data(), path);
      EXPECT_EQ(exists, PlainTree()->KeyExists(l, key.data()));
      EXPECT_EQ(exists, present.count(key) != 0);
      return exists;
    };
    auto insert = [&](int w, const Key& key, int32_t record, const TInsertPath* hint) {
      writers_[static_cast<size_t>(w)]->InsertKey(l, key.data(), record, nullptr, hint);
      PlainTree()->InsertKey(l, key.data(), record);
      keys.push_back(key);
      present.insert(key);
      ++inserts;
    };
    auto checked_insert = [&](int w, int32_t num) {
      const int32_t record = next_record++;
      const Key key = KeyOf(num, "edge", record);
      TInsertPath path;
      if (check(w, key, path)) {
        ++refused;
        return;
      }
      insert(w, key, record, &path);
    };
    auto remove = [&](int w, size_t i) {
      writers_[static_cast<size_t>(w)]->DeleteKey(l, keys[i].data());
      PlainTree()->DeleteKey(l, keys[i].data());
      present.erase(keys[i]);
      keys[i] = keys.back();
      keys.pop_back();
    };

    for (int batch = 0; batch < 120 && !HasFailure(); ++batch) {
      const int length = 5 + static_cast<int>(rng() % 150);
      int w = static_cast<int>(rng() % 2);
      switch (rng() % 7) {
        case 0:  // one writer appends a run
        case 1:
          for (int i = 0; i < length; ++i) checked_insert(w, ++top);
          break;
        case 2:  // the writers take turns appending
          for (int i = 0; i < length; ++i) checked_insert(static_cast<int>(rng() % 2), ++top);
          break;
        case 3:  // a checked key's insert comes after the other writer appended past it
          for (int i = 0; i < length; ++i) {
            const int32_t record = next_record++;
            const Key key = KeyOf(++top, "edge", record);
            TInsertPath path;
            if (check(w, key, path)) continue;
            const int runs = 1 + static_cast<int>(rng() % 4);
            for (int r = 0; r < runs; ++r) checked_insert(other(w), ++top);
            insert(w, key, record, &path);
            ++overtaken;
          }
          break;
        case 4: {  // the last key checked again (equal, never past the end)
          for (int i = 0; i < length / 8 + 1 && !keys.empty(); ++i) {
            const Key& last = *present.rbegin();
            TInsertPath path;
            EXPECT_TRUE(check(static_cast<int>(rng() % 2), last, path));
            if (kind.unique) {
              // The same number with a new record: a duplicate of the last key.
              checked_insert(static_cast<int>(rng() % 2), top);
            }
          }
          break;
        }
        case 5:  // the newest keys deleted by one writer, the other appends next
          for (int i = 0; i < length && !keys.empty(); ++i) {
            const auto newest = std::max_element(keys.begin(), keys.end());
            remove(w, static_cast<size_t>(newest - keys.begin()));
          }
          for (int i = 0; i < length / 4; ++i) {
            checked_insert(other(w), top - static_cast<int32_t>(rng() % 3));
            ++top;
          }
          break;
        default:  // random and descending keys inside the range
          for (int i = 0; i < length; ++i) {
            const int32_t num = rng() % 2 == 0
                                    ? static_cast<int32_t>(rng() % static_cast<unsigned>(top + 1))
                                    : top - i;
            checked_insert(static_cast<int>(rng() % 2), num);
          }
          break;
      }
      if (HasFailure()) break;
      const std::string shared = FileState(tested_);
      const std::string plain = FileState(plain_);
      ASSERT_TRUE(shared == plain) << "batch " << batch << ": the files differ";
      std::string problem;
      ASSERT_TRUE(
          writers_[0]->CheckStructure(l, static_cast<int32_t>(keys.size()), next_record, &problem))
          << "batch " << batch << ": " << problem;
    }
    ASSERT_FALSE(HasFailure());
    // The run must have reached what it is for.
    EXPECT_GT(inserts, 3000);
    EXPECT_GT(overtaken, 50);
    if (kind.unique) {
      EXPECT_GT(refused, 0);
    }
    EXPECT_GE(tested_.file->image.PageCount(), 30);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IndexRightEdgeTest,
    ::testing::Values(
        TEdgeKind{"UniqueNumber", {kNum}, {0}, true, kCompressNone, 24},
        TEdgeKind{"UniqueNumberSmallCache", {kNum}, {0}, true, kCompressNone, 4},
        TEdgeKind{"NumberDuplicatesCompressed", {kNum}, {0}, false, kCompressFull, 24},
        TEdgeKind{"TextThenNumber", {kText, kNum}, {0, 0}, false, kCompressDuplicates, 24},
        TEdgeKind{"DescendingNumber", {kNum}, {1}, true, kCompressNone, 24}),
    [](const ::testing::TestParamInfo<TEdgeKind>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kt7
