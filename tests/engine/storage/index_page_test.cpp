// Index pages: packing and expanding under the four key compressions for
// unique and non-unique keys, the kept packed size, record counts, capacity
// and overfull rules, refusal of damaged images, the free page chain, and
// pages moving through the buffer cache (enciphered in an encrypted table).
#include "engine/storage/index_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/base_file.h"
#include "engine/storage/buffered_file.h"
#include "engine/storage/sized_unit_file.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

using Key = std::vector<uint8_t>;
constexpr uint32_t kPage = 1024;
// The bytes left for entries after the 13-byte header, 1011 here. The header holds the page type
// in byte 0, the entry count in bytes 1 and 2, two page links of 4 bytes (the next page in bytes 7
// to 10) and the packed size in bytes 11 and 12, low byte first.
constexpr int kArea = kPage - 13;

using test::CodeOf;

TIndexPageParams Params(int key_size, bool unique, uint8_t compression, bool text = false) {
  TIndexPageParams p;
  p.key_size = key_size;
  p.unique = unique;
  p.compression = compression;
  p.text_index = text;
  return p;
}

// Appends the key as the page's last entry, keeping the packed size.
void Append(TIndexPage& page, const Key& key, int32_t pointer) {
  // InsertEntry takes the number of entries that go before the new one and hands back the new
  // entry's one-based number through the same variable. With 2 entries held, 2 goes in and 3 comes
  // out, so the two calls below address the new entry.
  int position = page.GetEntryCount();
  page.InsertEntry(key.data(), position);
  page.SetEntryPointer(position, pointer);
  // The size is updated with true once the entry is in place. Deletes do it the other way round,
  // with false before the entry goes.
  page.UpdatePackedSize(position, true);
}

std::vector<uint8_t> Save(TIndexPage& page) {
  // The filler is not zero, so a byte that packing fails to write shows up when a test expects
  // zeros after the last entry.
  std::vector<uint8_t> image(kPage, 0xAA);
  page.SaveImage(image, "T");
  return image;
}

Key KeyOf(const TIndexPage& page, int a) {
  // Copies the key out, since GetEntryKey gives a pointer into the page that later edits may
  // overwrite.
  return Key(page.GetEntryKey(a), page.GetEntryKey(a) + page.KeySize());
}

// Keys in ascending order with runs of shared leading bytes and of zero bytes
// before the end (or before a trailing record ID when not unique).
std::vector<Key> SortedKeys(int key_size, bool unique, int count, uint32_t seed) {
  // A fixed seed gives the same keys on every run.
  std::mt19937 random(seed);
  std::vector<Key> keys;
  // The last four bytes of a non-unique key are its record ID, so key_size must be at least 4
  // here.
  const int field = unique ? key_size : key_size - 4;
  for (int i = 0; i < count; ++i) {
    Key k(key_size, 0);
    // From 0 up to the whole field, so a field may be all zeros or have no zeros left at its end.
    const int used = static_cast<int>(random() % (field + 1));
    // With three byte values to draw from, neighbours often share a lead once sorted, and zeros
    // turn up inside keys as well as at their ends.
    for (int b = 0; b < used; ++b) k[b] = static_cast<uint8_t>(random() % 3);
    if (!unique) {
      const uint32_t id = random() % 4 == 0 ? 0 : static_cast<uint32_t>(i + 1);
      // The high byte goes first so that comparing bytes orders keys by ID: ID 258 is stored as 0,
      // 0, 1, 2.
      for (int b = 0; b < 4; ++b) k[field + b] = static_cast<uint8_t>(id >> (24 - 8 * b));
    }
    keys.push_back(k);
  }
  // Leads are counted against the entry before, so pages need neighbours in order. Equal keys are
  // kept and sit side by side.
  std::sort(keys.begin(), keys.end());
  return keys;
}

// --- Packing -------------------------------------------------------------------------

