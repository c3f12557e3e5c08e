// The pack and repair window. What repairing and optimizing do inside a
// table is the engine's; this window decides when, on which tables and in
// which order, and makes each rebuilt table durable.
#include "app/shell/pack.h"

#include <map>
#include <memory>
#include <optional>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/durable_files.h"
#include "app/shell/main_window.h"
#include "app/shell/maintenance_checks.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_session.h"
#include "engine/storage/data_table.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "engine/support/os_layer.h"
#include "platform/ui/application.h"

namespace kt7 {

const std::array<const char*, 60> kPackTables = {
    "JVDet.DAT",    "JV.DAT",       "JVCtl.DAT",    "APInvChq.DAT", "APInvDet.DAT", "APInv.DAT",
    "APInvCtl.DAT", "APCheq.DAT",   "APChqCtl.DAT", "ARInvPmt.DAT", "ARInvDet.DAT", "ARInv.DAT",
    "ARInvCtl.DAT", "ARPmt.DAT",    "ARPmtCtl.DAT", "VBalance.DAT", "VContact.DAT", "Vendor.DAT",
    "VendCtl.DAT",  "VendType.DAT", "CBalance.DAT", "CContact.DAT", "Customer.DAT", "CustCtl.DAT",
    "Salesman.DAT", "CusType.DAT",  "Bank.DAT",     "Company.DAT",  "Currency.DAT", "Item.DAT",
    "ItemCtl.DAT",  "ItemType.DAT", "Tax.DAT",      "GLActual.DAT", "GLBudget.DAT", "GLHist.DAT",
    "GLAccnt.DAT",  "GLAcSub1.DAT", "GLAcSub2.DAT", "GLAcSub3.DAT", "FStmtLAc.DAT", "FStmtLTo.DAT",
    "FStmtLin.DAT", "FStmt.DAT",    "FStmtCtl.DAT", "Employee.DAT", "TaskType.DAT", "Task.DAT",
    "Job.DAT",      "JobCtl.DAT",   "TimeSht.DAT",  "Users.DAT",    "Warehse.DAT",  "IBalance.DAT",
    "IHist.DAT",    "IReceipt.DAT", "IRecDet.DAT",  "IAdjust.DAT",  "IAdjDet.DAT",  "Logo.DAT",
};

const std::array<THeaderLines, 11> kHeaderLineTables = {{
    {"JV", "JVDet", "JVID"},
    {"APInv", "APInvDet", "APInvoiceID"},
    {"APCheq", "APInvChq", "ChequeID"},
    {"ARInv", "ARInvDet", "ARInvoiceID"},
    {"ARPmt", "ARInvPmt", "PaymentID"},
    {"FStmt", "FStmtLin", "StmtID"},
    {"FStmt", "FStmtLAc", "StmtID"},
    {"FStmt", "FStmtLTo", "StmtID"},
    {"Job", "Task", "JobID"},
    {"IReceipt", "IRecDet", "ReceiptID"},
    {"IAdjust", "IAdjDet", "AdjustmentID"},
}};

int RemoveHeaderlessLines(const std::string& session_name, const std::string& database_name) {
  int removed = 0;
  for (const THeaderLines& pair : kHeaderLineTables) {
    TComponent owner;
    TMOVARITable* header = NewCompanyTable(&owner, pair.header, session_name, database_name);
    TMOVARITable* lines = NewCompanyTable(&owner, pair.lines, session_name, database_name);
    header->SetExclusive(true);
    lines->SetExclusive(true);
    header->Open();
    lines->Open();
    std::map<int32_t, bool> has_header;  // by key, looked up once each
    TField* key = lines->FieldByName(pair.key);
    for (lines->First(); !lines->Eof();) {
      bool orphan = false;
      if (!key->IsNull()) {
        const int32_t id = key->AsInteger();
        auto found = has_header.find(id);
        if (found == has_header.end()) found = has_header.emplace(id, header->FindKey({id})).first;
        orphan = !found->second;
      }
      if (orphan) {
        lines->Delete();  // moves on to the next line
        ++removed;
      } else {
        lines->Next();
      }
    }
  }
  return removed;
}

TfrmPack::TfrmPack(TComponent* owner, TfrmKT7* main_window)
    : TForm(owner), main_window_(main_window) {
  SetUpDialog(this, "frmPack", "Pack/Repair Tables", 300, 100);

  Label1 = NewLabel(this, "Label1", "Compact data and re-index", 12, 12, 200, 16);

  std::tie(ProgressBar1, btnOK, btnCancel) = NewProgressRow(
      this, {.left = 12, .top = 36, .width = 276, .height = 16, .buttons_top = 66, .gap = 8});
  btnOK->SetModalResult(mrOk);
  btnCancel->SetModalResult(mrCancel);

  Table1 = new TMOVARITable(this);
  Table1->SetName("Table1");
  Table1->SetSessionName(kCompanySessionName);
  Table1->SetDatabaseName(kCompanyDatabaseName);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
}

void TfrmPack::FormCreate(TObject*) {
  UseDesktopFont();
  FitCaptions(this);
}

void RepairAndOptimize(TMOVARITable* table, const std::string& folder) {
  // What a repair mends is on the disk before the rebuild starts, so that a
  // power cut before the swap leaves the mended table, not half of it. A
  // sound table's repair only rewrites its headers.
  if (!table->RepairTable(false) && !folder.empty() &&
      !SyncTableFiles(folder, {table->TableName()})) {
    RaiseError(MOVARI_WRITEERR, ErrorContext{.table_name = table->TableName()});
  }
  // The engine syncs the rebuilt files before it renames them into place and
  // the folder after the renames (within PackTables, for all tables at once).
  table->OptimizeTable("", true);
}

void PackTables(TMOVARITable* table,
                const std::function<void(TMOVARITable*)>& repair_and_optimize) {
  // The pack has the company to itself (the caller made sure no one else
  // uses it), so the folder's names are read once for all its lookups of
  // names about to be made, not once for each.
  std::optional<THeldFolderListing> listing;
  TMOVARISession* session = GetEngineComponent()->FindSession(table->SessionName());
  TMOVARIDatabase* database =
      session != nullptr ? session->FindDatabase(table->DatabaseName()) : nullptr;
  if (database != nullptr && session->SessionType() == stLocal && !database->Directory().empty())
    listing.emplace(database->Directory());
  // The rebuilt tables reach the disk together: once at the end, or up to
  // the failing table when one fails.
  TTableReplaceBatch batch;
  try {
    for (const char* name : kPackTables) {
      table->SetTableName(name);
      repair_and_optimize(table);
    }
  } catch (...) {
    try {
      batch.Commit();
    } catch (...) {
    }
    throw;
  }
  batch.Commit();
}

void TfrmPack::RepairAndOptimizeTable(TMOVARITable* Table) {
  HourglassCursor wait;
  const bool local = main_window_->mySession->SessionType() == stLocal;
  RepairAndOptimize(Table, local ? main_window_->CurrentDatabase : std::string());
  ProgressBar1->StepIt();
}

void TfrmPack::btnOKClick(TObject*) {
  auto* company = dynamic_cast<TMOVARITable*>(main_window_->tblCompany);
  // On a server the repair and optimize requests run there, under the
  // server's maintain right; the steps here are the same.
  TMOVARISession* session = main_window_->mySession;
  TestCompanyAlone(company, this);
  try {
    ReleaseOtherForms(this, {"frmCalendar", "frmDialer", "frmPreview"});
  } catch (...) {
    company->Open();
    throw;
  }
  CloseDatabaseDatasets(session);
  session->Close();

  Widget()->repaint();
  ProgressBar1->SetMax(static_cast<int>(kPackTables.size()) + 1);
  ProgressBar1->SetStep(1);
  ProgressBar1->StepIt();
  headerless_lines_removed_ = 0;
  try {
    HourglassCursor wait;
    PackTables(Table1, [this](TMOVARITable* table) { RepairAndOptimizeTable(table); });
    // Only now are the tables known sound: a damaged index could hide a
    // header and cost a document its lines. Nobody else had the company
    // open when the run started, so a line without its header is what a
    // program stopped in a new or copied document left behind.
    headerless_lines_removed_ = RemoveHeaderlessLines(kCompanySessionName, kCompanyDatabaseName);
  } catch (...) {
    company->Open();
    throw;
  }
  company->Open();
}

TModalResult ShowPack(TfrmKT7* main_window) {
  std::unique_ptr<TfrmPack> form;
  {
    HourglassCursor wait;
    form.reset(CreateForm<TfrmPack>(nullptr, main_window));
  }
  return form->ShowModal();
}

}  // namespace kt7
