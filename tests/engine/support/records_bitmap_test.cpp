/*
 * Checks a resizable bitmap of records numbered from 1 against hand-picked cases and against a
 * plain vector of bools. The model tests apply an operation to both sides, then compare size,
 * count, single bits and searches. One group runs over fixed sizes with a repeatable seed, and a
 * longer one mixes operations on three bitmaps that feed each other. Growing a bitmap after an
 * operation is the recurring way to expose bits wrongly left above its size.
 */
#include "engine/support/records_bitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "test_seed.h"

namespace kt7 {
namespace {

TEST(RecordsBitmap, ShrinkingClearsTheBitsAboveTheNewSize) {
  TRecordsBitmap b;
  b.SetSize(40);
  b.SetBit(40);
  // Dropping a single record is the tight case: if shrinking changed only the size, record 40
  // would reappear set after growing back.
  b.SetSize(39);
  b.SetSize(40);
  EXPECT_FALSE(b.GetBit(40));

  b.SetSize(64);
  b.SetBit(10);
  b.SetBit(60);
  b.SetSize(32);
  EXPECT_TRUE(b.GetBit(10));
  EXPECT_EQ(b.CountSetBits(), 1);
  b.SetSize(64);
  EXPECT_FALSE(b.GetBit(60));
  EXPECT_TRUE(b.GetBit(10));

  b.SetSize(0);
  EXPECT_EQ(b.Size(), 0);
  b.SetSize(64);
  EXPECT_EQ(b.CountSetBits(), 0);
}

TEST(RecordsBitmap, RecordsOutsideTheSizeReadClearAndChangeNothing) {
  TRecordsBitmap b;
  b.SetSize(33);
  // The list takes both ends of int32_t, zero, and 34, the first record past the size. The minimum
  // is written as a subtraction because its digits alone do not fit an int.
  for (int32_t r : {0, -1, -2147483647 - 1, 34, 64, 65, 2147483647}) {
    b.SetBit(r);
    EXPECT_FALSE(b.GetBit(r)) << r;
    b.ClearBit(r);
  }
  EXPECT_EQ(b.CountSetBits(), 0);
  // Growing brings 34, 64 and 65 into range, so a stray write from the loop would now be counted.
  b.SetSize(128);
  EXPECT_EQ(b.CountSetBits(), 0);  // nothing was written above 33 either

  TRecordsBitmap empty;
  empty.SetBit(1);
  EXPECT_FALSE(empty.GetBit(1));
  int32_t r = 0;
  EXPECT_FALSE(empty.FindNextSetBit(r, 1));
  r = 1;
  EXPECT_FALSE(empty.FindPriorSetBit(r, 1));
}

TEST(RecordsBitmap, InvertAndSetAllTouchOnlyRecordsUpToTheSize) {
  for (int32_t size : {1, 32, 33, 63, 64, 65, 100, 31 * 64, 62 * 64 + 5}) {
    TRecordsBitmap b;
    b.SetSize(size);
    b.InvertAll();
    EXPECT_EQ(b.CountSetBits(), size);
    b.ClearAll();
    EXPECT_EQ(b.CountSetBits(), 0);
    b.SetAll();
    EXPECT_EQ(b.CountSetBits(), size);
    // With size 33 this grows to 73, and the count must stay 33; a fill that set whole words would
    // show up here.
    b.SetSize(size + 40);  // bits above the old size were never set
    EXPECT_EQ(b.CountSetBits(), size) << size;
  }
}

TEST(RecordsBitmap, FindNextAndPriorAtTheEnds) {
  TRecordsBitmap b;
  b.SetSize(100);
  b.SetBit(1);
  b.SetBit(70);
  b.SetBit(100);
  int32_t r = 0;
  ASSERT_TRUE(b.FindNextSetBit(r, 1));
  EXPECT_EQ(r, 1);
  r = 100;
  EXPECT_FALSE(b.FindNextSetBit(r, 1));
  EXPECT_EQ(r, 100);  // unchanged on failure
  // A start below 1 acts like a start before the first record: the third set record after -5 is
  // 100, following 1 and 70.
  r = -5;
  ASSERT_TRUE(b.FindNextSetBit(r, 3));
  EXPECT_EQ(r, 100);
  r = 0;
  EXPECT_FALSE(b.FindNextSetBit(r, 4));
  EXPECT_EQ(r, 0);

  r = 101;
  ASSERT_TRUE(b.FindPriorSetBit(r, 1));
  EXPECT_EQ(r, 100);
  r = 5000;  // beyond the size: searching starts at the size
  ASSERT_TRUE(b.FindPriorSetBit(r, 2));
  EXPECT_EQ(r, 70);
  r = 1;
  EXPECT_FALSE(b.FindPriorSetBit(r, 1));
  // The start itself is not counted. Below 70 only record 1 is set, so asking for the second fails
  // and r keeps its value.
  r = 70;
  EXPECT_FALSE(b.FindPriorSetBit(r, 2));
  EXPECT_EQ(r, 70);
  // A count of zero is reported as not found, not as a match at the start.
  EXPECT_FALSE(b.FindPriorSetBit(r, 0));
}

// Random operations against a std::vector<bool> model.
class RecordsBitmapModel : public ::testing::TestWithParam<int32_t> {
 protected:
  using Model = std::vector<bool>;  // index r - 1

