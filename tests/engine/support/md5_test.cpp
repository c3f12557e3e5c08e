/*
 * Checks MD5 digests three ways: against published values, against a separate plain implementation
 * in this file, and by requiring the one-shot and incremental forms to agree. The incremental form
 * needs MD5Init, then any number of MD5Update calls, then MD5Final, which writes the digest and
 * clears the context. Lengths cluster around 56 and 64 bytes, where padding and block handling
 * change. The random test takes its seed from the environment when one is set, so a failure can be
 * run again.
 */
#include "engine/support/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "test_seed.h"

namespace kt7 {
namespace {

std::string Hex(const TMD5Digest& d) {
  std::string s;
  // Two hex digits and the terminator; the zero-padded format keeps a byte such as 0x0c from
  // losing its leading digit.
  char buf[3];
  for (uint8_t b : d) {
    std::snprintf(buf, sizeof buf, "%02x", b);
    s += buf;
  }
  return s;
}

struct Vector {
  std::string text;
  const char* digest;
};

// The RFC 1321 test suite, then lengths around the padding boundaries
// (55 and 56 bytes modulo 64 decide whether the length needs a second block).
const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(127, 'a'), "020406e1d05cdc2aa287641f7ae2cc39"},
    {std::string(128, 'a'), "e510683b3f5ffe4093d021808bc6ff70"},
};

TEST(MD5, PublishedVectorsAndPaddingBoundaries) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(Hex(MD5DigestOfString(v.text)), v.digest) << "length " << v.text.size();
    TMD5Digest out;
    MD5DigestOfBuffer(v.text.data(), v.text.size(), out.data());
    EXPECT_EQ(Hex(out), v.digest) << "length " << v.text.size();
  }
}

TEST(MD5, IncrementalUpdatesInAnySplitsEqualTheOneShotDigest) {
  std::string text;
  // Since 7 is odd, the bytes go through all 256 values before repeating, so no two neighbouring
  // 64-byte blocks are alike and a block used twice or out of turn changes the digest.
  for (int i = 0; i < 300; ++i) text += static_cast<char>(i * 7 + 1);
  const TMD5Digest whole = MD5DigestOfString(text);
  for (size_t first : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 129u, 300u}) {
    for (size_t step : {1u, 3u, 64u, 100u}) {
      TMD5Context c;
      MD5Init(c);
      MD5Update(c, text.data(), first);
      // With first 55 and step 100 the updates are 55, 100, 100 and 45 bytes. With first 300 the
      // loop does not run and one update carries the whole text.
      for (size_t at = first; at < text.size(); at += step) {
        MD5Update(c, text.data() + at, std::min(step, text.size() - at));
      }
      TMD5Digest out;
      MD5Final(c, out.data());
      EXPECT_EQ(out, whole) << "first " << first << " step " << step;
    }
  }
}

// A plain, loop-form MD5 written from the algorithm's definition (round
// constants from the sine, per-round shifts and word orders), sharing no
// code with the engine's unrolled one.
TMD5Digest ReferenceMD5(const uint8_t* data, size_t count) {
  static const int kShift[4][4] = {
      {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t k[64];
  for (int i = 0; i < 64; ++i) {
    // The sine takes radians, and its absolute value stays below 1, so the product fits in 32
    // bits. For i = 0 the result is 0xd76aa478.
    k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  }
  std::vector<uint8_t> message(data, data + count);
  // The marker byte is added even when the message already fills its block, then zeros leave
  // exactly 8 bytes for the length. A message of 55 bytes reaches 56 with the marker and fits one
  // block; one of 56 bytes becomes 57, is padded to 120 and takes two.
  message.push_back(0x80);
  while (message.size() % 64 != 56) message.push_back(0);
  // The length is counted in bits, not bytes, and appended lowest byte first.
  const uint64_t bits = static_cast<uint64_t>(count) * 8;
  for (int i = 0; i < 8; ++i) message.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t block = 0; block < message.size(); block += 64) {
    uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
      const uint8_t* p = &message[block + 4 * static_cast<size_t>(i)];
      // Words are read lowest byte first whatever the machine's byte order. Only the top byte
      // needs the cast, since shifting it as a signed int could reach the sign bit.
      m[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        // Each later round reads the sixteen words in another order: this one starts at word 1 (5
        // * 16 + 1 = 81, modulo 16), the third at word 5 and the last at word 0.
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // Computed before the four values move along, because it needs the old a and b. The
      // additions are meant to wrap modulo 2^32.
      const uint32_t next = b + std::rotl(a + f + k[i] + m[g], kShift[i / 16][i % 4]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  TMD5Digest out;
  for (int i = 0; i < 16; ++i)
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
  return out;
}

// Random bytes of every length over three blocks, at every alignment, and a
// few long ones: the one-shot and the incremental forms both equal the
// reference.
TEST(MD5, AgreesWithAReferenceOnRandomInputsOfEveryLengthAndAlignment) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_MD5_SEED", std::random_device{}());
  SCOPED_TRACE(testsupport::SeedTrace("KT7_MD5_SEED", seed));
  std::mt19937 random(seed);
  // The 8 spare bytes let the longest input, 5000 bytes, start at offset 3 and still end inside
  // the buffer.
  std::vector<uint8_t> bytes(5000 + 8);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {1000u, 4095u, 4096u, 4097u, 5000u}) lengths.push_back(n);
  for (const size_t n : lengths) {
    for (size_t offset = 0; offset < 4; ++offset) {
      const uint8_t* data = bytes.data() + offset;
      const TMD5Digest expected = ReferenceMD5(data, n);
      ASSERT_EQ(MD5DigestOfBuffer(data, n), expected) << "length " << n << " offset " << offset;
      TMD5Context c;
      MD5Init(c);
      for (size_t at = 0; at < n;) {
        // The step may be 0, so empty updates are tested too; the loop then draws again without
        // moving on. Steps of up to 96 bytes can cross a block edge in one call.
        const size_t step = std::min<size_t>(n - at, random() % 97);
        MD5Update(c, data + at, step);
        at += step;
      }
      TMD5Digest out;
      MD5Final(c, out.data());
      ASSERT_EQ(out, expected) << "incremental, length " << n << " offset " << offset;
    }
  }
}

TEST(MD5, FinalWipesTheContext) {
  TMD5Context c;
  MD5Init(c);
  MD5Update(c, "secret password", 15);
  TMD5Digest out;
  MD5Final(c, out.data());
  // Looks at every byte of the context object, so leftover message text, state or length would
  // each show up.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  for (size_t i = 0; i < sizeof c; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  EXPECT_EQ(out, MD5DigestOfString("secret password"));
}

TEST(MD5, SameDigestComparesAllSixteenBytes) {
  const TMD5Digest a = MD5DigestOfString("MOVARI_SIG");
  TMD5Digest b = a;
  EXPECT_TRUE(SameMD5Digest(a.data(), b.data()));
  // Flips one bit in the first, a middle and the last byte in turn, starting from an equal copy
  // each time, so a comparison that skipped either end would be noticed.
  for (size_t i : {0u, 7u, 15u}) {
    b = a;
    b[i] ^= 1;
    EXPECT_FALSE(SameMD5Digest(a.data(), b.data())) << i;
  }
}

}  // namespace
}  // namespace kt7
