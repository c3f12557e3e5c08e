// Field objects: native forms through a dataset, conversions, display and
// edit texts, validation and the text events.
#include "platform/data/fields.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/core/format.h"
#include "platform/core/streams.h"
#include "platform/data/memory_dataset.h"

namespace kt7 {
namespace {

// Opens a new dataset before each test with one field for nearly every type, and since no field
// objects exist beforehand, Open builds the default ones. The order of the definitions matters:
// AppendRecord takes its values by position, so a definition added in the middle would shift the
// values in every record below.
class Fields : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.FieldDefs().Add("ID", ftAutoInc);
    ds.FieldDefs().Add("Name", ftString, 5);
    ds.FieldDefs().Add("Qty", ftSmallint);
    ds.FieldDefs().Add("Price", ftFloat);
    ds.FieldDefs().Add("Amount", ftCurrency);
    ds.FieldDefs().Add("Exact", ftBCD, 4);
    ds.FieldDefs().Add("Paid", ftBoolean);
    ds.FieldDefs().Add("Day", ftDate);
    ds.FieldDefs().Add("At", ftTime);
    ds.FieldDefs().Add("Stamp", ftDateTime);
    ds.FieldDefs().Add("Big", ftLargeint);
    ds.FieldDefs().Add("Notes", ftMemo);
    ds.FieldDefs().Add("Raw", ftVarBytes, 4);
    ds.Open();
  }
  TField* F(const char* name) { return ds.FieldByName(name); }
  TMemoryDataSet ds;
};

TEST_F(Fields, DefaultFieldClassesFollowTheTypes) {
  EXPECT_NE(dynamic_cast<TAutoIncField*>(F("ID")), nullptr);
  EXPECT_NE(dynamic_cast<TStringField*>(F("Name")), nullptr);
  EXPECT_NE(dynamic_cast<TSmallintField*>(F("Qty")), nullptr);
  EXPECT_NE(dynamic_cast<TCurrencyField*>(F("Amount")), nullptr);
  EXPECT_NE(dynamic_cast<TBCDField*>(F("Exact")), nullptr);
  EXPECT_NE(dynamic_cast<TDateField*>(F("Day")), nullptr);
  EXPECT_NE(dynamic_cast<TMemoField*>(F("Notes")), nullptr);
  // DataSize is the size of the native form, not the declared Size: five characters and the
  // terminating zero make 6.
  EXPECT_EQ(F("Name")->DataSize(), 6);
  EXPECT_EQ(F("Exact")->DataSize(), 34);
  // Field numbers count from 1, so the third definition is number 3.
  EXPECT_EQ(F("Qty")->FieldNo(), 3);
  EXPECT_EQ(ftLargeint, 25);  // the ordinals are the engine's contract
  EXPECT_EQ(ftFixedChar, 23);
  EXPECT_EQ(ftGuid, 35);
}

