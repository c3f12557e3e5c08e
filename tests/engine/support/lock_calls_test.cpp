// The byte-range lock system calls the OS layer makes, seen through its
// recording seam: for a seeded mix of locks, unlocks, runs, opens and closes
// over several handles of one file, each call (handle, type, first byte,
// length) must be exactly what a model of the held ranges says, and a
// refused lock or unlock must make no call at all. Another process sees
// only these calls, so they are the part of the lock table that may never
// change when its bookkeeping does.
//
// Seeded: the seed is printed on a failure; KT7_LOCK_CALLS_SEED runs one
// again and KT7_LOCK_CALLS_STEPS sets the steps per case.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/support/lock_call_recording.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_LOCK_CALLS_SEED", std::random_device{}());
}

int Steps() {
  return std::max(
      1, static_cast<int>(testsupport::NumberFromEnvironment("KT7_LOCK_CALLS_STEPS", 3000)));
}

// A piece one handle holds: the ranges the model expects the table to have.
struct Piece {
  int64_t length;
  FileHandle handle;
};

class LockCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kt7lockcallsXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::ofstream(folder_ / "t.dat").put('x');
    name_ = (folder_ / "t.dat").string();
  }
  void TearDown() override {
    for (const auto& [handle, writable] : open_) CloseFileHandle(handle);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Whether any held piece overlaps first .. last.
  bool Overlaps(int64_t first, int64_t last) const {
    for (const auto& [start, piece] : held_)
      if (start <= last && start + piece.length - 1 >= first) return true;
    return false;
  }

  fs::path folder_;
  std::string name_;
  std::map<FileHandle, bool> open_;  // handle -> opened for writing
  std::map<int64_t, Piece> held_;    // by first byte
};

TEST_F(LockCallsTest, EveryCallIsTheOneTheHeldRangesCallFor) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_LOCK_CALLS_SEED", seed));
  std::mt19937 random(seed);
  auto pick = [&](int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random);
  };
  test::LockCallRecording recording;
  const int steps = Steps();
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    std::vector<LockCall> expected;
    bool expect_ok = true;
    bool ok = true;
    const int64_t op = open_.empty() ? 0 : pick(0, 9);
    if (op == 0 && open_.size() < 4) {
      // Opened shared, for reading only now and then: the share byte is
      // read-locked, and such a handle can only read-lock its ranges.
      const bool read_only = pick(0, 3) == 0;
      const FileHandle handle = OpenExistingFile(name_, read_only, false, false, false);
      ASSERT_NE(handle, kNoFileHandle);
      open_[handle] = !read_only;
      expected.push_back({handle, LockCallType::kRead, kShareByteOffset, 1});
    } else if (op == 0 || op == 1) {
      // Closing lets go of everything with the handle, without a call.
      auto it = std::next(open_.begin(), pick(0, static_cast<int64_t>(open_.size()) - 1));
      const FileHandle handle = it->first;
      std::erase_if(held_, [handle](const auto& entry) { return entry.second.handle == handle; });
      open_.erase(it);
      ok = CloseFileHandle(handle);
    } else {
      auto it = std::next(open_.begin(), pick(0, static_cast<int64_t>(open_.size()) - 1));
      const FileHandle handle = it->first;
      const LockCallType lock_type = it->second ? LockCallType::kWrite : LockCallType::kRead;
      const int64_t offset = pick(0, 120);
      if (op <= 4) {
        // One range, or a run of unit-sized pieces.
        const int64_t unit = pick(1, 3);
        const int64_t count = op == 4 ? pick(1, 5) : 1;
        const int64_t length = unit * count;
        expect_ok = !Overlaps(offset, offset + length - 1);
        if (expect_ok) {
          expected.push_back({handle, lock_type, offset, length});
          for (int64_t i = 0; i < count; ++i) held_[offset + i * unit] = {unit, handle};
        }
        ok = op == 4 ? LockFileRegionRun(handle, offset, length, unit)
                     : LockFileRegion(handle, offset, length);
      } else if (op <= 7 && !held_.empty() && pick(0, 3) != 0) {
        // A piece held by some handle: by exact range, by its start, or
        // with the wrong length.
        auto piece = std::next(held_.begin(), pick(0, static_cast<int64_t>(held_.size()) - 1));
        const int64_t start = piece->first;
        const int64_t length = op == 7 ? piece->second.length + 1 : piece->second.length;
        expect_ok = piece->second.handle == handle && op != 7;
        if (expect_ok) {
          expected.push_back({handle, LockCallType::kUnlock, start, length});
          held_.erase(piece);
        }
        ok = op == 6 ? UnlockFileRegionAt(handle, start) : UnlockFileRegion(handle, start, length);
      } else if (op <= 7) {
        // Nothing held there by this handle, or not starting there.
        const int64_t length = pick(1, 3);
        const auto piece = held_.find(offset);
        expect_ok = piece != held_.end() && piece->second.handle == handle &&
                    piece->second.length == length;
        if (expect_ok) {
          expected.push_back({handle, LockCallType::kUnlock, offset, length});
          held_.erase(piece);
        }
        ok = UnlockFileRegion(handle, offset, length);
      } else {
        // A span: given back with one call only when this handle's pieces
        // fill it exactly.
        int64_t end = offset - 1;
        const int64_t want = pick(1, 9);
        auto piece = held_.find(offset);
        std::vector<int64_t> starts;
        while (piece != held_.end() && piece->first == end + 1 && piece->second.handle == handle &&
               end - offset + 1 < want) {
          starts.push_back(piece->first);
          end = piece->first + piece->second.length - 1;
          ++piece;
        }
        // Sometimes one byte further: whole only when a one-byte piece of
        // the handle starts there, else the span ends inside a piece or
        // past what the handle holds.
        int64_t length = starts.empty() ? pick(1, 3) : end - offset + 1;
        expect_ok = !starts.empty();
        if (op == 9 && !starts.empty()) {
          ++length;
          const auto next = held_.find(end + 1);
          expect_ok =
              next != held_.end() && next->second.handle == handle && next->second.length == 1;
          if (expect_ok) starts.push_back(end + 1);
        }
        if (expect_ok) {
          expected.push_back({handle, LockCallType::kUnlock, offset, length});
          for (int64_t start : starts) held_.erase(start);
        }
        ok = UnlockFileRegionRun(handle, offset, length);
      }
    }
    ASSERT_EQ(ok, expect_ok);
    const std::vector<LockCall> calls = recording.Take();
    ASSERT_EQ(calls, expected) << "made " << test::DescribeLockCalls(calls) << "\nwanted "
                               << test::DescribeLockCalls(expected);
    // The table's own account of each handle agrees with the model.
    for (const auto& [handle, writable] : open_) {
      std::vector<std::pair<int64_t, int64_t>> want;
      for (const auto& [start, piece] : held_)
        if (piece.handle == handle) want.emplace_back(start, piece.length);
      ASSERT_EQ(HeldFileRegions(handle), want) << "handle " << handle;
    }
  }
}

}  // namespace
}  // namespace kt7
