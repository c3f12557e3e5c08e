// Expanding index page images, generated from a seed: every page type, key
// sizes from 1 byte to long keys, unique and non-unique keys, the full-text
// index's interior entries and all four compressions. Each image is expanded
// into a page object that last held another index's page (so a byte the
// expansion forgets to write shows up as a stale one) and compared byte for
// byte with a plain reference expansion written from the page layout: every
// expanded entry (key, pointer, subtree count, lead and trail), the header
// and the packed size. Damaged images must be refused exactly when the
// reference refuses them. Then pages go through a small buffer cache on disk,
// are evicted and read back in random order, and are compared the same way.
// Last, pages changed and written through a small image store must land on
// disk exactly as a fresh packing of each.
//
// KT7_INDEX_LOAD_SEED chooses another run; the seed is printed on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/index_page.h"
#include "engine/storage/sized_unit_file.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDefaultSeed = 73013u;

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_INDEX_LOAD_SEED", kDefaultSeed);
}

TIndexPageParams Params(int key_size, bool unique, uint8_t compression, bool text = false) {
  TIndexPageParams p;
  p.key_size = key_size;
  p.unique = unique;
  p.compression = compression;
  p.text_index = text;
  return p;
}

// The index kinds the runs draw from: short keys that fit a machine word or
// two, keys just past those sizes, keys whose stored entries end on or
// just past each multiple of 16 bytes up to 96, long keys whose counts stop
// at 254, and the full-text index.
std::vector<TIndexPageParams> Kinds() {
  std::vector<TIndexPageParams> kinds;
  for (const int k :
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 16, 17, 20, 24, 28, 33, 44, 45, 60, 70, 80, 88, 300}) {
    for (uint8_t c = kCompressNone; c <= kCompressFull; ++c) {
      kinds.push_back(Params(k, true, c));
      if (k >= 5) kinds.push_back(Params(k, false, c));
    }
  }
  kinds.push_back(Params(68, false, kCompressFull, true));
  return kinds;
}

// --- The reference expansion ------------------------------------------------------------

