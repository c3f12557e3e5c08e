// A page packed again after edits starts from what its last packing wrote
// and repacks only from the first entry changed since. Generated edit
// sequences (every call that changes a page: keys, pointers, counts, leads
// and trails, header fields, inserts, deletes, appends, count changes, type
// changes, clears, loads and copies) run on pages of every compression,
// unique and not, leaf, interior and full-text; after every few edits the
// page is packed into the image it last wrote (as a cache slot holds it) and
// into a foreign one, and both must equal a fresh page's packing of the same
// content, refusals included.
//
// KT7_INDEX_REPACK_SEED chooses another run; the seed is printed on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/index_page.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDefaultSeed = 51127u;

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_INDEX_REPACK_SEED", kDefaultSeed);
}

TIndexPageParams Params(int key_size, bool unique, uint8_t compression, bool text = false) {
  TIndexPageParams p;
  p.key_size = key_size;
  p.unique = unique;
  p.compression = compression;
  p.text_index = text;
  return p;
}

std::vector<TIndexPageParams> Kinds() {
  std::vector<TIndexPageParams> kinds;
  for (const int k : {1, 4, 5, 8, 9, 16, 17, 33, 70, 300}) {
    for (uint8_t c = kCompressNone; c <= kCompressFull; ++c) {
      kinds.push_back(Params(k, true, c));
      if (k >= 5) kinds.push_back(Params(k, false, c));
    }
  }
  kinds.push_back(Params(68, false, kCompressFull, true));
  return kinds;
}

uint32_t Below(std::mt19937& random, int n) {
  return n <= 0 ? 0 : random() % static_cast<uint32_t>(n);
}

// A key near `near` (when given): a shared head, then a few drawn bytes, then
// zeros (before the record ID of a non-unique key), so leads and trails of
// every length occur.
Bytes MakeKey(const TIndexPageParams& p, const uint8_t* near, std::mt19937& random) {
  const int k = p.key_size;
  const int field = p.unique ? k : k - 4;
  Bytes key(static_cast<size_t>(k), 0);
  const int head = near != nullptr ? static_cast<int>(Below(random, field + 1)) : 0;
  if (head > 0) std::memcpy(key.data(), near, static_cast<size_t>(head));
  const int used = head + static_cast<int>(Below(random, std::min(field - head, 6) + 1));
  const uint32_t spread = random() % 2 == 0 ? 3 : 256;
  for (int b = head; b < used; ++b)
    key[static_cast<size_t>(b)] = static_cast<uint8_t>(random() % spread);
  if (!p.unique) {
    const uint32_t id = random() % 4 == 0 ? 0 : random();
    for (int b = 0; b < 4; ++b)
      key[static_cast<size_t>(field + b)] = static_cast<uint8_t>(id >> (24 - 8 * b));
  }
  return key;
}

std::string Describe(const TIndexPage& page) {
  const TIndexPageParams& p = page.Params();
  return "page " + std::to_string(page.PageSize()) + ", key " + std::to_string(p.key_size) +
         (p.unique ? " unique" : "") + (p.text_index ? " full-text" : "") + ", compression " +
         std::to_string(p.compression) + ", type " + std::to_string(page.GetPageType()) + ", " +
         std::to_string(page.GetEntryCount()) + " entries";
}

// The image a page object that never packed this content gives, or empty
// when it refuses to pack.
Bytes FreshPacking(const TIndexPage& page) {
  TIndexPage fresh(page.PageSize());
  fresh.Assign(page);
  Bytes image(page.PageSize(), 0x5A);
  try {
    fresh.SaveImage(image, "T");
  } catch (const EMOVARIEngineError&) {
    return {};
  }
  return image;
}

