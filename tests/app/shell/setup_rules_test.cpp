/*
 * Checks the rules behind the set-up lists in two layers. The plain tests call functions that need
 * no table: the next number, two-digit years, list widths and mail links. IdentifierTest then runs
 * the numbering on a real CusType table, where a second table component plays the other
 * workstation and a BeforePost handler picks the number at the moment of each post.
 */
#include "app/shell/setup_rules.h"

#include "app/shell/link_opener.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_query.h"
#include "platform/core/exceptions.h"
#include "setup_support.h"

namespace kt7 {
namespace {

TEST(SetupRules, NextIdentifierIsMaxPlusOneAndOneForAnEmptyTable) {
  EXPECT_EQ(NextIdentifier(Variant::Null()), 1);
  EXPECT_EQ(NextIdentifier(Variant(5)), 6);
}

// The century turns between 49 and 50: "49" gives 2049 and "50" gives 1950. An empty text gives no
// year and is not an error.
TEST(SetupRules, TwoDigitYears) {
  const std::string message = "Current Fiscal Year invalid...\rEnter year as 2 digits";
  const std::pair<const char*, int> cases[] = {{"08", 2008}, {"0", 2000},  {"49", 2049},
                                               {"50", 1950}, {"89", 1989}, {"99", 1999}};
  for (const auto& [text, year] : cases) EXPECT_EQ(TwoDigitYear(text, message), year) << text;
  EXPECT_EQ(TwoDigitYear("", message), std::nullopt);
  // A number outside 0 to 99 raises an Exception with the caller's own message, while a text that
  // is no number, such as "ab" below, raises EConvertError. The EConvertError handler comes first
  // so that the wrong kind of error fails the test.
  for (const char* bad : {"100", "-1", "2008"}) {
    try {
      TwoDigitYear(bad, message);
      ADD_FAILURE() << bad;
    } catch (const EConvertError&) {
      ADD_FAILURE() << bad;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message) << bad;
    }
  }
  EXPECT_THROW(TwoDigitYear("ab", message), EConvertError);
  EXPECT_EQ(TwoDigitYearText(2008), "08");
  EXPECT_EQ(TwoDigitYearText(1989), "89");
}

TEST(SetupRules, ListWidthFitsTheGridAtEitherDensity) {
  // The columns add up to 402; 1 for each of the four columns, 16 and 4 bring that to 426. At 1.25
  // the result is 530 and not 426 * 1.25 = 532.5, so the finished width is not simply multiplied.
  EXPECT_EQ(ListClientWidth({90, 80, 132, 100}, 1.0), 426);
  EXPECT_EQ(ListClientWidth({90, 80, 132, 100}, 1.25), 530);
  EXPECT_EQ(ListClientWidth({146, 86}, 1.0), 2 + 16 + 4 + 232);
}

TEST(SetupRules, MailLinksCarryOnlyTheEncodedAddress) {
  EXPECT_EQ(MailToLink("  jane@example.com "), "mailto:jane@example.com");
  // The separators ?, = and & are encoded, so a typed address cannot add a cc or other header to
  // the link. Only the @ stays as it is.
  EXPECT_EQ(MailToLink("a b?cc=x@y&z"), "mailto:a%20b%3Fcc%3Dx@y%26z");
  EXPECT_EQ(MailToLink("x\" & rm -rf ~"), "mailto:x%22%20%26%20rm%20-rf%20~");
  // The single byte E9 is turned into UTF-8 before encoding, hence the two bytes C3 A9.
  EXPECT_EQ(MailToLink("Ren\xE9@x.fr"), "mailto:Ren%C3%A9@x.fr");
  EXPECT_EQ(MailToLink("   "), "");

  std::vector<std::string> opened;
  // LinkOpener gives access to one shared function. The replacement refers to the local list, so
  // the saved opener has to be put back before this test ends.
  TLinkOpener saved = LinkOpener();
  LinkOpener() = [&](const std::string& url) {
    opened.push_back(url);
    return true;
  };
  EXPECT_TRUE(OpenLink(MailToLink("jane@example.com")));
  // An empty link is refused before the opener is called, so the list below holds one entry.
  EXPECT_FALSE(OpenLink(MailToLink("")));
  LinkOpener() = saved;
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:jane@example.com"});
}

// Numbering against a real table: the query's max(), and the retried post
// when another workstation took the identifier in between.
class IdentifierTest : public shelltest::SetupListTest {
 protected:
  TMOVARIQuery* LastId() {
    auto* query = new TMOVARIQuery(owner_.get());
    query->SetSessionName(kCompanySessionName);
    query->SetDatabaseName(kCompanyDatabaseName);
    query->SQL().SetText("SELECT max(CustomerTypeID) FROM CusType");
    return query;
  }
};

TEST_F(IdentifierTest, MaxOfTheTablePlusOne) {
  TMOVARITable* types = Table("CusType");
  types->Open();
  TMOVARIQuery* last = LastId();
  EXPECT_EQ(NextIdentifierFrom(last), 1);
  AppendRow(types, {{"CustomerTypeID", 1}, {"TypeName", "Retail"}});
  AppendRow(types, {{"CustomerTypeID", 5}, {"TypeName", "Trade"}});
  // The query was already used above and must now see the new rows. The result is 6, one past the
  // maximum, and the free numbers 2 to 4 are not filled.
  EXPECT_EQ(NextIdentifierFrom(last), 6);
}

TEST_F(IdentifierTest, AnIdentifierTakenMeanwhileIsRenumberedANameClashIsNot) {
  TMOVARITable* mine = Table("CusType");
  TMOVARITable* theirs = Table("CusType");
  mine->Open();
  theirs->Open();
  TMOVARIQuery* last = LastId();
  int racing = 1;  // posts of the other workstation still to come
  // Runs on every attempt to post. On the first, both sides get 1 and the other row is stored
  // first; on the second, the query gives 2, no rival row is added and the post succeeds.
  mine->BeforePost = [&](TDataSet* d) {
    const int id = NextIdentifierFrom(last);
    if (racing-- > 0) AppendRow(theirs, {{"CustomerTypeID", id}, {"TypeName", "Theirs"}});
    d->FieldByName("CustomerTypeID")->SetAsInteger(id);
  };
  mine->Append();
  mine->FieldByName("TypeName")->SetAsString("Mine");
  PostWithNewIdentifier(mine, "Type Name must be unique");
  EXPECT_EQ(mine->FieldByName("CustomerTypeID")->AsInteger(), 2);
  EXPECT_EQ(dialogs_.Messages().size(), 0u);

  // Another workstation taking every number tried: the clash is reported.
  racing = 100;
  mine->Append();
  mine->FieldByName("TypeName")->SetAsString("Again");
  try {
    PostWithNewIdentifier(mine, "Type Name must be unique");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Type Name must be unique");
  }
  mine->Cancel();

  // With no rival row the number is free, so only the name can clash.
  racing = 0;
  mine->Append();
  mine->FieldByName("TypeName")->SetAsString("theirs");  // the name index ignores case
  try {
    PostWithNewIdentifier(mine, "Type Name must be unique");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Type Name must be unique");
  }
  // The refused row is still being inserted, so what was typed is kept.
  EXPECT_EQ(mine->State(), dsInsert);
}

}  // namespace
}  // namespace kt7
