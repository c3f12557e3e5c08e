/*
 * Drives the vendor search form over three stored vendors: typing to locate a row, refusing
 * suspended vendors, and combining the caller's filter with the type box. Each test works on the
 * form that SetUp fetches after the rows are stored, and reads the result from SelectedVendorID.
 * The beep is replaced by a counter, so a failed match can be checked without sound.
 */
#include "app/common_ui/vendor_search.h"

#include "../payables/payables_fixture.h"

namespace kt7 {
namespace {

class VendorSearchTest : public payablestest::PayablesTest {
 protected:
  // The base set-up has to come first, since the tables are opened from it. The three vendors
  // differ in currency, type and suspension, so that each filter leaves a different number of
  // rows.
  void SetUp() override {
    PayablesTest::SetUp();
    TMOVARITable* types = Open("VendType");
    AppendRow(types, {{"VendorTypeID", 1}, {"TypeName", "Local"}});
    AppendRow(types, {{"VendorTypeID", 2}, {"TypeName", "Overseas"}});
    TMOVARITable* vendors = Open("Vendor");
    AppendRow(vendors, {{"VendorID", 10000},
                        {"VendorNo", "1001"},
                        {"VendorName", "Acme Supply"},
                        {"CurrencyID", 1},
                        {"VendorTypeID", 1},
                        {"Suspended", false}});
    AppendRow(vendors, {{"VendorID", 10001},
                        {"VendorNo", "1002"},
                        {"VendorName", "Bolt Ltd"},
                        {"CurrencyID", 1},
                        {"VendorTypeID", 2},
                        {"Suspended", true}});
    AppendRow(vendors, {{"VendorID", 10002},
                        {"VendorNo", "1003"},
                        {"VendorName", "Cog Inc"},
                        {"CurrencyID", 2},
                        {"VendorTypeID", 2},
                        {"Suspended", false}});
    VendorSearchBeep = [this] { ++beeps_; };
    search_ = VendorSearch();
  }
  // The beep hook is global and holds a pointer to this fixture, so it must be replaced before the
  // fixture goes away.
  void TearDown() override {
    VendorSearchBeep = [] {};
    PayablesTest::TearDown();
  }
  TfrmVendorSearch* search_ = nullptr;
  int beeps_ = 0;
};

TEST_F(VendorSearchTest, TypingLocatesByNumberOrNameAndBeepsAtNoMatch) {
  // The table's index decides which box gets the focus and is searched: the number here, the name
  // further down.
  search_->tblVendor->SetIndexName("VendorNo");
  search_->OpeningKey = 0;
  search_->Show();
  uitest::Activate(search_);
  EXPECT_TRUE(search_->editVendorNo->Focused());
  // The first four digits find 1002. The 9 matches nothing, so it is dropped from the box with one
  // beep and the row stays where it was.
  uitest::TypeText("10029");
  EXPECT_EQ(search_->editVendorNo->Text(), "1002");
  EXPECT_EQ(search_->SelectedVendorID(), 10001);
  EXPECT_EQ(beeps_, 1);
  search_->Hide();

  // From the list: by name, opened with a lower-case letter.
  search_->tblVendor->SetIndexName("VendorName1");
  // The opening key is placed in the box and already locates Cog Inc, so the search ignores case.
  // The letters typed afterwards are kept as typed.
  search_->OpeningKey = 'c';
  search_->Show();
  uitest::Activate(search_);
  EXPECT_TRUE(search_->editVendorName->Focused());
  EXPECT_EQ(search_->editVendorName->Text(), "c");
  EXPECT_EQ(search_->SelectedVendorID(), 10002);
  uitest::TypeText("OG");
  EXPECT_EQ(search_->editVendorName->Text(), "cOG");
  EXPECT_EQ(beeps_, 1);
  search_->Hide();
}

TEST_F(VendorSearchTest, SuspendedVendorsAreRefusedOnlyWhereNotAllowed) {
  // Locating a suspended vendor is allowed; the refusal comes only with OK. The exception must
  // leave the modal result unset, or the caller would take the vendor as chosen.
  search_->LocateVendor(10001);
  search_->AllowSuspended = false;
  EXPECT_EQ(Raised([&] { search_->btnOKClick(search_); }),
            "Vendor '1002: Bolt Ltd' has been suspended");
  EXPECT_NE(search_->ModalResult(), mrOk);
  search_->AllowSuspended = true;
  search_->btnOKClick(search_);
  EXPECT_EQ(search_->ModalResult(), mrOk);
  EXPECT_EQ(search_->SelectedVendorID(), 10001);
  search_->SetModalResult(mrNone);
}

TEST_F(VendorSearchTest, TheTypeNarrowsTheCallersFilter) {
  search_->SetListFilter("(CurrencyID = 1)");
  // Currency 1 leaves vendors 10000 and 10001. Adding type 2 leaves only 10001.
  EXPECT_EQ(search_->tblVendor->RecordCount(), 2);
  search_->cboVendorType->SetKeyValue(2);
  search_->cboVendorTypeChange(search_);
  EXPECT_EQ(search_->tblVendor->Filter(), "(CurrencyID = 1) AND (VendorTypeID = 2)");
  EXPECT_EQ(search_->tblVendor->RecordCount(), 1);
  // A vendor the filter hides is not found: the first row instead.
  search_->LocateVendor(10002);
  EXPECT_EQ(search_->SelectedVendorID(), 10001);
  // A null key means no type is chosen, so the type's condition is taken off and the caller's
  // filter stays.
  search_->cboVendorType->SetKeyValue(Variant::Null());
  search_->cboVendorTypeChange(search_);
  EXPECT_EQ(search_->tblVendor->Filter(), "(CurrencyID = 1)");
  search_->SetListFilter("");
  // With neither a caller's filter nor a type, filtering is switched off and all three vendors
  // show.
  EXPECT_FALSE(search_->tblVendor->Filtered());
  EXPECT_EQ(search_->tblVendor->RecordCount(), 3);
}

}  // namespace
}  // namespace kt7