  // Gives both sides the same random content. SetSize keeps records that still fit, so ClearAll is
  // needed before a reused bitmap can match the fresh model. A size of 0 is allowed and leaves
  // both empty.
  void Fill(TRecordsBitmap& b, Model& m, int32_t size, double density) {
    b.SetSize(size);
    b.ClearAll();
    m.assign(size, false);
    std::bernoulli_distribution on(density);
    for (int32_t r = 1; r <= size; ++r) {
      if (on(rng_)) {
        b.SetBit(r);
        m[r - 1] = true;
      }
    }
  }

  // Sizes are compared first, so the loop covers the same records on both sides. A failed ASSERT
  // leaves only this helper, and the calling test goes on to its next step.
  static void ExpectSame(const TRecordsBitmap& b, const Model& m, const char* step) {
    ASSERT_EQ(b.Size(), static_cast<int32_t>(m.size())) << step;
    int32_t count = 0;
    for (size_t i = 0; i < m.size(); ++i) {
      ASSERT_EQ(b.GetBit(static_cast<int32_t>(i + 1)), m[i]) << step << " record " << i + 1;
      count += m[i];
    }
    EXPECT_EQ(b.CountSetBits(), count) << step;
  }

  static std::vector<int32_t> SetRecords(const Model& m) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < m.size(); ++i)
      if (m[i]) out.push_back(static_cast<int32_t>(i + 1));
    return out;
  }

  // The seed depends only on the size, so a failing case repeats with the same values when rerun.
  std::mt19937 rng_{12345u + static_cast<unsigned>(GetParam())};
};

TEST_P(RecordsBitmapModel, SetClearCountAndCombine) {
  const int32_t size = GetParam();
  // The sparsest leaves runs of empty words, which counts pass over.
  for (double density : {0.001, 0.02, 0.5, 0.98}) {
    TRecordsBitmap a, b;
    Model ma, mb;
    Fill(a, ma, size, density);
    Fill(b, mb, size, 0.5);
    ExpectSame(a, ma, "fill");

    std::uniform_int_distribution<int32_t> pick(1, size);
    for (int i = 0; i < 200; ++i) {
      const int32_t r = pick(rng_);
      // Odd steps clear and even steps set, 100 of each. At small sizes the same record comes up
      // repeatedly, which covers setting a set bit and clearing a clear one.
      if (i % 2) {
        a.ClearBit(r);
        ma[r - 1] = false;
      } else {
        a.SetBit(r);
        ma[r - 1] = true;
      }
    }
    ExpectSame(a, ma, "set/clear");

    TRecordsBitmap c;
    // The target has never been sized, so the comparison below also proves that copying brings the
    // size along.
    c.CopyFrom(a);
    Model mc = ma;
    ExpectSame(c, mc, "copy");

    c.AndWith(b);
    for (int32_t i = 0; i < size; ++i) mc[i] = mc[i] && mb[i];
    ExpectSame(c, mc, "and");

    // The counting forms leave the same bits and count them.
    TRecordsBitmap d;
    EXPECT_EQ(d.CopyFromAndCount(a), a.CountSetBits());
    ExpectSame(d, ma, "copy and count");
    // At this point d equals a, and c already holds a combined with b, so both counts must agree.
    EXPECT_EQ(d.AndWithAndCount(b), c.CountSetBits());
    ExpectSame(d, mc, "and and count");

    c.CopyFrom(a);
    mc = ma;
    c.OrWith(b);
    for (int32_t i = 0; i < size; ++i) mc[i] = mc[i] || mb[i];
    ExpectSame(c, mc, "or");

    c.InvertAll();
    mc.flip();
    ExpectSame(c, mc, "invert");

    // Shrink then grow back: what was above the smaller size is gone.
    const int32_t smaller = pick(rng_) - 1;
    c.SetSize(smaller);
    mc.resize(smaller);
    ExpectSame(c, mc, "shrink");
    c.SetSize(size);
    mc.resize(size, false);
    ExpectSame(c, mc, "grow");
  }
}