TEST_F(Fields, AppendRecordConvertsByTheValuesType) {
  // Twelve values for thirteen fields: each is converted to its field's type, and the last field,
  // Raw, gets none and stays null. Some kinds differ from their field on purpose, such as the
  // integer 42 for a string field and "1:30 PM" for a time.
  ds.AppendRecord({Variant(), 42, 7, 2.5, 1.23456, Variant(Currency::FromRaw(99999)), true,
                   Variant::FromDateTime(EncodeDate(2008, 5, 7)), "1:30 PM",
                   Variant::FromDateTime(EncodeDate(2008, 5, 7) + EncodeTime(6, 0, 0, 0)),
                   Variant(int64_t{1} << 40), "memo text"});
  EXPECT_EQ(F("ID")->AsInteger(), 1);  // the empty auto-increment was numbered
  EXPECT_EQ(F("Name")->AsString(), "42");
  EXPECT_EQ(F("Qty")->AsInteger(), 7);
  EXPECT_DOUBLE_EQ(F("Price")->AsFloat(), 2.5);
  // A currency field holds a double, so the fifth decimal survives here. The raw 99999 in the next
  // check is 9.9999, a Currency counted in ten-thousandths.
  EXPECT_DOUBLE_EQ(F("Amount")->AsFloat(), 1.23456);
  EXPECT_EQ(F("Exact")->AsCurrency().value, 99999);
  EXPECT_TRUE(F("Paid")->AsBoolean());
  EXPECT_EQ(F("Day")->AsDateTime(), EncodeDate(2008, 5, 7));
  EXPECT_EQ(F("At")->AsDateTime(), EncodeTime(13, 30, 0, 0));
  EXPECT_EQ(F("Stamp")->AsDateTime(), EncodeDate(2008, 5, 7) + EncodeTime(6, 0, 0, 0));
  // 2 to the 40th does not fit 32 bits, so the value has to be read through the large integer
  // accessor.
  EXPECT_EQ(static_cast<TLargeintField*>(F("Big"))->AsLargeInt(), int64_t{1} << 40);
  EXPECT_EQ(F("Notes")->AsString(), "memo text");
  EXPECT_TRUE(F("Raw")->IsNull());

  // A single character is taken as a string of length one. The fields after Name are left null,
  // and the checks show that a null reads as "" or 0, so only IsNull tells it from a real zero.
  ds.AppendRecord({Variant(), 'X'});
  EXPECT_EQ(F("ID")->AsInteger(), 2);
  EXPECT_EQ(F("Name")->AsString(), "X");
  EXPECT_TRUE(F("Qty")->IsNull());
  EXPECT_TRUE(F("Qty")->Value().IsNull());
  EXPECT_EQ(F("Qty")->AsString(), "");
  EXPECT_EQ(F("Qty")->AsInteger(), 0);
}

TEST_F(Fields, DisplayAndEditTexts) {
  // The raw -12345 is -1.2345. Notes gets no value, which matters for the last check of this test.
  ds.AppendRecord({Variant(), "abc", 1234, 1234.5, 1234.5, Variant(Currency::FromRaw(-12345)),
                   false, Variant::FromDateTime(EncodeDate(2008, 5, 7))});
  // The display text carries the currency sign and thousands separator, while the edit text leaves
  // both out so that it can be typed over.
  EXPECT_EQ(F("Amount")->DisplayText(), "$1,234.50");
  EXPECT_EQ(F("Amount")->Text(), "1234.50");
  EXPECT_EQ(F("Price")->DisplayText(), "1234.5");
  auto* price = static_cast<TFloatField*>(F("Price"));
  price->DisplayFormat = "#,##0.00";
  EXPECT_EQ(price->DisplayText(), "1,234.50");
  EXPECT_EQ(price->Text(), "1,234.50");  // no EditFormat: the display format
  price->EditFormat = "0.000";
  EXPECT_EQ(price->Text(), "1234.500");
  auto* qty = static_cast<TIntegerField*>(F("Qty"));
  qty->DisplayFormat = "#,##0";
  EXPECT_EQ(qty->DisplayText(), "1,234");
  EXPECT_EQ(F("Exact")->AsString(), "-1.2345");
  auto* exact = static_cast<TBCDField*>(F("Exact"));
  // With Currency set, the display goes to two decimals and puts a negative amount in parentheses,
  // so -1.2345 shows as ($1.23). AsString above gives all four decimals.
  exact->Currency = true;
  EXPECT_EQ(exact->DisplayText(), "($1.23)");
  EXPECT_EQ(F("Paid")->DisplayText(), "False");
  auto* paid = static_cast<TBooleanField*>(F("Paid"));
  // The text before the semicolon stands for true and the one after it for false.
  paid->SetDisplayValues("Yes;No");
  EXPECT_EQ(paid->DisplayText(), "No");
  EXPECT_EQ(F("Day")->DisplayText(), "5/7/2008");
  // Unlike the float field above, a date field does not lend its display format to the edit text,
  // which stays 5/7/2008.
  static_cast<TDateTimeField*>(F("Day"))->DisplayFormat = "dd-mmm-yyyy";
  EXPECT_EQ(F("Day")->DisplayText(), "07-May-2008");
  EXPECT_EQ(F("Day")->Text(), "5/7/2008");
  // A memo shows a fixed placeholder instead of its content, even though this one is null.
  EXPECT_EQ(F("Notes")->DisplayText(), "(Memo)");
}

