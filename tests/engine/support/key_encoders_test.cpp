// Key encoders: fixed bytes for known values, and bytewise order equal to value
// order over random and extreme values of every encoded type. Also the page
// compression counters and the record-buffer helpers beside them.
#include "engine/support/key_encoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/support/record_buffer.h"

namespace kt7 {
namespace {

using Bytes = std::vector<uint8_t>;

// Runs one encoder into a fresh buffer of size bytes. The encoder gets no length, so size must be
// at least what it writes. T is deduced from both encode and value, which is why plain int
// literals need Key<int16_t> and the like for the other integer widths.
template <typename T>
Bytes Key(void (*encode)(T, uint8_t*), T value, int size) {
  Bytes out(size);
  encode(value, out.data());
  return out;
}

// Both byte strings are built while the table is initialised, so the encoders have all run before
// the first comparison.
struct GoldenCase {
  const char* name;
  Bytes got;
  Bytes want;
};

// Integer keys are big-endian with the sign bit flipped: -1 is FFFFFFFF and becomes 7F FF FF FF,
// just below 0 at 80 00 00 00. Words have no sign to flip, so 256 is simply 01 00. Currency
// encodes its raw count of ten-thousandths, so 1.0000 is 10000, or 0x2710.
TEST(KeyEncodersTest, GoldenBytes) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // For floats a positive value gets its sign bit set and a negative one has all its bits
  // inverted: 1.0 goes from 3FF0... to BFF0..., and -1.0 from BFF0... to 400FFF.... Plain
  // inversion would turn -0.0 into 7FFF..., apart from 0.0, so both zeros must be brought to the
  // same key.
  const GoldenCase cases[] = {
      {"integer -1", Key(EncodeIntegerKey, -1, 4), {0x7F, 0xFF, 0xFF, 0xFF}},
      {"integer 0", Key(EncodeIntegerKey, 0, 4), {0x80, 0x00, 0x00, 0x00}},
      {"integer 1", Key(EncodeIntegerKey, 1, 4), {0x80, 0x00, 0x00, 0x01}},
      {"integer min",
       Key(EncodeIntegerKey, std::numeric_limits<int32_t>::min(), 4),
       {0x00, 0x00, 0x00, 0x00}},
      {"integer max",
       Key(EncodeIntegerKey, std::numeric_limits<int32_t>::max(), 4),
       {0xFF, 0xFF, 0xFF, 0xFF}},
      {"smallint -32768", Key<int16_t>(EncodeSmallIntKey, -32768, 2), {0x00, 0x00}},
      {"smallint -1", Key<int16_t>(EncodeSmallIntKey, -1, 2), {0x7F, 0xFF}},
      {"smallint 0", Key<int16_t>(EncodeSmallIntKey, 0, 2), {0x80, 0x00}},
      {"word 1", Key<uint16_t>(EncodeWordKey, 1, 2), {0x00, 0x01}},
      {"word 256", Key<uint16_t>(EncodeWordKey, 256, 2), {0x01, 0x00}},
      {"largeint -1",
       Key<int64_t>(EncodeLargeIntKey, -1, 8),
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"largeint 0x0102030405060708",
       Key<int64_t>(EncodeLargeIntKey, 0x0102030405060708, 8),
       {0x81, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {"currency 1.0000",
       Key(EncodeCurrencyKey, Currency::FromInt(1), 8),
       {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x10}},
      {"currency -0.0001",
       Key(EncodeCurrencyKey, Currency::FromRaw(-1), 8),
       {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float 1.0", Key(EncodeFloatKey, 1.0, 8), {0xBF, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"float -1.0",
       Key(EncodeFloatKey, -1.0, 8),
       {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float 0.0", Key(EncodeFloatKey, 0.0, 8), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"float -0.0", Key(EncodeFloatKey, -0.0, 8), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {"float +inf", Key(EncodeFloatKey, kInf, 8), {0xFF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"float -inf",
       Key(EncodeFloatKey, -kInf, 8),
       {0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const GoldenCase& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Every encoder writes exactly its own byte count: segments are packed back to
// back in a key buffer.
TEST(KeyEncodersTest, WritesOnlyItsByteCount) {
  struct Case {
    const char* name;
    void (*encode)(uint8_t*);
    int size;
  };
  // The lambdas capture nothing, so they convert to plain function pointers and encoders with
  // different value types fit in one table.
  const Case cases[] = {
      {"smallint", [](uint8_t* d) { EncodeSmallIntKey(-2, d); }, kSmallIntKeySize},
      {"word", [](uint8_t* d) { EncodeWordKey(7, d); }, kWordKeySize},
      {"integer", [](uint8_t* d) { EncodeIntegerKey(-2, d); }, kIntegerKeySize},
      {"largeint", [](uint8_t* d) { EncodeLargeIntKey(-2, d); }, kLargeIntKeySize},
      {"currency", [](uint8_t* d) { EncodeCurrencyKey(Currency::FromRaw(-2), d); },
       kCurrencyKeySize},
      {"float", [](uint8_t* d) { EncodeFloatKey(-2.5, d); }, kFloatKeySize},
  };
  for (const Case& c : cases) {
    // The key starts at offset 1, leaving marker bytes on both sides. With a size of 2 the markers
    // are byte 0 and bytes 3 to 15; an 8-byte key still leaves 9 to 15.
    std::array<uint8_t, 16> buf;
    buf.fill(0xAA);
    c.encode(buf.data() + 1);
    EXPECT_EQ(buf[0], 0xAA) << c.name;
    for (size_t i = 1 + c.size; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xAA) << c.name;
  }
}

// Sorts the values by their keys and checks that the result is in value order,
// with equal keys exactly for equal values.
template <typename T, size_t N>
void ExpectKeyOrderIsValueOrder(const std::vector<T>& values, void (*encode)(T, uint8_t*),
                                const char* what) {
  std::vector<std::pair<std::array<uint8_t, N>, T>> keyed;
  keyed.reserve(values.size());
  for (T v : values) {
    // The array starts uninitialised, so an encoder that left one of the N bytes unwritten would
    // bring stray data into the order.
    std::array<uint8_t, N> key;
    encode(v, key.data());
    keyed.emplace_back(key, v);
  }
  // Sorting looks at the key bytes alone, compared as unsigned. Letting the value take part would
  // help the order along and weaken the check that follows.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::memcmp(a.first.data(), b.first.data(), N) < 0;
  });
  // Comparing neighbours is enough because both orders are transitive. A failed ASSERT leaves this
  // helper but not the calling test, so the encoders after it are still checked.
  for (size_t i = 1; i < keyed.size(); ++i) {
    const auto& prev = keyed[i - 1];
    const auto& next = keyed[i];
    const bool same_key = std::memcmp(prev.first.data(), next.first.data(), N) == 0;
    ASSERT_FALSE(next.second < prev.second)
        << what << ": " << +prev.second << " sorts before " << +next.second;
    // This works in both directions: different values must not share a key, and equal values must
    // not get two, as 0.0 and -0.0 would without special handling. Duplicates in the sample are
    // therefore useful.
    ASSERT_EQ(same_key, prev.second == next.second)
        << what << ": " << +prev.second << " vs " << +next.second;
  }
}

// Returns n random values after seven fixed ones at the range ends and around zero. The callers
// use signed types; the int64_t distributions can hold the limits of each of them. The generator
// is passed by reference, so successive calls continue one sequence.
template <typename T>
std::vector<T> IntegerSample(std::mt19937_64& rng, size_t n) {
  using L = std::numeric_limits<T>;
  std::vector<T> v = {L::min(),
                      static_cast<T>(L::min() + 1),
                      static_cast<T>(-1),
                      0,
                      1,
                      static_cast<T>(L::max() - 1),
                      L::max()};
  std::uniform_int_distribution<int64_t> any(L::min(), L::max());
  // The span reaches past 256 on both sides of zero, so steps such as 255 to 256 change the
  // second-lowest byte too.
  std::uniform_int_distribution<int64_t> near(-300, 300);
  for (size_t i = 0; i < n; ++i) {
    // Values near zero cross the sign boundary and the byte carries; the rest
    // cover the whole range.
    v.push_back(
        static_cast<T>(i % 4 == 0 ? std::clamp<int64_t>(near(rng), L::min(), L::max()) : any(rng)));
  }
  return v;
}

TEST(KeyEncodersTest, IntegerKeysSortInValueOrder) {
  // The fixed seed makes a failure repeatable with the same library. Adding or moving a draw
  // changes the samples of the calls after it.
  std::mt19937_64 rng(104);
  ExpectKeyOrderIsValueOrder<int16_t, 2>(IntegerSample<int16_t>(rng, 4000), EncodeSmallIntKey,
                                         "smallint");
  // 255 and 0x00FF are the same value, so this list also covers equal words giving equal keys.
  ExpectKeyOrderIsValueOrder<uint16_t, 2>(
      {0, 1, 255, 256, 0x7FFF, 0x8000, 0xFFFF, 0xFF00, 0x00FF, 1000, 40000}, EncodeWordKey, "word");
  ExpectKeyOrderIsValueOrder<int32_t, 4>(IntegerSample<int32_t>(rng, 4000), EncodeIntegerKey,
                                         "integer");
  ExpectKeyOrderIsValueOrder<int64_t, 8>(IntegerSample<int64_t>(rng, 4000), EncodeLargeIntKey,
                                         "largeint");
  std::vector<uint16_t> words;
  // The conversion to unsigned wraps modulo 65536, so -1 becomes 65535 and -300 becomes 65236. The
  // samples near zero thus land at both ends of the word range.
  for (uint16_t w : IntegerSample<int16_t>(rng, 4000)) words.push_back(w);
  ExpectKeyOrderIsValueOrder<uint16_t, 2>(words, EncodeWordKey, "word random");
}

TEST(KeyEncodersTest, CurrencyKeysSortInValueOrder) {
  std::mt19937_64 rng(2104);
  std::vector<Currency> values;
  for (int64_t raw : IntegerSample<int64_t>(rng, 4000)) values.push_back(Currency::FromRaw(raw));
  std::vector<std::pair<std::array<uint8_t, 8>, Currency>> keyed;
  for (Currency c : values) {
    std::array<uint8_t, 8> key;
    EncodeCurrencyKey(c, key.data());
    keyed.emplace_back(key, c);
  }
  // std::array compares element by element as unsigned bytes, which gives the same order as
  // memcmp.
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 1; i < keyed.size(); ++i) {
    ASSERT_LE(keyed[i - 1].second.value, keyed[i].second.value);
    ASSERT_EQ(keyed[i - 1].first == keyed[i].first, keyed[i - 1].second == keyed[i].second);
  }
}

TEST(KeyEncodersTest, FloatKeysSortInValueOrder) {
  using L = std::numeric_limits<double>;
  // The neighbours of 1.0 differ by one unit in the last place. The one below is 3FEFFFFFFFFFFFFF,
  // so stepping up to 3FF0000000000000 carries through the low bytes, and the key order has to
  // survive that.
  std::vector<double> values = {0.0,
                                -0.0,
                                L::infinity(),
                                -L::infinity(),
                                L::max(),
                                -L::max(),
                                L::min(),
                                -L::min(),
                                L::denorm_min(),
                                -L::denorm_min(),
                                1e-300,
                                -1e-300,
                                1e300,
                                -1e300,
                                1.0,
                                -1.0,
                                std::nextafter(1.0, 2.0),
                                std::nextafter(1.0, 0.0),
                                std::nextafter(-1.0, 0.0),
                                std::nextafter(-1.0, -2.0)};
  std::mt19937_64 rng(3104);
  std::uniform_real_distribution<double> ordinary(-1e6, 1e6);
  for (int i = 0; i < 6000; ++i) {
    double v;
    switch (i % 3) {
      case 0:
        v = ordinary(rng);
        break;
      case 1:
        // Any bit pattern: denormals, huge and tiny exponents of both signs.
        v = std::bit_cast<double>(rng());
        break;
      // The day number is cut to three decimals before scaling: 1.5 days gives 1500 * 86400000 /
      // 1000 = 129600000.
      default:
        // Timestamps: milliseconds of day numbers in the engine's range.
        v = std::floor(ordinary(rng) * 1e3) * 86400000.0 / 1e3;
        break;
    }
    // A NaN has no place in the value order and is unequal even to itself, so the rule of equal
    // keys for equal values cannot hold for it.
    if (!std::isnan(v)) values.push_back(v);
  }
  ExpectKeyOrderIsValueOrder<double, 8>(values, EncodeFloatKey, "float");
}

TEST(KeyEncodersTest, NanEncodesAsNegativeValue) {
  // A value that does not compare takes the inverted (negative) form.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  uint8_t key[8];
  EncodeFloatKey(nan, key);
  // The expected key comes from the actual bits, highest byte first: i = 0 shifts by 56 and i = 7
  // by 0. The usual quiet NaN, 7FF8000000000000, has a clear sign bit yet must give 80 07 FF FF FF
  // FF FF FF; going by the sign bit alone would give FF F8 and zeros.
  const uint64_t bits = std::bit_cast<uint64_t>(nan);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(key[i], static_cast<uint8_t>(~(bits >> (56 - 8 * i))));
}

TEST(KeyEncodersTest, CompressionCountersStopAt254) {
  std::vector<uint8_t> a(300, 'x');
  std::vector<uint8_t> b(300, 'x');
  EXPECT_EQ(CountCommonPrefixBytes(a.data(), b.data(), 300), 254);
  // With 255 equal bytes the result is still 254, so the cap itself decides here and not the
  // length.
  EXPECT_EQ(CountCommonPrefixBytes(a.data(), b.data(), 255), 254);
  EXPECT_EQ(CountCommonPrefixBytes(a.data(), b.data(), 17), 17);
  EXPECT_EQ(CountCommonPrefixBytes(a.data(), b.data(), 0), 0);
  b[10] = 'y';
  EXPECT_EQ(CountCommonPrefixBytes(a.data(), b.data(), 300), 10);
  b[0] = 'y';
  EXPECT_EQ(CountCommonPrefixBytes(a.data(), b.data(), 300), 0);

  std::vector<uint8_t> zeros(300, 0);
  // The pointer names the last byte and the count runs backwards from it, with the length as its
  // limit.
  EXPECT_EQ(CountTrailingZeroBytes(&zeros.back(), 300), 254);
  EXPECT_EQ(CountTrailingZeroBytes(&zeros.back(), 3), 3);
  const uint8_t key[] = {'a', 'b', 0, 'c', 0, 0};
  // Bytes 5 and 4 are zero and 'c' ends the run, so the zero at index 2 does not count.
  EXPECT_EQ(CountTrailingZeroBytes(&key[5], 6), 2);
  EXPECT_EQ(CountTrailingZeroBytes(&key[3], 4), 0);
  EXPECT_EQ(CountTrailingZeroBytes(&key[5], 0), 0);
}

TEST(KeyEncodersTest, ZeroFillBytesFillsExactlyN) {
  std::array<uint8_t, 258> buf;
  buf.fill(0xEE);
  // Bytes 1 to 255 are filled, so 0 and 256 are the markers on either side.
  ZeroFillBytes(buf.data() + 1, 255);
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(std::count(buf.begin() + 1, buf.begin() + 256, 0), 255);
  EXPECT_EQ(buf[256], 0xEE);
  ZeroFillBytes(buf.data(), 0);
  EXPECT_EQ(buf[0], 0xEE);
}

// --- Record-buffer helpers ---------------------------------------------------

TEST(RecordBufferTest, ResizeMemoryBlockGrowsZeroedAndShrinksOnlyWhenAsked) {
  // Block and size are updated in place by each call, so the steps below build on one another and
  // their order matters.
  uint8_t* block = nullptr;
  int64_t size = 0;

  ResizeMemoryBlock(16, block, size, false);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(size, 16);
  EXPECT_EQ(std::count(block, block + 16, 0), 16);
  // A nonzero pattern tells kept bytes from newly zeroed ones.
  std::memset(block, 0x5A, 16);

  ResizeMemoryBlock(40, block, size, false);
  EXPECT_EQ(size, 40);
  EXPECT_EQ(std::count(block, block + 16, 0x5A), 16);
  EXPECT_EQ(std::count(block + 16, block + 40, 0), 24);

  // Without the shrink flag a smaller request changes nothing, neither the address nor the
  // recorded size of 40.
  uint8_t* before = block;
  ResizeMemoryBlock(8, block, size, false);
  EXPECT_EQ(block, before);
  EXPECT_EQ(size, 40);

  ResizeMemoryBlock(8, block, size, true);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(std::count(block, block + 8, 0x5A), 8);

  // Growing again after a shrink zeroes the bytes that were cut off.
  ResizeMemoryBlock(16, block, size, false);
  // Bytes 8 to 15 held 0x5A before the shrink, so leftovers would show up here.
  EXPECT_EQ(std::count(block + 8, block + 16, 0), 8);

  // Size 0 gives up the block even with the flag false, unlike the request for 8 above. A negative
  // size ends the same way, also when the block is already null.
  ResizeMemoryBlock(0, block, size, false);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0);
  ResizeMemoryBlock(-1, block, size, true);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(size, 0);
}

TEST(RecordBufferTest, RoundUpToMultiple) {
  struct Case {
    int64_t value, block, want;
  };
  // Rounding goes towards positive infinity, so -5 gives 0 and -9 gives -8, while exact multiples
  // stay put. A block of 0 returns the value unchanged instead of dividing by zero.
  const Case cases[] = {{0, 8, 0},         {1, 8, 8},  {8, 8, 8},         {30, 8, 32},
                        {65535, 8, 65536}, {-5, 8, 0}, {-8, 8, -8},       {-9, 8, -8},
                        {5, 0, 5},         {7, 1, 7},  {4095, 4096, 4096}};
  for (const Case& c : cases) {
    EXPECT_EQ(RoundUpToMultiple(c.value, c.block), c.want) << c.value << " by " << c.block;
  }
}

TEST(RecordBufferTest, CopyPointerListCopiesItemsAndCapacity) {
  int x = 1, y = 2, z = 3;
  std::vector<int*> source;
  source.reserve(10);
  source = {&x, &y, &z};
  // Reserving again after the assignment guarantees a capacity of at least 10 for 3 items, so
  // capacity and size cannot be mistaken for each other.
  source.reserve(10);
  // The target starts longer and with more capacity, so the copy has to drop old items and also
  // reduce the capacity.
  std::vector<int*> target(50, &z);
  CopyPointerList(source, target);
  EXPECT_EQ(target, source);
  EXPECT_EQ(target.capacity(), source.capacity());

  // Copying a list onto itself must not empty it before it is read.
  CopyPointerList(source, source);
  EXPECT_EQ(source.size(), 3u);
}

TEST(RecordBufferTest, IncrementWrappedAndNegateInteger) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  EXPECT_EQ(IncrementWrapped(0), 1);
  EXPECT_EQ(IncrementWrapped(41), 42);
  EXPECT_EQ(IncrementWrapped(kMax - 1), kMax);
  // The counter wraps to 1, skipping zero and the negative numbers.
  EXPECT_EQ(IncrementWrapped(kMax), 1);

  EXPECT_EQ(NegateInteger(8706), -8706);
  EXPECT_EQ(NegateInteger(-8706), 8706);
  EXPECT_EQ(NegateInteger(0), 0);
  // The positive counterpart, 2147483648, does not fit in int32_t, so the minimum comes back as
  // itself.
  EXPECT_EQ(NegateInteger(kMin), kMin);
}

TEST(RecordBufferTest, XorScrambleKeyBytesRollAndWrap) {
  // a counts up and b down, both wrapping modulo 256.
  uint8_t buf[3] = {0, 0, 0};
  // Over a zero buffer the result is the key stream itself, each byte being the current a ^ b.
  XorScrambleBuffer(buf, 3, 0xFF, 0x01);
  EXPECT_EQ(buf[0], 0xFE);  // 0xFF ^ 0x01
  EXPECT_EQ(buf[1], 0x00);  // 0x00 ^ 0x00
  EXPECT_EQ(buf[2], 0xFE);  // 0x01 ^ 0xFF

  uint8_t text[] = {'A', 'B'};
  XorScrambleBuffer(text, 0, 0x12, 0x34);
  EXPECT_EQ(text[0], 'A');
  EXPECT_EQ(text[1], 'B');
}

TEST(RecordBufferTest, XorScrambleTwiceRestoresAnyBuffer) {
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    // The first round takes the largest length a uint16_t can hold; the others range from 0 to
    // 599.
    const uint16_t length = round == 0 ? 65535 : static_cast<uint16_t>(rng() % 600);
    std::vector<uint8_t> original(length);
    for (uint8_t& b : original) b = static_cast<uint8_t>(rng());
    const auto a = static_cast<uint8_t>(rng());
    const auto b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> buf = original;
    XorScrambleBuffer(buf.data(), length, a, b);
    // An empty buffer cannot change, and a single byte stays the same when a equals b, so short
    // lengths are left out of this check.
    if (length > 16) {
      EXPECT_NE(buf, original);
    }
    // Starting again from the same a and b repeats the key stream, and XOR with the same byte
    // twice cancels out.
    XorScrambleBuffer(buf.data(), length, a, b);
    EXPECT_EQ(buf, original);
  }

  // Text scrambled under one caller's pair is not restored by another pair.
  const TScramblerSettings settings;
  const std::vector<uint8_t> secret = {'p', 'a', 's', 's', 'w', 'o', 'r', 'd'};
  std::vector<uint8_t> buf = secret;
  // This overload takes the pair as one argument. After both calls each byte carries the XOR of
  // two key streams, and the text would return only if they agreed at all eight positions.
  XorScrambleBuffer(buf.data(), 8, settings.old_table);
  XorScrambleBuffer(buf.data(), 8, settings.server_config);
  EXPECT_NE(buf, secret);
}

}  // namespace
}  // namespace kt7