TEST(IndexPageTest, FullCompressionOfTheWorkedExample) {
  TIndexPage page(kPage);
  page.Clear(Params(8, true, kCompressFull));
  page.SetPageType(kPageRootLeaf);
  const Key key = {'A', 'B', 'C', 0, 0, 0, 0, 0};
  Append(page, key, 100);
  Append(page, key, 101);
  // The first entry has no key before it, so its lead is 0 and its five closing zeros form the
  // trail. The second is equal to it, so the lead takes all 8 bytes and nothing is left for a
  // trail.
  EXPECT_EQ(page.GetLeadCount(1), 0);
  EXPECT_EQ(page.GetTrailCount(1), 5);
  EXPECT_EQ(page.GetLeadCount(2), 8);
  EXPECT_EQ(page.GetTrailCount(2), 0);
  // Under full compression an entry takes one byte for L, one for T, the key bytes left and a
  // 4-byte pointer: 2 + 3 + 4 = 9 for the first and 2 + 0 + 4 = 6 for the second.
  EXPECT_EQ(page.GetPackedSize(), 9 + 6);

  const std::vector<uint8_t> image = Save(page);
  const std::vector<uint8_t> expected = {3, 2, 0,   0,   0,   0,   0, 0, 0, 0, 0, 15, 0,  // header
                                         0, 5, 'A', 'B', 'C', 100, 0, 0, 0,               // entry 1
                                         8, 0, 101, 0,   0,   0};                         // entry 2
  EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + expected.size()), expected);
  EXPECT_TRUE(
      std::all_of(image.begin() + expected.size(), image.end(), [](uint8_t b) { return b == 0; }));

  TIndexPage read(kPage);
  // The header does not hold the key size, uniqueness or compression, so the reading page must be
  // given the same parameters before it can expand the entries.
  read.Clear(Params(8, true, kCompressFull));
  read.LoadImage(image, "T");
  ASSERT_EQ(read.GetEntryCount(), 2);
  EXPECT_EQ(KeyOf(read, 2), key);
  EXPECT_EQ(read.GetEntryPointer(2), 101);
  EXPECT_EQ(read.GetPackedSize(), 15);
  // Loading is not an edit, so a page just read must not ask to be written back.
  EXPECT_FALSE(read.Changed());
}

TEST(IndexPageTest, EveryCompressionRoundTripsUniqueAndNonUniqueKeys) {
  for (uint8_t compression = 0; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      for (int key_size : {5, 9, 40}) {
        SCOPED_TRACE("compression " + std::to_string(compression) + (unique ? " unique" : "") +
                     " K=" + std::to_string(key_size));
        const TIndexPageParams params = Params(key_size, unique, compression);
        TIndexPage page(kPage);
        page.Clear(params);
        page.SetPageType(kPageLeaf);
        // Twenty entries fit even when nothing can be left out: at K = 40 under full compression
        // that is 20 * (40 + 6) = 920 bytes of the 1011.
        const std::vector<Key> keys = SortedKeys(key_size, unique, 20, 7u + key_size);
        for (size_t i = 0; i < keys.size(); ++i) Append(page, keys[i], 1000 + i);
        const int kept = page.GetPackedSize();
        const std::vector<uint8_t> image = Save(page);
        EXPECT_EQ(page.GetPackedSize(), kept);  // the kept size was right all along

        TIndexPage read(kPage);
        read.Clear(params);
        read.LoadImage(image, "T");
        ASSERT_EQ(read.GetEntryCount(), 20);
        for (int a = 1; a <= 20; ++a) {
          EXPECT_EQ(KeyOf(read, a), keys[a - 1]) << a;
          // Pointers were given as 1000 + i with i from 0, so entry a holds 999 + a.
          EXPECT_EQ(read.GetEntryPointer(a), 999 + a);
        }
        // An uncompressed page keeps and stores a packed size of 0, as its entries have a fixed
        // width.
        EXPECT_EQ(read.GetPackedSize(), compression == 0 ? 0 : kept);
        EXPECT_EQ(ReadLE<uint16_t>(&image[11]), compression == 0 ? 0 : kept);
      }
    }
  }
}

TEST(IndexPageTest, NonUniqueKeysKeepTheirRecordID) {
  // Field part 07 00 00 00 00, record ID 0: only the four zeros before the ID
  // are left out, and the zero ID is stored.
  TIndexPage page(kPage);
  page.Clear(Params(9, false, kCompressTrailing));
  page.SetPageType(kPageLeaf);
  Append(page, {7, 0, 0, 0, 0, 0, 0, 0, 0}, 3);
  EXPECT_EQ(page.GetTrailCount(1), 4);
  const std::vector<uint8_t> image = Save(page);
  // One T byte, the single field byte that is kept, the four ID bytes and the pointer. Trailing
  // compression writes no L byte, so the overhead is 5 bytes where full compression has 6.
  const std::vector<uint8_t> entry = {4, 7, 0, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + 13, image.begin() + 23), entry);
  EXPECT_EQ(page.GetPackedSize(), 9 - 4 + 5);

  // Under full compression a key with fewer than 5 bytes after its lead is
  // kept whole after the lead: T = 0.
  TIndexPage full(kPage);
  full.Clear(Params(9, false, kCompressFull));
  full.SetPageType(kPageLeaf);
  Append(full, {7, 0, 0, 0, 0, 0, 0, 0, 1}, 1);
  Append(full, {7, 0, 0, 0, 0, 0, 0, 0, 2}, 2);
  // The two keys differ in the last byte of the record ID alone, so the lead runs through the
  // field and into the ID.
  EXPECT_EQ(full.GetLeadCount(2), 8);
  EXPECT_EQ(full.GetTrailCount(2), 0);
  EXPECT_EQ(full.GetTrailCount(1), 4);
}

