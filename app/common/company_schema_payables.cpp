// The payables and bank tables: vendors with types, contacts and balances,
// payable invoices with their ledger distribution, cheques and the invoices
// they pay, and the banks.
//
// Constant data only, laid out as the tables are defined: fields in record
// order, indexes in order of definition, the primary index first and
// unnamed. Changing any entry changes the files of every company.
#include "app/common/company_schema.h"

namespace kt7 {
namespace {

using enum TIndexOption;

// String fields carry their width in the third value; the other types carry 0 because the type
// itself settles the size. CurrencyID and VendorTypeID are ftInteger like the keys of the Currency
// and VendType tables, so a change of type has to be made on both sides.
constexpr TSchemaField kVendorFields[] = {
    {"VendorID", ftInteger, 0, false},
    {"VendorNo", ftString, 10, false},
    {"VendorName", ftString, 40, false},
    {"AddressLine1", ftString, 35, false},
    {"AddressLine2", ftString, 35, false},
    {"City", ftString, 35, false},
    {"StateProv", ftString, 20, false},
    {"ZipCode", ftString, 10, false},
    {"Country", ftString, 20, false},
    {"Contact", ftString, 40, false},
    {"Phone", ftString, 20, false},
    {"Fax", ftString, 20, false},
    {"EMail", ftString, 40, false},
    {"WebPage", ftString, 30, false},
    {"Notes", ftMemo, 0, false},
    {"TaxNo", ftString, 12, false},
    {"DefaultInvDescription", ftString, 40, false},
    {"DiscPC", ftFloat, 0, false},
    {"DiscDays", ftSmallint, 0, false},
    {"NetDays", ftSmallint, 0, false},
    {"DelayDays", ftSmallint, 0, false},
    {"CurrencyID", ftInteger, 0, false},
    {"VendorTypeID", ftInteger, 0, false},
    {"Suspended", ftBoolean, 0, false},
};
// VendorNo is unique beside the primary key, while VendorName1 is not, so two vendors may share a
// name but not a number.
constexpr TSchemaIndex kVendorIndexes[] = {
    {"", "VendorID", {ixPrimary, ixUnique}},
    {"VendorNo", "VendorNo", {ixUnique}},
    {"VendorName1", "VendorName", {ixCaseInsensitive}},
    {"CurrencyID", "CurrencyID", {}},
    {"VendorTypeID", "VendorTypeID", {}},
};

constexpr TSchemaField kVendTypeFields[] = {
    {"VendorTypeID", ftInteger, 0, false},
    {"TypeName", ftString, 40, false},
};
// Uniqueness ignores case here, so "Rent" and "RENT" count as the same type name and the second is
// refused.
constexpr TSchemaIndex kVendTypeIndexes[] = {
    {"", "VendorTypeID", {ixPrimary, ixUnique}},
    {"TypeName1", "TypeName", {ixUnique, ixCaseInsensitive}},
};

// The contact layout comes from a helper shared with the customer contacts; only the name of the
// owner's key differs between the two calls. A change to the helper therefore alters both tables.
constexpr auto kVContactFields = ContactFields("VendorID");
// ContactID needs to be unique only within one vendor: the pairs (1, 1) and (2, 1) can both exist.
// FullName orders contacts across all vendors, VendorIDFullName within one. LastName, FirstName
// and ContactID must match names that ContactFields supplies.
constexpr TSchemaIndex kVContactIndexes[] = {
    {"", "VendorID;ContactID", {ixPrimary, ixUnique}},
    {"FullName", "LastName;FirstName", {ixCaseInsensitive}},
    {"VendorIDFullName", "VendorID;LastName;FirstName", {ixCaseInsensitive}},
};

constexpr TSchemaField kVBalanceFields[] = {
    {"VendorID", ftInteger, 0, false},
    {"Balance", ftCurrency, 0, false},
};
// The vendor key alone is primary, which limits the table to one balance row for each vendor.
constexpr TSchemaIndex kVBalanceIndexes[] = {
    {"", "VendorID", {ixPrimary, ixUnique}},
};

// Entries stand two to a line, and record order runs left to right, then down. Owing is stored as
// a field of its own, which lets it be indexed, but nothing in this definition ties it to
// InvoiceAmount or PaidAmount; code that writes one must keep the others in step.
constexpr TSchemaField kAPInvFields[] = {
    {"APInvoiceID", ftInteger, 0, false}, {"VendorID", ftInteger, 0, false},
    {"InvoiceNo", ftString, 10, false},   {"Description", ftString, 50, false},
    {"InvoiceDate", ftDate, 0, false},    {"DueDate", ftDate, 0, false},
    {"DiscountDate", ftDate, 0, false},   {"InvoiceAmount", ftCurrency, 0, false},
    {"PaidAmount", ftCurrency, 0, false}, {"DiscountAmount", ftCurrency, 0, false},
    {"DiscPC", ftFloat, 0, false},        {"DiscountTaken", ftBoolean, 0, false},
    {"Owing", ftCurrency, 0, false},      {"PurchaseOrderNo", ftString, 10, false},
    {"GLPeriod", ftSmallint, 0, false},   {"GLYear", ftSmallint, 0, false},
    {"Posted", ftBoolean, 0, false},      {"CurrencyID", ftInteger, 0, false},
};
// Invoice numbers are unique for each vendor, not across the table: vendors 1 and 2 may both have
// "100", but vendor 1 cannot have it twice. A lookup by InvoiceNo alone can thus find several
// rows.
constexpr TSchemaIndex kAPInvIndexes[] = {
    {"", "APInvoiceID", {ixPrimary, ixUnique}},
    {"VendorIDInvoiceNo", "VendorID;InvoiceNo", {ixUnique}},
    {"InvoiceNo", "InvoiceNo", {}},
    {"VendorID", "VendorID", {}},
    {"Posted", "Posted", {}},
    {"InvoiceDateInvoiceNoDESC", "InvoiceDate;InvoiceNo", {ixDescending}},
    {"DueDate", "DueDate", {}},
    {"Owing", "Owing", {}},
    {"CurrencyID", "CurrencyID", {}},
};

constexpr TSchemaField kAPInvDetFields[] = {
    {"APInvoiceID", ftInteger, 0, false},   {"Seq", ftInteger, 0, false},
    {"GLAccountID", ftInteger, 0, false},   {"SubAccount1ID", ftInteger, 0, false},
    {"SubAccount2ID", ftInteger, 0, false}, {"SubAccount3ID", ftInteger, 0, false},
    {"GLAmount", ftCurrency, 0, false},
};
// Seq separates the lines of one invoice, so two lines may charge the same ledger account. Invoice
// 5 can hold (5, 1) and (5, 2), both with the same GLAccountID.
constexpr TSchemaIndex kAPInvDetIndexes[] = {
    {"", "APInvoiceID;Seq", {ixPrimary, ixUnique}}, {"GLAccountID", "GLAccountID", {}},
    {"SubAccount1ID", "SubAccount1ID", {}},         {"SubAccount2ID", "SubAccount2ID", {}},
    {"SubAccount3ID", "SubAccount3ID", {}},
};

// This table links invoices and cheques many to many. A cheque for 100.00 that pays 60.00 on one
// invoice and 40.00 on another takes two rows, each with its own PaymentAmount.
constexpr TSchemaField kAPInvChqFields[] = {
    {"APInvoiceID", ftInteger, 0, false},
    {"ChequeID", ftInteger, 0, false},
    {"Seq", ftInteger, 0, false},
    {"PaymentAmount", ftCurrency, 0, false},
};
// A cheque can appear only once against a given invoice. The primary index leads from an invoice
// to its cheques, ChequeIDSeq from a cheque to its invoices in Seq order.
constexpr TSchemaIndex kAPInvChqIndexes[] = {
    {"", "APInvoiceID;ChequeID", {ixPrimary, ixUnique}},
    {"ChequeIDSeq", "ChequeID;Seq", {}},
    {"ChequeID", "ChequeID", {}},
};

// ChequeNo is an integer here but a string in ARPmt, so code that handles both tables has to
// convert.
constexpr TSchemaField kAPCheqFields[] = {
    {"ChequeID", ftInteger, 0, false},   {"ChequeNo", ftInteger, 0, false},
    {"VendorID", ftInteger, 0, false},   {"BankID", ftInteger, 0, false},
    {"GLYear", ftSmallint, 0, false},    {"GLPeriod", ftSmallint, 0, false},
    {"ChequeDate", ftDate, 0, false},    {"ChequeAmount", ftCurrency, 0, false},
    {"Reconciled", ftBoolean, 0, false}, {"Posted", ftBoolean, 0, false},
    {"Void", ftBoolean, 0, false},
};
// No index makes ChequeNo unique, even within a bank or vendor; ChequeID alone identifies a
// cheque.
constexpr TSchemaIndex kAPCheqIndexes[] = {
    {"", "ChequeID", {ixPrimary, ixUnique}},
    {"ChequeNo", "ChequeNo", {}},
    {"VendorIDChequeNo", "VendorID;ChequeNo", {}},
    {"BankID", "BankID", {}},
    {"VendorID", "VendorID", {}},
    {"Posted", "Posted", {}},
    {"Reconciled", "Reconciled", {}},
    {"ChequeDateChequeNoDESC", "ChequeDate;ChequeNo", {ixDescending}},
    {"GLYear", "GLYear", {}},
    {"GLPeriod", "GLPeriod", {}},
};

constexpr TSchemaField kBankFields[] = {
    {"BankID", ftInteger, 0, false},
    {"BankName", ftString, 40, false},
    {"BankGLAccountID", ftInteger, 0, false},
    {"CurrencyID", ftInteger, 0, false},
};
constexpr TSchemaIndex kBankIndexes[] = {
    {"", "BankID", {ixPrimary, ixUnique}},
    {"BankName1", "BankName", {ixUnique, ixCaseInsensitive}},
    {"CurrencyID", "CurrencyID", {}},
    {"BankGLAccountID", "BankGLAccountID", {}},
};

// The arrays are paired by hand. Indexes name their fields in plain strings, so a renamed field or
// a mismatched pair still compiles; change both arrays together.
constexpr TTableDef kPayablesTables[] = {
    {"Vendor", kVendorFields, kVendorIndexes},
    {"VendType", kVendTypeFields, kVendTypeIndexes},
    {"VContact", kVContactFields, kVContactIndexes},
    {"VBalance", kVBalanceFields, kVBalanceIndexes},
    {"APInv", kAPInvFields, kAPInvIndexes},
    {"APInvDet", kAPInvDetFields, kAPInvDetIndexes},
    {"APInvChq", kAPInvChqFields, kAPInvChqIndexes},
    {"APCheq", kAPCheqFields, kAPCheqIndexes},
    {"Bank", kBankFields, kBankIndexes},
};

}  // namespace

// The span is a view, not a copy. It stays valid for the whole run because the array has static
// storage.
std::span<const TTableDef> PayablesCompanyTables() {
  return kPayablesTables;
}

}  // namespace kt7
