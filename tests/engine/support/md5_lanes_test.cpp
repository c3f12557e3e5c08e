// Digests taken several messages at a time must be the ones the one-message
// MD5 gives: generated messages of every length around the block and padding
// edges (0-200 bytes and a few long ones), every lane count, lanes holding
// equal and differing bytes.
//
// Environment: KT7_MD5_LANES_SEED runs that seed only (printed on failure).
#include "engine/support/md5_lanes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/support/md5.h"
#include "test_seed.h"

namespace kt7 {
namespace {

TEST(MD5LanesTest, EveryLaneDigestsAsTheOneMessageDigestDoes) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_MD5_LANES_SEED", 20261214u);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_MD5_LANES_SEED", seed));
  std::mt19937 random(seed);
  std::vector<size_t> lengths;
  for (size_t length = 0; length <= 200; ++length) lengths.push_back(length);
  for (const size_t length : {size_t{1000}, size_t{4096}, size_t{4151}}) lengths.push_back(length);
  for (const size_t length : lengths) {
    for (size_t n = 1; n <= kMD5Lanes; ++n) {
      SCOPED_TRACE("length " + std::to_string(length) + ", lanes " + std::to_string(n));
      // Each message lies apart in its own buffer, some the same as another.
      std::vector<std::vector<uint8_t>> messages(n, std::vector<uint8_t>(length));
      for (size_t i = 0; i < n; ++i) {
        if (i > 0 && random() % 4 == 0) {
          messages[i] = messages[random() % i];
          continue;
        }
        for (uint8_t& b : messages[i]) b = static_cast<uint8_t>(random() % 3 == 0 ? 0 : random());
      }
      std::vector<const uint8_t*> in(n);
      std::vector<std::array<uint8_t, 16>> out(n);
      std::vector<uint8_t*> digests(n);
      for (size_t i = 0; i < n; ++i) {
        in[i] = messages[i].data();
        out[i].fill(0xA5);
        digests[i] = out[i].data();
      }
      MD5DigestsOfEqualBuffers(in.data(), length, n, digests.data());
      for (size_t i = 0; i < n; ++i) {
        const TMD5Digest expected = MD5DigestOfBuffer(messages[i].data(), length);
        ASSERT_EQ(out[i], expected) << "lane " << i;
      }
    }
  }
}

}  // namespace
}  // namespace kt7
