// The seed routine of the generated tests: a variable that is unset or empty
// gives the test's own default, any other text reads as the seeded tests
// have always read it (so a seed an earlier failure printed still runs the
// same cases), and the text a failure prints sets the seed it names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "test_seed.h"

namespace kt7 {
namespace {

constexpr const char* kVariable = "KT7_SEED_ROUTINE_TEST_SEED";

// Sets kVariable for one case (nullptr unsets it) and unsets it afterwards.
class ScopedVariable {
 public:
  explicit ScopedVariable(const char* text) {
    if (text == nullptr)
      ::unsetenv(kVariable);
    else
      ::setenv(kVariable, text, 1);
  }
  ~ScopedVariable() { ::unsetenv(kVariable); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
};

TEST(TestSeedTest, UnsetEmptySetAndMalformedVariablesGiveTheSeedsTheTestsHaveAlwaysRun) {
  struct Case {
    const char* text;  // nullptr: unset
    uint32_t fallback;
    uint32_t seed;
  };
  const Case cases[] = {
      {nullptr, 1214, 1214},
      {nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"", 20261214, 20261214},
      {"123", 1214, 123},
      {"0", 1214, 0},
      {"4294967295", 1214, 4294967295u},
      {"  42", 1214, 42},
      {"+7", 1214, 7},
      {"010", 1214, 10},  // decimal, not octal
      {"0x1F", 1214, 0},  // nor hexadecimal
      {"12ab", 1214, 12},
      {"ab", 1214, 0},
      {" ", 1214, 0},
      {"-1", 1214, 4294967295u},
      {"-5", 1214, 4294967291u},
      {"4294967296", 1214, 0},
      {"4294967301", 1214, 5},
      {"99999999999999999999", 1214, 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? std::string("unset") : '"' + std::string(c.text) + '"');
    ScopedVariable variable(c.text);
    EXPECT_EQ(testsupport::SeedFromEnvironment(kVariable, c.fallback), c.seed);
  }
}

// What a failure prints, taken as a shell takes "NAME=value" before a
// command, runs the seed it names again; and a number in int's range reads
// as the tests that took their seed through atoi read it.
TEST(TestSeedTest, ThePrintedSeedSetsTheSameSeedAgain) {
  std::mt19937 random(20261214);
  std::uniform_int_distribution<uint32_t> any_seed;
  std::uniform_int_distribution<int32_t> any_int(INT32_MIN, INT32_MAX);
  for (int round = 0; round < 500; ++round) {
    const uint32_t seed = round == 0 ? 0 : round == 1 ? UINT32_MAX : any_seed(random);
    const std::string printed = testsupport::SeedTrace(kVariable, seed);
    SCOPED_TRACE(printed);
    const std::string name = std::string(kVariable) + "=";
    ASSERT_EQ(printed.compare(0, name.size(), name), 0);
    {
      ScopedVariable variable(printed.substr(name.size()).c_str());
      EXPECT_EQ(testsupport::SeedFromEnvironment(kVariable, seed + 1), seed);
    }
    const std::string number = std::to_string(any_int(random));
    ScopedVariable variable(number.c_str());
    EXPECT_EQ(testsupport::SeedFromEnvironment(kVariable, 1214),
              static_cast<uint32_t>(std::atoi(number.c_str())))
        << number;
  }
}

// A test that runs several seeds by default runs just the one a failure
// named once its variable is set, and every default, in order, while it is
// unset or empty; a set variable reads as the one-seed routine reads it.
TEST(TestSeedTest, ASetVariableRunsItsOneSeedAndAnUnsetOneEveryDefault) {
  const std::vector<uint32_t> defaults = {20261213, 7, 4242, 99001};
  for (const char* text : {static_cast<const char*>(nullptr), ""}) {
    ScopedVariable variable(text);
    EXPECT_EQ(testsupport::SeedsFromEnvironment(kVariable, {20261213, 7, 4242, 99001}), defaults)
        << (text == nullptr ? "unset" : "empty");
  }
  std::mt19937 random(20261215);
  std::uniform_int_distribution<uint32_t> any_seed;
  for (int round = 0; round < 200; ++round) {
    const uint32_t seed = round == 0 ? 0 : round == 1 ? UINT32_MAX : any_seed(random);
    const std::string printed = testsupport::SeedTrace(kVariable, seed);
    SCOPED_TRACE(printed);
    ScopedVariable variable(printed.substr(printed.find('=') + 1).c_str());
    EXPECT_EQ(testsupport::SeedsFromEnvironment(kVariable, {20261213, 7}),
              std::vector<uint32_t>{seed});
  }
  for (const char* text : {"-1", "12ab", "ab", " 42"}) {
    ScopedVariable variable(text);
    EXPECT_EQ(testsupport::SeedsFromEnvironment(kVariable, {20261213, 7}),
              std::vector<uint32_t>{testsupport::SeedFromEnvironment(kVariable, 1)})
        << text;
  }
}

// A size (steps, rounds, rows) is taken only where the whole text is a
// number; anything else leaves the test's own size.
TEST(TestSeedTest, SizesAreWholeNumbersOrTheTestsOwn) {
  struct Case {
    const char* text;  // nullptr: unset
    long number;
  };
  const Case cases[] = {
      {nullptr, 300}, {"", 300},     {"12", 12},  {"0", 0},    {"-3", -3},    {" 7", 7},
      {"010", 10},    {"12ab", 300}, {"ab", 300}, {"7 ", 300}, {"0x10", 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? std::string("unset") : '"' + std::string(c.text) + '"');
    ScopedVariable variable(c.text);
    EXPECT_EQ(testsupport::NumberFromEnvironment(kVariable, 300), c.number);
  }
}

}  // namespace
}  // namespace kt7
