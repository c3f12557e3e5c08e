// A page packed into the image that holds its last packing (a cache slot the
// page was written through) writes only what changed since; the image must
// then be byte for byte what a whole packing into a foreign image gives,
// because the index file format is read by other programs.
//
// The page test draws inserts, deletes, key, pointer and count edits on pages
// of every compression and of drawn key sizes, and packs after every change;
// now and then the page packs elsewhere (a scratch image) or refuses an
// overfull page, after which the slot's packing is no longer its last one.
// Past the header, a packing writes nothing outside the part it says it
// wrote.
// The file test runs the same kind of edits through a small cache on disk
// and an image store whose slots units share, and after every flush the
// file's pages must be whole packings of a model of each page.
//
// KT7_INDEX_PACKING_SEED chooses another run; the seed is printed on failure.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/image_index_file.h"
#include "engine/storage/index_page.h"
#include "engine/support/engine_error.h"
#include "engine/support/md5.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDefaultSeed = 1214u;

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_INDEX_PACKING_SEED", kDefaultSeed);
}

uint32_t Below(std::mt19937& random, int n) {
  return n <= 0 ? 0 : random() % static_cast<uint32_t>(n);
}

// A key sharing a drawn head with `near` (when given), then a few drawn
// bytes, then zeros before a non-unique key's record ID: leads and trails of
// every length.
Bytes MakeKey(const TIndexPageParams& p, const uint8_t* near, std::mt19937& random) {
  const int k = p.key_size;
  const int field = p.unique ? k : k - 4;
  Bytes key(static_cast<size_t>(k), 0);
  const int head = near != nullptr ? static_cast<int>(Below(random, field + 1)) : 0;
  if (head > 0) std::memcpy(key.data(), near, static_cast<size_t>(head));
  const int used = head + static_cast<int>(Below(random, std::min(field - head, 8) + 1));
  for (int b = head; b < used; ++b) key[static_cast<size_t>(b)] = static_cast<uint8_t>(random());
  if (!p.unique) {
    const uint32_t id = random();
    for (int b = 0; b < 4; ++b)
      key[static_cast<size_t>(field + b)] = static_cast<uint8_t>(id >> (24 - 8 * b));
  }
  return key;
}

// What a page object that never packed this content writes into a foreign
// image; empty when it refuses.
Bytes WholePacking(const TIndexPage& page) {
  TIndexPage fresh(page.PageSize());
  fresh.Assign(page);
  Bytes image(page.PageSize(), 0xC3);
  try {
    fresh.SaveImage(image, "T");
  } catch (const EMOVARIEngineError&) {
    return {};
  }
  return image;
}

// One drawn change, as the tree makes them: an insert (with the packed size
// kept), a delete, a new key, pointer or subtree count. Drawn first, then
// applied, so that a page and its model take the same change.
struct TChange {
  int what = 0;
  int position = 0;
  int32_t value = 0;
  Bytes key;
};

TChange DrawChange(const TIndexPage& page, std::mt19937& random) {
  TChange change;
  const int count = page.GetEntryCount();
  change.position = count > 0 ? 1 + static_cast<int>(Below(random, count)) : 1;
  const uint32_t roll = Below(random, 100);
  change.what = count == 0 || roll < 40 ? 0 : roll < 62 ? 1 : roll < 74 ? 2 : roll < 86 ? 3 : 4;
  if (change.what == 0) {
    change.position = static_cast<int>(Below(random, count + 1));  // after this many
    const uint8_t* near = count > 0 ? page.GetEntryKey(std::max(change.position, 1)) : nullptr;
    change.key = MakeKey(page.Params(), near, random);
  } else if (change.what == 2) {
    change.key = MakeKey(page.Params(), page.GetEntryKey(change.position), random);
  }
  change.value = static_cast<int32_t>(random() % 5000);
  return change;
}

