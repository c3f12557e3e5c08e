/*
 * Drives the vendor type list and its editor through their own click handlers, and checks
 * numbering, the name rules, the delete rule and the report. A test opens the list, queues an
 * answer where a question will come, clicks, and then compares the logged messages. Stored rows
 * are counted through types_, opened in SetUp before the list writes anything, so a Refresh comes
 * before each count.
 */
#include "app/payables/vendor_types.h"

#include "app/payables/payables_reports.h"
#include "payables_fixture.h"

namespace kt7 {
namespace {

class VendorTypesTest : public payablestest::PayablesTest {
 protected:
  TfrmVendorTypes* OpenList() {
    auto* list = CreateForm<TfrmVendorTypes>(Application);
    list->Show();
    uitest::Activate(list);
    return list;
  }
  void SetUp() override {
    PayablesTest::SetUp();
    types_ = Open("VendType");
  }
  TMOVARITable* types_ = nullptr;
};

TEST_F(VendorTypesTest, FirstTypeGetsOneAndNamesAreRequiredAndUniqueInAnyCase) {
  TfrmVendorTypes* list = OpenList();
  EXPECT_EQ(list->Caption(), "Vendor Types");
  EXPECT_EQ(list->HelpContext(), 140);
  list->mnuEditClick(list);  // on an empty list: a new type
  auto* editor = OpenEditor<TfrmVendorType>();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->Caption(), "New Vendor Type");
  uitest::Click(editor->btnOK);
  Enter(editor->editTypeName, "Local");
  uitest::Click(editor->btnOK);
  // The first OK meets an empty name and leaves the editor open for another try. One message after
  // two clicks shows that the second click saved.
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Field 'Type Name' must have a value"});
  EXPECT_EQ(list->tblVendType->FieldByName("VendorTypeID")->AsInteger(), 1);

  list->mnuNewClick(list);
  editor = OpenEditor<TfrmVendorType>();
  Enter(editor->editTypeName, "LOCAL");
  uitest::Click(editor->btnOK);
  EXPECT_EQ(MessageTexts().back(), "Type Name must be unique");
  EXPECT_TRUE(editor->editTypeName->Focused());
  types_->Refresh();
  EXPECT_EQ(types_->RecordCount(), 1);
}

TEST_F(VendorTypesTest, ATypeAVendorHasIsKeptAndTheReportListsByName) {
  AppendRow(types_, {{"VendorTypeID", 1}, {"TypeName", "Local"}});
  AppendRow(types_, {{"VendorTypeID", 2}, {"TypeName", "Overseas"}});
  AppendRow(Open("Vendor"), {{"VendorID", 10000}, {"VendorNo", "1001"}, {"VendorTypeID", 1}});
  TfrmVendorTypes* list = OpenList();
  ASSERT_TRUE(list->tblVendType->Locate("VendorTypeID", 1, {}));
  dialogs_.AnswerMessage(mrOk);
  // The question comes before the check for vendors: "Delete 'Local'?" is logged below although
  // vendor 10000 then stops the delete.
  EXPECT_EQ(Raised([&] { list->mnuDeleteClick(list); }),
            "Unable to delete 'Local'...\rVendor(s) exist for this vendor type");
  ASSERT_TRUE(list->tblVendType->Locate("VendorTypeID", 2, {}));
  dialogs_.AnswerMessage(mrOk);
  list->mnuDeleteClick(list);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Delete 'Local'?", "Delete 'Overseas'?"}));
  types_->Refresh();
  EXPECT_EQ(types_->RecordCount(), 1);

  // Built after the delete, so its query finds one type of the two.
  TrptVendorTypes report(nullptr);
  EXPECT_EQ(report.Query()->RecordCount(), 1);
  EXPECT_EQ(report.Query()->FieldByName("TypeName")->AsString(), "Local");
}

}  // namespace
}  // namespace kt7
