/*
 * Pins down the variant type: which type code each kind of value gets, how it converts, which
 * conversions raise, and how values compare. The tests build variants directly and share no state.
 * Two comparisons are kept apart: the equality operator, which does not match text with numbers,
 * and VarCompareValue, which converts them first. Null and empty also differ throughout, since
 * empty converts to zero where null raises.
 */
#include "platform/core/variant.h"

#include <gtest/gtest.h>

#include "platform/core/format.h"

namespace kt7 {
namespace {

TEST(Variant, TypeCodesFollowTheValue) {
  struct Case {
    Variant v;
    uint16_t type;
  } cases[] = {
      {Variant(), varEmpty},
      {Variant::Null(), varNull},
      {Variant(int16_t{1}), varSmallint},
      {Variant(1), varInteger},
      {Variant(1u), varLongWord},
      {Variant(int8_t{1}), varShortInt},
      {Variant(uint8_t{1}), varByte},
      {Variant(uint16_t{1}), varWord},
      {Variant(int64_t{1}), varInt64},
      {Variant(1.0f), varSingle},
      {Variant(1.0), varDouble},
      {Variant(Currency::FromInt(1)), varCurrency},
      {Variant::FromDateTime(1.0), varDate},
      {Variant(true), varBoolean},
      {Variant("x"), varString},
      {Variant('x'), varString},
      {Variant::FromBytes("ab"), varArray | varByte},
      {Variant::ArrayOf({1, 2}), varArray | varVariant},
  };
  // The expected type's name is added to a failure, because the numeric codes alone would not show
  // which case broke.
  for (const auto& c : cases) EXPECT_EQ(c.v.Type(), c.type) << Variant::TypeName(c.type);
}

TEST(Variant, ConversionsThePartsRelyOn) {
  EXPECT_EQ(Variant("42").AsInteger(), 42);
  EXPECT_EQ(Variant("2.5").AsInteger(), 2);  // half to even
  // Together with 2.5 giving 2, this shows that halves go to the even neighbour and not always up
  // or down.
  EXPECT_EQ(Variant(3.5).AsInteger(), 4);
  // True converts to -1, not 1, so code that tests the integer form against 1 would miss it.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant(12).AsString(), "12");
  EXPECT_EQ(Variant(1.25).AsString(), "1.25");
  EXPECT_EQ(Variant(true).AsString(), "True");
  EXPECT_EQ(Variant(Currency::FromRaw(12345)).AsString(), "1.2345");
  EXPECT_EQ(Variant::FromDateTime(EncodeDate(2008, 5, 7)).AsString(), "5/7/2008");
  // A currency value is an integer count of ten-thousandths. Here 0.00005 is half a unit and
  // rounds to the even 0, while 1.23456 is 12345.6 units and becomes 12346.
  EXPECT_EQ(Variant(0.00005).AsCurrency().value, 0);
  EXPECT_EQ(Variant(1.23456).AsCurrency().value, 12346);
  EXPECT_EQ(Variant("12.345").AsCurrency().value, 123450);
  EXPECT_TRUE(Variant("TRUE").AsBoolean());
  EXPECT_FALSE(Variant("false").AsBoolean());
  EXPECT_TRUE(Variant("7").AsBoolean());
  EXPECT_DOUBLE_EQ(Variant("5/7/2008").AsDateTime(), EncodeDate(2008, 5, 7));
  // VarToStr accepts null and returns an empty string, where AsString on null raises.
  EXPECT_EQ(VarToStr(Variant::Null()), "");
}

TEST(Variant, RefusedConversionsRaise) {
  EXPECT_THROW(Variant::Null().AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Variant::Null().AsString(), EVariantTypeCastError);
  EXPECT_THROW(Variant("abc").AsDouble(), EVariantTypeCastError);
  // 2 to the power 40 does not fit a 32-bit integer, and the conversion raises instead of cutting
  // off the high bits.
  EXPECT_THROW(Variant(int64_t{1} << 40).AsInteger(), EVariantTypeCastError);
  EXPECT_THROW(Variant::ArrayOf({1}).AsString(), EVariantTypeCastError);
  EXPECT_THROW(Variant("maybe").AsBoolean(), EVariantTypeCastError);
  try {
    Variant("x").AsDouble();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_STREQ(e.what(), "Could not convert variant of type (String) into type (Double)");
  }
}

TEST(Variant, EqualityAndComparisonAcrossTypes) {
  EXPECT_EQ(Variant(1), Variant(1.0));
  EXPECT_EQ(Variant(int16_t{7}), Variant(int64_t{7}));
  EXPECT_NE(Variant("1"), Variant(1));
  EXPECT_EQ(Variant::Null(), Variant::Null());
  EXPECT_NE(Variant::Null(), Variant());
  // Arrays compare element by element under the same rules, so 1 matches 1.0.
  EXPECT_EQ(Variant::ArrayOf({1, "a"}), Variant::ArrayOf({1.0, "a"}));
  // The text is compared as a number: 10 is above 9, although as strings "10" would sort before
  // "9".
  EXPECT_EQ(VarCompareValue(Variant("10"), Variant(9)), TVariantRelationship::vrGreaterThan);
  EXPECT_EQ(VarCompareValue(Variant("abc"), Variant("abd")), TVariantRelationship::vrLessThan);
  // Null has no order relative to a number, so the answer is neither less nor greater.
  EXPECT_EQ(VarCompareValue(Variant::Null(), Variant(0)), TVariantRelationship::vrNotEqual);
  EXPECT_EQ(VarCompareValue(Variant(Currency::FromRaw(5)), Variant(Currency::FromRaw(5))),
            TVariantRelationship::vrEqual);
  Variant a = Variant::ArrayOf({1, 2, 3});
  EXPECT_EQ(a.ArrayCount(), 3);
  EXPECT_EQ(a[2].AsInteger(), 3);
  // Indexes start at 0, so 3 is the first one outside an array of three.
  EXPECT_THROW(a[3], EVariantError);
}

}  // namespace
}  // namespace kt7
