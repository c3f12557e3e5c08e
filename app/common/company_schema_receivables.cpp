// The time billing and receivables tables: employees, task types, jobs and
// tasks, time entries, customers with contacts and balances, receivable
// invoices with their lines and applied payments, customer payments.
//
// Constant data only, laid out as the tables are defined: fields in record
// order, indexes in order of definition, the primary index first and
// unnamed. Changing any entry changes the files of every company.
#include "app/common/company_schema.h"

namespace kt7 {
namespace {

using enum TIndexOption;

// The name is a single field, unlike Salesman, which splits it into LastName and FirstName. Code
// that handles both kinds of person cannot use the same field names.
constexpr TSchemaField kEmployeeFields[] = {
    {"EmployeeID", ftInteger, 0, false},
    {"EmployeeName", ftString, 30, false},
    {"JobTitle", ftString, 40, false},
    {"BusinessPhone", ftString, 20, false},
    {"BusinessPhoneExt", ftString, 10, false},
    {"BusinessPhone2", ftString, 20, false},
    {"BusinessPhone2Ext", ftString, 10, false},
    {"HomePhone", ftString, 20, false},
    {"Fax", ftString, 20, false},
    {"Cellular", ftString, 20, false},
    {"Pager", ftString, 20, false},
    {"EMail", ftString, 40, false},
    {"Notes", ftMemo, 0, false},
};
// Two employees with the same name cannot both be stored, even if the names differ in case, so one
// of them needs some addition to the name.
constexpr TSchemaIndex kEmployeeIndexes[] = {
    {"", "EmployeeID", {ixPrimary, ixUnique}},
    {"EmployeeName1", "EmployeeName", {ixUnique, ixCaseInsensitive}},
};

// TaxCodes has the same width, three characters, as TaxCodes in ARInvDet. Widening only one of
// them would leave values that fit one table but not the other.
constexpr TSchemaField kTaskTypeFields[] = {
    {"TaskTypeID", ftInteger, 0, false}, {"TypeName", ftString, 40, false},
    {"Rate", ftCurrency, 0, false},      {"SalesGLAccountID", ftInteger, 0, false},
    {"TaxCodes", ftString, 3, false},
};
// SalesGLAccountID has its own index, so the task types that use a given ledger account can be
// found without a scan of the table.
constexpr TSchemaIndex kTaskTypeIndexes[] = {
    {"", "TaskTypeID", {ixPrimary, ixUnique}},
    {"TypeName1", "TypeName", {ixUnique, ixCaseInsensitive}},
    {"SalesGLAccountID", "SalesGLAccountID", {}},
};

// DueDateEntered is a one-character field stored beside DueDate, and nothing here links the two.
// Code that sets or clears DueDate has to keep it in step, since two of the job indexes sort on it
// before the date.
constexpr TSchemaField kJobFields[] = {
    {"JobID", ftInteger, 0, false},
    {"JobName", ftString, 80, false},
    {"Notes", ftMemo, 0, false},
    {"CustomerID", ftInteger, 0, false},
    {"RequestedBy", ftString, 20, false},
    {"RequestedOn", ftDate, 0, false},
    {"DueDate", ftDate, 0, false},
    {"DueDateEntered", ftString, 1, false},
    {"Priority", ftSmallint, 0, false},
    {"Authorized", ftBoolean, 0, false},
    {"Completed", ftBoolean, 0, false},
    {"ProjectLeaderID", ftInteger, 0, false},
    {"EstimatedPrice", ftCurrency, 0, false},
    {"MaximumPrice", ftCurrency, 0, false},
    {"FixedPrice", ftCurrency, 0, false},
};
// PriorityDueDate and DueDatePriority both place DueDateEntered directly before DueDate, so dates
// are compared only among jobs with the same mark. With marks "A" and "B", a job marked "A" and
// due 20 March comes before one marked "B" and due 1 March, at equal priority in the first index
// and at any priority in the second. JobName1 is not unique, so jobs may share a name.
constexpr TSchemaIndex kJobIndexes[] = {
    {"", "JobID", {ixPrimary, ixUnique}},
    {"PriorityDueDate", "Priority;DueDateEntered;DueDate", {}},
    {"CustomerID", "CustomerID", {}},
    {"ProjectLeaderID", "ProjectLeaderID", {}},
    {"DueDatePriority", "DueDateEntered;DueDate;Priority", {}},
    {"JobName1", "JobName", {ixCaseInsensitive}},
    {"Priority", "Priority", {}},
    {"Completed", "Completed", {}},
    {"Authorized", "Authorized", {}},
};

// A task has its own TaskID as key, and JobID with LineNo only gives its place in the job. Its
// line can therefore change while rows that refer to it by TaskID, such as time entries, stay
// correct.
constexpr TSchemaField kTaskFields[] = {
    {"TaskID", ftInteger, 0, false},        {"JobID", ftInteger, 0, false},
    {"LineNo", ftInteger, 0, false},        {"TaskName", ftString, 100, false},
    {"TaskTypeID", ftInteger, 0, false},    {"Notes", ftMemo, 0, false},
    {"DueDate", ftDate, 0, false},          {"Completed", ftBoolean, 0, false},
    {"EmployeeID", ftInteger, 0, false},    {"EstimatedHours", ftFloat, 0, false},
    {"RateOverride", ftCurrency, 0, false},
};
constexpr TSchemaIndex kTaskIndexes[] = {
    {"", "TaskID", {ixPrimary, ixUnique}},
    {"JobIDLineNo", "JobID;LineNo", {}},
    {"TaskTypeID", "TaskTypeID", {}},
};

// TimeSheetID is an autoincrement field, so the table engine assigns it and there is no counter
// table for it. InvoiceNo is a string of ten like InvoiceNo in ARInv: an entry refers to its
// invoice by number, not by ARInvoiceID.
constexpr TSchemaField kTimeShtFields[] = {
    {"TimeSheetID", ftAutoInc, 0, false}, {"CustomerID", ftInteger, 0, false},
    {"JobID", ftInteger, 0, false},       {"TaskID", ftInteger, 0, false},
    {"EmployeeID", ftInteger, 0, false},  {"WorkDate", ftDate, 0, false},
    {"Hours", ftFloat, 0, false},         {"Notes", ftMemo, 0, false},
    {"InvoiceNo", ftString, 10, false},
};
// WorkDateID and WorkDateIDDESC hold the same fields in opposite directions. TimeSheetID as second
// field gives entries of the same day a definite order: 7 comes before 8 in the first index and
// after it in the second. InvoiceNoWorkDate keeps the entries with one invoice number together, by
// date.
constexpr TSchemaIndex kTimeShtIndexes[] = {
    {"", "TimeSheetID", {ixPrimary, ixUnique}},
    {"WorkDateID", "WorkDate;TimeSheetID", {}},
    {"InvoiceNoWorkDate", "InvoiceNo;WorkDate", {}},
    {"EmployeeID", "EmployeeID", {}},
    {"CustomerID", "CustomerID", {}},
    {"JobID", "JobID", {}},
    {"WorkDateIDDESC", "WorkDate;TimeSheetID", {ixDescending}},
    {"TaskID", "TaskID", {}},
};

// The ShipTo fields have the same widths as the matching main address fields, so an address copied
// from one set to the other fits without being cut. Keep the widths equal when changing either
// set.
constexpr TSchemaField kCustomerFields[] = {
    {"CustomerID", ftInteger, 0, false},
    {"CustomerNo", ftString, 10, false},
    {"CustomerName", ftString, 40, false},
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
    {"Tax1ID", ftInteger, 0, false},
    {"Tax2ID", ftInteger, 0, false},
    {"Tax1ExemptionNo", ftString, 13, false},
    {"Tax2ExemptionNo", ftString, 13, false},
    {"TaxNo", ftString, 12, false},
    {"CurrencyID", ftInteger, 0, false},
    {"CreditLimit", ftCurrency, 0, false},
    {"DiscPC", ftFloat, 0, false},
    {"DiscDays", ftSmallint, 0, false},
    {"NetDays", ftSmallint, 0, false},
    {"COD", ftBoolean, 0, false},
    {"Suspended", ftBoolean, 0, false},
    {"PrintStatement", ftBoolean, 0, false},
    {"AllowBackorders", ftBoolean, 0, false},
    {"SalesmanID", ftInteger, 0, false},
    {"CustomerTypeID", ftInteger, 0, false},
    {"CustomerMessage", ftMemo, 0, false},
    {"Notes", ftMemo, 0, false},
    {"ShipToName", ftString, 40, false},
    {"ShipToAddressLine1", ftString, 35, false},
    {"ShipToAddressLine2", ftString, 35, false},
    {"ShipToCity", ftString, 35, false},
    {"ShipToStateProv", ftString, 20, false},
    {"ShipToZipCode", ftString, 10, false},
    {"ShipToCountry", ftString, 20, false},
};
// CustomerNo must be unique, CustomerName need not be. Tax1ID and Tax2ID have no index, so finding
// the customers that use a given tax means reading the table.
constexpr TSchemaIndex kCustomerIndexes[] = {
    {"", "CustomerID", {ixPrimary, ixUnique}},
    {"CustomerNo", "CustomerNo", {ixUnique}},
    {"CustomerName1", "CustomerName", {ixCaseInsensitive}},
    {"CustomerTypeID", "CustomerTypeID", {}},
    {"SalesmanID", "SalesmanID", {}},
    {"CurrencyID", "CurrencyID", {}},
};

// The owner's key is CustomerID here; apart from that the layout comes from the same helper as the
// vendor contacts.
constexpr auto kCContactFields = ContactFields("CustomerID");
// ContactID repeats from customer to customer, so a contact is identified only by both parts of
// the key. CustomerIDFullName lists one customer's contacts by name, and names may repeat.
constexpr TSchemaIndex kCContactIndexes[] = {
    {"", "CustomerID;ContactID", {ixPrimary, ixUnique}},
    {"FullName", "LastName;FirstName", {ixCaseInsensitive}},
    {"CustomerIDFullName", "CustomerID;LastName;FirstName", {ixCaseInsensitive}},
};

// The balance is held apart from the Customer row, so it can be rewritten without touching the
// record that holds the name and address.
constexpr TSchemaField kCBalanceFields[] = {
    {"CustomerID", ftInteger, 0, false},
    {"Balance", ftCurrency, 0, false},
};
// A second balance row for the same customer breaks the unique primary index.
constexpr TSchemaIndex kCBalanceIndexes[] = {
    {"", "CustomerID", {ixPrimary, ixUnique}},
};

// The invoice has its own fields for terms, tax codes, tax rates, currency and exchange rate,
// although Customer, Tax and Currency hold such values too. A later change to a rate in those
// tables does not by itself alter a stored invoice. Owing is also stored, next to the paid,
// discount and write-off amounts, so code that changes one of these must keep the others
// consistent.
constexpr TSchemaField kARInvFields[] = {
    {"ARInvoiceID", ftInteger, 0, false},
    {"CustomerID", ftInteger, 0, false},
    {"InvoiceNo", ftString, 10, false},
    {"WarehouseID", ftInteger, 0, false},
    {"Description", ftString, 60, false},
    {"InvoiceDate", ftDate, 0, false},
    {"InvoiceAmount", ftCurrency, 0, false},
    {"PaidAmount", ftCurrency, 0, false},
    {"DiscTakenAmount", ftCurrency, 0, false},
    {"WriteOffAmount", ftCurrency, 0, false},
    {"Owing", ftCurrency, 0, false},
    {"DiscPC", ftFloat, 0, false},
    {"DiscDays", ftSmallint, 0, false},
    {"NetDays", ftSmallint, 0, false},
    {"COD", ftBoolean, 0, false},
    {"PurchaseOrderNo", ftString, 10, false},
    {"GLPeriod", ftSmallint, 0, false},
    {"GLYear", ftSmallint, 0, false},
    {"Printed", ftBoolean, 0, false},
    {"Posted", ftBoolean, 0, false},
    {"Tax1ID", ftInteger, 0, false},
    {"Tax2ID", ftInteger, 0, false},
    {"Tax1Code", ftString, 1, false},
    {"Tax2Code", ftString, 1, false},
    {"Tax1Rate", ftFloat, 0, false},
    {"Tax2Rate", ftFloat, 0, false},
    {"TaxableAmount1", ftCurrency, 0, false},
    {"TaxableAmount2", ftCurrency, 0, false},
    {"TaxableAmount3", ftCurrency, 0, false},
    {"TaxableAmtCode1", ftString, 1, false},
    {"TaxableAmtCode2", ftString, 1, false},
    {"TaxableAmtCode3", ftString, 1, false},
    {"TimeInvoice", ftBoolean, 0, false},
    {"ExchangeRate", ftFloat, 0, false},
    {"CurrencyID", ftInteger, 0, false},
};
// InvoiceNo is unique over the whole table, whereas APInv requires that only for each vendor. This
// is what lets a time entry name its invoice by number alone. CustomerIDInvoiceNo needs no unique
// option, since a number that occurs once in the table cannot repeat under one customer.
constexpr TSchemaIndex kARInvIndexes[] = {
    {"", "ARInvoiceID", {ixPrimary, ixUnique}},
    {"CustomerIDInvoiceNo", "CustomerID;InvoiceNo", {}},
    {"InvoiceNo", "InvoiceNo", {ixUnique}},
    {"CustomerID", "CustomerID", {}},
    {"GLYear", "GLYear", {}},
    {"GLPeriod", "GLPeriod", {}},
    {"Posted", "Posted", {}},
    {"Printed", "Printed", {}},
    {"InvoiceDateInvoiceNoDESC", "InvoiceDate;InvoiceNo", {ixDescending}},
    {"Owing", "Owing", {}},
    {"CurrencyID", "CurrencyID", {}},
};

// JobID and TaskID sit on the line rather than on the invoice, so one invoice can bill several
// jobs.
constexpr TSchemaField kARInvDetFields[] = {
    {"ARInvoiceID", ftInteger, 0, false}, {"Seq", ftInteger, 0, false},
    {"Quantity", ftFloat, 0, false},      {"ItemID", ftInteger, 0, false},
    {"UnitPrice", ftCurrency, 0, false},  {"TaxCodes", ftString, 3, false},
    {"ItemOvDesc", ftString, 40, false},  {"UnitCost", ftCurrency, 0, false},
    {"JobID", ftInteger, 0, false},       {"TaskID", ftInteger, 0, false},
};
// Only ItemID is indexed besides the key; a search for the lines of one job or task has no index
// to use.
constexpr TSchemaIndex kARInvDetIndexes[] = {
    {"", "ARInvoiceID;Seq", {ixPrimary, ixUnique}},
    {"ItemID", "ItemID", {}},
};

// Each row applies one payment to one invoice and carries its own discount and write-off. An
// invoice of 100.00 could be settled by a row with 95.00 paid, 3.00 discount and 2.00 written off.
// The write-off account and subaccounts are kept in the row, so they can differ from one payment
// to the next.
constexpr TSchemaField kARInvPmtFields[] = {
    {"ARInvoiceID", ftInteger, 0, false},
    {"PaymentID", ftInteger, 0, false},
    {"Seq", ftInteger, 0, false},
    {"PaymentAmount", ftCurrency, 0, false},
    {"DiscTakenAmount", ftCurrency, 0, false},
    {"WriteOffAmount", ftCurrency, 0, false},
    {"WriteOffGLAccountID", ftInteger, 0, false},
    {"WriteOffSubAccount1ID", ftInteger, 0, false},
    {"WriteOffSubAccount2ID", ftInteger, 0, false},
    {"WriteOffSubAccount3ID", ftInteger, 0, false},
};
// A payment can be applied to an invoice only once, so a further amount from the same payment has
// to go into the existing row. PaymentIDSeq lists the invoices of a payment in Seq order but does
// not prevent a repeated Seq.
constexpr TSchemaIndex kARInvPmtIndexes[] = {
    {"", "ARInvoiceID;PaymentID", {ixPrimary, ixUnique}},
    {"PaymentIDSeq", "PaymentID;Seq", {}},
    {"WriteOffGLAccountID", "WriteOffGLAccountID", {}},
    {"WriteOffSubAccount1ID", "WriteOffSubAccount1ID", {}},
    {"WriteOffSubAccount2ID", "WriteOffSubAccount2ID", {}},
    {"WriteOffSubAccount3ID", "WriteOffSubAccount3ID", {}},
    {"PaymentID", "PaymentID", {}},
};

// ChequeNo is a string of eight, so it can hold letters and leading zeros: "0012" and "12" are
// different values.
constexpr TSchemaField kARPmtFields[] = {
    {"PaymentID", ftInteger, 0, false},  {"ChequeNo", ftString, 8, false},
    {"CustomerID", ftInteger, 0, false}, {"BankID", ftInteger, 0, false},
    {"GLYear", ftSmallint, 0, false},    {"GLPeriod", ftSmallint, 0, false},
    {"PaymentDate", ftDate, 0, false},   {"ChequeAmount", ftCurrency, 0, false},
    {"Posted", ftBoolean, 0, false},     {"Reconciled", ftBoolean, 0, false},
};
// ChequeNo is not unique, alone or with CustomerID, so a match on it does not prove that the same
// payment was entered twice. As it is text, "10" sorts before "9"; PaymentDateChequeNoDESC
// reverses this within a day.
constexpr TSchemaIndex kARPmtIndexes[] = {
    {"", "PaymentID", {ixPrimary, ixUnique}},
    {"ChequeNo", "ChequeNo", {}},
    {"CustomerIDChequeNo", "CustomerID;ChequeNo", {}},
    {"BankID", "BankID", {}},
    {"CustomerID", "CustomerID", {}},
    {"Posted", "Posted", {}},
    {"Reconciled", "Reconciled", {}},
    {"PaymentDateChequeNoDESC", "PaymentDate;ChequeNo", {ixDescending}},
    {"GLYear", "GLYear", {}},
    {"GLPeriod", "GLPeriod", {}},
};

// Each entry joins a table name to its field and index arrays. An array defined above takes effect
// only through its entry here.
constexpr TTableDef kReceivablesTables[] = {
    {"Employee", kEmployeeFields, kEmployeeIndexes},
    {"TaskType", kTaskTypeFields, kTaskTypeIndexes},
    {"Job", kJobFields, kJobIndexes},
    {"Task", kTaskFields, kTaskIndexes},
    {"TimeSht", kTimeShtFields, kTimeShtIndexes},
    {"Customer", kCustomerFields, kCustomerIndexes},
    {"CContact", kCContactFields, kCContactIndexes},
    {"CBalance", kCBalanceFields, kCBalanceIndexes},
    {"ARInv", kARInvFields, kARInvIndexes},
    {"ARInvDet", kARInvDetFields, kARInvDetIndexes},
    {"ARInvPmt", kARInvPmtFields, kARInvPmtIndexes},
    {"ARPmt", kARPmtFields, kARPmtIndexes},
};

}  // namespace

// The caller gets a view of the static array, in the order of its entries, and does not own or
// free anything.
std::span<const TTableDef> ReceivablesCompanyTables() {
  return kReceivablesTables;
}

}  // namespace kt7