TEST_F(Fields, SettingTextConvertsOrRefuses) {
  // The setters below write into this new record, which is never posted.
  ds.Append();
  F("Name")->SetAsString("toolongname");
  EXPECT_EQ(F("Name")->AsString(), "toolo");  // cut to Size
  // An empty text is stored as null in a string field, so the two cannot be told apart afterwards.
  F("Name")->SetAsString("");
  EXPECT_TRUE(F("Name")->IsNull());
  try {
    // FAIL is reached only if the call does not throw. The whole message is compared, so a change
    // of its wording breaks the test.
    F("Qty")->SetAsString("12x");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "'12x' is not a valid integer value for field 'Qty'");
  }
  try {
    // The limits are those of a signed 16-bit integer. A value outside them is refused, not
    // wrapped round.
    F("Qty")->SetAsInteger(40000);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(
        e.what(),
        "40000 is not a valid value for field 'Qty'. The allowed range is -32768 to 32767");
  }
  auto* paid = static_cast<TBooleanField*>(F("Paid"));
  paid->SetDisplayValues("Yes;No");
  // The first letter of a display value is enough, and case does not count: "y" matches Yes and
  // "NO" matches No.
  paid->SetAsString("y");
  EXPECT_TRUE(paid->AsBoolean());
  paid->SetAsString("NO");
  EXPECT_FALSE(paid->AsBoolean());
  try {
    paid->SetAsString("maybe");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "'maybe' is not a valid boolean value for field 'Paid'");
  }
  F("Price")->SetText("3.25");
  EXPECT_DOUBLE_EQ(F("Price")->AsFloat(), 3.25);
  // February 2008 has 29 days, so the date does not exist. The date field reports this as a
  // conversion error, where the integer field above throws a database error.
  EXPECT_THROW(F("Day")->SetAsString("2/30/2008"), EConvertError);
  // 0.12345 is 1234.5 ten-thousandths, halfway between 1234 and 1235, and the even one is kept.
  F("Exact")->SetAsString("0.12345");
  EXPECT_EQ(F("Exact")->AsCurrency().value, 1234);       // half to even at the fifth decimal
  EXPECT_THROW(F("Paid")->AsInteger(), EDatabaseError);  // no integer form
}

TEST_F(Fields, OnSetTextCanRefuseAndOnGetTextRewrites) {
  ds.AppendRecord({Variant(), "ok"});
  TField* name = F("Name");
  // The handler takes over the whole job of storing the text. It calls SetAsString, which does not
  // come back through OnSetText, and by throwing before that call it leaves the old value in
  // place.
  name->OnSetText = [](TField* sender, const std::string& text) {
    if (text.find('!') != std::string::npos) throw EConvertError("'" + text + "' is not allowed");
    sender->SetAsString(AnsiUpperCase(text));
  };
  // DisplayText passes true for display and Text passes false. AsString goes past this handler, so
  // the handler can call it.
  name->OnGetText = [](TField* sender, std::string& text, bool display) {
    text = display ? "<" + sender->AsString() + ">" : sender->AsString();
  };
  ds.Edit();
  EXPECT_THROW(name->SetText("bad!"), EConvertError);
  EXPECT_EQ(name->AsString(), "ok");
  name->SetText("good");
  EXPECT_EQ(name->AsString(), "GOOD");
  EXPECT_EQ(name->DisplayText(), "<GOOD>");
  EXPECT_EQ(name->Text(), "GOOD");
  ds.Post();
}

TEST_F(Fields, OnValidateSeesTheNewValueAndOnChangeFollows) {
  ds.AppendRecord({Variant(), "a", 1});
  std::vector<std::string> log;
  TField* qty = F("Qty");
  // The field already reads as the new value while this runs. Throwing puts the previous value
  // back and keeps OnChange from firing, which is why the log ends with "validate -1".
  qty->OnValidate = [&](TField* f) {
    log.push_back("validate " + f->AsString());
    if (f->AsInteger() < 0) throw EDatabaseError("Quantity must not be negative");
  };
  qty->OnChange = [&](TField* f) { log.push_back("change " + f->AsString()); };
  ds.Edit();
  qty->SetAsInteger(5);
  EXPECT_THROW(qty->SetAsInteger(-1), EDatabaseError);
  EXPECT_EQ(qty->AsInteger(), 5);
  EXPECT_EQ(log, (std::vector<std::string>{"validate 5", "change 5", "validate -1"}));
  // OldValue is the value from before Edit, 1, not the 5 accepted in between. Cancel returns to
  // the same value.
  EXPECT_EQ(qty->OldValue().AsInteger(), 1);
  ds.Cancel();
  EXPECT_EQ(qty->AsInteger(), 1);
}

