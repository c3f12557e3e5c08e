/*
 * Checks a TDataEngine's cipher and text indexing, by default and with a host program's functions
 * set in Hooks. The cipher tests key a context, run buffers through it and compare the bytes, the
 * chain and the number of resets. The text index tests compare the text, words and parameters the
 * engine gives back, also after a hook has thrown.
 */
#include "engine/core/engine_hooks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "engine/core/data_engine.h"
#include "engine/support/blowfish.h"
#include "engine/support/md5.h"

namespace kt7 {
namespace {

class EngineCipherTest : public testing::Test {
 protected:
  TCipherContext Keyed() {
    const TMD5Digest key = MD5DigestOfString("table password");
    return engine_.CryptoInit(key.data(), key.size());
  }
  TDataEngine engine_;
};

TEST_F(EngineCipherTest, BuiltInContextIsKeyedBlowfish) {
  TCipherContext context = Keyed();
  // Blowfish's 18 subkeys (72 bytes) and four tables of 256 words (4096), with the 8-byte iv and
  // the 8-byte chain, make 4184.
  ASSERT_EQ(context.size(), 4184u);
  const TMD5Digest key = MD5DigestOfString("table password");
  TBlowfishContext expected{};
  BlowfishInit(expected, key.data(), key.size());
  EXPECT_EQ(std::memcmp(context.data(), &expected, sizeof expected), 0);
}

TEST_F(EngineCipherTest, WholeBlocksAreEncipheredAndTheTailStaysPlain) {
  TCipherContext context = Keyed();
  const uint8_t plain[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  uint8_t buffer[12];
  std::memcpy(buffer, plain, sizeof buffer);
  engine_.EncryptBuffer(context, buffer, sizeof buffer);
  EXPECT_NE(std::memcmp(buffer, plain, 8), 0);
  EXPECT_EQ(std::memcmp(buffer + 8, plain + 8, 4), 0);

  // The chain was reset: the same plaintext enciphers the same again, and
  // deciphers on its own.
  uint8_t again[12];
  std::memcpy(again, plain, sizeof again);
  engine_.EncryptBuffer(context, again, sizeof again);
  EXPECT_EQ(std::memcmp(again, buffer, sizeof buffer), 0);
  engine_.DecryptBuffer(context, buffer, sizeof buffer);
  EXPECT_EQ(std::memcmp(buffer, plain, sizeof plain), 0);
}

TEST_F(EngineCipherTest, ShortBufferIsLeftAloneAndTheChainStillReset) {
  TCipherContext context = Keyed();
  uint8_t block[8] = {};
  engine_.EncryptBlock(context, block);  // leaves the chain mid-way
  uint8_t five[5] = {1, 2, 3, 4, 5};
  engine_.EncryptBuffer(context, five, sizeof five);
  EXPECT_EQ(five[0], 1);
  EXPECT_EQ(five[4], 5);
  // Five bytes hold no whole block, so the reset is the only effect left to see: the chain must
  // equal the iv again.
  EXPECT_EQ(std::memcmp(static_cast<TBlowfishContext*>(context.data())->chain,
                        static_cast<TBlowfishContext*>(context.data())->iv, 8),
            0);
}

TEST_F(EngineCipherTest, HooksReplaceTheCipherAndResetFollowsAFailingBlock) {
  int resets = 0;
  int blocks = 0;
  // Static, so that the deleter can count without capturing anything; set to 0 again below because
  // it outlives one run of the test.
  static int freed = 0;
  freed = 0;
  engine_.Hooks.OnCryptoInit = [](const uint8_t* key, size_t length, TCipherContext& context) {
    EXPECT_EQ(length, 16u);
    auto* xor_key = new uint8_t(key[0]);
    context = TCipherContext(xor_key, 1, [](void* p) {
      ++freed;
      delete static_cast<uint8_t*>(p);
    });
  };
  engine_.Hooks.OnEncryptBlock = [&](void* data, uint8_t* block) {
    // The 24 bytes are three blocks: the first is XORed, the second throws here, and the third is
    // never reached.
    if (++blocks == 2) throw std::runtime_error("cipher failed");
    for (int i = 0; i < 8; ++i) block[i] ^= *static_cast<uint8_t*>(data);
  };
  engine_.Hooks.OnCryptoReset = [&](void*) { ++resets; };
  {
    TCipherContext context = Keyed();
    EXPECT_EQ(context.size(), 1u);
    uint8_t buffer[24] = {};
    EXPECT_THROW(engine_.EncryptBuffer(context, buffer, sizeof buffer), std::runtime_error);
    EXPECT_EQ(resets, 1);
    // Zero XOR the key's first byte is that byte, so the first block was enciphered before the
    // failure.
    EXPECT_EQ(buffer[0], MD5DigestOfString("table password")[0]);
    EXPECT_EQ(buffer[8], 0);  // the failing block and the ones after it stay as they were
  }
  EXPECT_EQ(freed, 1);  // the context freed its block with the hook's deleter
}

TEST(TextIndexHooksTest, FilterReplacesTheTextOrLeavesItUncopied) {
  TDataEngine engine;
  std::string storage;
  const std::string_view text = "Smith & Sons";
  // Comparing pointers, not contents, shows that without a hook the result is a view of the
  // caller's own text and that storage is not used.
  EXPECT_EQ(engine.DoTextIndexFilter("Customer", "Name", text, storage).data(), text.data());

  engine.Hooks.OnTextIndexFilter = [](std::string_view table, std::string_view field,
                                      std::string& t) {
    EXPECT_EQ(table, "Customer");
    EXPECT_EQ(field, "Name");
    t = "Smith and Sons";
  };
  EXPECT_EQ(engine.DoTextIndexFilter("Customer", "Name", text, storage), "Smith and Sons");

  engine.Hooks.OnTextIndexFilter = [](std::string_view, std::string_view, std::string& t) {
    t = "half done";
    throw std::runtime_error("x");
  };
  EXPECT_EQ(engine.DoTextIndexFilter("Customer", "Name", text, storage).data(), text.data());
}

TEST(TextIndexHooksTest, TokenFilterDecidesAndFailsOpen) {
  TDataEngine engine;
  engine.Hooks.OnTextIndexTokenFilter = [](std::string_view table, std::string_view field,
                                           std::string_view token, bool& include) {
    EXPECT_EQ(table, "Notes");
    EXPECT_EQ(field, "Body");
    // The throwing token stays in the list, while "and" is dropped by the hook's answer.
    if (token == "boom") throw std::runtime_error("x");
    include = token != "and";
  };
  TTextIndexWordList words;
  engine.SplitTextIndexWords("Notes", "Body", false, false, DefaultTextIndexIncludeSet(),
                             DefaultTextIndexSpaceSet(), words, "salt and boom pepper");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0].word, "salt");
  EXPECT_EQ(words[1].word, "boom");
  // The value is the word's zero-based offset in the text: "salt " takes 0 to 4 and "and " 5 to 8,
  // so the dropped word still counts.
  EXPECT_EQ(words[1].value, 9u);
  EXPECT_EQ(words[2].word, "pepper");
}

TEST(TextIndexHooksTest, DefaultParams) {
  TDataEngine engine;
  std::vector<std::string> stop_words = {"old"};
  CharSet space, include;
  engine.GetDefaultTextIndexParams(stop_words, space, include);
  EXPECT_EQ(stop_words.size(), 22u);
  // Had the defaults been appended, "old" would still come first; the list is replaced.
  EXPECT_EQ(stop_words.front(), "A");
  EXPECT_EQ(stop_words.back(), "WILL");
  EXPECT_EQ(space, DefaultTextIndexSpaceSet());
  EXPECT_EQ(include, DefaultTextIndexIncludeSet());
}

}  // namespace
}  // namespace kt7
