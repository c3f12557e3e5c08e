/*
 * Checks string lists: sorted order and duplicates, attached objects, name=value access, comma
 * text, change events and streaming. Sorting and case rules change how later adds and lookups
 * behave, so the order of settings within a test matters. The text formats are checked by parsing
 * and writing them back, with Equals or the exact output as the measure.
 */
#include "platform/core/string_list.h"

#include <gtest/gtest.h>

#include "platform/core/streams.h"

namespace kt7 {
namespace {

TEST(TStringList, SortedListsKeepOrderAndHandleDuplicates) {
  TStringList list;
  list.SetSorted(true);
  for (const char* s : {"pear", "Apple", "banana", "apple"}) list.Add(s);
  ASSERT_EQ(list.Count(), 3);  // "apple" equals "Apple" without case: ignored
  EXPECT_EQ(list[0], "Apple");
  EXPECT_EQ(list[1], "banana");
  EXPECT_EQ(list[2], "pear");
  EXPECT_EQ(list.IndexOf("BANANA"), 1);
  int index;
  // A failed Find still sets index to where the text would go: "cherry" belongs between "banana"
  // at 1 and "pear" at 2.
  EXPECT_FALSE(list.Find("cherry", index));
  EXPECT_EQ(index, 2);
  // A sorted list chooses positions itself, so an insert at a given index is refused.
  EXPECT_THROW(list.Insert(0, "x"), EStringListError);
  list.Duplicates = TDuplicates::dupError;
  EXPECT_THROW(list.Add("PEAR"), EStringListError);
  list.Duplicates = TDuplicates::dupAccept;
  list.Add("PEAR");
  EXPECT_EQ(list.Count(), 4);
  // The stored spelling is "Apple", so "apple" no longer matches once case counts.
  list.SetCaseSensitive(true);
  EXPECT_EQ(list.IndexOf("apple"), -1);
}

TEST(TStringList, ObjectsFollowTheirEntries) {
  TStringList list;
  list.AddObject("b", reinterpret_cast<void*>(intptr_t{2}));
  list.AddObject("a", reinterpret_cast<void*>(intptr_t{1}));
  // Sorting must move each object with its string: "b" with 2 was added first and ends at index 1.
  list.SetSorted(true);
  EXPECT_EQ(list[0], "a");
  EXPECT_EQ(reinterpret_cast<intptr_t>(list.Objects(0)), 1);
  EXPECT_EQ(list.IndexOfObject(reinterpret_cast<void*>(intptr_t{2})), 1);
  EXPECT_THROW(list.Get(5), EStringListError);
  try {
    list.Delete(-1);
  } catch (const EStringListError& e) {
    EXPECT_STREQ(e.what(), "List index out of bounds (-1)");
  }
}

TEST(TStrings, NamesValuesAndText) {
  TStringList list;
  // CRLF, LF and a lone CR each end a line here, while Text() writes CRLF after each entry, the
  // last included.
  list.SetText("Sample Data=C:\\KT7\\Data\r\nMy Co=D:\\Books\nEmpty=\rplain");
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Values("sample data"), "C:\\KT7\\Data");
  EXPECT_EQ(list.Names(1), "My Co");
  EXPECT_EQ(list.ValueFromIndex(2), "");
  EXPECT_EQ(list.IndexOfName("plain"), -1);
  list.SetValue("My Co", "E:\\New");
  EXPECT_EQ(list[1], "My Co=E:\\New");
  // An empty value removes the entry, whereas the parsed "Empty=" line stays as a name with an
  // empty value.
  list.SetValue("My Co", "");
  EXPECT_EQ(list.IndexOfName("My Co"), -1);
  list.SetValue("Added", "1");
  EXPECT_EQ(list.Text(), "Sample Data=C:\\KT7\\Data\r\nEmpty=\r\nplain\r\nAdded=1\r\n");
}

TEST(TStrings, CommaTextQuotesWhatNeedsQuoting) {
  TStringList list;
  for (const char* s : {"a", "b c", "say \"hi\"", "", "x,y"}) list.Add(s);
  // Spaces, commas and quotes force quoting, with inner quotes doubled. The empty string is
  // written as nothing between two commas.
  EXPECT_EQ(list.CommaText(), "a,\"b c\",\"say \"\"hi\"\"\",,\"x,y\"");
  TStringList back;
  back.SetCommaText(list.CommaText());
  EXPECT_TRUE(back.Equals(list));
  // Outside quotes a space separates items as a comma does, and the trailing comma adds a last
  // empty item, giving 4.
  back.SetCommaText("one two,three,");
  ASSERT_EQ(back.Count(), 4);
  EXPECT_EQ(back[1], "two");
  EXPECT_EQ(back[3], "");
}

TEST(TStringList, ChangeEventsAreHeldDuringUpdates) {
  TStringList list;
  int changes = 0;
  list.OnChange = [&](TObject*) { ++changes; };
  list.Add("a");
  EXPECT_EQ(changes, 1);
  list.BeginUpdate();
  list.Add("b");
  list.Add("c");
  list.EndUpdate();
  // The two adds inside the update count as one event, so the total goes from 1 to 2.
  EXPECT_EQ(changes, 2);
  TStringList copy;
  copy.Assign(list);
  EXPECT_EQ(copy.Count(), 3);
}

TEST(TStrings, StreamRoundTrip) {
  TStringList list;
  list.Add("first");
  list.Add("second");
  TMemoryStream stream;
  list.SaveToStream(stream);
  // Saving leaves the position after the written text, so the stream is rewound before loading.
  stream.SetPosition(0);
  TStringList back;
  back.LoadFromStream(stream);
  EXPECT_TRUE(back.Equals(list));
}

}  // namespace
}  // namespace kt7