// False when an insert would leave the page overfull and `force` is not set.
bool Apply(TIndexPage& page, const TChange& change, bool force = false) {
  int position = change.position;
  switch (change.what) {
    case 0:
      if (!force && page.OverfullAfterInsert(change.key.data(), position)) return false;
      page.InsertEntry(change.key.data(), position);
      page.SetEntryPointer(position, change.value);
      if (page.IsInterior()) page.SetSubtreeCount(position, change.value % 97 + 1);
      page.UpdatePackedSize(position, true);
      return true;
    case 1:
      page.UpdatePackedSize(position, false);
      page.DeleteEntry(position);
      return true;
    case 2:
      page.SetEntryKey(change.key.data(), position);
      page.RecalcPackedSize();
      return true;
    case 3:
      page.SetEntryPointer(position, change.value);
      return true;
    default:
      if (change.value % 2 == 0) {
        page.IncSubtreeCount(position);
      } else {
        page.DecSubtreeCount(position);
      }
      return true;
  }
}

std::string FirstDifference(const Bytes& got, const Bytes& want) {
  const auto at = std::mismatch(got.begin(), got.end(), want.begin());
  if (at.first == got.end()) return {};
  return "differs at byte " + std::to_string(at.first - got.begin());
}

TEST(IndexPagePackingTest, PackingOverTheLastOneGivesTheWholePackingsBytes) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_PACKING_SEED", seed));
  std::mt19937 random(seed);
  int partial = 0;
  int packings = 0;
  int narrowed = 0;  // packings that wrote less than the whole body
  for (int run = 0; run < 120; ++run) {
    const uint32_t page_size = random() % 3 == 0 ? 4096u : 1024u;
    TIndexPageParams p;
    p.key_size = 1 + static_cast<int>(Below(random, random() % 4 == 0 ? 160 : 24));
    p.unique = p.key_size < 5 || random() % 2 == 0;
    p.compression = static_cast<uint8_t>(random() % 4);
    const uint8_t type = static_cast<uint8_t>(random() % 4);
    p.text_index = type < 2 && !p.unique && random() % 6 == 0;
    const std::string where = "run " + std::to_string(run) + ": page " + std::to_string(page_size) +
                              ", key " + std::to_string(p.key_size) + (p.unique ? " unique" : "") +
                              (p.text_index ? " full-text" : "") + ", compression " +
                              std::to_string(p.compression) + ", type " + std::to_string(type);
    TIndexPage page(page_size);
    page.Clear(p);
    page.SetPageType(type);
    // The slot the page is written through, as a cache keeps it: its bytes,
    // the packing they are and where its zero tail starts.
    Bytes slot(page_size, 0xA5);
    uint64_t held = 0;
    size_t zero_from = page_size;
    for (int step = 0; step < 300; ++step) {
      const TChange change = DrawChange(page, random);
      const bool overfill = change.what == 0 && random() % 40 == 0;
      if (!Apply(page, change, overfill)) continue;
      const Bytes want = WholePacking(page);
      if (want.empty()) {
        // Refused (an insert past the room, or a key that packs longer):
        // the slot keeps what it held, and the page starts again.
        uint64_t packing = held;
        EXPECT_THROW(page.SaveImageOver(slot, "T", zero_from, packing), EMOVARIEngineError)
            << where;
        page.Clear(p);
        page.SetPageType(type);
        continue;
      }
      if (random() % 12 == 0) {
        // Written elsewhere (a scratch image): the slot's packing is no
        // longer the page's last one.
        Bytes scratch(page_size, static_cast<uint8_t>(random()));
        uint64_t none = 0;
        page.SaveImageOver(scratch, "T", page_size, none);
        ASSERT_EQ(FirstDifference(scratch, want), "") << where << ", step " << step;
        ASSERT_NE(none, held) << where;
        continue;
      }
      uint64_t packing = held;
      const bool over_last = held != 0;
      const Bytes before = slot;
      zero_from = page.SaveImageOver(slot, "T", zero_from, packing);
      ASSERT_EQ(FirstDifference(slot, want), "")
          << where << ", step " << step << ", change " << change.what << " at " << change.position
          << (over_last ? ", over the slot's packing" : "");
      // Past the header, only the part it names was written: the journal
      // compares nothing else of the image with the slot's old bytes.
      const auto [from, to] = page.LastWrittenBody();
      for (size_t b = kIndexPageHeaderSize; b < page_size; ++b) {
        if (b >= from && b < to) continue;
        ASSERT_EQ(slot[b], before[b]) << where << ", step " << step << ": byte " << b
                                      << " written outside " << from << ".." << to;
      }
      narrowed += over_last && to - from < page_size - kIndexPageHeaderSize ? 1 : 0;
      ASSERT_NE(packing, 0u);
      ASSERT_NE(packing, held);
      ASSERT_TRUE(std::all_of(slot.begin() + static_cast<ptrdiff_t>(zero_from), slot.end(),
                              [](uint8_t b) { return b == 0; }))
          << where << ": zero tail from " << zero_from;
      held = packing;
      partial += over_last ? 1 : 0;
      ++packings;
    }
  }
  // Most packings built on the slot's last one, and most of those wrote
  // only part of the page.
  EXPECT_GT(partial, packings * 3 / 4);
  EXPECT_GT(narrowed, partial / 2);
}

