#include "app/shell/company_create.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "company_db_support.h"
#include "platform/core/format.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

class CompanyCreateTest : public shelltest::CompanyDbTest {
 protected:
  // The files of the company folder, lower-cased.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(company_))
      names.insert(AnsiLowerCase(entry.path().filename().string()));
    return names;
  }
  // The tables that have a data file, lower-cased bare names.
  std::set<std::string> Tables() const {
    std::set<std::string> names;
    for (const std::string& file : Files())
      if (file.size() > 4 && file.ends_with(".dat")) names.insert(file.substr(0, file.size() - 4));
    return names;
  }
  static std::string Lower(const char* name) { return AnsiLowerCase(name); }

  // Runs CreateAllTables; the engine error it ends with.
  EMOVARIEngineError CreateAllExpectingError() {
    try {
      CreateAllTables();
    } catch (const EMOVARIEngineError& e) {
      return e;
    }
    ADD_FAILURE() << "CreateAllTables raised nothing";
    return EMOVARIEngineError(0, {}, 0, 0);
  }
};

TEST_F(CompanyCreateTest, CreatesTheSixtyTablesAsDefinedAndEmpty) {
  CreateAllTables();

  std::map<std::string, int> by_extension;
  for (const std::string& file : Files()) ++by_extension[file.substr(file.rfind('.'))];
  const auto blob_tables = std::count_if(CompanyTables().begin(), CompanyTables().end(),
                                         [](const TTableDef& t) { return t.HasBlobFields(); });
  EXPECT_EQ(by_extension[".dat"], 60);
  EXPECT_EQ(by_extension[".idx"], 60);
  EXPECT_EQ(blob_tables, 13);
  EXPECT_EQ(by_extension[".blb"], blob_tables);

  for (const TTableDef& def : CompanyTables()) {
    SCOPED_TRACE(def.Name);
    TMOVARITable* table = Table(def.Name);
    table->Open();
    EXPECT_TRUE(table->IsEmpty());
    table->Close();
    table->UpdateFieldDefs();
    table->UpdateIndexDefs();

    const TMOVARIFieldDefs& fields = table->FieldDefs();
    ASSERT_EQ(fields.Count(), static_cast<int>(def.Fields.size()));
    for (int i = 0; i < fields.Count(); ++i) {
      const TSchemaField& want = def.Fields[static_cast<size_t>(i)];
      const TMOVARIFieldDef* got = fields.Items(i);
      EXPECT_EQ(got->Name(), want.Name);
      EXPECT_EQ(got->DataType(), want.DataType) << want.Name;
      EXPECT_EQ(got->Size(), want.Size) << want.Name;
      EXPECT_EQ(got->Required(), want.Required) << want.Name;
    }
    const TMOVARIIndexDefs& indexes = table->IndexDefs();
    if (def.Indexes.empty()) {
      // No index defined: the engine's own record-number index only.
      ASSERT_EQ(indexes.Count(), 1);
      EXPECT_EQ(indexes.Items(0)->Name(), "");
      EXPECT_EQ(indexes.Items(0)->Fields(), "RecordID");
      EXPECT_TRUE(indexes.Items(0)->Options().Contains(TIndexOption::ixPrimary));
      continue;
    }
    ASSERT_EQ(indexes.Count(), static_cast<int>(def.Indexes.size()));
    for (int i = 0; i < indexes.Count(); ++i) {
      const TSchemaIndex& want = def.Indexes[static_cast<size_t>(i)];
      const TMOVARIIndexDef* got = indexes.Items(i);
      EXPECT_EQ(got->Name(), want.Name);
      EXPECT_EQ(got->Fields(), want.Fields) << want.Name;
      EXPECT_EQ(got->Options(), want.Options) << want.Name;
      EXPECT_EQ(got->DescFields(), want.DescFields()) << want.Name;
    }
  }
}

TEST_F(CompanyCreateTest, ASecondRunStopsAtTheFirstTableAndCreatesNothing) {
  CreateAllTables();
  const std::set<std::string> before = Files();
  const auto stamp = std::filesystem::last_write_time(company_ + "/Warehse.dat");

  const EMOVARIEngineError e = CreateAllExpectingError();
  EXPECT_EQ(e.ErrorCode, 13060u);
  EXPECT_EQ(e.Message(), "MOVARI Engine Error # 13060 The table 'APCheq' already exists");
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(HourglassShown());
  EXPECT_EQ(std::filesystem::last_write_time(company_ + "/Warehse.dat"), stamp);
}

TEST_F(CompanyCreateTest, AnExistingTableStopsTheRunThereAndKeepsWhatCameBefore) {
  for (const char* existing : {"APCheq", "Currency"}) {
    SCOPED_TRACE(existing);
    for (const auto& entry : std::filesystem::directory_iterator(company_))
      std::filesystem::remove(entry.path());
    CreateCompanyTable(*FindCompanyTable(existing));

    const EMOVARIEngineError e = CreateAllExpectingError();
    EXPECT_EQ(e.ErrorCode, 13060u);
    EXPECT_EQ(e.Message(), std::string("MOVARI Engine Error # 13060 The table '") + existing +
                               "' already exists");

    // Exactly the tables before it in the creation order, and it.
    std::set<std::string> expected;
    for (const TTableDef& def : CompanyTables()) {
      expected.insert(Lower(def.Name));
      if (SameText(def.Name, existing)) break;
    }
    EXPECT_EQ(Tables(), expected);
    if (std::string(existing) == "Currency") {
      EXPECT_EQ(expected.size(), 17u);  // 16 created before it
    }
  }
}

TEST_F(CompanyCreateTest, UniqueKeysFollowTheirCaseRules) {
  CreateAllTables();

  TMOVARITable* tax = Table("Tax");
  tax->Open();
  AppendRow(tax, {{"TaxID", 1}, {"TaxName", "GST"}});
  EXPECT_EQ(EngineCode([&] { AppendRow(tax, {{"TaxID", 2}, {"TaxName", "gst"}}); }), 9729u);
  tax->Cancel();

  TMOVARITable* customer = Table("Customer");
  customer->Open();
  AppendRow(customer, {{"CustomerID", 1}, {"CustomerNo", "a1"}});
  EXPECT_EQ(EngineCode([&] {
              AppendRow(customer, {{"CustomerID", 2}, {"CustomerNo", "A1"}});
            }),
            0u);
  EXPECT_EQ(customer->RecordCount(), 2);

  TMOVARITable* cheque = Table("APCheq");
  cheque->Open();
  AppendRow(cheque, {{"ChequeID", 1}, {"ChequeNo", 100}});
  EXPECT_EQ(EngineCode([&] { AppendRow(cheque, {{"ChequeID", 2}, {"ChequeNo", 100}}); }), 0u);

  // The subaccounts are NULL in both rows: NULLs are equal in a key.
  TMOVARITable* actual = Table("GLActual");
  actual->Open();
  AppendRow(actual, {{"GLAccountID", 7}, {"GLYear", 2008}});
  EXPECT_EQ(EngineCode([&] { AppendRow(actual, {{"GLAccountID", 7}, {"GLYear", 2008}}); }), 9729u);
  actual->Cancel();
  AppendRow(actual, {{"GLAccountID", 7}, {"GLYear", 2009}});
  EXPECT_EQ(actual->RecordCount(), 2);
}

}  // namespace
}  // namespace kt7