// Packs into `image` (bytes from `zero_from` on zero); empty when refused.
Bytes Repack(TIndexPage& page, Bytes& image, size_t& zero_from) {
  try {
    zero_from = page.SaveImageOver(image, "T", zero_from);
  } catch (const EMOVARIEngineError&) {
    // The slot's bytes are now unknown, as a cache treats a failed packing.
    zero_from = image.size();
    return {};
  }
  return image;
}

// One drawn edit of the page; `other` is a second page of the same index to
// append from and copy. Steady edits are those of posting (inserts, deletes,
// keys, pointers, counts), which leave most of the last packing in use.
void Edit(TIndexPage& page, TIndexPage& other, const TIndexPageParams& p, bool steady,
          std::mt19937& random, std::string& what) {
  const int count = page.GetEntryCount();
  const int a = count > 0 ? 1 + static_cast<int>(Below(random, count)) : 1;
  const uint8_t* near = count > 0 && !page.IsRaw() ? page.GetEntryKey(a) : nullptr;
  const uint32_t step = Below(random, steady ? 60 : 100);
  if (step < 20) {
    what = "insert";
    if (page.IsRaw()) return;
    const Bytes key = MakeKey(p, near, random);
    int position = static_cast<int>(Below(random, count + 2)) - 1;
    if (page.OverfullAfterInsert(key.data(), position) && random() % 4 != 0) return;
    page.InsertEntry(key.data(), position);
    // Left with pointer and count 0 now and then, which only the insert
    // itself changed.
    if (random() % 2 == 0) page.SetEntryPointer(position, static_cast<int32_t>(random()));
    if (page.IsInterior() && random() % 2 == 0) {
      page.SetSubtreeCount(position, static_cast<int32_t>(random() % 1000));
    }
    if (random() % 8 != 0) page.UpdatePackedSize(position, true);
  } else if (step < 32) {
    what = "delete";
    int at = static_cast<int>(Below(random, count + 2));
    if (random() % 8 != 0) page.UpdatePackedSize(at, false);
    page.DeleteEntry(at);
  } else if (step < 42) {
    what = "key";
    page.SetEntryKey(MakeKey(p, near, random).data(), static_cast<int>(Below(random, count + 2)));
  } else if (step < 50) {
    what = "pointer";
    page.SetEntryPointer(static_cast<int>(Below(random, count + 2)),
                         random() % 4 == 0 ? 0 : static_cast<int32_t>(random()));
  } else if (step < 60) {
    what = "subtree count";
    const int at = static_cast<int>(Below(random, count + 2));
    switch (random() % 3) {
      case 0:
        page.SetSubtreeCount(at, static_cast<int32_t>(random() % 1000));
        break;
      case 1:
        page.IncSubtreeCount(at);
        break;
      default:
        page.DecSubtreeCount(at);
        break;
    }
  } else if (step < 66) {
    what = "lead or trail";
    const int at = static_cast<int>(Below(random, count + 2));
    const int value = static_cast<int>(Below(random, 300));
    if (random() % 2 == 0) {
      page.SetLeadCount(at, value);
    } else {
      page.SetTrailCount(at, value);
    }
    if (random() % 2 == 0) page.RecalcPackedSize();
  } else if (step < 72) {
    what = "append";
    if (page.IsRaw() || other.IsRaw()) return;
    const int first = static_cast<int>(Below(random, other.GetEntryCount() + 2));
    page.AppendEntriesFrom(other, first,
                           first + static_cast<int>(Below(random, other.GetEntryCount())));
    if (random() % 2 == 0) page.RecalcPackedSize();
  } else if (step < 78) {
    what = "entry count";
    page.SetEntryCount(random() % 3 == 0 ? count + 1 + static_cast<int>(Below(random, 3))
                                         : static_cast<int>(Below(random, count + 1)));
    if (random() % 2 == 0) page.RecalcPackedSize();
  } else if (step < 84) {
    what = "page type";
    // Raw now and then, with data written into it.
    const uint8_t type =
        random() % 12 == 0 ? uint8_t{kPageRaw} : static_cast<uint8_t>(random() % 4);
    page.SetPageType(type);
    if (page.IsRaw()) {
      page.ResizeToPageSize();
      for (uint8_t& byte : page.RawData()) byte = static_cast<uint8_t>(random());
    } else {
      page.RecalcPackedSize();
    }
  } else if (step < 90) {
    what = "neighbours";
    if (random() % 2 == 0) {
      page.SetPrevPage(random() % 3 == 0 ? 0 : random());
    } else {
      page.SetNextPage(random() % 3 == 0 ? 0 : random());
    }
  } else if (step < 94) {
    what = "load";
    const Bytes image = FreshPacking(other);
    if (image.empty()) return;
    page.Clear(p);
    page.LoadImage(image, "T");
  } else if (step < 97) {
    what = "assign";
    page.Assign(other);
  } else {
    what = "clear";
    page.Clear(p);
    if (random() % 2 == 0) page.SetPageType(static_cast<uint8_t>(random() % 4));
  }
}