TEST_F(Fields, BlobValuesMoveThroughStreamsUntilPost) {
  // The nulls only fill positions: Notes is the twelfth field.
  ds.AppendRecord({Variant(), "b", Variant(), Variant(), Variant(), Variant(), Variant(), Variant(),
                   Variant(), Variant(), Variant(), std::string(100, 'x')});
  auto* notes = static_cast<TBlobField*>(F("Notes"));
  EXPECT_EQ(notes->BlobSize(), 100);
  EXPECT_THROW(ds.CreateBlobStream(notes, bmWrite), EDatabaseError);  // browsing
  ds.Edit();
  {
    auto s = ds.CreateBlobStream(notes, bmWrite);
    EXPECT_EQ(s->Size(), 0);  // a write stream starts empty
    s->WriteBuffer("new", 3);
  }
  EXPECT_EQ(notes->AsString(), "new");
  // Until Post the old blob is still there beside the new one, so Cancel can bring back all 100
  // characters.
  EXPECT_EQ(notes->OldValue().AsString(), std::string(100, 'x'));
  ds.Cancel();
  EXPECT_EQ(notes->BlobSize(), 100);
  ds.Edit();
  TStringStream src("loaded");
  notes->LoadFromStream(src);
  ds.Post();
  EXPECT_EQ(notes->AsString(), "loaded");
  auto r = ds.CreateBlobStream(notes, bmRead);
  // Seeking to the end returns the length, 6 for "loaded", and a read from there gets no bytes.
  EXPECT_EQ(r->Seek(0, soEnd), 6);
  char c;
  EXPECT_EQ(r->Read(&c, 1), 0);
  ds.Edit();
  notes->Clear();
  ds.Post();
  EXPECT_TRUE(notes->IsNull());
}

TEST(PersistentFields, BindByNameAndCheckTypes) {
  TComponent form;
  // Objects created with the form as owner are freed along with it, so the test deletes none of
  // them.
  auto* ds = new TMemoryDataSet(&form);
  ds->SetName("tblTax");
  auto* id = new TIntegerField(&form);
  id->SetFieldName("TaxID");
  id->SetDataSet(ds);
  auto* name = new TStringField(&form);
  name->SetFieldName("TaxName");
  name->SetSize(20);
  name->Required = true;
  name->SetDataSet(ds);
  ds->Open();  // the structure comes from the persistent fields
  EXPECT_FALSE(ds->DefaultFields());
  ds->AppendRecord({1, "GST"});
  EXPECT_EQ(name->AsString(), "GST");
  EXPECT_THROW(ds->AppendRecord({2}), EDatabaseError);  // required name
  ds->Close();
  EXPECT_EQ(ds->FieldCount(), 2);  // persistent fields stay
  // Field names are compared without regard to case, so "taxid" collides with TaxID as soon as the
  // field joins the dataset.
  auto* dup = new TIntegerField(&form);
  dup->SetFieldName("taxid");
  EXPECT_THROW(dup->SetDataSet(ds), EDatabaseError);
}

TEST(PersistentFields, MismatchedTypeOrMissingFieldRefusesToOpen) {
  TMemoryDataSet ds;
  ds.SetName("tblX");
  ds.FieldDefs().Add("A", ftInteger);
  TStringField a(nullptr);
  a.SetFieldName("A");
  a.SetDataSet(&ds);
  try {
    ds.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "tblX: Type mismatch for field 'A', expecting: String actual: Integer");
  }
  // A refused Open leaves the dataset closed, so the field can be renamed and Open tried again.
  // The definitions hold only A, so the name B then matches none.
  EXPECT_FALSE(ds.Active());
  a.SetFieldName("B");
  try {
    ds.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "tblX: Field 'B' not found");
  }
  EXPECT_THROW(ds.FieldByName("C"), EDatabaseError);
  // The field is detached before the two locals go out of scope.
  a.SetDataSet(nullptr);
}

}  // namespace
}  // namespace kt7
