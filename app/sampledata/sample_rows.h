// The rows functions of the sample company, one per table, and the few
// made-up values that rows of different tables must agree on.
//
// Each function returns its table's rows in the order they are appended,
// each row one value per field in field order (see sample_fill.h). They
// depend on nothing but the context and read no table.
#pragma once

#include <vector>

#include "app/sampledata/sample_fill.h"

namespace kt7 {

// Salesman 4 is the person whose expense reports the sample vendor 10000
// stands for: the vendor carries this name and this business phone.
inline constexpr char kSalesman4FirstName[] = "Rodney";
inline constexpr char kSalesman4LastName[] = "Quillfeather";
inline constexpr char kSalesman4Phone[] = "555-0178";

// The customers' contact persons; the sample jobs name them as requesters,
// so each fits the 20 characters of a job's RequestedBy. Customer 10002's
// jobs name its contact in the Canadian sample in both variants.
inline constexpr char kSampleContact10000[] = "Gordon Pelletier";
inline constexpr char kSampleContact10001[] = "Bernard Ashby";
inline constexpr char kSampleContact10002[] = "Carla Benning";
inline constexpr char kSampleContact10003[] = "Yvonne Strand";
inline constexpr char kSampleContact10004[] = "Dwight Ferreira";
inline constexpr char kSampleContact10017[] = "Nigel";

// Settings, currencies, banks and customer types.
std::vector<TSampleRow> CompanyRows(const TSampleContext& context);
std::vector<TSampleRow> CurrencyRows(const TSampleContext& context);
std::vector<TSampleRow> BankRows(const TSampleContext& context);
std::vector<TSampleRow> CusTypeRows(const TSampleContext& context);

// The chart of accounts.
std::vector<TSampleRow> GLAccntRows(const TSampleContext& context);

// Set-up lists and counters.
std::vector<TSampleRow> SalesmanRows(const TSampleContext& context);
std::vector<TSampleRow> TaskTypeRows(const TSampleContext& context);
std::vector<TSampleRow> TaxRows(const TSampleContext& context);
std::vector<TSampleRow> ItemTypeRows(const TSampleContext& context);
std::vector<TSampleRow> VendTypeRows(const TSampleContext& context);
std::vector<TSampleRow> WarehseRows(const TSampleContext& context);
std::vector<TSampleRow> ItemCtlRows(const TSampleContext& context);
std::vector<TSampleRow> JobCtlRows(const TSampleContext& context);
std::vector<TSampleRow> JVCtlRows(const TSampleContext& context);
std::vector<TSampleRow> VendCtlRows(const TSampleContext& context);

// Customers, their counters and balances, employees.
std::vector<TSampleRow> CustomerRows(const TSampleContext& context);
std::vector<TSampleRow> CustCtlRows(const TSampleContext& context);
std::vector<TSampleRow> CBalanceRows(const TSampleContext& context);
std::vector<TSampleRow> EmployeeRows(const TSampleContext& context);

// Jobs, tasks and unbilled time.
std::vector<TSampleRow> JobRows(const TSampleContext& context);
std::vector<TSampleRow> TaskRows(const TSampleContext& context);
std::vector<TSampleRow> TimeShtRows(const TSampleContext& context);

// Vendors, their balances and the payable invoices.
std::vector<TSampleRow> VendorRows(const TSampleContext& context);
std::vector<TSampleRow> VBalanceRows(const TSampleContext& context);
std::vector<TSampleRow> APInvRows(const TSampleContext& context);
std::vector<TSampleRow> APInvCtlRows(const TSampleContext& context);
std::vector<TSampleRow> APInvDetRows(const TSampleContext& context);

// Receivable invoices.
std::vector<TSampleRow> ARInvRows(const TSampleContext& context);
std::vector<TSampleRow> ARInvCtlRows(const TSampleContext& context);
std::vector<TSampleRow> ARInvDetRows(const TSampleContext& context);

// Items, stock documents, stock history and quantities on hand.
std::vector<TSampleRow> ItemRows(const TSampleContext& context);
std::vector<TSampleRow> IAdjustRows(const TSampleContext& context);
std::vector<TSampleRow> IAdjDetRows(const TSampleContext& context);
std::vector<TSampleRow> IReceiptRows(const TSampleContext& context);
std::vector<TSampleRow> IRecDetRows(const TSampleContext& context);
std::vector<TSampleRow> IHistRows(const TSampleContext& context);
std::vector<TSampleRow> IBalanceRows(const TSampleContext& context);

// The statement layouts.
std::vector<TSampleRow> FStmtRows(const TSampleContext& context);
std::vector<TSampleRow> FStmtCtlRows(const TSampleContext& context);
std::vector<TSampleRow> FStmtLinRows(const TSampleContext& context);
std::vector<TSampleRow> FStmtLAcRows(const TSampleContext& context);
std::vector<TSampleRow> FStmtLToRows(const TSampleContext& context);

// Journal vouchers and budgets.
std::vector<TSampleRow> JVRows(const TSampleContext& context);
std::vector<TSampleRow> JVDetRows(const TSampleContext& context);
std::vector<TSampleRow> GLBudgetRows(const TSampleContext& context);

}  // namespace kt7
