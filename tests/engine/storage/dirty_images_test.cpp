// The images a write-out hands its journal ahead of the write (DirtyImagesInto)
// are the bytes the commit then puts in the file, unit for unit: the journal
// keeps the old bytes only where they differ from those images, so an image
// that is off by a byte leaves that byte unprotected. Generated transactions
// of inserts, edits and deletes (pages that grow and shrink, so a shorter
// image must clear the tail a longer one left) on a table whose caches hold
// the file's images (pages then packed over a copy of their last packing)
// and on one without them; the images are taken twice before each commit,
// as a write-out made again after a failed one takes them again. A page
// packed over the store's copy says where it wrote: outside that part its
// image is the unit's bytes before, which the journal then leaves
// uncompared, so a part that misses a written byte fails here. Seeded:
// the seed is printed on a failure, KT7_DIRTY_IMAGES_SEED runs it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/data_table.h"
#include "engine/storage/ledger_changes.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using Images = std::map<int64_t, std::vector<uint8_t>>;
using Changes = std::map<int64_t, TImageChange>;

Images TakeImages(TBufferedFile& file, Changes* changes = nullptr) {
  // Every unit, into room of its own that holds garbage first: an image
  // must not depend on what its room held.
  struct TTake final : TBufferedFile::TImageSink {
    Images images;
    Changes changes;
    int64_t OldEnd() override { return INT64_MAX; }
    uint8_t* Room(int64_t offset, uint32_t size) override {
      std::vector<uint8_t>& room = images[offset];
      room.assign(size, uint8_t{0xA5});
      return room.data();
    }
    void Made(int64_t offset, const uint8_t* image, uint32_t size,
              const TImageChange& change) override {
      EXPECT_EQ(image, images[offset].data());
      EXPECT_EQ(size, images[offset].size());
      changes[offset] = change;
    }
  };
  TTake take;
  file.DirtyImagesInto(take);
  if (changes != nullptr) *changes = std::move(take.changes);
  return std::move(take.images);
}

// Whether byte `b` of a unit lies in `change`, the part of its image that
// may differ from the unit's bytes before.
bool InChange(const TImageChange& change, size_t b) {
  return b < change.head || (b >= change.from && b < change.to);
}

class DirtyImagesTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7dirtyimages");
    Tune(engine_, session_);
    // A cache of a few pages: units leave it and come back from the file.
    engine_.MaxTableIndexBufferSize = 8 * 1024;
    engine_.MaxTableDataBufferSize = 8 * 1024;
  }
  void TearDown() override {
    TUnitImageStore::SetBounds(TUnitImageStore::kDefaultBound,
                               TUnitImageStore::kDefaultProcessBound);
    StorageFolderTest::TearDown();
  }
};

TEST_F(DirtyImagesTest, ImagesTakenAheadAreTheBytesTheCommitWrites) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_DIRTY_IMAGES_SEED", std::random_device{}());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_DIRTY_IMAGES_SEED", seed));
  struct Side {
    const char* name;
    size_t store_bound;
  };
  const Side sides[] = {{"with the images", TUnitImageStore::kDefaultBound}, {"without", 0}};
  size_t packed_over = 0;
  size_t narrowed = 0;  // bytes of page images outside their change
  for (const Side& side : sides) {
    SCOPED_TRACE(side.name);
    TUnitImageStore::SetBounds(side.store_bound, TUnitImageStore::kDefaultProcessBound);
    const fs::path folder = folder_ / side.name;
    fs::create_directory(folder);
    std::string path = folder.string() + "/";
    std::replace(path.begin(), path.end(), '/', '\\');
    TFileRegistry registry;
    auto directory = std::make_unique<TDataDirectory>(&session_, path, "db", &registry);
    test::ledger::Create(directory.get());
    TDataCursor* cursor = test::ledger::Open(directory.get());
    std::mt19937 random(seed);
    std::vector<int32_t> ids;
    for (int step = 0; step < 120 && !HasFailure(); ++step) {
      SCOPED_TRACE("transaction " + std::to_string(step));
      directory->StartTransaction(false);
      const int changes = 1 + static_cast<int>(random() % 20);
      for (int i = 0; i < changes; ++i) {
        test::ledger::Change change = test::ledger::DrawChange(random, ids);
        test::ledger::MakeChange(cursor, change);
        test::ledger::FollowChange(change, ids);
      }
      TDataTable& table = *cursor->Table();
      TBufferedFile* files[] = {&table.DataFile(), &table.IndexFile()};
      const char* const names[] = {"Ledger.dat", "Ledger.idx"};
      Images taken[2];
      Changes reported[2];
      for (int f = 0; f < 2; ++f) {
        taken[f] = TakeImages(*files[f], &reported[f]);
        // Taken again, nothing changed since: the same images.
        EXPECT_EQ(TakeImages(*files[f]), taken[f]) << names[f];
      }
      // Outside its change an image is the unit's bytes before: the journal
      // compares only within the change, so a change that misses a byte
      // written leaves that byte unprotected.
      for (int f = 0; f < 2; ++f) {
        const std::vector<uint8_t> before = test::ReadAll(folder / names[f]);
        for (const auto& [offset, image] : taken[f]) {
          const TImageChange& change = reported[f][offset];
          for (size_t b = 0; b < image.size(); ++b) {
            if (InChange(change, b)) continue;
            ASSERT_LT(offset + static_cast<int64_t>(b), static_cast<int64_t>(before.size()))
                << names[f] << " unit at " << offset << " changed past the old end";
            ASSERT_EQ(image[b], before[static_cast<size_t>(offset) + b])
                << names[f] << " unit at " << offset << " byte " << b << " outside its change";
            ++narrowed;
          }
        }
      }
      directory->CommitTransaction(false, true, false);
      for (int f = 0; f < 2; ++f) {
        const std::vector<uint8_t> bytes = test::ReadAll(folder / names[f]);
        for (const auto& [offset, image] : taken[f]) {
          ASSERT_LE(offset + static_cast<int64_t>(image.size()), static_cast<int64_t>(bytes.size()))
              << names[f];
          const std::vector<uint8_t> written(
              bytes.begin() + offset, bytes.begin() + offset + static_cast<int64_t>(image.size()));
          ASSERT_EQ(written, image) << names[f] << " unit at " << offset;
        }
        if (f == 1 && side.store_bound != 0) packed_over += taken[f].size();
      }
    }
    test::ExpectIndexesSound(cursor, static_cast<int32_t>(ids.size()));
    cursor->Table()->ReadUnlock();
    TDataCursor::Free(cursor);
    directory.reset();
  }
  EXPECT_GT(packed_over, 0u) << "no page image was taken: the test shows nothing";
  EXPECT_GT(narrowed, 0u) << "no page image was narrowed to its change: the test shows nothing";
}

}  // namespace
}  // namespace kt7