TEST_P(RecordsBitmapModel, CombiningWithADifferentSizeStaysWithinTheOwnSize) {
  const int32_t size = GetParam();
  // One partner is shorter and one longer: size 65 gives 32 and 135, while size 1 gives an empty
  // partner and one of 71.
  for (int32_t other_size : {size / 2, size + 70}) {
    TRecordsBitmap a, b;
    Model ma, mb;
    Fill(a, ma, size, 0.6);
    Fill(b, mb, other_size, 0.6);
    // Records past the partner's size count as clear; the bound is tested first so the model is
    // never read out of range.
    auto other = [&](int32_t i) { return i < other_size && mb[i]; };

    TRecordsBitmap c;
    c.CopyFrom(a);
    Model mc = ma;
    c.OrWith(b);
    for (int32_t i = 0; i < size; ++i) mc[i] = mc[i] || other(i);
    ExpectSame(c, mc, "or");
    // The longer partner reaches 70 records past this size, so growing by 200 uncovers anything
    // the combination wrote too far.
    c.SetSize(size + 200);
    mc.resize(size + 200, false);
    ExpectSame(c, mc, "or, grown");

    c.SetSize(size);
    c.CopyFrom(a);
    mc = ma;
    // A shorter partner must clear the tail: at size 64 with a partner of 32, records 33 to 64 all
    // end up clear.
    c.AndWith(b);
    for (int32_t i = 0; i < size; ++i) mc[i] = mc[i] && other(i);
    ExpectSame(c, mc, "and");

    TRecordsBitmap d;
    d.CopyFrom(a);
    EXPECT_EQ(d.AndWithAndCount(b), c.CountSetBits());
    ExpectSame(d, mc, "and and count");
  }
}

TEST_P(RecordsBitmapModel, FindNextAndPriorMatchTheModel) {
  const int32_t size = GetParam();
  for (double density : {0.01, 0.3, 1.0}) {
    TRecordsBitmap b;
    Model m;
    Fill(b, m, size, density);
    const std::vector<int32_t> set = SetRecords(m);

    // Iterating forward and backward one at a time visits exactly the set records.
    std::vector<int32_t> forward, backward;
    // The loop has no step expression because the search itself moves r, and it ends when the
    // search fails. Starting at 0, and at size + 1 going backward, keeps the first and last
    // records reachable.
    for (int32_t r = 0; b.FindNextSetBit(r, 1);) forward.push_back(r);
    for (int32_t r = size + 1; b.FindPriorSetBit(r, 1);) backward.insert(backward.begin(), r);
    EXPECT_EQ(forward, set);
    EXPECT_EQ(backward, set);

    // Jumps of n records from random starts.
    std::uniform_int_distribution<int32_t> start(-2, size + 2), count(1, 80);
    for (int i = 0; i < 300; ++i) {
      const int32_t from = start(rng_), n = count(rng_);
      // Model: the n-th set record above `from`, and the n-th below it.
      auto up = std::upper_bound(set.begin(), set.end(), from);
      const bool has_next = set.end() - up >= n;
      auto down = std::lower_bound(set.begin(), set.end(), from);
      const bool has_prior = down - set.begin() >= n;

      int32_t r = from;
      ASSERT_EQ(b.FindNextSetBit(r, n), has_next) << from << " n " << n;
      EXPECT_EQ(r, has_next ? *(up + (n - 1)) : from);
      r = from;
      ASSERT_EQ(b.FindPriorSetBit(r, n), has_prior) << from << " n " << n;
      EXPECT_EQ(r, has_prior ? *(down - n) : from);
    }
  }
}