TEST(IndexPageTest, CountsStopAt254EvenForLongKeys) {
  // A 4000-byte key does not fit the usual test page, so this test uses its own page size for the
  // page and the image.
  TIndexPage page(16384);
  page.Clear(Params(4000, true, kCompressFull));
  page.SetPageType(kPageLeaf);
  Key key(4000, 0);
  key[0] = 1;
  Append(page, key, 1);
  Append(page, key, 2);
  // The key has 3999 closing zeros, but a count stops at 254 and the other 3745 zeros are stored
  // as key bytes. The second entry equals the first, yet its lead stops at 254 too. That leaves
  // 3746 zero bytes after the lead, so its trail also reaches 254.
  EXPECT_EQ(page.GetTrailCount(1), 254);
  EXPECT_EQ(page.GetLeadCount(2), 254);
  EXPECT_EQ(page.GetTrailCount(2), 254);
  std::vector<uint8_t> image(16384);
  page.SaveImage(image, "T");
  TIndexPage read(16384);
  read.Clear(Params(4000, true, kCompressFull));
  read.LoadImage(image, "T");
  EXPECT_EQ(KeyOf(read, 2), key);
}

// --- The kept packed size ---------------------------------------------------------------

TEST(IndexPageTest, DeletingTheFirstEntryClearsTheNextLead) {
  TIndexPage page(kPage);
  page.Clear(Params(6, true, kCompressDuplicates));
  page.SetPageType(kPageLeaf);
  Append(page, {'A', 'A', 'A', 'A', 'A', '1'}, 1);
  Append(page, {'A', 'A', 'A', 'A', 'A', '2'}, 2);
  EXPECT_EQ(page.GetLeadCount(2), 5);
  // A variable rather than a literal, because DeleteEntry may change the number it is given.
  int a = 1;
  // The size is updated while the entry and its successor are both still in place, because the
  // successor's lead was counted against the key that is about to go.
  page.UpdatePackedSize(a, false);
  page.DeleteEntry(a);
  // A lead left at 5 would point to bytes of a key that no longer exists, and the entry could not
  // be expanded on loading.
  EXPECT_EQ(page.GetLeadCount(1), 0);
  // The whole key is stored again: 6 key bytes, one L byte and a 4-byte pointer.
  EXPECT_EQ(page.GetPackedSize(), 6 + 5);
}

TEST(IndexPageTest, ShorterLeadMovesTrailingZerosBeforeTheRecordID) {
  // Y follows X with a lead of 8 (fewer than 5 bytes left: no T). Once X is
  // gone, Y follows W with a lead of 0 and its four zeros before the record
  // ID are left out, so its T must be derived again.
  TIndexPage page(kPage);
  page.Clear(Params(9, false, kCompressFull));
  page.SetPageType(kPageLeaf);
  const Key w = {0, 5, 5, 5, 5, 0, 0, 0, 1};
  const Key x = {1, 0, 0, 0, 0, 0, 0, 0, 7};
  const Key y = {1, 0, 0, 0, 0, 0, 0, 0, 8};
  Append(page, w, 1);
  Append(page, x, 2);
  Append(page, y, 3);
  EXPECT_EQ(page.GetTrailCount(3), 0);
  int a = 2;
  page.UpdatePackedSize(a, false);
  page.DeleteEntry(a);
  EXPECT_EQ(page.GetLeadCount(2), 0);
  EXPECT_EQ(page.GetTrailCount(2), 4);
  const int kept = page.GetPackedSize();
  // W leaves out nothing and takes 9 + 6 = 15 bytes. Y leaves out four zeros and takes 5 + 6 = 11,
  // which makes 26.
  EXPECT_EQ(kept, (9 + 6) + (9 - 4 + 6));
  // A count from scratch must agree with the size that was adjusted edit by edit.
  page.RecalcPackedSize();
  EXPECT_EQ(page.GetPackedSize(), kept);

  TIndexPage read(kPage);
  read.Clear(Params(9, false, kCompressFull));
  read.LoadImage(Save(page), "T");
  EXPECT_EQ(KeyOf(read, 2), y);
}