// A page dropped from the cache and loaded again from the slot's bytes takes
// them for its last packing, so its next packing over the slot writes only
// what changed since. The page object that loads them has just held other
// pages (as a cache's buffer has), and between loads the pages are changed
// by every edit the tree makes, splits included; every packing over the slot
// must still be what a whole packing writes.
TEST(IndexPagePackingTest, PagesLoadedFromTheirLastPackingPackAsAWholePackingWould) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_PACKING_SEED", seed));
  std::mt19937 random(seed);
  int reloads = 0;
  int splits = 0;
  for (int run = 0; run < 60; ++run) {
    const uint32_t page_size = random() % 3 == 0 ? 4096u : 1024u;
    TIndexPageParams p;
    p.key_size = 1 + static_cast<int>(Below(random, random() % 4 == 0 ? 160 : 24));
    p.unique = p.key_size < 5 || random() % 2 == 0;
    p.compression = static_cast<uint8_t>(random() % 4);
    const bool leaves = random() % 3 != 0;
    p.text_index = !leaves && !p.unique && random() % 6 == 0;
    const uint8_t type = leaves ? kPageLeaf : kPageInterior;
    const std::string where = "run " + std::to_string(run) + ": page " + std::to_string(page_size) +
                              ", key " + std::to_string(p.key_size) + (p.unique ? " unique" : "") +
                              (p.text_index ? " full-text" : "") + ", compression " +
                              std::to_string(p.compression) + ", type " + std::to_string(type);
    // Two units, each with its slot (bytes, the packing they are, where
    // their zero tail starts), and the page objects that come and go as a
    // cache's buffers do: a unit's page is in one of them or only in its slot.
    struct TUnit {
      Bytes slot;
      uint64_t held = 0;
      size_t zero_from = 0;
      TIndexPage* page = nullptr;
    };
    TUnit units[2];
    std::vector<std::unique_ptr<TIndexPage>> buffers;
    for (int b = 0; b < 3; ++b) {
      buffers.push_back(std::make_unique<TIndexPage>(page_size));
      buffers.back()->Clear(p);
    }
    const auto free_buffer = [&]() -> TIndexPage* {
      for (auto& b : buffers) {
        if (units[0].page != b.get() && units[1].page != b.get()) return b.get();
      }
      return nullptr;
    };
    for (TUnit& unit : units) {
      unit.slot.assign(page_size, 0x5A);
      unit.zero_from = page_size;
    }
    units[0].page = free_buffer();
    units[0].page->SetPageType(type);
    const auto pack = [&](TUnit& unit, int step, const char* after) {
      const Bytes want = WholePacking(*unit.page);
      ASSERT_FALSE(want.empty()) << where << ", step " << step;
      uint64_t packing = unit.held;
      unit.zero_from = unit.page->SaveImageOver(unit.slot, "T", unit.zero_from, packing);
      ASSERT_EQ(FirstDifference(unit.slot, want), "")
          << where << ", step " << step << ", after " << after;
      unit.held = packing;
    };
    for (int step = 0; step < 250; ++step) {
      TUnit& unit = units[Below(random, 2)];
      if (unit.page == nullptr) {
        if (unit.held == 0) continue;  // never written
        // Loaded from the slot into a buffer that held some other page.
        unit.page = free_buffer();
        unit.page->Clear(p);
        unit.page->LoadImage(unit.slot, "T", unit.held);
        ++reloads;
      }
      TIndexPage& page = *unit.page;
      TUnit& right = &unit == &units[0] ? units[1] : units[0];
      const uint32_t roll = Below(random, 100);
      if (roll < 6 && page.GetEntryCount() >= 4 && right.page == nullptr) {
        // Split as the tree splits: the upper half goes to the other unit,
        // whose page starts empty in a free buffer, and both are packed.
        right.page = free_buffer();
        right.page->Clear(p);
        right.page->SetPageType(type);
        const int count = page.GetEntryCount();
        const int keep = count - count / 2;
        right.page->AppendEntriesFrom(page, keep + 1, count);
        page.SetEntryCount(keep);
        page.RecalcPackedSize();
        right.page->RecalcPackedSize();
        ++splits;
        ASSERT_NO_FATAL_FAILURE(pack(unit, step, "a split"));
        ASSERT_NO_FATAL_FAILURE(pack(right, step, "a split, the new page"));
      } else if (roll < 30) {
        // Dropped from the cache: written first if changed.
        if (page.Changed() || unit.held == 0) {
          ASSERT_NO_FATAL_FAILURE(pack(unit, step, "a drop"));
        }
        unit.page = nullptr;
      } else {
        const TChange change = DrawChange(page, random);
        TIndexPage trial(page_size);
        trial.Assign(page);
        if (!Apply(trial, change) || WholePacking(trial).empty()) continue;
        Apply(page, change);
        if (random() % 3 == 0) {
          ASSERT_NO_FATAL_FAILURE(pack(unit, step, "a change"));
        }
      }
    }
  }
  EXPECT_GT(reloads, 1000);
  EXPECT_GT(splits, 20);
}

