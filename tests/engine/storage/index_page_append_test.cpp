// Pages filled by appending whole entries at their end hold, byte for byte,
// what inserting each entry at the end, setting its pointer and count and
// keeping the packed size gives them, and are closed at the same entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/index_page.h"

namespace kt7 {
namespace {

using Key = std::vector<uint8_t>;

// Ascending keys with runs of shared leading bytes and of zero bytes before
// the end (or before a trailing record ID when not unique), so that both
// compressions' counts vary from entry to entry.
std::vector<Key> SortedKeys(int key_size, bool unique, int count, std::mt19937& random) {
  std::vector<Key> keys;
  const int field = unique ? key_size : key_size - 4;
  for (int i = 0; i < count; ++i) {
    Key k(static_cast<size_t>(key_size), 0);
    const int used = static_cast<int>(random() % static_cast<uint32_t>(field + 1));
    for (int b = 0; b < used; ++b) k[b] = static_cast<uint8_t>(random() % 3);
    if (!unique) {
      const uint32_t id = random() % 4 == 0 ? 0 : random();
      for (int b = 0; b < 4; ++b) k[field + b] = static_cast<uint8_t>(id >> (24 - 8 * b));
    }
    keys.push_back(k);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

struct Filled {
  std::vector<std::vector<uint8_t>> images;
  std::vector<int> packed_sizes;
  std::vector<int64_t> totals;
};

// Fills pages left to right with the keys, each entry's pointer and count
// drawn from its position; a page is closed when the next entry would
// overfill it. `append` picks AppendEntry, else the entry-by-entry edits.
void Fill(uint32_t page_size, const TIndexPageParams& params, uint8_t type,
          const std::vector<Key>& keys, bool append, Filled& out) {
  TIndexPage page(page_size);
  auto close = [&] {
    std::vector<uint8_t> image(page_size, 0xAA);
    page.SaveImage(image, "T");
    out.images.push_back(image);
    out.packed_sizes.push_back(page.GetPackedSize());
    out.totals.push_back(page.GetRecordTotal());
  };
  auto open = [&] {
    page.Clear(params);
    page.SetPageType(type);
  };
  open();
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto pointer = static_cast<int32_t>(i * 7 + 1);
    const auto count = static_cast<int32_t>(i % 5 + 1);
    const int held = page.GetEntryCount();
    if (append) {
      if (!page.AppendEntry(keys[i].data(), pointer, count, held > 0)) {
        close();
        open();
        ASSERT_TRUE(page.AppendEntry(keys[i].data(), pointer, count, false));
      }
      continue;
    }
    if (held > 0 && page.OverfullAfterInsert(keys[i].data(), held)) {
      close();
      open();
    }
    int position = page.GetEntryCount();
    page.InsertEntry(keys[i].data(), position);
    page.SetEntryPointer(position, pointer);
    page.SetSubtreeCount(position, count);
    page.UpdatePackedSize(position, true);
  }
  close();
}

TEST(IndexPageAppend, AppendedPagesMatchEntryByEntryFilling) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  struct Case {
    uint8_t type;
    bool text;
  };
  const Case kinds[] = {{kPageLeaf, false}, {kPageInterior, false}, {kPageInterior, true}};
  const uint8_t compressions[] = {kCompressNone, kCompressDuplicates, kCompressTrailing,
                                  kCompressFull};
  const int key_sizes[] = {5, 9, 16, 40, 130};
  const uint32_t page_sizes[] = {1024, 4096};
  int multi_page = 0;
  for (const Case& kind : kinds) {
    for (uint8_t compression : compressions) {
      for (bool unique : {true, false}) {
        for (int key_size : key_sizes) {
          for (uint32_t page_size : page_sizes) {
            TIndexPageParams params;
            params.key_size = key_size;
            params.unique = unique;
            params.text_index = kind.text;
            params.compression = compression;
            // From part of a page to several pages.
            const int per_page = static_cast<int>(page_size) / (key_size + 4);
            const int count = 1 + static_cast<int>(random() % (per_page * 4 + 8));
            const std::vector<Key> keys = SortedKeys(key_size, unique, count, random);
            SCOPED_TRACE("type " + std::to_string(kind.type) + " text " +
                         std::to_string(kind.text) + " compression " + std::to_string(compression) +
                         " unique " + std::to_string(unique) + " key " + std::to_string(key_size) +
                         " page " + std::to_string(page_size) + " keys " + std::to_string(count));
            Filled want;
            Filled got;
            ASSERT_NO_FATAL_FAILURE(Fill(page_size, params, kind.type, keys, false, want));
            ASSERT_NO_FATAL_FAILURE(Fill(page_size, params, kind.type, keys, true, got));
            ASSERT_EQ(got.images.size(), want.images.size());
            for (size_t p = 0; p < want.images.size(); ++p) {
              ASSERT_EQ(got.images[p], want.images[p]) << "page " << p;
              ASSERT_EQ(got.packed_sizes[p], want.packed_sizes[p]) << "page " << p;
              ASSERT_EQ(got.totals[p], want.totals[p]) << "page " << p;
            }
            if (want.images.size() > 1) ++multi_page;
          }
        }
      }
    }
  }
  EXPECT_GT(multi_page, 0);
}

}  // namespace
}  // namespace kt7
