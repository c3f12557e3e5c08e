// The bank book's register without its window: the history rows of a bank's
// ledger account, oldest first, as grid lines with a running balance; and
// the cheque-or-deposit and payee texts that the bank reconciliation shows
// as well.
//
// Threads: the main thread (reads the company's data-access components).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/currency.h"
#include "platform/data/dataset.h"

namespace kt7 {

// The register's query; its parameter is SelectedGLAccountID.
inline constexpr char kBankBookSQL[] =
    "SELECT GLHistID, GLAccountID, TransDate, Source, Amount, TransDescription, VendorID, "
    "CustomerID FROM GLHist\n"
    "WHERE GLAccountID=:SelectedGLAccountID\n"
    "ORDER BY TransDate, GLHistID\n";

// Only the latest rows are shown; the balance runs over them all.
inline constexpr int kBankBookShownRows = 300;

inline constexpr char kBankMoneyMask[] = "#,###,##0.00#;(#,###,##0.00#)";

// "AP": the cheque number after "AP Cheque " (characters 11 to 20); "AR":
// "Deposit"; otherwise empty.
std::string ChequeDepositText(const std::string& source, const std::string& description);

// The payee or payer of a history row: for "AP" the vendor's name and
// number ("Acme Supply (1001)"), for "AR" the customer's, empty when the
// vendor or customer is gone; the stored description for other sources.
// `vendors` and `customers` are the lookup tables (may be null).
std::string BankHistoryDescription(TDataSet& row, TDataSet* vendors, TDataSet* customers);

// One line of the register, formatted.
struct TBankBookLine {
  std::string Date, ChequeDeposit, Description, Amount, Balance;
};

// Walks the opened register query from its first row: the balance runs over
// every row, only the last `shown` become lines.
std::vector<TBankBookLine> BankBookLines(TDataSet& history, TDataSet* vendors, TDataSet* customers,
                                         int shown = kBankBookShownRows);

}  // namespace kt7
