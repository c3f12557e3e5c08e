// The sample driver: the fill order, the run, and the clean-up of a failed
// run. The rows themselves live in the rows functions (sample_rows.h).
#include "app/sampledata/create_sample_data.h"

#include <memory>

#include "app/common/company_schema.h"
#include "app/sampledata/sample_rows.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/ui/application.h"

namespace kt7 {
namespace {

constexpr TSampleFill kFills[] = {
    {"APInv", APInvRows},       {"APInvCtl", APInvCtlRows}, {"APInvDet", APInvDetRows},
    {"ARInv", ARInvRows},       {"ARInvCtl", ARInvCtlRows}, {"ARInvDet", ARInvDetRows},
    {"Bank", BankRows},         {"CBalance", CBalanceRows}, {"Company", CompanyRows},
    {"Currency", CurrencyRows}, {"CustCtl", CustCtlRows},   {"Customer", CustomerRows},
    {"CusType", CusTypeRows},   {"Employee", EmployeeRows}, {"FStmt", FStmtRows},
    {"FStmtCtl", FStmtCtlRows}, {"FStmtLAc", FStmtLAcRows}, {"FStmtLin", FStmtLinRows},
    {"FStmtLTo", FStmtLToRows}, {"GLAccnt", GLAccntRows},   {"GLBudget", GLBudgetRows},
    {"IAdjDet", IAdjDetRows},   {"IAdjust", IAdjustRows},   {"IBalance", IBalanceRows},
    {"IHist", IHistRows},       {"IRecDet", IRecDetRows},   {"IReceipt", IReceiptRows},
    {"Item", ItemRows},         {"ItemCtl", ItemCtlRows},   {"ItemType", ItemTypeRows},
    {"Job", JobRows},           {"JobCtl", JobCtlRows},     {"JV", JVRows},
    {"JVCtl", JVCtlRows},       {"JVDet", JVDetRows},       {"Salesman", SalesmanRows},
    {"Task", TaskRows},         {"TaskType", TaskTypeRows}, {"Tax", TaxRows},
    {"TimeSht", TimeShtRows},   {"VBalance", VBalanceRows}, {"VendCtl", VendCtlRows},
    {"Vendor", VendorRows},     {"VendType", VendTypeRows}, {"Warehse", WarehseRows},
};

// True when the company has no settings row yet, as every company has from
// its first day: only then are its tables this creation's to delete.
bool CompanyIsNew(const TSampleDataLinks& links) {
  if (links.CompanyTable != nullptr && links.CompanyTable->Active())
    return links.CompanyTable->IsEmpty();
  const auto company = std::make_unique<TMOVARITable>();
  company->SetSessionName(links.SessionName);
  company->SetDatabaseName(links.DatabaseName);
  company->SetTableName("Company");
  company->Open();
  return company->IsEmpty();
}

}  // namespace

std::span<const TSampleFill> SampleFills() {
  return kFills;
}

TSampleContext CurrentSampleContext() {
  TSampleContext context;
  context.Periods = SamplePeriodsOf(ClockToday());
  context.Variant = SampleVariantOf(UserLocaleCountry());
  return context;
}

void RunSampleFills(const TSampleContext& context, const std::string& session_name,
                    const std::string& database_name) {
  for (const TSampleFill& fill : kFills) {
    if (fill.Rows == nullptr) continue;
    FillSampleTable(fill.Table, fill.Rows(context), session_name, database_name);
  }
}

void DeleteCompanyTables(const std::string& session_name, const std::string& database_name) {
  for (const TTableDef& def : CompanyTables()) {
    try {
      const auto table = std::make_unique<TMOVARITable>();
      table->SetSessionName(session_name);
      table->SetDatabaseName(database_name);
      table->SetTableName(def.Name);
      if (table->Exists()) table->DeleteTable();
    } catch (...) {
      // One table that stays must not keep the others.
    }
  }
}

void CreateSampleData(const TSampleDataLinks& links) {
  HourglassCursor wait;
  const TSampleContext context = CurrentSampleContext();
  const bool new_company = CompanyIsNew(links);
  try {
    RunSampleFills(context, links.SessionName, links.DatabaseName);
  } catch (...) {
    if (!new_company) throw;
    // The clean-up is best effort: the fill's error is the one to show.
    try {
      if (links.CloseCompany)
        links.CloseCompany();
      else if (links.CompanyTable != nullptr)
        links.CompanyTable->Close();
    } catch (...) {
    }
    DeleteCompanyTables(links.SessionName, links.DatabaseName);
    throw;
  }
  if (links.CompanyTable != nullptr) links.CompanyTable->Refresh();
}

}  // namespace kt7