// What a page holds once expanded: the header fields, the packed size and
// count x (K + 10) entry bytes; ok false when the image is refused.
struct Expanded {
  bool ok = false;
  uint8_t type = 0;
  int count = 0;
  uint32_t prev = 0;
  uint32_t next = 0;
  int packed = 0;
  Bytes entries;
  Bytes raw;
};

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Entry by entry from the layout: stored entries at offset 13 in order;
// interior K + 8 (full-text K + 4), plain leaves K + 4, compressed leaves
// with their L and T bytes. Bounds as the page promises: every count and
// length within the area and the limits of L (254, K) and T.
Expanded Reference(const TIndexPageParams& p, const Bytes& image, uint32_t page_size) {
  Expanded out;
  if (image.size() < page_size || page_size <= 13) return out;
  const uint8_t* src = image.data() + 13;
  const size_t area = page_size - 13;
  out.type = image[0];
  out.count = image[1] | image[2] << 8;
  out.prev = Le32(image.data() + 3);
  out.next = Le32(image.data() + 7);
  if (out.type == kPageRaw) {
    out.raw.assign(src, src + area);
    out.ok = true;
    return out;
  }
  if (out.type > kPageRaw) return Expanded{};
  if (out.count == 0) {
    out.ok = true;
    return out;
  }
  const int k = p.key_size;
  if (k == 0) return Expanded{};
  const size_t e = static_cast<size_t>(k) + 10;
  const bool leaf = out.type == kPageLeaf || out.type == kPageRootLeaf;
  out.entries.assign(static_cast<size_t>(out.count) * e, 0);
  if (!leaf || p.compression == kCompressNone) {
    const size_t stored = static_cast<size_t>(k) + (leaf || p.text_index ? 4 : 8);
    if (static_cast<size_t>(out.count) * stored > area) return Expanded{};
    for (int a = 0; a < out.count; ++a) {
      std::memcpy(out.entries.data() + a * e, src + a * stored, stored);
    }
    out.ok = true;
    return out;
  }
  size_t pos = 0;
  for (int a = 0; a < out.count; ++a) {
    uint8_t* key = out.entries.data() + a * e;
    const int has_lead = p.compression == kCompressDuplicates || p.compression == kCompressFull;
    const int has_trail = p.compression == kCompressTrailing || p.compression == kCompressFull;
    const size_t counts = static_cast<size_t>(has_lead + has_trail);
    if (area - pos < counts) return Expanded{};
    const int lead = has_lead != 0 && a > 0 ? src[pos] : 0;
    const int trail = has_trail != 0 ? src[pos + static_cast<size_t>(has_lead)] : 0;
    if (lead > std::min(k, 254)) return Expanded{};
    // A non-unique key's last 4 bytes (its record ID) stay apart from T when
    // at least 5 bytes follow L (under trailing compression L is 0).
    const bool id_tail = !p.unique && k - lead >= 5;
    int max_trail = 0;
    if (p.compression == kCompressTrailing) {
      max_trail = !p.unique && k >= 5 ? k - 4 : k;
    } else if (p.compression == kCompressFull) {
      max_trail = id_tail ? k - lead - 4 : (p.unique ? k - lead : 0);
    }
    if (trail > std::min(max_trail, 254)) return Expanded{};
    const size_t stored = static_cast<size_t>(k - lead - trail) + 4;
    if (area - pos - counts < stored) return Expanded{};
    const uint8_t* from = src + pos + counts;
    if (lead > 0) std::memcpy(key, key - e, static_cast<size_t>(lead));
    const int body = k - lead - trail;  // key bytes stored, the record ID among them
    if (id_tail && trail > 0) {
      std::memcpy(key + lead, from, static_cast<size_t>(body - 4));
      std::memcpy(key + k - 4, from + body - 4, 4);
    } else {
      std::memcpy(key + lead, from, static_cast<size_t>(body));
    }
    std::memcpy(key + k, from + body, 4);
    key[k + 8] = static_cast<uint8_t>(lead);
    key[k + 9] = static_cast<uint8_t>(trail);
    pos += counts + stored;
  }
  out.packed = static_cast<int>(pos);
  out.ok = true;
  return out;
}

// The page against the reference, every expanded byte.
void ExpectSame(const TIndexPage& page, const Expanded& want, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_TRUE(want.ok);
  EXPECT_EQ(page.GetPageType(), want.type);
  ASSERT_EQ(page.GetEntryCount(), want.count);
  EXPECT_EQ(page.GetPrevPage(), want.prev);
  EXPECT_EQ(page.GetNextPage(), want.next);
  EXPECT_EQ(page.GetPackedSize(), want.packed);
  if (want.type == kPageRaw) {
    ASSERT_EQ(page.RawData().size(), want.raw.size());
    EXPECT_TRUE(std::equal(want.raw.begin(), want.raw.end(), page.RawData().begin()));
    return;
  }
  if (want.count == 0) return;
  const size_t e = page.EntryStride();
  ASSERT_EQ(e, static_cast<size_t>(page.KeySize()) + 10);
  for (int a = 1; a <= want.count; ++a) {
    const uint8_t* got = page.GetEntryKey(a);
    const uint8_t* ref = want.entries.data() + static_cast<size_t>(a - 1) * e;
    if (std::memcmp(got, ref, e) != 0) {
      size_t at = 0;
      while (got[at] == ref[at]) ++at;
      ADD_FAILURE() << "entry " << a << " of " << want.count << " differs at byte " << at
                    << " (key size " << page.KeySize() << "): " << int{got[at]} << " against "
                    << int{ref[at]};
      return;
    }
  }
}

// --- Generated pages --------------------------------------------------------------------

