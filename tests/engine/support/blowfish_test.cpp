/*
 * Runs known answers through the Blowfish block cipher, then checks the chaining built on it,
 * first block by block and then over whole buffers. A context is keyed by BlowfishInit before it
 * is used, and it carries the chain from one CBC call to the next, so the order of calls matters.
 * The block functions work in place, which is why the tests keep a copy of the plain text. The
 * buffer tests rebuild the expected result from single-block encryption, so they rely on the
 * vector tests passing first.
 */
#include "engine/support/blowfish.h"

#include "engine/support/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kt7 {
namespace {

// Reads two digits per byte, so "4EF9" gives 0x4E, 0xF9. The test i + 1 < size drops an odd last
// digit and cannot wrap on an empty string. std::stoi throws if a pair does not start with a hex
// digit.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Eric Young's ECB vectors: key, plain text, cipher text.
const char* const kEcbVectors[][3] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(Blowfish, EcbVectorsEncryptAndDecrypt) {
  TBlowfishContext c;
  // One context serves all the vectors, so BlowfishInit must replace the former key completely;
  // anything left over would spoil the next row.
  for (const auto& v : kEcbVectors) {
    const auto key = FromHex(v[0]);
    const auto plain = FromHex(v[1]);
    const auto cipher = FromHex(v[2]);
    BlowfishInit(c, key.data(), key.size());
    std::vector<uint8_t> block = plain;
    BlowfishEncryptBlock(c, block.data());
    EXPECT_EQ(block, cipher) << "key " << v[0];
    // Deciphers the block just produced, not the vector's cipher text, so this checks that the two
    // directions undo each other.
    BlowfishDecryptBlock(c, block.data());
    EXPECT_EQ(block, plain) << "key " << v[0];
  }
}

// The variable-key vectors: the first 1..24 bytes of one key, one plain text.
TEST(Blowfish, VariableKeyLengthVectors) {
  const auto key = FromHex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
  const auto plain = FromHex("FEDCBA9876543210");
  const char* const expected[] = {
      "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
      "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
      "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
      "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
      "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
      "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
  };
  TBlowfishContext c;
  // Length 1 uses only the byte F0 and length 24 the whole key. The result for a length sits at
  // expected[len - 1], so the table needs one entry per key byte.
  for (size_t len = 1; len <= key.size(); ++len) {
    BlowfishInit(c, key.data(), len);
    std::vector<uint8_t> block = plain;
    BlowfishEncryptBlock(c, block.data());
    EXPECT_EQ(block, FromHex(expected[len - 1])) << "key length " << len;
  }
}

// The published CBC vector: a 29-byte text with its terminator, zero-padded
// to 32 bytes, under a 16-byte key and an initialisation vector.
TEST(Blowfish, CbcVectorWithInitialisationVector) {
  const auto key = FromHex("0123456789ABCDEFF0E1D2C3B4A59687");
  const auto iv = FromHex("FEDCBA9876543210");
  std::vector<uint8_t> data(32, 0);
  // The text has 28 characters; the 29th byte copied is its terminator. The last three bytes stay
  // zero from the vector's construction.
  std::memcpy(data.data(), "7654321 Now is the time for ", 29);
  const std::vector<uint8_t> plain = data;
  TBlowfishContext c;
  BlowfishInit(c, key.data(), key.size(), iv.data());
  // Each call takes 8 bytes and leaves its cipher block in the chain for the next, so the four
  // blocks must go in ascending order.
  for (size_t at = 0; at < data.size(); at += 8) BlowfishEncryptCBC(c, data.data() + at);
  EXPECT_EQ(data, FromHex("6B77B4D63006DEE605B156E27403979358DEB9E7154616D959F1652BD5FF92CC"));

  // Enciphering has moved the chain on to the last cipher block. Without the reset the first
  // deciphered block would be XORed with that instead of the vector and come out wrong.
  BlowfishResetChain(c);
  EXPECT_EQ(0, std::memcmp(c.chain, iv.data(), 8));
  for (size_t at = 0; at < data.size(); at += 8) BlowfishDecryptCBC(c, data.data() + at);
  EXPECT_EQ(data, plain);
}

TEST(Blowfish, InitWithoutVectorStartsTheChainAtZero) {
  TBlowfishContext c;
  // Filling the context with a non-zero pattern first means that the zeros checked below must have
  // been written by BlowfishInit.
  std::memset(&c, 0xAB, sizeof c);
  const uint8_t key[] = {1, 2, 3};
  BlowfishInit(c, key, sizeof key);
  const uint8_t zero[8] = {};
  EXPECT_EQ(0, std::memcmp(c.iv, zero, 8));
  EXPECT_EQ(0, std::memcmp(c.chain, zero, 8));
}

// Buffers as the engine enciphers them: keyed by the MD5 digest of a
// password, whole blocks in chaining mode, the tail left plain, the chain
// reset after each buffer.
class BlowfishBuffer : public ::testing::TestWithParam<size_t> {
 protected:
  // The digest gives a 16-byte key. No vector is passed, so the chain starts at zero, which the
  // expected form in the test below depends on.
  void SetUp() override {
    const TMD5Digest key = MD5DigestOfString("table password");
    BlowfishInit(context_, key.data(), key.size());
  }
  // Bytes rise from 0x30, so 20 bytes end in 0x43. Neighbouring blocks differ, and a block written
  // to the wrong place would show.
  static std::vector<uint8_t> Plain(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x30 + i);
    return v;
  }
  TBlowfishContext context_;
};

