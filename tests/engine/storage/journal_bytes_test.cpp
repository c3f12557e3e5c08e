// The search for the bytes a write changes, against a walk byte by byte:
// every changed byte must fall in a stretch (else the journal would miss
// its old value), and stretches split exactly where an equal gap is longer
// than allowed.
#include "engine/storage/journal_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <type_traits>
#include <utility>
#include <vector>

namespace kt7 {
namespace {

using journal_bytes::ChangedStretchEnd;
using journal_bytes::NextDifference;

using TStretches = std::vector<std::pair<int64_t, int64_t>>;

TStretches ByBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int64_t gap) {
  const auto n = static_cast<int64_t>(a.size());
  TStretches out;
  for (int64_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (!out.empty() && i - out.back().second <= gap) {
      out.back().second = i + 1;
    } else {
      out.emplace_back(i, i + 1);
    }
  }
  return out;
}

template <class Gap>
TStretches ByWords(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, Gap gap) {
  const auto n = static_cast<int64_t>(a.size());
  TStretches out;
  for (int64_t i = NextDifference(a.data(), b.data(), 0, n); i < n;) {
    const int64_t end = ChangedStretchEnd(a.data(), b.data(), i, n, gap);
    out.emplace_back(i, end);
    i = NextDifference(a.data(), b.data(), end, n);
  }
  return out;
}

TEST(JournalBytesTest, ChangedStretchesAreThoseOfAByteWalk) {
  const uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t size = std::uniform_int_distribution<size_t>(1, 600)(random);
    std::vector<uint8_t> a(size);
    // Few byte values, so that equal bytes turn up inside changed stretches.
    for (uint8_t& byte : a) byte = static_cast<uint8_t>(random() % 3);
    std::vector<uint8_t> b = a;
    switch (trial % 3) {
      case 0:  // scattered changes
        for (int k = std::uniform_int_distribution<int>(0, 12)(random); k > 0; --k)
          b[random() % size] ^= static_cast<uint8_t>(1 + random() % 3);
        break;
      case 1: {  // an entry put in: everything after it shifts
        const size_t at = random() % size;
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(random() % 3));
        b.pop_back();
        break;
      }
      default:  // random bytes
        for (uint8_t& byte : b) byte = static_cast<uint8_t>(random() % 3);
    }
    const int64_t gap = std::uniform_int_distribution<int64_t>(7, 40)(random);
    ASSERT_EQ(ByWords(a, b, gap), ByBytes(a, b, gap))
        << "seed " << seed << ", trial " << trial << ", size " << size << ", gap " << gap;
    // The journal's own gap, known when compiling, walks the same way.
    ASSERT_EQ(ByWords(a, b, std::integral_constant<int64_t, 24>{}), ByBytes(a, b, 24))
        << "seed " << seed << ", trial " << trial << ", size " << size;
  }
}

// Pages as the journal sees them: kilobytes long, a changed stretch running
// across many 64-byte blocks with equal runs of just about the gap cut into
// it at every alignment, and long equal stretches around it.
TEST(JournalBytesTest, LongStretchesSplitWhereAByteWalkSplitsThem) {
  const uint32_t seed = std::random_device{}();
  std::mt19937 random(seed);
  for (int trial = 0; trial < 400; ++trial) {
    const size_t size = std::uniform_int_distribution<size_t>(1, 17000)(random);
    std::vector<uint8_t> a(size);
    for (uint8_t& byte : a) byte = static_cast<uint8_t>(random());
    std::vector<uint8_t> b = a;
    const int64_t gap = std::uniform_int_distribution<int64_t>(7, 70)(random);
    // A stretch of differing bytes (an entry put in shifts what follows).
    const size_t from = random() % size;
    const size_t to = from + random() % (size - from + 1);
    for (size_t i = from; i < to; ++i) b[i] = static_cast<uint8_t>(a[i] + 1 + random() % 255);
    // Equal runs inside it of gap - 1 .. gap + 2 bytes, and a few single
    // equal bytes, anywhere.
    for (int k = std::uniform_int_distribution<int>(0, 8)(random); k > 0; --k) {
      const size_t at = random() % size;
      const auto length = static_cast<size_t>(gap - 1 + static_cast<int64_t>(random() % 4));
      for (size_t i = at; i < std::min(size, at + length); ++i) b[i] = a[i];
    }
    for (int k = std::uniform_int_distribution<int>(0, 20)(random); k > 0; --k) {
      const size_t at = random() % size;
      b[at] = a[at];
    }
    ASSERT_EQ(ByWords(a, b, gap), ByBytes(a, b, gap))
        << "seed " << seed << ", trial " << trial << ", size " << size << ", gap " << gap;
    // The journal's own gap, known when compiling, walks the same way.
    ASSERT_EQ(ByWords(a, b, std::integral_constant<int64_t, 24>{}), ByBytes(a, b, 24))
        << "seed " << seed << ", trial " << trial << ", size " << size;
  }
}

}  // namespace
}  // namespace kt7