// Bitmaps whose set records lie in runs anywhere in the size (as a filter
// served by an index leaves them), combined, copied, searched, resized and
// cleared in random order against models. The runs are set in rising,
// falling and mixed order, so stored words grow both ways.
TEST(RecordsBitmap, RunsAnywhereMatchTheModel) {
  const uint32_t seed =
      testsupport::SeedFromEnvironment("KT7_BITMAP_RUNS_SEED", std::random_device{}());
  // Puts the seed into the message of any failure below, so that the run can be repeated.
  SCOPED_TRACE(testsupport::SeedTrace("KT7_BITMAP_RUNS_SEED", seed));
  std::mt19937 random(seed);
  using Model = std::vector<bool>;              // index r - 1
  auto pick = [&](int32_t low, int32_t high) {  // low..high
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  // Sets one run in both sides. The early return matters because a distribution from 1 to 0 would
  // be invalid.
  auto add_run = [&](TRecordsBitmap& b, Model& m) {
    const auto size = static_cast<int32_t>(m.size());
    if (size == 0) return;
    const int32_t first = pick(1, size);
    // Half the runs span at most 9 records and the rest at most 301, cut off at the size: first 48
    // plus 8 in a size of 50 ends at 50.
    const int32_t last = std::min(size, first + pick(0, pick(0, 1) == 0 ? 8 : 300));
    std::vector<int32_t> records;
    for (int32_t r = first; r <= last; ++r)
      if (pick(0, 3) != 0) records.push_back(r);
    // About a third of the runs end up shuffled; of the others, one in three is falling and the
    // rest are rising.
    if (pick(0, 2) == 0) std::reverse(records.begin(), records.end());
    if (pick(0, 2) == 0) std::shuffle(records.begin(), records.end(), random);
    for (int32_t r : records) {
      b.SetBit(r);
      m[static_cast<size_t>(r - 1)] = true;
    }
  };
  // Rebuilds the whole set of records from searches in both directions, starting outside the valid
  // range, then probes 20 random positions.
  auto expect_same = [&](const TRecordsBitmap& b, const Model& m, int step) {
    ASSERT_EQ(b.Size(), static_cast<int32_t>(m.size())) << "step " << step;
    std::vector<int32_t> set;
    for (size_t i = 0; i < m.size(); ++i)
      if (m[i]) set.push_back(static_cast<int32_t>(i + 1));
    EXPECT_EQ(b.CountSetBits(), static_cast<int32_t>(set.size())) << "step " << step;
    std::vector<int32_t> forward;
    for (int32_t r = -1; b.FindNextSetBit(r, 1);) forward.push_back(r);
    ASSERT_EQ(forward, set) << "step " << step;
    std::vector<int32_t> backward;
    for (int32_t r = b.Size() + 5; b.FindPriorSetBit(r, 1);) backward.push_back(r);
    std::reverse(backward.begin(), backward.end());
    ASSERT_EQ(backward, set) << "step " << step;
    for (int i = 0; i < 20; ++i) {
      const int32_t r = pick(-3, b.Size() + 70);
      // The range test comes first, so the model is indexed only for valid records while the
      // bitmap must answer false for the others.
      ASSERT_EQ(b.GetBit(r), r >= 1 && r <= b.Size() && m[static_cast<size_t>(r - 1)])
          << "step " << step << " record " << r;
      const int32_t n = pick(1, 5);
      auto up = std::upper_bound(set.begin(), set.end(), r);
      int32_t found = r;
      const bool next = set.end() - up >= n;
      ASSERT_EQ(b.FindNextSetBit(found, n), next) << "step " << step << " from " << r;
      EXPECT_EQ(found, next ? *(up + (n - 1)) : r) << "step " << step;
      auto down = std::lower_bound(set.begin(), set.end(), r);
      found = r;
      const bool prior = down - set.begin() >= n;
      ASSERT_EQ(b.FindPriorSetBit(found, n), prior) << "step " << step << " from " << r;
      EXPECT_EQ(found, prior ? *(down - n) : r) << "step " << step;
    }
  };

  TRecordsBitmap bitmaps[3];
  Model models[3];
  for (int step = 0; step < 600; ++step) {
    const auto a = static_cast<size_t>(pick(0, 2));
    // Both indexes may be equal, so a bitmap is also combined with itself; only the copy case
    // excludes that.
    const auto o = static_cast<size_t>(pick(0, 2));
    TRecordsBitmap& b = bitmaps[a];
    Model& m = models[a];
    const auto size = static_cast<int32_t>(m.size());
    switch (pick(0, 11)) {
      case 0: {  // a new size, records kept below it
        const int32_t n = pick(0, 4) == 0 ? pick(0, 130) : pick(0, 5000);
        b.SetSize(n);
        m.resize(static_cast<size_t>(n), false);
        break;
      }
      case 1:
        b.ClearAll();
        m.assign(m.size(), false);
        break;
      case 2: {
        const int32_t n = pick(0, 5000);
        // Unlike SetSize, this keeps no records: the result has the new size and is entirely
        // clear.
        b.Reset(n);
        m.assign(static_cast<size_t>(n), false);
        break;
      }
      case 3:
        if (a != o) {
          if (pick(0, 1) == 0) {
            b.CopyFrom(bitmaps[o]);
          } else {
            EXPECT_EQ(b.CopyFromAndCount(bitmaps[o]),
                      std::count(models[o].begin(), models[o].end(), true));
          }
          m = models[o];
        }
        break;
      case 4:
      case 5: {
        const Model& mo = models[o];
        // The model is updated first because the count expected below is taken from it. When both
        // indexes are equal this reads and writes the same vector, which is harmless since each
        // element depends only on itself.
        for (int32_t i = 0; i < size; ++i)
          m[static_cast<size_t>(i)] = m[static_cast<size_t>(i)] &&
                                      static_cast<size_t>(i) < mo.size() &&
                                      mo[static_cast<size_t>(i)];
        if (pick(0, 1) == 0) {
          b.AndWith(bitmaps[o]);
        } else {
          EXPECT_EQ(b.AndWithAndCount(bitmaps[o]), std::count(m.begin(), m.end(), true));
        }
        break;
      }
      case 6: {
        const Model& mo = models[o];
        for (int32_t i = 0; i < size; ++i)
          m[static_cast<size_t>(i)] =
              m[static_cast<size_t>(i)] ||
              (static_cast<size_t>(i) < mo.size() && mo[static_cast<size_t>(i)]);
        b.OrWith(bitmaps[o]);
        break;
      }
      case 7:
        if (pick(0, 3) == 0) {
          b.InvertAll();
          m.flip();
        } else {
          b.SetAll();
          m.assign(m.size(), true);
        }
        break;
      case 8:
        for (int i = 0; i < 6; ++i) {
          // Two records past either end are included; the bitmap must ignore them, and the model
          // needs its own check.
          const int32_t r = pick(-2, size + 2);
          b.ClearBit(r);
          if (r >= 1 && r <= size) m[static_cast<size_t>(r - 1)] = false;
        }
        break;
      // Picks 9 to 11 land here, so a quarter of the steps add records to balance the cases that
      // remove them.
      default:
        add_run(b, m);
        break;
    }
    expect_same(b, m, step);
    // A fatal failure inside the lambda returns only from the lambda, so the test has to stop
    // itself here.
    if (HasFatalFailure()) return;
  }
  // A moved bitmap takes the stored words along and leaves an empty one.
  TRecordsBitmap moved(std::move(bitmaps[0]));
  expect_same(moved, models[0], -1);
  EXPECT_EQ(bitmaps[0].Size(), 0);
  EXPECT_EQ(bitmaps[0].CountSetBits(), 0);
}

// The sizes sit just below, at and just above 32 and 64, where an off-by-one in word handling
// would show. None may be 0, since the tests pick records from 1 to size.
INSTANTIATE_TEST_SUITE_P(Sizes, RecordsBitmapModel,
                         ::testing::Values(1, 31, 32, 33, 63, 64, 65, 127, 128, 1000, 8192));

}  // namespace
}  // namespace kt7