// Sorted keys with runs of shared leading bytes and of zero bytes at the end
// (before the record ID of a non-unique key), so that every L and T occurs.
std::vector<Bytes> SortedKeys(const TIndexPageParams& p, int count, std::mt19937& random) {
  const int k = p.key_size;
  const int field = p.unique ? k : k - 4;
  std::vector<Bytes> keys;
  for (int i = 0; i < count; ++i) {
    Bytes key(static_cast<size_t>(k), 0);
    const int used = static_cast<int>(random() % static_cast<uint32_t>(field + 1));
    const uint32_t spread = random() % 2 == 0 ? 3 : 256;
    for (int b = 0; b < used; ++b)
      key[static_cast<size_t>(b)] = static_cast<uint8_t>(random() % spread);
    if (!p.unique) {
      const uint32_t id = random() % 4 == 0 ? 0 : random();
      for (int b = 0; b < 4; ++b)
        key[static_cast<size_t>(field + b)] = static_cast<uint8_t>(id >> (24 - 8 * b));
    }
    keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A page of the index filled to a random share of its room (sometimes one
// entry, sometimes full), with random pointers and counts.
void FillPage(TIndexPage& page, const TIndexPageParams& p, uint8_t type, std::mt19937& random) {
  page.Clear(p);
  page.SetPageType(type);
  page.SetPrevPage(random() % 3 == 0 ? 0 : random());
  page.SetNextPage(random() % 3 == 0 ? 0 : random());
  const int room =
      std::max(1, static_cast<int>(page.PageSize() - 13) / std::max(1, p.key_size / 2 + 4));
  const uint32_t draw = random() % 8;
  const int wanted = draw == 0   ? 0
                     : draw <= 2 ? 1
                                 : 1 + static_cast<int>(random() % static_cast<uint32_t>(room));
  const std::vector<Bytes> keys = SortedKeys(p, wanted, random);
  for (const Bytes& key : keys) {
    int position = page.GetEntryCount();
    if (page.OverfullAfterInsert(key.data(), position)) break;
    page.InsertEntry(key.data(), position);
    page.SetEntryPointer(position, static_cast<int32_t>(random()));
    if (page.IsInterior()) page.SetSubtreeCount(position, static_cast<int32_t>(random() % 100000));
    page.UpdatePackedSize(position, true);
  }
}

Bytes Save(TIndexPage& page) {
  Bytes image(page.PageSize(), 0xA5);
  page.SaveImage(image, "T");
  return image;
}

// A page object that last held another index's full page, its storage
// left as that page wrote it.
void Soil(TIndexPage& page, std::mt19937& random) {
  const TIndexPageParams other = Params(1 + static_cast<int>(random() % 40), true, kCompressNone);
  TIndexPage filler(page.PageSize());
  FillPage(filler, other, kPageLeaf, random);
  Bytes image = Save(filler);
  page.Clear(other);
  page.LoadImage(image, "T");
}

TEST(IndexPageLoadTest, EveryKindExpandsAsTheReferenceAndPacksBackUnchanged) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_LOAD_SEED", seed));
  std::mt19937 random(seed);
  for (const uint32_t page_size : {1024u, 4096u}) {
    for (const TIndexPageParams& p : Kinds()) {
      if (p.key_size * 3 > static_cast<int>(page_size) - 13) continue;
      for (const uint8_t type : {kPageRootInterior, kPageInterior, kPageLeaf, kPageRootLeaf}) {
        for (int round = 0; round < 3; ++round) {
          TIndexPage made(page_size);
          FillPage(made, p, type, random);
          const Bytes image = Save(made);
          const std::string what =
              "page " + std::to_string(page_size) + ", key " + std::to_string(p.key_size) +
              (p.unique ? " unique" : "") + (p.text_index ? " full-text" : "") + ", compression " +
              std::to_string(p.compression) + ", type " + std::to_string(type) + ", " +
              std::to_string(made.GetEntryCount()) + " entries";
          TIndexPage read(page_size);
          Soil(read, random);
          read.Clear(p);
          read.LoadImage(image, "T");
          ExpectSame(read, Reference(p, image, page_size), what);
          // Expanding then packing gives the image back byte for byte.
          EXPECT_EQ(Save(read), image) << what;
          // The entries read back are the ones the page was made of.
          for (int a = 1; a <= made.GetEntryCount(); ++a) {
            ASSERT_EQ(std::memcmp(read.GetEntryKey(a), made.GetEntryKey(a), made.KeySize()), 0)
                << what << ", entry " << a;
            ASSERT_EQ(read.GetEntryPointer(a), made.GetEntryPointer(a)) << what;
            ASSERT_EQ(read.GetSubtreeCount(a), made.GetSubtreeCount(a)) << what;
          }
          EXPECT_EQ(read.GetRecordTotal(), made.GetRecordTotal()) << what;
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(IndexPageLoadTest, DamagedImagesAreRefusedExactlyWhenTheReferenceRefusesThem) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_LOAD_SEED", seed));
  std::mt19937 random(seed + 1);
  const std::vector<TIndexPageParams> kinds = Kinds();
  constexpr uint32_t kPageSize = 1024;
  int refused = 0;
  int taken = 0;
  for (int round = 0; round < 3000; ++round) {
    const TIndexPageParams& p = kinds[random() % kinds.size()];
    if (p.key_size * 3 > static_cast<int>(kPageSize) - 13) continue;
    const uint8_t type = static_cast<uint8_t>(random() % 4);
    TIndexPage made(kPageSize);
    FillPage(made, p, type, random);
    Bytes image = Save(made);
    // Damage the entry count, a few bytes among the first entries (their L
    // and T), or the page type.
    const int damage = 1 + static_cast<int>(random() % 3);
    for (int d = 0; d < damage; ++d) {
      switch (random() % 4) {
        case 0: {
          const uint16_t count = static_cast<uint16_t>(
              random() % 4 == 0 ? random() : made.GetEntryCount() + random() % 40);
          image[1] = static_cast<uint8_t>(count);
          image[2] = static_cast<uint8_t>(count >> 8);
          break;
        }
        case 1:
          image[0] = static_cast<uint8_t>(random() % 7);
          break;
        default:
          image[13 + random() % 64] = static_cast<uint8_t>(random());
          break;
      }
    }
    const Expanded want = Reference(p, image, kPageSize);
    TIndexPage read(kPageSize);
    Soil(read, random);
    read.Clear(p);
    const std::string what = "round " + std::to_string(round) + ", key " +
                             std::to_string(p.key_size) + ", compression " +
                             std::to_string(p.compression) + ", type " + std::to_string(image[0]);
    try {
      read.LoadImage(image, "T");
    } catch (const EMOVARIEngineError& e) {
      ++refused;
      EXPECT_EQ(e.ErrorCode, MOVARI_INDEXCORRUPT) << what;
      EXPECT_FALSE(want.ok) << what << ": refused, the reference takes it";
      EXPECT_EQ(read.GetEntryCount(), 0) << what << ": a refused image left entries";
      if (HasFailure()) return;
      continue;
    }
    ++taken;
    ExpectSame(read, want, what);
    if (HasFailure()) return;
  }
  // Both outcomes must have been met often enough to mean something.
  EXPECT_GT(refused, 300);
  EXPECT_GT(taken, 300);
}

// --- Through the cache ------------------------------------------------------------------

// Strict change detection: a miss never asks the table.
struct TOwner : test::TWrittenTable {
  TOwner() : TWrittenTable(true) {}
};

// An index file on disk whose page kind n is index kind n of the table
// above; a cache of 4 pages, so almost every read expands a page into a
// buffer that last held another kind's page.
class TKindsFile : public test::TFakeUnitFile {
 public:
  TKindsFile(TOwner* owner, TFileRegistry* registry, const std::string& path, uint32_t page_size,
             std::vector<TIndexPageParams> kinds)
      : TFakeUnitFile(owner, registry, path, false),
        page_size_(page_size),
        kinds_(std::move(kinds)) {}
  std::string GetFileName() const override { return "Kinds"; }
  std::unique_ptr<TBuffer> CreateBuffer() override {
    return std::make_unique<TPage>(
        *this, [this](uint8_t kind) { return kinds_.at(kind); }, nullptr);
  }
  void RaiseBuffersCorrupt() override { RaiseTableError(MOVARI_INDEXCORRUPT, "Kinds"); }
  uint32_t GetUnitSize() override { return page_size_; }
  uint32_t GetBufferSize() override { return page_size_ - kIndexPageHeaderSize; }
  int64_t GetDataOffset() override { return kIndexDataOffset; }
  int32_t GetMaxBufferCount() override { return 4; }
  int32_t GetReadAheadCount() override { return 1; }
  int32_t GetListGrowth() override { return 4; }
  int32_t ReadAhead(TDataCursor*, int) override { return 1; }

 private:
  uint32_t page_size_;
  std::vector<TIndexPageParams> kinds_;
};

TEST(IndexPageLoadTest, PagesReadBackAfterEvictionMatchTheReference) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_LOAD_SEED", seed));
  std::mt19937 random(seed + 2);
  constexpr uint32_t kPageSize = 4096;
  std::vector<TIndexPageParams> kinds;
  for (const TIndexPageParams& p : Kinds()) {
    // Kinds 128 and 255 name raw pages.
    if (p.key_size * 3 <= static_cast<int>(kPageSize) - 13 && kinds.size() < 120)
      kinds.push_back(p);
  }
  char pattern[] = "/tmp/kt7_ixload_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::string path = dir + "/kinds.idx";
  std::replace(path.begin(), path.end(), '/', '\\');
  {
    TFileRegistry registry;
    TOwner owner;
    TKindsFile file(&owner, &registry, path, kPageSize, kinds);
    file.CreateFile();
    file.ResetCache();

    // Pages of every kind, each made through the cache.
    constexpr int kPages = 160;
    std::vector<uint8_t> kind_of(kPages + 1);
    for (uint32_t n = 1; n <= kPages; ++n) {
      kind_of[n] = static_cast<uint8_t>(random() % kinds.size());
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(file.GetBuffer(nullptr, kind_of[n], n, false, 0, buffer));
      TIndexPage& page = static_cast<TPage*>(buffer)->Page();
      const uint8_t type = static_cast<uint8_t>(random() % 4);
      FillPage(page, kinds[kind_of[n]], type, random);
      page.SetChanged(true);
      file.ReleaseBuffer(buffer);
    }
    ASSERT_TRUE(file.WriteDirtyBuffers(false));
    file.FreeAllBuffers();

    std::ifstream in(dir + "/kinds.idx", std::ios::binary);
    const Bytes disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(disk.size(), static_cast<size_t>(kIndexDataOffset) + kPages * kPageSize);

    for (int read = 0; read < 1200; ++read) {
      const uint32_t n = 1 + random() % kPages;
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(file.GetBuffer(nullptr, kind_of[n], n, false, 0, buffer));
      const auto at = disk.begin() + kIndexDataOffset + (n - 1) * kPageSize;
      const Bytes image(at, at + kPageSize);
      ExpectSame(static_cast<TPage*>(buffer)->Page(),
                 Reference(kinds[kind_of[n]], image, kPageSize),
                 "read " + std::to_string(read) + ", page " + std::to_string(n));
      file.ReleaseBuffer(buffer);
      if (HasFailure()) break;
      // Now and then the cache is dropped whole, as after another process's change.
      if (random() % 50 == 0) file.FreeAllBuffers();
    }
  }
  fs::remove_all(dir);
}

// Pages changed and written again and again through a cache whose image
// store is smaller than the file, so that a page is packed straight into a
// slot that last held another page's image, often a longer one, or one the
// store copied when it grew: every page on disk must be the page packed
// afresh, byte for byte, its tail zero however long the slot's last image.
TEST(IndexPageLoadTest, PagesPackedIntoTheSlotsOfOtherPagesMatchAFreshPacking) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_INDEX_LOAD_SEED", seed));
  std::mt19937 random(seed + 3);
  constexpr uint32_t kPageSize = 1024;
  constexpr uint32_t kPages = 40;
  std::vector<TIndexPageParams> kinds;
  for (const TIndexPageParams& p : Kinds()) {
    if (p.key_size * 3 <= static_cast<int>(kPageSize) - 13 && kinds.size() < 120)
      kinds.push_back(p);
  }
  struct BoundsGuard {
    ~BoundsGuard() {
      TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound,
                                 TUnitImageStore::kDefaultProcessBound);
    }
  } bounds;
  // The store grows from 8 slots to 24, then units share slots.
  TUnitImageStore::SetBounds(24 * (8 + kPageSize), TUnitImageStore::kDefaultProcessBound);
  char pattern[] = "/tmp/kt7_ixpack_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::string path = dir + "/kinds.idx";
  std::replace(path.begin(), path.end(), '/', '\\');
  {
    TFileRegistry registry;
    TOwner owner;
    TKindsFile file(&owner, &registry, path, kPageSize, kinds);
    file.CreateFile();
    file.ResetCache();
    std::vector<uint8_t> kind_of(kPages + 1);
    std::vector<Bytes> packed(kPages + 1);  // each page as a fresh packing gives it
    // Refills page n (a new page at the end when n is past the count) to a
    // drawn share of its room and keeps its fresh packing.
    const auto change = [&](uint32_t n) {
      TBuffer* buffer = nullptr;
      ASSERT_TRUE(file.GetBuffer(nullptr, kind_of[n], n, false, 0, buffer));
      TIndexPage& page = static_cast<TPage*>(buffer)->Page();
      FillPage(page, kinds[kind_of[n]], static_cast<uint8_t>(random() % 4), random);
      packed[n] = Save(page);
      page.SetChanged(true);
      file.ReleaseBuffer(buffer);
    };
    const auto expect_disk = [&](const std::string& when) {
      std::ifstream in(dir + "/kinds.idx", std::ios::binary);
      const Bytes disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ASSERT_GE(disk.size(), static_cast<size_t>(kIndexDataOffset) + kPages * kPageSize) << when;
      for (uint32_t n = 1; n <= kPages; ++n) {
        const auto at = disk.begin() + kIndexDataOffset + (n - 1) * kPageSize;
        const auto differs = std::mismatch(packed[n].begin(), packed[n].end(), at);
        ASSERT_TRUE(differs.first == packed[n].end())
            << when << ": page " << n << " differs at byte " << (differs.first - packed[n].begin());
      }
    };
    for (uint32_t n = 1; n <= kPages; ++n) {
      kind_of[n] = static_cast<uint8_t>(random() % kinds.size());
      change(n);
    }
    file.ReserveUnits();
    ASSERT_TRUE(file.WriteDirtyBuffers(false));
    expect_disk("made");
    for (int flush = 0; flush < 150 && !HasFailure(); ++flush) {
      // A few pages, often neighbours (one run in one slot range), some
      // read only (the store takes their images as read).
      for (int i = 1 + static_cast<int>(random() % 6); i > 0; --i) {
        const uint32_t n = 1 + random() % kPages;
        if (random() % 3 == 0) {
          TBuffer* buffer = nullptr;
          ASSERT_TRUE(file.GetBuffer(nullptr, kind_of[n], n, false, 0, buffer));
          file.ReleaseBuffer(buffer);
        } else {
          change(n);
          if (n < kPages && random() % 2 == 0) change(n + 1);
        }
      }
      file.ReserveUnits();
      file.WriteDirtyBuffers(false);
      expect_disk("flush " + std::to_string(flush));
      // Now and then the cache is dropped whole, as after another process's change.
      if (random() % 20 == 0) file.FreeAllBuffers();
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kt7
