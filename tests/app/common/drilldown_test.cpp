#include "app/common/drilldown.h"

#include "../ledger/ledger_fixture.h"

namespace kt7::ledgertest {
namespace {

class DrillDownTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    RegisterVoucherOpener([this](int32_t id) {
      opened_.push_back("JV " + std::to_string(id));
      return id != 404;
    });
    RegisterDocumentOpener("AP", "Inv", [this](int32_t id) {
      opened_.push_back("APInv " + std::to_string(id));
      return id != 0;
    });
  }
  void TearDown() override {
    RegisterVoucherOpener({});
    RegisterDocumentOpener("AP", "Inv", {});
    LedgerTest::TearDown();
  }
  std::vector<std::string> opened_;
};

TEST_F(DrillDownTest, SourceRowsOpenTheirRegisteredEditor) {
  TDrillRow ap{.Source = "AP",
               .TransType = "Inv",
               .TransDescription = "AP Invoice INV-7",
               .JVNumber = 1001,
               .APInvoiceID = 70};
  EXPECT_EQ(OpenSourceDocument(ap), "");
  ap.APInvoiceID = 0;  // purged: the opener finds nothing
  EXPECT_EQ(OpenSourceDocument(ap),
            "Source not found for 'AP Invoice INV-7'...\rIt may have been purged.");
  // Not yet registered, or a kind without documents: nothing happens.
  EXPECT_EQ(OpenSourceDocument({.Source = "AP", .TransType = "Chq", .JVNumber = 1, .ChequeID = 3}),
            "");
  EXPECT_EQ(OpenSourceDocument({.Source = "XX", .TransType = "Inv", .JVNumber = 1}), "");
  // A row without a voucher number opens nothing.
  EXPECT_EQ(OpenSourceDocument({.Source = "AP", .TransType = "Inv", .APInvoiceID = 70}), "");
  EXPECT_EQ(opened_, (std::vector<std::string>{"APInv 70", "APInv 0"}));
}

TEST_F(DrillDownTest, VoucherFoundByIdOrByNumberInItsPeriod) {
  AddVoucher(5, 1003, 2026, 12, {{1, 0, 200}, {2, 0, -200}}, true);
  AddVoucher(6, 1003, 2027, 1, {{1, 0, 1}, {2, 0, -1}});
  // A GL row goes to the voucher editor from the source command too.
  EXPECT_EQ(OpenSourceDocument({.Source = "GL", .TransType = "JV", .JVNumber = 1003, .JVID = 6}),
            "");
  // Reversal row of 1/2027 without JVID: the voucher of 12/2026.
  EXPECT_EQ(
      OpenRowVoucher(
          {.Source = "GL", .TransType = "JVR", .JVNumber = 1003, .GLYear = 2027, .GLPeriod = 1}),
      "");
  // An ordinary row without JVID: its own period.
  EXPECT_EQ(
      OpenRowVoucher(
          {.Source = "GL", .TransType = "JV", .JVNumber = 1003, .GLYear = 2027, .GLPeriod = 1}),
      "");
  EXPECT_EQ(opened_, (std::vector<std::string>{"JV 6", "JV 5", "JV 6"}));
  const std::string gone = "JV '1004' not found...\rIt may have been deleted or purged.";
  EXPECT_EQ(
      OpenRowVoucher(
          {.Source = "GL", .TransType = "JV", .JVNumber = 1004, .GLYear = 2026, .GLPeriod = 12}),
      gone);
  EXPECT_EQ(OpenRowVoucher({.Source = "GL", .TransType = "JV", .JVNumber = 1004, .JVID = 404}),
            gone);
}

}  // namespace
}  // namespace kt7::ledgertest