// A second page of the index, refilled now and then for appends, loads and
// copies.
void Refill(TIndexPage& page, const TIndexPageParams& p, std::mt19937& random) {
  page.Clear(p);
  page.SetPageType(static_cast<uint8_t>(random() % 4));
  const int wanted = 1 + static_cast<int>(Below(random, 40));
  for (int i = 0; i < wanted; ++i) {
    const int count = page.GetEntryCount();
    const Bytes key = MakeKey(p, count > 0 ? page.GetEntryKey(count) : nullptr, random);
    int position = count;
    if (page.OverfullAfterInsert(key.data(), position)) break;
    page.InsertEntry(key.data(), position);
    page.SetEntryPointer(position, static_cast<int32_t>(random()));
    page.SetSubtreeCount(position, static_cast<int32_t>(random() % 1000));
    page.UpdatePackedSize(position, true);
  }
}

TEST(IndexPageRepackTest, GeneratedEditsRepackAsAFreshPageWould) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_REPACK_SEED", seed));
  std::mt19937 random(seed);
  for (const uint32_t page_size : {1024u, 2048u}) {
    for (const TIndexPageParams& p : Kinds()) {
      if (p.key_size * 3 > static_cast<int>(page_size) - 13) continue;
      const bool steady = random() % 2 == 0;
      TIndexPage page(page_size);
      TIndexPage other(page_size);
      page.Clear(p);
      page.SetPageType(static_cast<uint8_t>(random() % 4));
      Refill(other, p, random);
      // The image the page last wrote, as its cache slot keeps it.
      Bytes slot(page_size, 0);
      size_t zero_from = 0;
      std::vector<std::string> edits;
      for (int step = 0; step < 400; ++step) {
        std::string what;
        Edit(page, other, p, steady, random, what);
        edits.push_back(what);
        if (random() % 16 == 0) Refill(other, p, random);
        if (random() % 3 != 0) continue;
        const Bytes want = FreshPacking(page);
        const std::string where = Describe(page) + (steady ? ", steady" : "") + ", step " +
                                  std::to_string(step) + " after " + [&] {
                                    std::string list;
                                    for (const std::string& e : edits) list += e + "; ";
                                    return list;
                                  }();
        edits.clear();
        Bytes got;
        if (random() % 8 == 0) {
          // Into a foreign image, whose bytes are all unknown.
          Bytes foreign(page_size, static_cast<uint8_t>(random()));
          size_t none = page_size;
          got = Repack(page, foreign, none);
        } else {
          got = Repack(page, slot, zero_from);
        }
        ASSERT_EQ(got.empty(), want.empty()) << where;
        if (!got.empty()) {
          const auto differs = std::mismatch(got.begin(), got.end(), want.begin());
          ASSERT_TRUE(differs.first == got.end())
              << where << ": differs at byte " << (differs.first - got.begin());
          ASSERT_FALSE(page.Changed()) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace kt7
