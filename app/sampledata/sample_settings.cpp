// The sample company's settings row, its three currencies with their ledger
// accounts, one bank per currency and three customer types. Account
// references are GLAccountIDs of the sample chart; the account number
// follows in the comments.
#include "app/sampledata/sample_rows.h"
#include "app/shell/company_open.h"

namespace kt7 {

std::vector<TSampleRow> CompanyRows(const TSampleContext& c) {
  // The generic address is a made-up place in the made-up region "ZZ".
  return {{
      1,                                                // CompanyNo
      c.Pick("Sample Data (Canadian)", "Sample Data"),  // CompanyName
      c.Periods.FiscalYear(),                           // FiscalYear
      // No default period, no warning range, no error range.
      kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull,
      1,                                                // DefaultCurrencyID
      "",                                               // Notes
      true,                                             // APInvPONumbers
      true,                                             // APInvDescriptions
      34,                                               // DfltSalesGLAccountID (4000)
      38,                                               // DfltCOGSGLAccountID (5000)
      14,                                               // DfltInventoryGLAccountID (1200)
      "Suite 300, 1875 Larkspur Avenue",                // AddressLine1
      c.Pick("Vancouver, BC", "Samplecity, ZZ 99501"),  // AddressLine2
      c.Pick("Canada  V6Z 0Z7", "Sampleland"),          // AddressLine3
      "(604) 555-0140",                                 // Phone
      "BN 123456789",                                   // TaxNo
      kNull,                                            // ARInvoiceMessage
      0,                                                // ARInvoiceStyle
      1,                                                // ARInvoiceCopies
      kApplicationVersion,                              // ApplicationVersion
      2,                                                // BackupOnExit: never
  }};
}

std::vector<TSampleRow> CurrencyRows(const TSampleContext& c) {
  // CurrencyID, CurrencyName, ExchangeRate, GainLossExchangeGLAccntID,
  // APGLAccountID, APDiscGLAccountID, ARGLAccountID, ARDiscGLAccountID,
  // DfltWriteOffGLAccountID. The home currency has no rate and no
  // exchange account.
  return {
      {1, c.Pick("Canadian Dollars", "Domestic Currency"), kNull, kNull, 23, 69, 4, 35, 35},
      {2, c.Pick("US Dollars", "Foreign Currency 1"), 1.5, 66, 26, 70, 7, 36, 36},
      {3, c.Pick("British Pounds", "Foreign Currency 2"), 2.2, 67, 29, 71, 10, 37, 37},
  };
}

std::vector<TSampleRow> BankRows(const TSampleContext& c) {
  // BankID, BankName, BankGLAccountID (1005, 1006, 1007), CurrencyID.
  return {
      {1, c.Pick("Bank - Canadian", "Bank - Domestic"), 1, 1},
      {2, c.Pick("Bank - US", "Bank - Foreign 1"), 2, 2},
      {3, c.Pick("Bank - Pounds Sterling", "Bank - Foreign 2"), 3, 3},
  };
}

std::vector<TSampleRow> CusTypeRows(const TSampleContext&) {
  return {{1, "General"}, {2, "Government"}, {3, "Wholesaler"}};
}

}  // namespace kt7