// ---- Through a cache on disk -------------------------------------------------------

using TOwner = test::TWrittenTable;

// The process's store bounds for one run, restored after it.
struct TStoreBoundsGuard {
  TStoreBoundsGuard(size_t per_store) {
    TUnitImageStore::SetBounds(per_store, TUnitImageStore::kDefaultProcessBound);
  }
  ~TStoreBoundsGuard() {
    TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound,
                               TUnitImageStore::kDefaultProcessBound);
  }
};

struct TCacheRun {
  int32_t cache;    // buffers
  int store_slots;  // 0: the default bound
};

TEST(IndexPagePackingTest, FlushesThroughStoredImagesLeaveTheFileAsWholePackingsWould) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_PACKING_SEED", seed));
  std::mt19937 random(seed);
  constexpr uint32_t kPageSize = 1024;
  // Three indexes: fixed-width entries, full and duplicate compression.
  const TIndexPageParams kinds[] = {
      [] {
        TIndexPageParams p;
        p.key_size = 12;
        p.unique = true;
        return p;
      }(),
      [] {
        TIndexPageParams p;
        p.key_size = 21;
        p.compression = kCompressFull;
        return p;
      }(),
      [] {
        TIndexPageParams p;
        p.key_size = 9;
        p.unique = true;
        p.compression = kCompressDuplicates;
        return p;
      }(),
  };
  for (const TCacheRun run :
       {TCacheRun{3, 5}, TCacheRun{5, 0}, TCacheRun{200, 7}, TCacheRun{200, 0}}) {
    const std::string where =
        "cache " + std::to_string(run.cache) + ", store slots " + std::to_string(run.store_slots);
    const TStoreBoundsGuard bounds(run.store_slots == 0
                                       ? TUnitImageStore::kDefaultBound
                                       : static_cast<size_t>(run.store_slots) * (kPageSize + 8));
    char pattern[] = "/tmp/kt7_ixpacking_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    {
      TFileRegistry registry;
      TOwner owner;
      std::string path = dir + "/pages.idx";
      std::replace(path.begin(), path.end(), '/', '\\');
      test::TImageIndexFile file(&owner, &registry, path, "Pages", kPageSize, run.cache);
      file.image.InitNewFile(MD5DigestOfString("test engine"));
      for (int i = 0; i < 3; ++i) {
        TIndexDescriptor desc{};
        desc.KeySize = static_cast<uint16_t>(kinds[i].key_size);
        desc.Unique = kinds[i].unique ? 1 : 0;
        desc.Compression = kinds[i].compression;
        file.image.SetIndexDesc(i + 1, desc);
      }
      file.image.SetIndexCount(3);
      file.CreateFile();
      file.ResetCache();

      // The model: each unit's page as it should be, and its index.
      std::vector<std::unique_ptr<TIndexPage>> model;
      std::vector<uint8_t> kind_of;
      for (int step = 0; step < 2500; ++step) {
        const uint32_t roll = Below(random, 100);
        if (model.empty() || roll < 4) {
          const uint8_t kind = static_cast<uint8_t>(1 + random() % 3);
          const uint8_t type = static_cast<uint8_t>(random() % 4);
          TBuffer* buffer = nullptr;
          const auto unit = static_cast<uint32_t>(model.size() + 1);
          ASSERT_TRUE(file.GetBuffer(nullptr, kind, unit, false, 0, buffer));
          TIndexPage& page = static_cast<TPage*>(buffer)->Page();
          page.SetPageType(type);
          page.SetChanged(true);
          file.ReleaseBuffer(buffer);
          model.push_back(std::make_unique<TIndexPage>(kPageSize));
          model.back()->Clear(kinds[kind - 1]);
          model.back()->SetPageType(type);
          kind_of.push_back(kind);
        } else if (roll < 90) {
          const auto unit = 1 + Below(random, static_cast<int>(model.size()));
          TIndexPage& want = *model[unit - 1];
          const TChange change = DrawChange(want, random);
          // Only changes that leave the page packable: a flush refuses others.
          TIndexPage trial(kPageSize);
          trial.Assign(want);
          if (!Apply(trial, change) || WholePacking(trial).empty()) continue;
          Apply(want, change);
          TBuffer* buffer = nullptr;
          ASSERT_TRUE(file.GetBuffer(nullptr, kind_of[unit - 1], unit, false, 0, buffer));
          ASSERT_TRUE(Apply(static_cast<TPage*>(buffer)->Page(), change)) << where;
          file.ReleaseBuffer(buffer);
        } else {
          file.WriteDirtyBuffers(false);
          if (roll >= 98) file.FreeAllBuffers();
          std::ifstream in(dir + "/pages.idx", std::ios::binary);
          const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
          for (size_t u = 0; u < model.size(); ++u) {
            const size_t at = static_cast<size_t>(kIndexDataOffset) + u * kPageSize;
            if (bytes.size() < at + kPageSize) break;  // never written yet
            const Bytes disk(bytes.begin() + static_cast<ptrdiff_t>(at),
                             bytes.begin() + static_cast<ptrdiff_t>(at + kPageSize));
            ASSERT_EQ(FirstDifference(disk, WholePacking(*model[u])), "")
                << where << ", step " << step << ", unit " << u + 1;
          }
        }
      }
      file.FreeAllBuffers();
    }
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace kt7