// The sorted vector held mirrors the page: each step makes the same insert or delete in both, then
// the kept size is compared with a full recount.
TEST(IndexPageTest, KeptPackedSizeFollowsRandomEdits) {
  std::mt19937 random(42);
  for (uint8_t compression = 1; compression <= 3; ++compression) {
    for (bool unique : {true, false}) {
      const TIndexPageParams params = Params(9, unique, compression);
      TIndexPage page(kPage);
      page.Clear(params);
      page.SetPageType(kPageLeaf);
      std::vector<Key> keys = SortedKeys(9, unique, 300, compression * 10 + unique);
      std::vector<Key> held;
      for (int step = 0; step < 400; ++step) {
        // About two steps in three insert, so the page grows over the run while deletes still hit
        // entries at many positions. The page may pass its capacity, which does no harm here
        // because it is not packed into an image.
        if (held.empty() || random() % 3 != 0) {
          const Key& key = keys[random() % keys.size()];
          // The zero-based index from lower_bound equals the number of smaller keys, which is the
          // form InsertEntry expects.
          int position =
              static_cast<int>(std::lower_bound(held.begin(), held.end(), key) - held.begin());
          held.insert(held.begin() + position, key);
          page.InsertEntry(key.data(), position);
          page.UpdatePackedSize(position, true);
        } else {
          int a = static_cast<int>(random() % held.size()) + 1;
          // The model is edited before DeleteEntry, which may change a. Entry numbers start at 1,
          // hence the - 1.
          held.erase(held.begin() + (a - 1));
          page.UpdatePackedSize(a, false);
          page.DeleteEntry(a);
        }
        TIndexPage check(kPage);
        // The recount runs on a copy. Recounting the page itself would repair a wrong kept size
        // and hide the error from later steps.
        check.Assign(page);
        check.RecalcPackedSize();
        ASSERT_EQ(page.GetPackedSize(), check.GetPackedSize())
            << "compression " << int(compression) << " step " << step;
      }
      ASSERT_EQ(page.GetEntryCount(), static_cast<int>(held.size()));
      for (int a = 1; a <= page.GetEntryCount(); ++a) EXPECT_EQ(KeyOf(page, a), held[a - 1]);
    }
  }
}

// --- Other page kinds ----------------------------------------------------------------------

TEST(IndexPageTest, InteriorPagesKeepChildrenAndSubtreeCounts) {
  TIndexPage page(kPage);
  page.Clear(Params(5, true, kCompressFull));
  page.SetPageType(kPageRootInterior);
  for (int i = 1; i <= 3; ++i) {
    Append(page, {static_cast<uint8_t>(i), 0, 0, 0, 0}, 10 + i);
    page.SetSubtreeCount(i, i * 100);
  }
  page.IncSubtreeCount(2);
  EXPECT_EQ(page.GetPackedSize(), 0);  // interior pages are never compressed
  // The counts are 100, 201 after the increment, and 300. Entries before the third therefore hold
  // 301 records.
  EXPECT_EQ(page.GetRecordTotal(), 601);
  EXPECT_EQ(page.GetRecordsBefore(3), 301);
  EXPECT_EQ(page.GetRecordsBefore(1), 0);
  const std::vector<uint8_t> image = Save(page);
  EXPECT_EQ(ReadLE<int32_t>(&image[13 + 5]), 11);        // child page
  EXPECT_EQ(ReadLE<int32_t>(&image[13 + 9]), 100);       // subtree count
  // An entry is 5 key bytes, 4 for the child page and 4 for the count, 13 in all. The second entry
  // starts at 13 + 13 and its count lies 9 bytes further on.
  EXPECT_EQ(ReadLE<int32_t>(&image[13 + 13 + 9]), 201);  // K + 8 per entry
  TIndexPage read(kPage);
  read.Clear(Params(5, true, kCompressFull));
  read.LoadImage(image, "T");
  EXPECT_EQ(read.GetSubtreeCount(2), 201);
  EXPECT_EQ(read.GetEntryPointer(3), 13);

  // Full-text interior entries hold no subtree count.
  TIndexPage text(kPage);
  text.Clear(Params(68, false, kCompressFull, true));
  text.SetPageType(kPageInterior);
  Append(text, Key(68, 1), 5);
  text.SetSubtreeCount(1, 9);
  EXPECT_EQ(text.GetSubtreeCount(1), 0);
  // Without a count an entry takes 68 + 4 = 72 bytes, so 14 fit.
  EXPECT_EQ(text.GetCapacity(), kArea / 72);
  const std::vector<uint8_t> text_image = Save(text);
  EXPECT_EQ(ReadLE<int32_t>(&text_image[13 + 68]), 5);
  // The byte right after the single entry is still zero, so the count of 9 given above was not
  // written.
  EXPECT_EQ(text_image[13 + 72], 0);

  // A leaf counts one record per entry.
  TIndexPage leaf(kPage);
  leaf.Clear(Params(5, true, kCompressNone));
  leaf.SetPageType(kPageLeaf);
  EXPECT_EQ(leaf.GetSubtreeCount(1), 0);  // empty
  Append(leaf, Key(5, 1), 1);
  Append(leaf, Key(5, 2), 2);
  EXPECT_EQ(leaf.GetSubtreeCount(2), 1);
  EXPECT_EQ(leaf.GetRecordsBefore(2), 1);
  EXPECT_EQ(leaf.GetRecordTotal(), 2);
}

