// The company settings window, reduced to the row it keeps: open the table,
// insert the one row of an empty table with its fixed starting values, post
// on OK.
//
// Relies on the table component bound to "mySession" / "myDatabase" and on
// the main window (when it exists) for the company table it shows.
#include "app/shell/company_settings.h"

#include "app/shell/company_create.h"
#include "app/shell/company_open.h"
#include "app/shell/main_window.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/ui/application.h"

namespace kt7 {

TfrmCompany::TfrmCompany(TComponent* owner) : TForm(owner) {
  SetName("frmCompany");
  SetCaption("Your Company");
  SetHelpContext(410);
  SetClientSize(420, 120);

  tblCompany = new TMOVARITable(this);
  tblCompany->SetName("tblCompany");
  tblCompany->SetSessionName(kCompanySessionName);
  tblCompany->SetDatabaseName(kCompanyDatabaseName);
  tblCompany->SetTableName("Company.DAT");
  tblCompany->OnNewRecord = [this](TDataSet* d) { tblCompanyNewRecord(d); };

  dsCompany = new TDataSource(this);
  dsCompany->SetName("dsCompany");
  dsCompany->SetDataSet(tblCompany);

  Panel2 = new TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetBevelOuter(TPanelBevel::bvNone);
  Panel2->SetHeight(36);
  Panel2->SetAlign(TAlign::alBottom);

  btnOK = new TButton(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(Panel2);
  btnOK->SetCaption("&OK");
  btnOK->SetDefault(true);
  btnOK->SetBounds(254, 6, 75, 25);

  btnCancel = new TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetParent(Panel2);
  btnCancel->SetCaption("&Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetBounds(337, 6, 75, 25);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
}

void TfrmCompany::FormCreate(TObject*) {
  UseDesktopFont();
  tblCompany->Open();
}

void TfrmCompany::FormShow(TObject*) {
  if (!tblCompany->IsEmpty() || tblCompany->State() == TDataSetState::dsInsert) return;
  int year = 0, month = 0, day = 0;
  DecodeDate(ClockToday(), year, month, day);
  tblCompany->Append();
  tblCompany->FieldByName("CompanyNo")->SetAsInteger(1);
  tblCompany->FieldByName("FiscalYear")->SetAsInteger(year);
  tblCompany->FieldByName("APInvPONumbers")->SetAsBoolean(false);
  tblCompany->FieldByName("APInvDescriptions")->SetAsBoolean(false);
}

void TfrmCompany::tblCompanyNewRecord(TDataSet* DataSet) {
  DataSet->FieldByName("ARInvoiceStyle")->SetAsInteger(0);
  DataSet->FieldByName("ARInvoiceCopies")->SetAsInteger(1);
  DataSet->FieldByName("ApplicationVersion")->SetAsString(kApplicationVersion);
}

void TfrmCompany::FormClose(TObject*, TCloseAction& Action) {
  // Nothing unsaved survives the window: OK posts before it closes.
  if (tblCompany->Active() && (tblCompany->State() == TDataSetState::dsEdit ||
                               tblCompany->State() == TDataSetState::dsInsert))
    tblCompany->Cancel();
  Action = TCloseAction::caFree;
}

void TfrmCompany::btnOKClick(TObject*) {
  if (tblCompany->State() == TDataSetState::dsEdit ||
      tblCompany->State() == TDataSetState::dsInsert) {
    tblCompany->Post();
    tblCompany->FlushBuffers();
    if (frmKT7 != nullptr && frmKT7->tblCompany != nullptr && frmKT7->tblCompany->Active())
      frmKT7->tblCompany->Refresh();
  }
  Close();
}

void TfrmCompany::btnCancelClick(TObject*) {
  tblCompany->Cancel();
  Close();
}

TfrmCompany* ShowCompanySettings() {
  auto* form = dynamic_cast<TfrmCompany*>(Application->FindForm("frmCompany"));
  if (form == nullptr) {
    form = CreateForm<TfrmCompany>(Application);
  } else {
    if (form->WindowState() == TWindowState::wsMinimized)
      form->SetWindowState(TWindowState::wsNormal);
    if (form->Visible()) form->FormShow(form);
  }
  form->Show();
  return form;
}

}  // namespace kt7
