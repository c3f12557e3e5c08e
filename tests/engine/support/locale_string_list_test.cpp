/*
 * Checks a string list that keeps its texts in order as they are added and finds them ignoring
 * case. Each test builds its own list, whose locale starts as 0, so byte values decide the order,
 * case aside, until SetLocaleID and then Sort are called. The lookups return whether they matched
 * and pass the position through a reference, which FindPartial also reads as its starting point.
 */
#include "engine/support/locale_string_list.h"

#include <gtest/gtest.h>

namespace kt7 {
namespace {

TEST(LocaleStringListTest, OrdersIgnoringCaseAndDropsDuplicates) {
  TLocaleStringList list;
  EXPECT_EQ(list.GetLocaleID(), 0u);
  list.Add("b");
  list.Add("A");
  EXPECT_EQ(list.Add("ABC"), 1u);
  EXPECT_EQ(list.Add("abc"), 1u);  // equal ignoring case: not added
  ASSERT_EQ(list.Count(), 3u);
  EXPECT_EQ(list[0], "A");
  EXPECT_EQ(list[1], "ABC");
  EXPECT_EQ(list[2], "b");
  EXPECT_EQ(list.IndexOf("B"), 2);
  EXPECT_EQ(list.IndexOf("c"), -1);
  list.Delete(0);
  EXPECT_EQ(list[0], "ABC");
}

TEST(LocaleStringListTest, FindReportsInsertionPoint) {
  TLocaleStringList list;
  for (const char* item : {"Customers", "Invoices", "Orders"}) list.Add(item);
  struct Case {
    const char* text;
    bool found;
    size_t index;
  };
  // "Items" is not found but gives 2, because it sorts after "Invoices" at 1 and before "Orders";
  // "Zebra" gives 3, the count, which means append.
  const Case cases[] = {{"customers", true, 0}, {"ORDERS", true, 2}, {"Aardvark", false, 0},
                        {"Items", false, 2},    {"Zebra", false, 3}, {"", false, 0}};
  for (const Case& c : cases) {
    size_t index = 99;
    EXPECT_EQ(list.Find(c.text, index), c.found) << c.text;
    EXPECT_EQ(index, c.index) << c.text;
  }
}

TEST(LocaleStringListTest, SortUnderGermanLocale) {
  TLocaleStringList list;
  for (const char* item : {"Bauer", "Anfang", "\xC4rger"}) list.Add(item);
  EXPECT_EQ(list[0], "Anfang");  // bytes: Ä (0xC4) sorts last
  EXPECT_EQ(list[2], "\xC4rger");
  list.SetLocaleID(kGermanLocale);
  EXPECT_EQ(list[2], "\xC4rger");  // setting the locale does not re-sort
  list.Sort();
  EXPECT_EQ(list[0], "Anfang");
  EXPECT_EQ(list[1], "\xC4rger");
  EXPECT_EQ(list[2], "Bauer");
  size_t index;
  EXPECT_TRUE(list.Find("\xE4RGER", index));
  EXPECT_EQ(index, 1u);
}

TEST(LocaleStringListTest, FindWildcard) {
  TLocaleStringList list;
  list.Add("INV*");
  list.Add("ORDERS");
  size_t index = 99;
  EXPECT_TRUE(list.FindWildcard("Invoices", index));
  EXPECT_EQ(index, 0u);
  // The star may stand for no characters at all, so "inv" matches "INV*", while "IN" below lacks
  // part of the prefix.
  EXPECT_TRUE(list.FindWildcard("inv", index));
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(list.FindWildcard("Customers", index));
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(list.FindWildcard("IN", index));
  EXPECT_TRUE(list.FindWildcard("orders", index));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(list.FindWildcard("ORDERS2", index));  // no "*": whole text

  TLocaleStringList any;
  any.Add("*");
  EXPECT_TRUE(any.FindWildcard("Anything", index));
}

TEST(LocaleStringListTest, FindPartialStartsAtLowerBound) {
  TLocaleStringList list;
  for (const char* item : {"CUSTOMERS", "INVOICES", "ORDERS2", "VENDORS"}) list.Add(item);
  struct Case {
    size_t lower_bound;
    bool found;
    size_t index;
  };
  // From 3 the search is already past "ord", so the index stays 3. A start of 9 lies beyond the
  // end and comes back as the count, 4.
  const Case cases[] = {{0, true, 2}, {2, true, 2}, {3, false, 3}, {4, false, 4}, {9, false, 4}};
  for (const Case& c : cases) {
    size_t index = c.lower_bound;
    EXPECT_EQ(list.FindPartial("ord", index, 3), c.found) << c.lower_bound;
    EXPECT_EQ(index, c.index) << c.lower_bound;
  }
}

}  // namespace
}  // namespace kt7