TEST(IndexPageTest, RecordCountsBeforeAnEntryFollowRandomEdits) {
  // The page keeps its total between edits and sums from the nearer end: a
  // model of the counts must agree at every entry after every kind of edit.
  TIndexPage page(kPage);
  page.Clear(Params(5, true, kCompressNone));
  page.SetPageType(kPageInterior);
  std::vector<int32_t> model;
  std::mt19937 random(11);
  // Walks one step past the last entry, where the records before it must equal the page's total.
  auto check = [&](const char* step) {
    ASSERT_EQ(page.GetEntryCount(), static_cast<int>(model.size())) << step;
    int64_t before = 0;
    for (int a = 1; a <= static_cast<int>(model.size()) + 1; ++a) {
      ASSERT_EQ(page.GetRecordsBefore(a), before) << step << " at " << a;
      if (a <= static_cast<int>(model.size())) before += model[static_cast<size_t>(a - 1)];
    }
    ASSERT_EQ(page.GetRecordTotal(), before) << step;
  };
  for (int round = 0; round < 400; ++round) {
    const int count = static_cast<int>(model.size());
    const int a = count == 0 ? 1 : 1 + static_cast<int>(random() % static_cast<unsigned>(count));
    // With fewer than 4 entries the step is an insert, so the other cases always have an entry to
    // work on.
    switch (count < 4 ? 0 : random() % 6) {
      case 0: {  // insert, then give it a count
        int position = a - 1;
        page.InsertEntry(Key(5, static_cast<uint8_t>(round)).data(), position);
        model.insert(model.begin() + (position - 1), 0);
        // Checked before the count is set: a new entry must count 0 and shift the sums of those
        // after it by nothing.
        check("insert");
        const int32_t n = static_cast<int32_t>(random() % 1000);
        page.SetSubtreeCount(position, n);
        model[static_cast<size_t>(position - 1)] = n;
        break;
      }
      case 1: {
        int at = a;
        page.DeleteEntry(at);
        model.erase(model.begin() + (a - 1));
        break;
      }
      case 2:
        page.IncSubtreeCount(a);
        ++model[static_cast<size_t>(a - 1)];
        break;
      case 3:
        page.DecSubtreeCount(a);
        --model[static_cast<size_t>(a - 1)];
        break;
      case 4:  // a split keeps the first entries
        // Cutting off the tail must also take its counts out of the kept total: 41 entries become
        // 20.
        if (count > 40) {
          page.SetEntryCount(count / 2);
          model.resize(static_cast<size_t>(count / 2));
        }
        break;
      default: {  // through an image, and a copy
        const std::vector<uint8_t> image = Save(page);
        page.LoadImage(image, "T");
        TIndexPage copy(kPage);
        copy.Clear(Params(5, true, kCompressNone));
        copy.Assign(page);
        EXPECT_EQ(copy.GetRecordTotal(), page.GetRecordTotal());
        break;
      }
    }
    check("edit");
    // Capacity is 1011 / 13 = 77 entries, so a page above 75 is cut to 10. This keeps the packing
    // step in the loop from being refused for an overfull page.
    if (page.GetEntryCount() > page.GetCapacity() - 2) {
      page.SetEntryCount(10);
      model.resize(10);
    }
  }
  // Becoming a leaf: one record per entry.
  page.SetPageType(kPageLeaf);
  // The subtree counts set while the page was interior must no longer have a say in the total.
  EXPECT_EQ(page.GetRecordTotal(), page.GetEntryCount());
}

TEST(IndexPageTest, EmptyAndRawPages) {
  TIndexPage page(kPage);
  page.Clear(Params(9, false, kCompressFull));
  page.SetPageType(kPageLeaf);
  page.SetNextPage(77);
  std::vector<uint8_t> image = Save(page);
  EXPECT_EQ(image[0], kPageLeaf);
  EXPECT_EQ(ReadLE<uint32_t>(&image[7]), 77u);
  EXPECT_TRUE(std::all_of(image.begin() + 13, image.end(), [](uint8_t b) { return b == 0; }));
  TIndexPage read(kPage);
  read.Clear(Params(9, false, kCompressFull));
  read.LoadImage(image, "T");
  EXPECT_EQ(read.GetEntryCount(), 0);
  // Asking for an entry that is not there gives 0 rather than reading past the end.
  EXPECT_EQ(read.GetEntryPointer(1), 0);

  TIndexPage raw(kPage);
  raw.ClearRaw();
  raw.SetPageType(kPageRaw);
  // A raw page has no entries. Its data fills the whole area after the header and must be sized
  // before it is written through RawData.
  raw.ResizeToPageSize();
  ASSERT_EQ(raw.RawData().size(), static_cast<size_t>(kArea));
  // The pattern repeats after 256 bytes, so data shifted by a few bytes would not compare equal.
  for (int i = 0; i < kArea; ++i) raw.RawData()[i] = static_cast<uint8_t>(i * 7);
  image = Save(raw);
  EXPECT_TRUE(std::equal(image.begin() + 13, image.end(), raw.RawData().begin()));
  TIndexPage reread(kPage);
  reread.Clear(Params(9, false, kCompressFull));  // the type byte decides
  reread.LoadImage(image, "T");
  EXPECT_TRUE(reread.IsRaw());
  EXPECT_TRUE(std::equal(image.begin() + 13, image.end(), reread.RawData().begin()));
}

