/*
 * Checks the MD5 routines against published digests and against each other. The one-shot functions
 * are held to a table of known results, and the incremental Init, Update and Final sequence must
 * then match the one-shot digest however the input is split. The last tests cover clearing the
 * context and comparing digests.
 */
#include "engine/access/support/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace kt7 {
namespace {

// Two digits per byte, keeping a leading zero so that 0x0c gives "0c"; the buffer's third char is
// for the terminator.
std::string Hex(const TMD5Digest& d) {
  std::string s;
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

// Padding adds at least one marker byte and eight length bytes: 55 + 1 + 8 = 64 just fills a
// block, while 56 spills into a second one.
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
  // The cast wraps values past 255, so the text covers high bytes and a zero byte too: i = 73
  // gives 512, which is stored as 0.
  for (int i = 0; i < 300; ++i) text += static_cast<char>(i * 7 + 1);
  const TMD5Digest whole = MD5DigestOfString(text);
  // The first piece sets how full the block buffer is before the steps begin. At 300 nothing
  // remains and the inner loop is skipped.
  for (size_t first : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 129u, 300u}) {
    for (size_t step : {1u, 3u, 64u, 100u}) {
      TMD5Context c;
      MD5Init(c);
      MD5Update(c, text.data(), first);
      for (size_t at = first; at < text.size(); at += step) {
        // The last piece is cut to what is left: from 0 in steps of 64, the piece at 256 has 44
        // bytes.
        MD5Update(c, text.data() + at, std::min(step, text.size() - at));
      }
      TMD5Digest out;
      MD5Final(c, out.data());
      EXPECT_EQ(out, whole) << "first " << first << " step " << step;
    }
  }
}

TEST(MD5, FinalWipesTheContext) {
  TMD5Context c;
  MD5Init(c);
  MD5Update(c, "secret password", 15);
  TMD5Digest out;
  MD5Final(c, out.data());
  const auto* bytes = reinterpret_cast<const uint8_t*>(&c);
  for (size_t i = 0; i < sizeof c; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
  // Wiping must not cost the result: the digest is still right after the context is zeroed.
  EXPECT_EQ(out, MD5DigestOfString("secret password"));
}

TEST(MD5, SameDigestComparesAllSixteenBytes) {
  const TMD5Digest a = MD5DigestOfString("MOVARI_SIG");
  TMD5Digest b = a;
  EXPECT_TRUE(SameMD5Digest(a.data(), b.data()));
  for (size_t i : {0u, 7u, 15u}) {
    // Starts again from an equal copy, so exactly one bit differs at the first, a middle or the
    // last byte.
    b = a;
    b[i] ^= 1;
    EXPECT_FALSE(SameMD5Digest(a.data(), b.data())) << i;
  }
}

}  // namespace
}  // namespace kt7
