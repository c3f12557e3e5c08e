// The company schema: the list as a whole (order, counts, the rules every
// definition keeps) and spot checks of the facts windows and stored files
// rely on.
#include "app/common/company_schema.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

#include "platform/core/format.h"

namespace kt7 {
namespace {

using enum TIndexOption;

// The tests go through this lookup wherever a definition has to exist. A missing name throws, so
// the running test fails with that name in the message instead of reading through a null pointer.
// The reference is to the definition itself, not to a copy, so the address of one of its fields or
// indexes can be compared with what its find methods return.
const TTableDef& Table(std::string_view name) {
  const TTableDef* table = FindCompanyTable(name);
  if (table == nullptr) throw std::runtime_error("no table " + std::string(name));
  return *table;
}

// Creation order with each table's field and index counts and whether it has
// a BLOB file: 60 .dat + 60 .idx + 13 .blb files make a new company.
struct TableShape {
  const char* name;
  // Counts every field of the table, including those the spot checks leave out, so adding or
  // dropping a field means changing this number too.
  size_t fields;
  // The unnamed primary index is included: the 4 of Bank is its primary index and three named
  // ones.
  size_t indexes;
  bool blob;
};
// Row i is compared with table i, so the order of the rows is part of the test. Names sort without
// regard to case: CustCtl, Customer, CusType is right because c, o and y follow the shared "cust",
// while plain byte order would put CusType first, its capital T being lower than t. A new table
// needs a row at its sorted place, and a higher blob total below if it has blob fields.
constexpr TableShape kShapes[] = {
    {"APCheq", 11, 10, false},  {"APChqCtl", 1, 0, false},  {"APInv", 18, 9, false},
    {"APInvChq", 4, 3, false},  {"APInvCtl", 1, 0, false},  {"APInvDet", 7, 5, false},
    {"ARInv", 35, 11, false},   {"ARInvCtl", 2, 0, false},  {"ARInvDet", 10, 2, false},
    {"ARInvPmt", 10, 7, false}, {"ARPmt", 10, 10, false},   {"ARPmtCtl", 1, 0, false},
    {"Bank", 4, 4, false},      {"CBalance", 2, 1, false},  {"CContact", 15, 3, true},
    {"Company", 30, 1, true},   {"Currency", 9, 8, false},  {"CustCtl", 2, 0, false},
    {"Customer", 39, 6, true},  {"CusType", 2, 2, false},   {"Employee", 13, 2, true},
    {"FStmt", 3, 2, false},     {"FStmtCtl", 1, 0, false},  {"FStmtLAc", 4, 1, false},
    {"FStmtLin", 5, 2, false},  {"FStmtLTo", 4, 3, false},  {"GLAccnt", 7, 4, true},
    {"GLAcSub1", 4, 3, false},  {"GLAcSub2", 4, 3, false},  {"GLAcSub3", 4, 3, false},
    {"GLActual", 19, 6, false}, {"GLBudget", 19, 6, false}, {"GLHist", 22, 16, false},
    {"IAdjDet", 4, 2, false},   {"IAdjust", 7, 4, false},   {"IBalance", 3, 3, false},
    {"IHist", 13, 9, false},    {"IRecDet", 5, 2, false},   {"IReceipt", 9, 5, false},
    {"Item", 22, 16, true},     {"ItemCtl", 5, 0, false},   {"ItemType", 4, 2, false},
    {"Job", 15, 9, true},       {"JobCtl", 2, 0, false},    {"JV", 17, 7, false},
    {"JVCtl", 2, 0, false},     {"JVDet", 7, 5, false},     {"Logo", 1, 0, true},
    {"Salesman", 14, 2, true},  {"Task", 11, 3, true},      {"TaskType", 5, 3, false},
    {"Tax", 6, 3, false},       {"TimeSht", 9, 8, true},    {"Users", 43, 1, false},
    {"VBalance", 2, 1, false},  {"VContact", 15, 3, true},  {"VendCtl", 2, 0, false},
    {"Vendor", 24, 5, true},    {"VendType", 2, 2, false},  {"Warehse", 2, 2, false},
};

TEST(CompanySchemaTest, TablesInCreationOrderWithTheirShapes) {
  auto tables = CompanyTables();
  // A mismatch has to end the test here, because the loop uses one index for both lists and would
  // run past the end of kShapes if there were more tables than rows.
  ASSERT_EQ(tables.size(), std::size(kShapes));
  // The count constant is declared apart from the list, so it can drift from it and gets its own
  // check.
  ASSERT_EQ(tables.size(), size_t{kCompanyTableCount});
  int blob_tables = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE(kShapes[i].name);
    EXPECT_STREQ(tables[i].Name, kShapes[i].name);
    EXPECT_EQ(tables[i].Fields.size(), kShapes[i].fields);
    EXPECT_EQ(tables[i].Indexes.size(), kShapes[i].indexes);
    EXPECT_EQ(tables[i].HasBlobFields(), kShapes[i].blob);
    // The bool adds 0 or 1, which makes this a count of the tables with a BLOB file.
    blob_tables += tables[i].HasBlobFields();
    if (i > 0) {
      // Comparing each table with the one before it is enough to prove the whole list sorted. The
      // comparison is strict, so it also fails on equal names, even when they differ only in case.
      EXPECT_LT(AnsiCompareText(tables[i - 1].Name, tables[i].Name), 0);
    }
  }
  EXPECT_EQ(blob_tables, 13);
}

TEST(CompanySchemaTest, EveryDefinitionKeepsTheRules) {
  std::set<std::string> table_names;
  for (const TTableDef& table : CompanyTables()) {
    SCOPED_TRACE(table.Name);
    // The second member of the insert result is false when the name was already in the set.
    // Upper-casing first makes "Tax" and "TAX" collide, as they must where lookups ignore case.
    EXPECT_TRUE(table_names.insert(AnsiUpperCase(table.Name)).second) << "duplicate table";
    ASSERT_FALSE(table.Fields.empty());

    // The set starts empty for each table: field names must be unique within a table, but
    // different tables may share them, as ARInv and APInv share InvoiceNo.
    std::set<std::string> field_names;
    for (const TSchemaField& field : table.Fields) {
      SCOPED_TRACE(field.Name);
      EXPECT_TRUE(field_names.insert(AnsiUpperCase(field.Name)).second) << "duplicate field";
      // The ten field types the schema may use. A definition with another type fails until that
      // type is added here; being static, the set is built once and not for every field.
      static const std::set<TFieldType> kTypes = {ftString, ftSmallint, ftInteger, ftBoolean,
                                                  ftFloat,  ftCurrency, ftDate,    ftAutoInc,
                                                  ftMemo,   ftGraphic};
      EXPECT_TRUE(kTypes.count(field.DataType));
      // A size belongs to text fields only, and every text field has one.
      EXPECT_EQ(field.Size > 0, field.DataType == ftString);
    }

    // Index names, like field names, need only be unique within their table. The primary index
    // goes in as an empty name, so a second unnamed index would be reported as a duplicate.
    std::set<std::string> index_names;
    int primaries = 0;
    for (size_t i = 0; i < table.Indexes.size(); ++i) {
      const TSchemaIndex& index = table.Indexes[i];
      SCOPED_TRACE(index.Name);
      EXPECT_TRUE(index_names.insert(AnsiUpperCase(index.Name)).second) << "duplicate index";
      // Taking the four permitted options away must leave nothing; whatever remains is an option
      // the schema does not use.
      EXPECT_TRUE(
          (index.Options - TIndexOptions{ixPrimary, ixUnique, ixDescending, ixCaseInsensitive})
              .Empty());
      // Both branches together tie the empty name to the primary index: a primary index with a
      // name fails, and so does any other index without one.
      if (index.Options.Contains(ixPrimary)) {
        ++primaries;
        // The primary index is first, unnamed, and exactly primary + unique.
        EXPECT_EQ(i, 0u);
        EXPECT_STREQ(index.Name, "");
        EXPECT_EQ(index.Options, (TIndexOptions{ixPrimary, ixUnique}));
      } else {
        EXPECT_STRNE(index.Name, "");
      }
      // An index keeps its fields as one string separated by semicolons, so "LastName;FirstName"
      // gives two names. Each of them has to be found in the same table, which catches a field
      // renamed without its indexes.
      auto fields = index.FieldNames();
      ASSERT_FALSE(fields.empty());
      for (std::string_view field : fields)
        EXPECT_NE(table.FindField(field), nullptr) << "index names missing field " << field;
    }
    EXPECT_LE(primaries, 1);
    // Every table with indexes has its primary key; only Logo and the
    // counter tables have none at all.
    EXPECT_EQ(primaries, table.Indexes.empty() ? 0 : 1);
    std::string_view name = table.Name;
    // The equality works in both directions: a counter table that gains an index fails, and so
    // does an ordinary table that has none.
    EXPECT_EQ(table.Indexes.empty(), name == "Logo" || name.ends_with("Ctl"));
  }
}

TEST(CompanySchemaTest, TableSettingsAreTheCompanyOnes) {
  // Being constexpr, the copy also makes the build fail if the settings stop being a compile-time
  // constant.
  constexpr TTableSettings s = kCompanyTableSettings;
  EXPECT_EQ(s.LocaleID, 0);
  EXPECT_EQ(s.UserMajorVersion, 1);
  EXPECT_EQ(s.UserMinorVersion, 0);
  EXPECT_FALSE(s.Encrypted);
  EXPECT_STREQ(s.Password, "");
  EXPECT_STREQ(s.Description, "");
  EXPECT_EQ(s.IndexPageSize, 4096);
  EXPECT_EQ(s.BlobBlockSize, 512);
  EXPECT_EQ(s.LastAutoIncValue, -1);
  EXPECT_STREQ(s.TextIndexFields, "");
}

TEST(CompanySchemaTest, LookupIgnoresCaseAndTakesTheDataFileName) {
  // The extension is optional and, like the name, is matched in either case.
  for (const char* name : {"Company", "company", "COMPANY", "Company.DAT", "company.dat"}) {
    const TTableDef* table = FindCompanyTable(name);
    ASSERT_NE(table, nullptr) << name;
    EXPECT_STREQ(table->Name, "Company");
  }
  // Near misses that must not match: no name at all, an extension alone, a name cut short, another
  // extension, the extension given twice (only one is taken off) and a longer name with the same
  // beginning.
  for (const char* name : {"", ".DAT", "Compan", "Company.DB", "Company.DAT.DAT", "Companies"})
    EXPECT_EQ(FindCompanyTable(name), nullptr) << name;
  // Each table is found by its own name.
  for (const TTableDef& table : CompanyTables()) EXPECT_EQ(FindCompanyTable(table.Name), &table);

  const TTableDef& tax = Table("Tax");
  // Position 1 is the second field, TaxName. Comparing addresses shows that the search returns the
  // table's own entry.
  EXPECT_EQ(tax.FindField("taxname"), &tax.Fields[1]);
  // "Tax" is the table's name and only the beginning of its field names, so this shows that a
  // field is matched whole.
  EXPECT_EQ(tax.FindField("Tax"), nullptr);
  EXPECT_EQ(tax.FindIndex("taxname1"), &tax.Indexes[1]);
  // The primary index has an empty name, so searching for an empty name finds it. The index spot
  // checks use this to reach primary indexes.
  EXPECT_EQ(tax.FindIndex(""), tax.PrimaryIndex());
  // Logo has no indexes, and asking for its primary index gives null rather than a first entry.
  EXPECT_EQ(Table("Logo").PrimaryIndex(), nullptr);
}

// Indexes whose options decide what the engine refuses or how it sorts.
TEST(CompanySchemaTest, IndexSpotChecks) {
  struct Case {
    const char* table;
    // An empty name stands for the primary index of the table.
    const char* index;
    // The order of the fields matters, as it is the order of sorting: "CustomerID;InvoiceNo" keeps
    // the invoices of one customer together.
    const char* fields;
    TIndexOptions options;
  };
  const Case cases[] = {
      // Shell: names unique ignoring case, so "GST" and "gst" collide.
      {"Tax", "TaxName1", "TaxName", {ixUnique, ixCaseInsensitive}},
      {"Tax", "TaxGLAccountID", "TaxGLAccountID", {}},
      {"Currency", "CurrencyName1", "CurrencyName", {ixUnique, ixCaseInsensitive}},
      {"CusType", "TypeName1", "TypeName", {ixUnique, ixCaseInsensitive}},
      {"Salesman", "FullName", "LastName;FirstName", {ixUnique, ixCaseInsensitive}},
      {"Users", "", "UserName", {ixPrimary, ixUnique}},
      // Receivables: numbers compared with letter case, names sorted without.
      {"Customer", "CustomerNo", "CustomerNo", {ixUnique}},
      {"Customer", "CustomerName1", "CustomerName", {ixCaseInsensitive}},
      {"ARInv", "InvoiceNo", "InvoiceNo", {ixUnique}},
      {"ARInv", "CustomerIDInvoiceNo", "CustomerID;InvoiceNo", {}},
      {"ARInv", "InvoiceDateInvoiceNoDESC", "InvoiceDate;InvoiceNo", {ixDescending}},
      {"TimeSht", "WorkDateIDDESC", "WorkDate;TimeSheetID", {ixDescending}},
      {"CContact", "", "CustomerID;ContactID", {ixPrimary, ixUnique}},
      {"CContact", "CustomerIDFullName", "CustomerID;LastName;FirstName", {ixCaseInsensitive}},
      {"Job", "DueDatePriority", "DueDateEntered;DueDate;Priority", {}},
      // Ledger.
      {"GLActual",
       "",
       "GLAccountID;SubAccount1ID;SubAccount2ID;SubAccount3ID;GLYear",
       {ixPrimary, ixUnique}},
      {"GLAccnt", "GLAccount", "GLAccount", {ixUnique}},
      {"GLAccnt", "AccountName1", "AccountName", {ixUnique, ixCaseInsensitive}},
      {"JV", "PeriodJVNumber", "GLYear;GLPeriod;JVNumber", {ixUnique}},
      {"GLHist", "PeriodDateJVDESC", "GLYear;GLPeriod;TransDate;JVNumber;GLHistID", {ixDescending}},
      {"FStmtLAc", "", "StmtID;Seq;AccountFrom", {ixPrimary, ixUnique}},
      {"FStmt", "StmtTitle1", "StmtTitle", {ixCaseInsensitive}},
      // Payables: cheque numbers may repeat; invoice numbers only per vendor.
      {"APCheq", "ChequeNo", "ChequeNo", {}},
      {"APInv", "VendorIDInvoiceNo", "VendorID;InvoiceNo", {ixUnique}},
      {"APInv", "InvoiceNo", "InvoiceNo", {}},
      {"Bank", "BankName1", "BankName", {ixUnique, ixCaseInsensitive}},
      {"Vendor", "VendorNo", "VendorNo", {ixUnique}},
      // Inventory.
      {"Item", "ItemNo", "ItemNo", {ixUnique}},
      {"Item", "ItemDescription1", "ItemDescription", {ixUnique, ixCaseInsensitive}},
      {"IBalance", "", "ItemID;WarehouseID", {ixPrimary, ixUnique}},
      {"IReceipt", "ReceiptNo", "ReceiptNo", {}},
      {"IReceipt", "PeriodDateDESC", "GLYear;GLPeriod;ReceiptDate;ReceiptNo", {ixDescending}},
  };
  for (const Case& c : cases) {
    // For a primary index the trace ends in the dot, as in "Users.", because there is no name to
    // add.
    SCOPED_TRACE(std::string(c.table) + "." + c.index);
    const TSchemaIndex* index = Table(c.table).FindIndex(c.index);
    ASSERT_NE(index, nullptr);
    EXPECT_STREQ(index->Fields, c.fields);
    // The sets must be equal, so an option too many fails just like one that is missing.
    EXPECT_EQ(index->Options, c.options);
    // A descending index sorts every one of its fields downwards.
    EXPECT_EQ(index->DescFields(), c.options.Contains(ixDescending) ? c.fields : "");
  }
  // Item's unique number is its last index, after the fourteen account indexes.
  EXPECT_STREQ(Table("Item").Indexes.back().Name, "ItemNo");
}

TEST(CompanySchemaTest, FieldSpotChecks) {
  struct Case {
    const char* table;
    // Checking by position and not by name catches a field inserted or moved ahead of this one,
    // even when all the names are still there.
    size_t position;  // 1-based, as in the record
    const char* name;
    TFieldType type;
    uint16_t size;
    bool required;
  };
  const Case cases[] = {
      {"Company", 1, "CompanyNo", ftSmallint, 0, false},
      {"Company", 15, "Notes", ftMemo, 0, false},
      {"Company", 26, "ARInvoiceMessage", ftString, 120, false},
      {"Company", 30, "BackupOnExit", ftSmallint, 0, false},
      {"Users", 2, "Password", ftString, 30, false},
      {"Users", 4, "YourCompany", ftBoolean, 0, false},
      {"Users", 43, "SalesReports", ftBoolean, 0, false},
      {"Tax", 3, "Rate", ftFloat, 0, true},
      {"Tax", 4, "TaxCode", ftString, 1, true},
      {"Currency", 4, "GainLossExchangeGLAccntID", ftInteger, 0, false},
      {"Logo", 1, "Logo", ftGraphic, 0, false},
      {"ItemCtl", 5, "NextInvReceiptNo", ftInteger, 0, false},
      {"TimeSht", 1, "TimeSheetID", ftAutoInc, 0, false},
      {"Customer", 31, "CustomerMessage", ftMemo, 0, false},
      {"Customer", 39, "ShipToCountry", ftString, 20, false},
      {"ARInv", 34, "ExchangeRate", ftFloat, 0, false},
      {"TaskType", 3, "Rate", ftCurrency, 0, false},
      {"GLAccnt", 2, "GLAccount", ftString, 10, true},
      {"GLActual", 6, "ActualBudget", ftString, 1, true},
      {"GLHist", 8, "Source", ftString, 2, true},
      {"GLHist", 11, "TransDate", ftDate, 0, true},
      {"FStmtLTo", 4, "SeqEntered", ftAutoInc, 0, false},
      {"APCheq", 2, "ChequeNo", ftInteger, 0, false},
      {"APInv", 4, "Description", ftString, 50, false},
      {"Vendor", 17, "DefaultInvDescription", ftString, 40, false},
      {"Item", 2, "ItemNo", ftString, 20, true},
      {"Item", 4, "SalesGLAccountID", ftInteger, 0, true},
      {"IHist", 6, "TransType", ftSmallint, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + "." + c.name);
    const TTableDef& table = Table(c.table);
    // Guards the subscript below, which takes 1 off the position: field 43 of Users is element 42.
    // A position of 0 would pass this check and wrap round, so rows must start from 1.
    ASSERT_LE(c.position, table.Fields.size());
    const TSchemaField& field = table.Fields[c.position - 1];
    EXPECT_STREQ(field.Name, c.name);
    EXPECT_EQ(field.DataType, c.type);
    EXPECT_EQ(field.Size, c.size);
    EXPECT_EQ(field.Required, c.required);
  }
  // The company row is required by its windows, not by the table.
  for (const TSchemaField& field : Table("Company").Fields) EXPECT_FALSE(field.Required);
  // Fields 3 to 43 of Users are the rights, all flags.
  for (size_t i = 2; i < Table("Users").Fields.size(); ++i)
    EXPECT_EQ(Table("Users").Fields[i].DataType, ftBoolean);
}

// Tables that the definitions give as copies of one another.
TEST(CompanySchemaTest, SameDefinitions) {
  // Compares everything but the table names, in order. An ASSERT inside the lambda leaves only the
  // lambda, so a size mismatch protects the loop after it and still lets the next pair be
  // compared.
  auto same = [](const TTableDef& a, const TTableDef& b) {
    SCOPED_TRACE(std::string(a.Name) + " vs " + b.Name);
    ASSERT_EQ(a.Fields.size(), b.Fields.size());
    for (size_t i = 0; i < a.Fields.size(); ++i) {
      EXPECT_STREQ(a.Fields[i].Name, b.Fields[i].Name);
      EXPECT_EQ(a.Fields[i].DataType, b.Fields[i].DataType);
      EXPECT_EQ(a.Fields[i].Size, b.Fields[i].Size);
      EXPECT_EQ(a.Fields[i].Required, b.Fields[i].Required);
    }
    ASSERT_EQ(a.Indexes.size(), b.Indexes.size());
    for (size_t i = 0; i < a.Indexes.size(); ++i) {
      EXPECT_STREQ(a.Indexes[i].Name, b.Indexes[i].Name);
      EXPECT_STREQ(a.Indexes[i].Fields, b.Indexes[i].Fields);
      EXPECT_EQ(a.Indexes[i].Options, b.Indexes[i].Options);
    }
  };
  // Comparing the first table with each of the other two is enough; the second and third are then
  // equal as well.
  same(Table("GLAcSub1"), Table("GLAcSub2"));
  same(Table("GLAcSub1"), Table("GLAcSub3"));
  same(Table("GLActual"), Table("GLBudget"));
}

}  // namespace
}  // namespace kt7