// --- Space -------------------------------------------------------------------------------------

TEST(IndexPageTest, CapacityAndOverfullRules) {
  TIndexPage leaf(kPage);
  leaf.Clear(Params(10, true, kCompressNone));
  leaf.SetPageType(kPageLeaf);
  // An uncompressed leaf entry is 10 key bytes and a 4-byte pointer, so 1011 / 14 gives 72.
  EXPECT_EQ(leaf.GetCapacity(), kArea / 14);
  for (int i = 0; i < leaf.GetCapacity(); ++i) Append(leaf, Key(10, static_cast<uint8_t>(i)), i);
  EXPECT_FALSE(leaf.IsOverfull());
  Append(leaf, Key(10, 0xFF), 0);
  EXPECT_TRUE(leaf.IsOverfull());
  // The page can hold the extra entry in memory, but packing refuses it with this code.
  EXPECT_EQ(CodeOf([&] { Save(leaf); }), MOVARI_INDEXCORRUPT);  // split before writing

  TIndexPage interior(kPage);
  interior.Clear(Params(10, true, kCompressNone));
  interior.SetPageType(kPageInterior);
  // Interior entries add a 4-byte subtree count: 1011 / 18 gives 56.
  EXPECT_EQ(interior.GetCapacity(), kArea / 18);

  // A compressed leaf is overfull by its packed size, not its entry count.
  TIndexPage packed(kPage);
  packed.Clear(Params(10, true, kCompressFull));
  packed.SetPageType(kPageLeaf);
  int entries = 0;
  // After the first key, an entry shares one byte with its neighbour and ends in eight zeros. It
  // takes 2 + 1 + 4 = 7 bytes instead of 14, so about twice the capacity of 72 goes in before the
  // page is overfull.
  while (!packed.IsOverfull()) {
    Key k(10, 0);
    k[0] = static_cast<uint8_t>(entries / 256);
    k[1] = static_cast<uint8_t>(entries % 256);
    Append(packed, k, entries++);
  }
  EXPECT_GT(packed.GetEntryCount(), packed.GetCapacity());
  EXPECT_GT(packed.GetPackedSize(), kArea);
  int last = packed.GetEntryCount();
  // Taking out the entry that went over the limit must bring the packed size back within the area.
  packed.UpdatePackedSize(last, false);
  packed.DeleteEntry(last);
  EXPECT_FALSE(packed.IsOverfull());
  // CodeOf gives 0 when nothing was raised, so the page now packs.
  EXPECT_EQ(CodeOf([&] { Save(packed); }), 0);
}

TEST(IndexPageTest, InsertAndDeleteAddressEntriesByPosition) {
  TIndexPage page(kPage);
  page.Clear(Params(2, true, kCompressNone));
  page.SetPageType(kPageLeaf);
  int position = 5;  // past the end: appended
  page.InsertEntry(Key{2, 2}.data(), position);
  EXPECT_EQ(position, 1);
  position = 0;
  page.InsertEntry(Key{1, 1}.data(), position);
  EXPECT_EQ(position, 1);
  EXPECT_EQ(KeyOf(page, 2), (Key{2, 2}));
  EXPECT_EQ(page.GetEntryPointer(1), 0);  // a new entry starts without a pointer
  int a = 2;
  page.DeleteEntry(a);
  EXPECT_EQ(a, 1);  // beyond the new count
  EXPECT_EQ(page.GetEntryCount(), 1);
  EXPECT_TRUE(page.Changed());
}

TEST(IndexPageTest, EntriesStayInPlaceWhileThePageFills) {
  // Storage for the most entries a page can hold is taken once, so filling a
  // page up to its split never moves (reallocates) its entries.
  for (uint8_t compression = 0; compression <= 3; ++compression) {
    TIndexPage page(kPage);
    page.Clear(Params(9, false, compression));
    page.SetPageType(kPageLeaf);
    Append(page, Key(9, 0), 0);
    // The address is what counts here: it stays the same only while the entry storage is not
    // moved.
    const uint8_t* first = page.GetEntryKey(1);
    for (int i = 1; !page.IsOverfull(); ++i) {
      Key k(9, 0);
      k[8] = static_cast<uint8_t>(i);
      k[7] = static_cast<uint8_t>(i >> 8);
      Append(page, k, i);
    }
    EXPECT_EQ(page.GetEntryKey(1), first) << int(compression);
  }
}

// --- Damaged images ------------------------------------------------------------------------------