TEST_P(BlowfishBuffer, WholeBlocksChainedTailPlainAndRoundTrip) {
  const size_t n = GetParam();
  // Integer division rounds down to whole blocks: 20 gives 16, 12 gives 8 and 5 gives 0.
  const size_t whole = n / 8 * 8;
  const std::vector<uint8_t> plain = Plain(n);

  std::vector<uint8_t> data = plain;
  BlowfishEncryptBuffer(context_, data.data(), data.size());

  // Expected form built from the plain block cipher: c[i] = E(p[i] ^ c[i-1]),
  // c[-1] = 0.
  std::vector<uint8_t> expected = plain;
  uint8_t prev[8] = {};
  for (size_t at = 0; at < whole; at += 8) {
    // The XOR must come before the encryption, and prev must be taken after it, because the next
    // block is chained to cipher text.
    XorBytes(expected.data() + at, prev, 8);
    BlowfishEncryptBlock(context_, expected.data() + at);
    std::memcpy(prev, expected.data() + at, 8);
  }
  EXPECT_EQ(data, expected);
  for (size_t i = whole; i < n; ++i) EXPECT_EQ(data[i], plain[i]) << "tail byte " << i;
  // With length 5 or 0 nothing is enciphered, so the data rightly equals the plain text and the
  // inequality would fail.
  if (whole != 0) {
    EXPECT_NE(0, std::memcmp(data.data(), plain.data(), whole));
  }

  // Another buffer in between does not disturb this one's deciphering.
  std::vector<uint8_t> other = Plain(40);
  // These five blocks would leave a different chain behind if the buffer call did not reset it,
  // and the first block of data would then decipher wrongly.
  BlowfishEncryptBuffer(context_, other.data(), other.size());
  BlowfishDecryptBuffer(context_, data.data(), data.size());
  EXPECT_EQ(data, plain);
}

TEST_P(BlowfishBuffer, EqualPlainBuffersEncipherAlikeWithTheChainReset) {
  std::vector<uint8_t> a = Plain(GetParam()), b = a;
  BlowfishEncryptBuffer(context_, a.data(), a.size());
  BlowfishEncryptBuffer(context_, b.data(), b.size());
  EXPECT_EQ(a, b);
}

// Runs once on a fixed block. GetParam must not be called here, since a TEST_F has no parameter.
TEST_F(BlowfishBuffer, WithoutResetTheChainCarriesOver) {
  std::vector<uint8_t> a = Plain(8), b = a, c = a;
  BlowfishEncryptCBC(context_, a.data());
  BlowfishEncryptCBC(context_, b.data());
  // The second call XORs the same plain text with the first cipher block instead of zeros, so the
  // results differ.
  EXPECT_NE(a, b);
  BlowfishResetChain(context_);
  BlowfishEncryptCBC(context_, c.data());
  EXPECT_EQ(c, a);
}

// Covers two blocks with a tail, one block with a tail, a tail alone, blocks without a tail and an
// empty buffer, whose data pointer may be null.
INSTANTIATE_TEST_SUITE_P(Lengths, BlowfishBuffer, ::testing::Values(20, 12, 5, 16, 0));

}  // namespace
}  // namespace kt7
