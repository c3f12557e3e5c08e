// The search for the bytes a write changes, against a walk byte by byte:
// every changed byte must fall in a stretch (else the journal would miss
// its old value), and stretches split exactly where an equal gap is longer
// than allowed.
#include "engine/storage/journal_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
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

TStretches ByWords(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int64_t gap) {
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
  }
}

}  // namespace
}  // namespace kt7