TEST(IndexPageTest, DamagedImagesAreRefusedAndLeaveThePageEmpty) {
  TIndexPage good(kPage);
  good.Clear(Params(9, false, kCompressFull));
  good.SetPageType(kPageLeaf);
  for (const Key& k : SortedKeys(9, false, 10, 3)) Append(good, k, 1);
  const std::vector<uint8_t> image = Save(good);

  // Each case names the parameters for the reading page and one change to a good image. For the
  // lead, entry 1 takes 15 - T bytes from offset 13, so entry 2's L follows there, and 10 exceeds
  // K = 9. A trail of 6 exceeds the 5 field bytes before the ID. Uncompressed, 80 entries need 80
  // * 13 = 1040 bytes, more than 1011.
  struct Case {
    const char* what;
    TIndexPageParams params;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"unknown page type", Params(9, false, kCompressFull), [](auto& i) { i[0] = 7; }},
      {"more entries than fit", Params(9, false, kCompressFull),
       [](auto& i) { WriteLE<uint16_t>(&i[1], 400); }},
      {"lead beyond the key", Params(9, false, kCompressFull),
       [&](auto& i) { i[13 + 15 - good.GetTrailCount(1)] = 10; }},  // entry 2's L
      {"trail beyond the key", Params(9, false, kCompressFull), [](auto& i) { i[14] = 6; }},
      {"uncompressed entries past the page", Params(9, false, kCompressNone),
       [](auto& i) { WriteLE<uint16_t>(&i[1], 80); }},
      {"entries without index parameters", Params(0, false, kCompressNone), [](auto&) {}},
      {"short image", Params(9, false, kCompressFull), [](auto& i) { i.resize(500); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> damaged = image;
    c.damage(damaged);
    TIndexPage page(kPage);
    page.Clear(c.params);
    EXPECT_EQ(CodeOf([&] { page.LoadImage(damaged, "T"); }), MOVARI_INDEXCORRUPT) << c.what;
    // A refused image must not leave entries behind that were expanded before the damage was
    // found.
    EXPECT_EQ(page.GetEntryCount(), 0) << c.what;
  }
}

// --- Free page chain -------------------------------------------------------------------------------

TEST(IndexPageTest, FreePagesAreReusedLastInFirstOut) {
  TIndexFileImage file;
  file.InitNewFile(MD5DigestOfString("e"));
  // With the next page number at 10, pages 1 to 9 count as part of the file and a link to 10 leads
  // out of it.
  file.Header().NextPageNumber = 10;
  TIndexPage three(kPage), five(kPage);
  for (TIndexPage* p : {&three, &five}) {
    p->Clear(Params(5, true, kCompressNone));
    p->SetPageType(kPageLeaf);
    Append(*p, Key(5, 1), 1);
  }
  // Freeing puts the page at the head and links it to the former head, so after both calls the
  // chain runs 5, 3, 0. The entries each page held must be gone.
  FreeIndexPage(file, three, 3);
  FreeIndexPage(file, five, 5);
  EXPECT_EQ(file.GetFreePageHead(), 5u);
  EXPECT_EQ(five.GetNextPage(), 3u);
  EXPECT_EQ(three.GetNextPage(), 0u);
  EXPECT_EQ(five.GetEntryCount(), 0);

  // Allocation takes two calls. The first names the page and the second needs that page itself,
  // because its next link becomes the new head of the chain.
  ASSERT_EQ(IndexPageToAllocate(file), 5u);
  TakeAllocatedIndexPage(file, five, 5, Params(9, false, kCompressFull), "T");
  EXPECT_EQ(file.GetFreePageHead(), 3u);
  EXPECT_EQ(five.KeySize(), 9);
  EXPECT_EQ(five.GetNextPage(), 0u);

  // A page with entries at the head, or a link out of the file, is refused.
  three.SetEntryCount(1);
  // Both refusals must leave the chain as it was, since page 3 is still taken from its head
  // afterwards.
  EXPECT_EQ(CodeOf([&] { TakeAllocatedIndexPage(file, three, 3, Params(5, true, 0), "T"); }),
            MOVARI_INDEXCORRUPT);
  three.SetEntryCount(0);
  three.SetNextPage(10);
  EXPECT_EQ(CodeOf([&] { TakeAllocatedIndexPage(file, three, 3, Params(5, true, 0), "T"); }),
            MOVARI_INDEXCORRUPT);
  three.SetNextPage(0);
  TakeAllocatedIndexPage(file, three, 3, Params(5, true, 0), "T");
  EXPECT_EQ(IndexPageToAllocate(file), 10u);  // chain empty: the next page number
}

// --- Pages through the buffer cache -----------------------------------------------------------------

class TTestTable : public TBufferedFileOwner {
 public:
  // The owner's answers are constants, so the outcome depends on the calls the test makes.
  bool InTransaction() const override { return false; }
  bool HasWritten() const override { return false; }
  void MarkWritten() override {}
  bool StrictChangeDetection() const override { return true; }
  bool ForceBufferFlush() const override { return false; }
  bool CheckForChangesOnMiss(TDataCursor*) override { return false; }
};

// An index file reduced to what the cache asks of it; slot 1 is a non-unique
// fully compressed index with K = 9.
class TTestIndexFile : public test::TFakeUnitFile {
 public:
  TTestIndexFile(TTestTable* table, TFileRegistry* registry, TTableCipher* cipher)
      : TFakeUnitFile(table, registry, "Memory\\Jobs.idx"), cipher_(cipher) {}
  std::string GetFileName() const override { return "Jobs"; }
  std::unique_ptr<TBuffer> CreateBuffer() override {
    // The page asks this function for its parameters by slot number: slot 1 gives K = 9,
    // non-unique and fully compressed, any other slot K = 5, unique and uncompressed.
    return std::make_unique<TPage>(
        *this, [](uint8_t kind) { return Params(kind == 1 ? 9 : 5, kind != 1, kind == 1 ? 3 : 0); },
        cipher_);
  }
  void RaiseBuffersCorrupt() override { RaiseTableError(MOVARI_INDEXCORRUPT, "Jobs"); }
  uint32_t GetUnitSize() override { return kPage; }
  uint32_t GetBufferSize() override { return kPage - 13; }
  int64_t GetDataOffset() override { return kIndexDataOffset; }
  int32_t GetMaxBufferCount() override { return 4; }
  int32_t GetReadAheadCount() override { return 1; }
  int32_t GetListGrowth() override { return 4; }
  int32_t ReadAhead(TDataCursor*, int) override { return 1; }

 private:
  // Not owned. The cipher must outlive the file and its buffers, so the test declares it first.
  TTableCipher* cipher_;
};

TEST(IndexPageCacheTest, PagesRoundTripThroughAnEncipheredFile) {
  TFileRegistry registry;
  TTestTable owner;
  TDigestCipher cipher(MD5DigestOfString("secret"));
  TTestIndexFile file(&owner, &registry, &cipher);
  file.CreateFile();
  file.ResetCache();

  const std::vector<Key> keys = SortedKeys(9, false, 30, 11);
  TBuffer* buffer = nullptr;
  // The buffer is in use from here until ReleaseBuffer, and the page reference below points into
  // it.
  ASSERT_TRUE(file.GetBuffer(nullptr, 1, 1, false, 0, buffer));
  TIndexPage& page = static_cast<TPage*>(buffer)->Page();
  EXPECT_EQ(page.KeySize(), 9);  // cleared for slot 1
  page.SetPageType(kPageRootLeaf);
  EXPECT_TRUE(buffer->Dirty());  // the page's changes are the buffer's
  for (size_t i = 0; i < keys.size(); ++i) Append(page, keys[i], static_cast<int32_t>(i + 1));
  file.ReleaseBuffer(buffer);
  ASSERT_TRUE(file.WriteDirtyBuffers(false));
  EXPECT_FALSE(buffer->Dirty());

  std::vector<uint8_t> disk(kPage);
  // Reads the page's bytes from the file itself, past the cache, so they are seen as they were
  // written.
  ReadFileImage(file, IndexPageOffset(1, kPage), disk);
  EXPECT_NE(disk[0], kPageRootLeaf);  // the header is enciphered with the entries

  // Drops the cached page, so the next GetBuffer has to read and decipher it from the file.
  file.FreeAllBuffers();
  ASSERT_TRUE(file.GetBuffer(nullptr, 1, 1, false, 0, buffer));
  const TIndexPage& read = static_cast<TPage*>(buffer)->Page();
  ASSERT_EQ(read.GetEntryCount(), 30);
  for (int a = 1; a <= 30; ++a) EXPECT_EQ(KeyOf(read, a), keys[a - 1]);
  file.ReleaseBuffer(buffer);

  // A damaged page (an unknown page type) names the table.
  cipher.Decrypt(disk.data(), disk.size());
  // The type is changed in the deciphered bytes, which are then enciphered again. The page
  // therefore deciphers cleanly on loading, and the unknown type is what gets it refused.
  disk[0] = 9;
  cipher.Encrypt(disk.data(), disk.size());
  WriteFileImage(file, IndexPageOffset(1, kPage), disk);
  // Without this the cache could hand out the intact page it still holds.
  file.FreeAllBuffers();
  try {
    file.GetBuffer(nullptr, 1, 1, false, 0, buffer);
    // Reached only when loading raised nothing, which would otherwise let the test pass without a
    // check.
    ADD_FAILURE() << "a damaged page was loaded";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, MOVARI_INDEXCORRUPT);
    EXPECT_EQ(e.ErrorTableName, "Jobs");
  }
}

}  // namespace
}  // namespace kt7
