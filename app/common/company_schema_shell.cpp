// The shell's own tables: the company settings row, users and their rights,
// salesmen, customer types, taxes, currencies, the invoice logo and the ten
// one-row counter tables.
//
// Constant data only, laid out as the tables are defined: fields in record
// order, indexes in order of definition, the primary index first and
// unnamed. Changing any entry changes the files of every company.
#include "app/common/company_schema.h"

namespace kt7 {
namespace {

using enum TIndexOption;

// Periods are split into a year and a period number, so comparisons must take the YYYY field
// first: 1999 with 12 comes before 2000 with 1, though 12 is greater than 1. The From and To
// fields form pairs that have to be read and written together, and nothing here checks that From
// is not after To.
constexpr TSchemaField kCompanyFields[] = {
    {"CompanyNo", ftSmallint, 0, false},
    {"CompanyName", ftString, 40, false},
    {"FiscalYear", ftSmallint, 0, false},
    {"DefaultPeriodYYYY", ftSmallint, 0, false},
    {"DefaultPeriodPP", ftSmallint, 0, false},
    {"WPeriodFromYYYY", ftSmallint, 0, false},
    {"WPeriodFromPP", ftSmallint, 0, false},
    {"WPeriodToYYYY", ftSmallint, 0, false},
    {"WPeriodToPP", ftSmallint, 0, false},
    {"EPeriodFromYYYY", ftSmallint, 0, false},
    {"EPeriodFromPP", ftSmallint, 0, false},
    {"EPeriodToYYYY", ftSmallint, 0, false},
    {"EPeriodToPP", ftSmallint, 0, false},
    {"DefaultCurrencyID", ftInteger, 0, false},
    {"Notes", ftMemo, 0, false},
    {"APInvPONumbers", ftBoolean, 0, false},
    {"APInvDescriptions", ftBoolean, 0, false},
    {"DfltSalesGLAccountID", ftInteger, 0, false},
    {"DfltCOGSGLAccountID", ftInteger, 0, false},
    {"DfltInventoryGLAccountID", ftInteger, 0, false},
    {"AddressLine1", ftString, 35, false},
    {"AddressLine2", ftString, 35, false},
    {"AddressLine3", ftString, 35, false},
    {"Phone", ftString, 20, false},
    {"TaxNo", ftString, 35, false},
    {"ARInvoiceMessage", ftString, 120, false},
    {"ARInvoiceStyle", ftSmallint, 0, false},
    {"ARInvoiceCopies", ftSmallint, 0, false},
    {"ApplicationVersion", ftString, 8, false},
    {"BackupOnExit", ftSmallint, 0, false},
};
// The key prevents a repeated CompanyNo but does not by itself limit the table to one row.
constexpr TSchemaIndex kCompanyIndexes[] = {
    {"", "CompanyNo", {ixPrimary, ixUnique}},
};

// Since rights are looked up by field name, a renamed field here no longer matches the name the
// lookup asks for, and the compiler cannot notice. Their position does not matter to the lookup,
// but it does to the record layout.
constexpr TSchemaField kUsersFields[] = {
    {"UserName", ftString, 30, false},
    {"Password", ftString, 30, false},
    {"Security", ftBoolean, 0, false},
    // The access rights, read by field name.
    {"YourCompany", ftBoolean, 0, false},
    {"Banks", ftBoolean, 0, false},
    {"BankBook", ftBoolean, 0, false},
    {"BankRec", ftBoolean, 0, false},
    {"Currencies", ftBoolean, 0, false},
    {"PackRepair", ftBoolean, 0, false},
    {"Import", ftBoolean, 0, false},
    {"Vendors", ftBoolean, 0, false},
    {"APInvoices", ftBoolean, 0, false},
    {"APCheques", ftBoolean, 0, false},
    {"VendorTypes", ftBoolean, 0, false},
    {"APReports", ftBoolean, 0, false},
    {"Customers", ftBoolean, 0, false},
    {"ARInvoices", ftBoolean, 0, false},
    {"ARPayments", ftBoolean, 0, false},
    {"Salesmen", ftBoolean, 0, false},
    {"CustomerTypes", ftBoolean, 0, false},
    {"Items", ftBoolean, 0, false},
    {"Taxes", ftBoolean, 0, false},
    {"ARReports", ftBoolean, 0, false},
    {"GLAccounts", ftBoolean, 0, false},
    {"JVs", ftBoolean, 0, false},
    {"GLBudget", ftBoolean, 0, false},
    {"GLBalances", ftBoolean, 0, false},
    {"GLHistory", ftBoolean, 0, false},
    {"GLReports", ftBoolean, 0, false},
    {"Jobs", ftBoolean, 0, false},
    {"TimeSheets", ftBoolean, 0, false},
    {"Employees", ftBoolean, 0, false},
    {"TaskTypes", ftBoolean, 0, false},
    {"TimeReports", ftBoolean, 0, false},
    {"ItemTypes", ftBoolean, 0, false},
    {"Warehouses", ftBoolean, 0, false},
    {"InvReceipts", ftBoolean, 0, false},
    {"InvAdjustments", ftBoolean, 0, false},
    {"InvTotals", ftBoolean, 0, false},
    {"InvHistory", ftBoolean, 0, false},
    {"InvReports", ftBoolean, 0, false},
    {"SalesHistory", ftBoolean, 0, false},
    {"SalesReports", ftBoolean, 0, false},
};
// The name itself is the key and there is no numeric ID, so renaming a user changes the primary
// key. Unlike the name indexes of most other tables here, this one does not ask for case to be
// ignored.
constexpr TSchemaIndex kUsersIndexes[] = {
    {"", "UserName", {ixPrimary, ixUnique}},
};

constexpr TSchemaField kSalesmanFields[] = {
    {"SalesmanID", ftInteger, 0, false},     {"LastName", ftString, 30, false},
    {"FirstName", ftString, 30, false},      {"JobTitle", ftString, 40, false},
    {"BusinessPhone", ftString, 20, false},  {"BusinessPhoneExt", ftString, 10, false},
    {"BusinessPhone2", ftString, 20, false}, {"BusinessPhone2Ext", ftString, 10, false},
    {"HomePhone", ftString, 20, false},      {"Fax", ftString, 20, false},
    {"Cellular", ftString, 20, false},       {"Pager", ftString, 20, false},
    {"EMail", ftString, 40, false},          {"Notes", ftMemo, 0, false},
};
// First and last name together must be unique, regardless of case. Two salesmen may share a last
// name but not both names, a stricter rule than the one for vendor and customer contacts.
constexpr TSchemaIndex kSalesmanIndexes[] = {
    {"", "SalesmanID", {ixPrimary, ixUnique}},
    {"FullName", "LastName;FirstName", {ixUnique, ixCaseInsensitive}},
};

constexpr TSchemaField kCusTypeFields[] = {
    {"CustomerTypeID", ftInteger, 0, false},
    {"TypeName", ftString, 40, false},
};
constexpr TSchemaIndex kCusTypeIndexes[] = {
    {"", "CustomerTypeID", {ixPrimary, ixUnique}},
    {"TypeName1", "TypeName", {ixUnique, ixCaseInsensitive}},
};

// The last value is true for every field except the TaxID key, while most tables leave it false
// throughout. TaxCode is one character wide, like Tax1Code and Tax2Code in ARInv, so the widths
// must change together.
constexpr TSchemaField kTaxFields[] = {
    {"TaxID", ftInteger, 0, false},
    {"TaxName", ftString, 20, true},
    {"Rate", ftFloat, 0, true},
    {"TaxCode", ftString, 1, true},
    {"TaxDescription", ftString, 20, true},
    {"TaxGLAccountID", ftInteger, 0, true},
};
// Tax names must differ by more than case, but TaxCode has no unique index, so two taxes can carry
// the same code.
constexpr TSchemaIndex kTaxIndexes[] = {
    {"", "TaxID", {ixPrimary, ixUnique}},
    {"TaxName1", "TaxName", {ixUnique, ixCaseInsensitive}},
    {"TaxGLAccountID", "TaxGLAccountID", {}},
};

// Ledger accounts for payables, receivables and discounts are set for each currency, not once for
// the company. The last value is true for the name and these four accounts, but false for the gain
// or loss and write-off accounts. Keep the spelling "Accnt" in GainLossExchangeGLAccntID, since
// the index below names the field by that string.
constexpr TSchemaField kCurrencyFields[] = {
    {"CurrencyID", ftInteger, 0, false},
    {"CurrencyName", ftString, 20, true},
    {"ExchangeRate", ftFloat, 0, false},
    {"GainLossExchangeGLAccntID", ftInteger, 0, false},
    {"APGLAccountID", ftInteger, 0, true},
    {"APDiscGLAccountID", ftInteger, 0, true},
    {"ARGLAccountID", ftInteger, 0, true},
    {"ARDiscGLAccountID", ftInteger, 0, true},
    {"DfltWriteOffGLAccountID", ftInteger, 0, false},
};
// Each ledger account field has its own index, so the currencies that use an account can be found
// from any of the six roles. The account indexes run in the reverse of the field order; sorting
// them to match would change the order of definition.
constexpr TSchemaIndex kCurrencyIndexes[] = {
    {"", "CurrencyID", {ixPrimary, ixUnique}},
    {"CurrencyName1", "CurrencyName", {ixUnique, ixCaseInsensitive}},
    {"DfltWriteOffGLAccountID", "DfltWriteOffGLAccountID", {}},
    {"ARDiscGLAccountID", "ARDiscGLAccountID", {}},
    {"ARGLAccountID", "ARGLAccountID", {}},
    {"APDiscGLAccountID", "APDiscGLAccountID", {}},
    {"APGLAccountID", "APGLAccountID", {}},
    {"GainLossExchangeGLAccntID", "GainLossExchangeGLAccntID", {}},
};

// The picture is the only field, so there is no key to find a row by and no index in the table
// entry.
constexpr TSchemaField kLogoFields[] = {
    {"Logo", ftGraphic, 0, false},
};

// The counter tables: one row each, created empty, no index.
constexpr TSchemaField kJVCtlFields[] = {
    {"NextJVID", ftInteger, 0, false},
    {"NextJVNumber", ftInteger, 0, false},
};
// NextInvoiceNo is an integer, while InvoiceNo in ARInv is a string of ten, so the number has to
// be converted. Numbers written without leading zeros sort there as text, with "1000" before
// "999".
constexpr TSchemaField kARInvCtlFields[] = {
    {"NextInvoiceID", ftInteger, 0, false},
    {"NextInvoiceNo", ftInteger, 0, false},
};
constexpr TSchemaField kARPmtCtlFields[] = {
    {"NextPaymentID", ftInteger, 0, false},
};
// There is an ID counter but none for invoice numbers, unlike ARInvCtl. Numbers in APInv are
// unique only within a vendor, so a single running number would not describe them.
constexpr TSchemaField kAPInvCtlFields[] = {
    {"NextInvoiceID", ftInteger, 0, false},
};
// This counts ChequeID, the internal key, and not the separate ChequeNo field of APCheq.
constexpr TSchemaField kAPChqCtlFields[] = {
    {"NextChequeID", ftInteger, 0, false},
};
// The number comes before the ID here and in VendCtl, the opposite of JVCtl and ARInvCtl. Address
// these fields by name, because a position means different things in different counter tables.
// CustomerNo in Customer is a string, so NextCustomerNo needs converting.
constexpr TSchemaField kCustCtlFields[] = {
    {"NextCustomerNo", ftInteger, 0, false},
    {"NextCustomerID", ftInteger, 0, false},
};
constexpr TSchemaField kVendCtlFields[] = {
    {"NextVendorNo", ftInteger, 0, false},
    {"NextVendorID", ftInteger, 0, false},
};
// One row holds the counters for items, inventory adjustments and receipts. Work on any of the
// three therefore updates the same record.
constexpr TSchemaField kItemCtlFields[] = {
    {"NextItemNo", ftInteger, 0, false},          {"NextItemID", ftInteger, 0, false},
    {"NextInvAdjustmentID", ftInteger, 0, false}, {"NextInvReceiptID", ftInteger, 0, false},
    {"NextInvReceiptNo", ftInteger, 0, false},
};
// Jobs and tasks draw on one row. TaskID has a single counter rather than one for each job, which
// fits its role as the whole primary key of Task.
constexpr TSchemaField kJobCtlFields[] = {
    {"NextJobID", ftInteger, 0, false},
    {"NextTaskID", ftInteger, 0, false},
};
constexpr TSchemaField kFStmtCtlFields[] = {
    {"NextStmtID", ftInteger, 0, false},
};

// Empty braces give a table an empty index list, as for Logo and the counters. These tables have
// no primary index, so code that walks the list must not expect a first index in every entry.
constexpr TTableDef kShellTables[] = {
    {"Company", kCompanyFields, kCompanyIndexes},
    {"Users", kUsersFields, kUsersIndexes},
    {"Salesman", kSalesmanFields, kSalesmanIndexes},
    {"CusType", kCusTypeFields, kCusTypeIndexes},
    {"Tax", kTaxFields, kTaxIndexes},
    {"Currency", kCurrencyFields, kCurrencyIndexes},
    {"Logo", kLogoFields, {}},
    {"JVCtl", kJVCtlFields, {}},
    {"ARInvCtl", kARInvCtlFields, {}},
    {"ARPmtCtl", kARPmtCtlFields, {}},
    {"APInvCtl", kAPInvCtlFields, {}},
    {"APChqCtl", kAPChqCtlFields, {}},
    {"CustCtl", kCustCtlFields, {}},
    {"VendCtl", kVendCtlFields, {}},
    {"ItemCtl", kItemCtlFields, {}},
    {"JobCtl", kJobCtlFields, {}},
    {"FStmtCtl", kFStmtCtlFields, {}},
};

}  // namespace

// The span refers to the constant array itself, so it can be kept after the call, and its entries
// cannot be changed through it.
std::span<const TTableDef> ShellCompanyTables() {
  return kShellTables;
}

}  // namespace kt7
