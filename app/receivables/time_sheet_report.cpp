// The printed time sheet list (see time_sheet_report.h). Names come from
// the lookups module's tables, opened here when closed.
#include "app/receivables/time_sheet_report.h"

#include <cmath>

#include "app/common/company_names.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_reports.h"

namespace kt7 {
namespace {

// A null id or a lookup table that is not open gives null without a search, so the name column
// prints blank for that entry.
Variant LookupName(TDataSet* lookup, const char* key, const Variant& id, const char* field) {
  if (id.IsNull() || !lookup->Active()) return Variant::Null();
  return lookup->Lookup(key, id, field);
}

}  // namespace

// Lays out the bands and items over a table that stays closed; OpenAs later sets the index and
// filter and opens it. The lookup tables are opened here because LookupName gives null for a
// closed one, which would blank the name columns.
TrptTimeSheets::TrptTimeSheets(TComponent* owner) : TReport(owner) {
  ReportTitle = TimeSheetsReportTitle(false);
  UseA4Paper(frmKT7 != nullptr && frmKT7->UseA4Paper);
  Page.Orientation = TPageOrientation::poLandscape;
  for (TDataSet* lookup :
       {static_cast<TDataSet*>(dmLookUps->tblCustomer),
        static_cast<TDataSet*>(dmLookUps->tblEmployee), static_cast<TDataSet*>(dmLookUps->tblTask),
        static_cast<TDataSet*>(dmLookUps->tblJob)})
    if (!lookup->Active()) lookup->Open();

  tblTimeSht = new TMOVARITable(this);
  tblTimeSht->SetName("tblTimeSht");
  tblTimeSht->SetSessionName(kCompanySessionName);
  tblTimeSht->SetDatabaseName(kCompanyDatabaseName);
  tblTimeSht->SetTableName("TimeSht.DAT");
  tblTimeSht->SetIndexName("WorkDateIDDESC");
  AddSchemaFields(tblTimeSht, "TimeSht",
                  {{"EmployeeName", 40}, {"CustomerName", 40}, {"JobName", 40}, {"TaskName", 40}});
  // The key name serves twice: as the entry's own field and as the field searched in the lookup
  // table. TaskID of the entry, for example, is searched as TaskID in tblTask, so both tables must
  // use the same name.
  tblTimeSht->OnCalcFields = [](TDataSet* t) {
    auto set = [t](const char* name, TDataSet* lookup, const char* key, const char* shown) {
      t->FieldByName(name)->SetValue(LookupName(lookup, key, t->FieldByName(key)->Value(), shown));
    };
    set("EmployeeName", dmLookUps->tblEmployee, "EmployeeID", "EmployeeName");
    set("CustomerName", dmLookUps->tblCustomer, "CustomerID", "CustomerName");
    set("JobName", dmLookUps->tblJob, "JobID", "JobName");
    set("TaskName", dmLookUps->tblTask, "TaskID", "TaskName");
  };
  SetDataSet(tblTimeSht);

  AddListTitleBand(this);

  struct Column {
    const char* title;
    const char* field;
    double width;
    bool right;
  };
  constexpr Column kColumns[] = {
      {"Date", "WorkDate", 70, false},          {"Hours", "Hours", 50, true},
      {"Invoice no.", "InvoiceNo", 70, false},  {"Employee", "EmployeeName", 120, false},
      {"Customer", "CustomerName", 150, false}, {"Job", "JobName", 150, false},
      {"Task", "TaskName", 130, false}};
  auto* header = new TReportBand(this, TBandType::rbColumnHeader);
  header->SetHeight(22);
  header->Frame().DrawTop = true;
  header->Frame().DrawBottom = true;
  const double scale = ProgramScreenScale();
  Detail = new TReportBand(this, TBandType::rbDetail);
  Detail->SetHeight(std::round(16 * scale));
  // Running left edge of the columns: Date starts at 0, Hours at 70, Invoice no. at 120, and after
  // the last column it holds the full width, 740.
  double left = 0;
  for (const Column& column : kColumns) {
    auto* label = new TReportLabel(header);
    label->SetCaption(column.title);
    label->Font().Bold = true;
    label->Font().Size = 8;
    label->SetBounds(left, 3, column.width, 16);
    auto* item = new TReportDBText(Detail);
    item->SetDataSet(tblTimeSht);
    item->SetDataField(column.field);
    item->SetAutoSize(false);
    if (column.right) {
      item->SetAlignment(TReportAlignment::taRightJustify);
      item->SetMask("0.00#");
    }
    // Six units less than the column keep the right-aligned hours clear of the invoice number
    // beside them.
    item->SetBounds(left, 0, column.width - 6, 15);
    left += column.width;
  }
  qrNotes = new TReportDBText(Detail);
  qrNotes->SetDataSet(tblTimeSht);
  qrNotes->SetDataField("Notes");
  qrNotes->SetAutoSize(false);
  // The notes start under the third column, at 70 + 50 = 120, and run to the right edge, 740 - 120
  // = 620 wide. The literal 120 repeats the first two widths, so a change to either must be
  // carried over to it.
  qrNotes->SetBounds(kColumns[0].width + kColumns[1].width, 16, left - 120, 15);
  Detail->BeforePrint = [this](TReportBand* b, bool& p) { DetailBeforePrint(b, p); };

  AddListPageFooter(this);

  auto* summary = new TReportBand(this, TBandType::rbSummary);
  summary->SetHeight(22);
  summary->Frame().DrawTop = true;
  auto* total_label = new TReportLabel(summary);
  total_label->SetCaption("Total:");
  total_label->Font().Bold = true;
  total_label->SetBounds(0, 3, 60, 16);
  auto* total = new TReportExpr(summary);
  total->SetExpression("SUM(Hours)");
  total->SetMask("0.00");
  total->SetAlignment(TReportAlignment::taRightJustify);
  total->SetAutoSize(false);
  // Same left edge and width as the Hours items, so the total stands under their right edge.
  total->SetBounds(kColumns[0].width, 3, kColumns[1].width - 6, 16);
}

void TrptTimeSheets::OpenAs(const std::string& index_name, const std::string& filter, bool filtered,
                            bool outstanding) {
  ReportTitle = TimeSheetsReportTitle(outstanding);
  // Index and filter are set while the table is still closed, so its first rows already come in
  // the list's order and selection.
  tblTimeSht->SetIndexName(index_name);
  tblTimeSht->SetFilterText(filter);
  tblTimeSht->SetFiltered(filtered);
  tblTimeSht->Open();
}

// Both cases are set for each entry because the band is reused: after an entry with notes, the
// next one without must shrink again. At a screen scale of 1.25 the heights are 40 with notes and
// 20 without.
void TrptTimeSheets::DetailBeforePrint(TReportBand*, bool&) {
  const bool notes = !tblTimeSht->FieldByName("Notes")->AsString().empty();
  qrNotes->SetEnabled(notes);
  Detail->SetHeight(std::round((notes ? 32 : 16) * ProgramScreenScale()));
}

}  // namespace kt7
