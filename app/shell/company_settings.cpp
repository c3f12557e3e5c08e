// The company settings window: the one Company row, its two-digit years,
// the fiscal-year checks and the year-end. Relies on the lookups module for
// the currency and account lists, on the window registry for the currency
// list, the chart of accounts and the year-end window, and on the main
// window (when it exists) for the company table it shows.
#include "app/shell/company_settings.h"

#include <cmath>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/shell/company_open.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/field_values.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "platform/core/clock.h"
#include "platform/core/datetime.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"

namespace kt7 {

// Builds and runs the editor of the Company row. The constructor makes the table, controls and
// handlers, FormCreate opens the data and fits the sizes, and FormShow starts a first row when the
// table is empty. Edits travel from the controls through dsCompany to tblCompany, and Save posts
// them and refreshes the main window's own component. tblCompanyBeforeEdit keeps the year an edit
// starts from in edit_fiscal_year_, and tblCompanyFiscalYearValidate refuses a typed year beyond
// it once transactions exist. btnYearEndClick sets YearEndRunning while it writes the next year,
// which lets that one forward move through.
bool YearEndRunning = false;

namespace {

constexpr int kHelpContext = 410;

// Callers pass the same `top` for a caption and its edit; the 4 pixels added here bring the
// 16-pixel caption level with the text of the 22-pixel box.
TLabel* AddLabel(TComponent* owner, TWinControl* parent, const char* caption, int left, int top,
                 int width) {
  auto* label = new TLabel(owner);
  label->SetParent(parent);
  label->SetCaption(caption);
  label->SetBounds(left, top + 4, width, 16);
  return label;
}

}  // namespace

// The order of building matters: the fields come before the controls and year handlers that look
// them up by name, and btnCancel before the account entries that receive it. dmLookUps must
// already exist, as its currency source is taken here.
TfrmCompany::TfrmCompany(TComponent* owner) : TForm(owner) {
  SetName("frmCompany");
  SetCaption("Your Company");
  SetHelpContext(kHelpContext);
  // The form sees keys before its controls do, which FormKeyPress needs to turn Enter into a move
  // of the focus.
  SetKeyPreview(true);
  SetClientSize(470, 330);

  tblCompany = CompanyTable(this, "tblCompany", "Company.DAT", "", false);
  // The fields are made while the table is still closed, because the lines below set their
  // properties by name.
  AddSchemaFields(tblCompany, "Company");
  // CompanyNo has no control in this window; FormShow supplies it for a new row.
  for (const char* required : {"CompanyNo", "CompanyName", "FiscalYear"})
    tblCompany->FieldByName(required)->Required = true;
  tblCompany->FieldByName("CompanyName")->SetDisplayLabel("Company Name");
  tblCompany->FieldByName("FiscalYear")->SetDisplayLabel("Fiscal Year");
  const std::pair<const char*, const char*> periods[] = {{"DefaultPeriodPP", "Default Period"},
                                                         {"WPeriodFromPP", "Warn Before Period"},
                                                         {"WPeriodToPP", "Warn After Period"},
                                                         {"EPeriodFromPP", "Error Before Period"},
                                                         {"EPeriodToPP", "Error After Period"}};
  for (const auto& [field, label] : periods) {
    // The cast is not tested, so these five must be integer fields in the Company schema. The
    // limits cover only the period numbers; their years get their rules from AddYearField.
    auto* period = dynamic_cast<TIntegerField*>(tblCompany->FieldByName(field));
    period->MinValue = 1;
    period->MaxValue = 12;
    period->SetDisplayLabel(label);
  }
  // These four serve only the fiscal-year check, which opens each one when it first needs it.
  tblJV = CompanyTable(this, "tblJV", "Jv.DAT", "", true);
  tblAPInv = CompanyTable(this, "tblAPInv", "APInv.DAT", "", true);
  tblARInv = CompanyTable(this, "tblARInv", "ARInv.DAT", "", true);
  tblGLHist = CompanyTable(this, "tblGLHist", "GLHist.DAT", "", true);

  dsCompany = new TDataSource(this);
  dsCompany->SetName("dsCompany");
  dsCompany->SetDataSet(tblCompany);

  Panel2 = new TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetBevelOuter(TPanelBevel::bvNone);
  Panel2->SetHeight(40);
  Panel2->SetAlign(TAlign::alBottom);
  auto add_button = [this](const char* name, const char* caption, int left) {
    auto* button = new TButton(this);
    button->SetName(name);
    button->SetParent(Panel2);
    button->SetCaption(caption);
    button->SetBounds(left, 8, 75, 25);
    return button;
  };
  btnOK = add_button("btnOK", "&OK", 220);
  btnCancel = add_button("btnCancel", "&Cancel", 303);
  btnHelp = add_button("btnHelp", "&Help", 386);

  PageControl1 = new TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  // The pages take whatever height Panel2 leaves at the bottom.
  PageControl1->SetAlign(TAlign::alClient);
  auto add_page = [this](const char* name, const char* caption) {
    auto* page = new TTabSheet(this);
    page->SetName(name);
    page->SetCaption(caption);
    page->SetPageControl(PageControl1);
    return page;
  };
  tabGeneral = add_page("tabGeneral", "General");
  tabAPOptions = add_page("tabAPOptions", "AP Options");
  tabAROptions = add_page("tabAROptions", "AR Options");
  tabNotes = add_page("tabNotes", "Notes");

  // ---- General
  AddLabel(this, tabGeneral, "Company Name:", 8, 8, 100)
      ->SetFocusControl(editCompanyName = AddEdit(tabGeneral, "CompanyName", 112, 8, 250));
  AddLabel(this, tabGeneral, "Fiscal Year:", 8, 36, 100)
      ->SetFocusControl(editFiscalYear = AddEdit(tabGeneral, "FiscalYear", 112, 36, 40));
  // Each row carries the addresses of the two members that receive its edits, so the loop below
  // can fill them.
  const struct {
    const char* label;
    const char* pp;
    const char* yyyy;
    TDBEdit** pp_edit;
    TDBEdit** yyyy_edit;
  } rows[] = {
      {"Default Period:", "DefaultPeriodPP", "DefaultPeriodYYYY", &editDefaultPeriodPP,
       &editDefaultPeriodYYYY},
      {"Warn if before:", "WPeriodFromPP", "WPeriodFromYYYY", &editWPeriodFromPP,
       &editWPeriodFromYYYY},
      {"Error if before:", "EPeriodFromPP", "EPeriodFromYYYY", &editEPeriodFromPP,
       &editEPeriodFromYYYY},
      {"Warn if after:", "WPeriodToPP", "WPeriodToYYYY", &editWPeriodToPP, &editWPeriodToYYYY},
      {"Error if after:", "EPeriodToPP", "EPeriodToYYYY", &editEPeriodToPP, &editEPeriodToYYYY},
  };
  // Five rows of 26 pixels take `top` from 64 to 194, where the currency row is then placed.
  // Another entry in `rows` would push that row down, but not the right-hand column, whose
  // positions are fixed.
  int top = 64;
  for (const auto& row : rows) {
    AddLabel(this, tabGeneral, row.label, 8, top, 100);
    *row.pp_edit = AddEdit(tabGeneral, row.pp, 112, top, 30);
    *row.yyyy_edit = AddEdit(tabGeneral, row.yyyy, 146, top, 30);
    top += 26;
  }
  AddYearField("FiscalYear", "Fiscal Year",
               "Current Fiscal Year invalid...\rEnter year as 2 digits");
  AddYearField("DefaultPeriodYYYY", "Default Period (year)",
               "Default Period invalid...\rEnter year as 2 digits");
  AddYearField("WPeriodFromYYYY", "Warn Before Period (year)",
               "Warn Before Period invalid...\rEnter year as 2 digits");
  AddYearField("WPeriodToYYYY", "Warn After Period (year)",
               "Warn After Period invalid...\rEnter year as 2 digits");
  AddYearField("EPeriodFromYYYY", "Error Before Period (year)",
               "Error Before Period invalid...\rEnter year as 2 digits");
  AddYearField("EPeriodToYYYY", "Error After Period (year)",
               "Error After Period invalid...\rEnter year as 2 digits");

  AddLabel(this, tabGeneral, "Default Currency:", 8, top, 100);
  cboCurrency = new TDBLookupComboBox(this);
  cboCurrency->SetName("cboCurrency");
  cboCurrency->SetParent(tabGeneral);
  cboCurrency->SetBounds(112, top, 160, 22);
  cboCurrency->SetDataSource(dsCompany);
  cboCurrency->SetDataField("DefaultCurrencyID");
  // The list comes from the shared lookups module, whose table FormCreate opens if needed. The row
  // stores the CurrencyID while the box shows the CurrencyName.
  cboCurrency->SetListSource(dmLookUps->dsCurrency);
  cboCurrency->SetKeyField("CurrencyID");
  cboCurrency->SetListField("CurrencyName");
  btnCurrency = new TButton(this);
  btnCurrency->SetName("btnCurrency");
  btnCurrency->SetParent(tabGeneral);
  btnCurrency->SetCaption("...");
  btnCurrency->SetBounds(276, top, 22, 22);

  btnYearEnd = new TButton(this);
  btnYearEnd->SetName("btnYearEnd");
  btnYearEnd->SetParent(tabGeneral);
  btnYearEnd->SetCaption("Year-End");
  btnYearEnd->SetHint("Year-End...");
  btnYearEnd->SetShowHint(true);
  btnYearEnd->SetBounds(160, 34, 80, 25);

  // The right-hand column starts clear of the currency row's button.
  AddLabel(this, tabGeneral, "Address:", 304, 64, 100);
  editAddressLine1 = AddEdit(tabGeneral, "AddressLine1", 304, 86, 156);
  editAddressLine2 = AddEdit(tabGeneral, "AddressLine2", 304, 112, 156);
  editAddressLine3 = AddEdit(tabGeneral, "AddressLine3", 304, 138, 156);
  AddLabel(this, tabGeneral, "Tax/Business no.:", 304, 164, 110);
  editTaxNo = AddEdit(tabGeneral, "TaxNo", 304, 186, 156);
  // Its own row under the tax number, clear of the currency row.
  AddLabel(this, tabGeneral, "Phone:", 304, 216, 44);
  editPhone = AddEdit(tabGeneral, "Phone", 352, 216, 108);

  // ---- AP Options
  grpOptionalEntry = new TGroupBox(this);
  grpOptionalEntry->SetName("grpOptionalEntry");
  grpOptionalEntry->SetParent(tabAPOptions);
  grpOptionalEntry->SetCaption("Optional Entry Fields");
  grpOptionalEntry->SetBounds(8, 8, 220, 70);
  auto add_check = [this](const char* field, const char* caption, int top) {
    auto* box = new TDBCheckBox(this);
    box->SetName(std::string("chk") + field);
    box->SetParent(grpOptionalEntry);
    box->SetCaption(caption);
    box->SetBounds(12, top, 190, 17);
    box->SetDataSource(dsCompany);
    box->SetDataField(field);
    return box;
  };
  chkAPInvPONumbers = add_check("APInvPONumbers", "Purchase Order", 20);
  chkAPInvDescriptions = add_check("APInvDescriptions", "Invoice Description", 42);

  // ---- AR Options
  grpDefaultAccounts = new TGroupBox(this);
  grpDefaultAccounts->SetName("grpDefaultAccounts");
  grpDefaultAccounts->SetParent(tabAROptions);
  grpDefaultAccounts->SetCaption("Default GL Accounts");
  grpDefaultAccounts->SetBounds(8, 8, 440, 110);
  auto add_account = [this](const char* name, const char* label, const char* id, int top) {
    // The entries are held by the window's own smart pointers. `name` goes in twice, as the first
    // and the last setting, so both change together.
    return std::make_unique<TGLAccountEntry>(this, grpDefaultAccounts, dsCompany, btnCancel,
                                             TGLAccountEntry::Settings{name, label, id, name}, top,
                                             120);
  };
  DfltSalesGLAccount = add_account("DfltSalesGLAccount", "Sales:", "DfltSalesGLAccountID", 20);
  DfltCOGSGLAccount =
      add_account("DfltCOGSGLAccount", "Cost of Goods Sold:", "DfltCOGSGLAccountID", 48);
  DfltInventoryGLAccount =
      add_account("DfltInventoryGLAccount", "Inventory:", "DfltInventoryGLAccountID", 76);

  // ---- Notes
  memoNotes = AddNotesMemo(this, tabNotes, dsCompany, &PopupMenu1, &popWordWrap);

  // FormCreate opens the table, so the handlers of the table and its data source have to be in
  // place before it runs.
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };
  Panel2->OnDblClick = [this](TObject* s) { Panel2DblClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnHelp->OnClick = [this](TObject* s) { btnHelpClick(s); };
  // AddNotesMemo received the address of this pointer above, so the memo has to be made before the
  // handler is attached.
  popWordWrap->OnClick = [this](TObject* s) { popWordWrapClick(s); };
  btnCurrency->OnClick = [this](TObject* s) { btnCurrencyClick(s); };
  cboCurrency->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) {
    cboCurrencyKeyDown(s, k, sh);
  };
  btnYearEnd->OnClick = [this](TObject* s) { btnYearEndClick(s); };
  tblCompany->OnNewRecord = [this](TDataSet* d) { tblCompanyNewRecord(d); };
  tblCompany->BeforeEdit = [this](TDataSet* d) { tblCompanyBeforeEdit(d); };
  tblCompany->FieldByName("FiscalYear")->OnValidate = [this](TField* f) {
    tblCompanyFiscalYearValidate(f);
  };
  dsCompany->OnUpdateData = [this](TObject* s) { dsCompanyUpdateData(s); };
  dsCompany->OnDataChange = [this](TObject* s, TField* f) { dsCompanyDataChange(s, f); };
}

TfrmCompany::~TfrmCompany() {
  // The controls' links and the entries go before the table they show.
  dsCompany->OnDataChange = nullptr;
  // Both handlers are cut before the table closes, so that closing it cannot call back into a
  // window being torn down.
  dsCompany->OnUpdateData = nullptr;
  tblCompany->Close();
}

TDBEdit* TfrmCompany::AddEdit(TWinControl* parent, const char* field, int left, int top,
                              int width) {
  auto* edit = new TDBEdit(this);
  // The name comes from the field, as in "editFiscalYear", so a field can have only one such edit
  // in this window.
  edit->SetName(std::string("edit") + field);
  edit->SetParent(parent);
  edit->SetBounds(left, top, width, 22);
  edit->SetDataSource(dsCompany);
  edit->SetDataField(field);
  return edit;
}

// Gives a year field two texts: the full year for display, so 2008 reads "2008", and the form of
// TwoDigitYearText while it is edited. Typed text goes back through TwoDigitYear, and the field
// itself holds the whole year.
void TfrmCompany::AddYearField(const char* field, const char* label, const char* message) {
  TField* year = tblCompany->FieldByName(field);
  year->SetDisplayLabel(label);
  year->OnGetText = [](TField* Sender, std::string& Text, bool DisplayText) {
    // A null year must show as blank; without this test its integer value would be shown as a
    // year.
    if (Sender->IsNull()) {
      Text.clear();
      return;
    }
    Text =
        DisplayText ? std::to_string(Sender->AsInteger()) : TwoDigitYearText(Sender->AsInteger());
  };
  // The message is copied into the handler, which runs long after this call has returned.
  year->OnSetText = [message = std::string(message)](TField* Sender, const std::string& Text) {
    const std::optional<int> value = TwoDigitYear(Text, message);
    // No value means no year was entered, and the field becomes null rather than zero.
    if (value)
      Sender->SetAsInteger(*value);
    else
      Sender->Clear();
  };
}

void TfrmCompany::FormCreate(TObject*) {
  // The currency table belongs to the shared lookups module and may already be open for another
  // window.
  if (!dmLookUps->tblCurrency->Active()) dmLookUps->tblCurrency->Open();
  LookupAccounts();
  tblCompany->Open();
  tblCompany->OnEditError = EditError;
  if (!tblCompany->Database()->Session()->StrictChangeDetection()) tblCompany->Refresh();
  UseDesktopFont();
  // The name, address and tax number boxes (one column, each alone on its
  // row) show a whole value at any desktop font; the phone box ends the
  // column's last row. The window widens to hold them.
  for (TDBEdit* box : {editCompanyName, editAddressLine1, editAddressLine2, editAddressLine3,
                       editTaxNo, editPhone})
    FitBoxToField(box);
  // A chosen currency's name shows whole; its list button moves along.
  WidenBoxRows({cboCurrency}, FieldBoxWidth(cboCurrency) - cboCurrency->Width());
  FitAccountEntries(
      {DfltSalesGLAccount.get(), DfltCOGSGLAccount.get(), DfltInventoryGLAccount.get()});
  FitCaptions(this);
  const double scale = ProgramScreenScale();
  // Scaling comes after the boxes and captions are fitted, so it enlarges the fitted size. At a
  // scale of 1.25, a client area of 470 by 330 becomes 588 by 413.
  if (scale != 1.0)
    SetClientSize(static_cast<int>(std::lround(ClientWidth() * scale)),
                  static_cast<int>(std::lround(ClientHeight() * scale)));
  // Taken last, so that Panel2DblClick returns to the fitted and scaled size.
  remembered_width_ = ClientWidth();
  remembered_height_ = ClientHeight();
  // The currency list is opened through the window registry, so its button is of use only when
  // that window class is registered.
  btnCurrency->SetEnabled(WindowClassRegistered("frmCurrencies"));
  // Called by hand so that the Year-End button and the account numbers are right from the start,
  // without waiting for a change.
  dsCompanyDataChange(dsCompany, nullptr);
}

// Runs on each showing, and ShowCompanySettings also calls it for a window already visible, so it
// must bear repeating.
void TfrmCompany::FormShow(TObject*) {
  PageControl1->SetActivePage(tabGeneral);
  SetActiveControl(editCompanyName);
  // A row begun but not yet posted is not counted, so the insert state is tested as well;
  // otherwise a second call would append again over the unsaved row.
  if (tblCompany->RecordCount() > 0 || tblCompany->State() == TDataSetState::dsInsert) return;
  int year = 0, month = 0, day = 0;
  DecodeDate(ClockToday(), year, month, day);
  // tblCompanyNewRecord adds its own defaults to the new row. The row stays unposted until it is
  // saved, and Cancel leaves the table empty.
  tblCompany->Append();
  tblCompany->FieldByName("CompanyNo")->SetAsInteger(1);
  tblCompany->FieldByName("FiscalYear")->SetAsInteger(year);
  tblCompany->FieldByName("APInvPONumbers")->SetAsBoolean(false);
  tblCompany->FieldByName("APInvDescriptions")->SetAsBoolean(false);
}

void TfrmCompany::tblCompanyNewRecord(TDataSet* DataSet) {
  DataSet->FieldByName("ARInvoiceStyle")->SetAsInteger(0);
  DataSet->FieldByName("ARInvoiceCopies")->SetAsInteger(1);
  // OpenCompany compares this field with the same constant and refuses a company whose row
  // differs, so a row must not be stored without it.
  DataSet->FieldByName("ApplicationVersion")->SetAsString(kApplicationVersion);
}

void TfrmCompany::tblCompanyBeforeEdit(TDataSet* DataSet) {
  // The year is taken before the first change, since afterwards the field no longer tells what the
  // edit started from.
  edit_fiscal_year_ = IntOf(DataSet, "FiscalYear");
}

void TfrmCompany::tblCompanyFiscalYearValidate(TField* Sender) {
  // Leaving the year box by way of Cancel must not raise an error, the year-end may move the year,
  // and a first row has no earlier year to compare with.
  if (ActiveControl() == btnCancel || YearEndRunning || tblCompany->RecordCount() == 0) return;
  // Only a move forward is checked. From 2008, typing 2007 or 2008 passes here, while 2009 goes on
  // to the four tables.
  if (Sender->IsNull() || Sender->AsInteger() <= edit_fiscal_year_) return;
  const std::pair<TMOVARITable*, const char*> checks[] = {{tblJV, "Journal Voucher(s) exist."},
                                                          {tblAPInv, "AP Invoice(s) exist."},
                                                          {tblARInv, "AR Invoice(s) exist."},
                                                          {tblGLHist, "GL History exists."}};
  for (const auto& [table, what] : checks) {
    if (!table->Active()) table->Open();
    // The tables stay open between checks, so each is refreshed before its rows are counted. The
    // first that holds a row names the reason in the message.
    table->Refresh();
    if (table->RecordCount() > 0)
      throw Exception(std::string("Fiscal Year cannot be changed forward by typing here...\r") +
                      what +
                      "\rPress Esc to undo.\rUse the Year-End button to move the year "
                      "forward");
  }
}

// Does not return: the exception stops the update that called it. The page is changed first
// because a control on a hidden page cannot take the focus, and both controls passed in stand on
// the General page.
void TfrmCompany::Refuse(TWinControl* control, const std::string& message) {
  PageControl1->SetActivePage(tabGeneral);
  if (control->CanFocus()) control->SetFocus();
  throw Exception(message);
}

void TfrmCompany::dsCompanyUpdateData(TObject*) {
  if (tblCompany->FieldByName("CompanyName")->AsString().empty())
    Refuse(editCompanyName, "Field 'Company Name' must have a value");
  const int year = IntOf(tblCompany, "FiscalYear");
  // Both ends are allowed. The 1990 that WriteDataLostRow enters after a repair lies within them.
  if (year < 1989 || year > 2050)
    Refuse(editFiscalYear, "Fiscal Year must be between 1989 and 2050");
}

void TfrmCompany::dsCompanyDataChange(TObject*, TField*) {
  // The table must be known to be open before its field is read; a closed table leaves the
  // Year-End button disabled.
  const bool year = tblCompany->Active() && IntOf(tblCompany, "FiscalYear") > 0;
  btnYearEnd->SetEnabled(year && WindowClassRegistered(kYearEndWindow));
  if (!tblCompany->Active()) return;
  // The changed field is not looked at, so any change brings all three account numbers up to date.
  DfltSalesGLAccount->ShowNumber();
  DfltCOGSGLAccount->ShowNumber();
  DfltInventoryGLAccount->ShowNumber();
}

bool TfrmCompany::Editing() const {
  return tblCompany->Active() && (tblCompany->State() == TDataSetState::dsEdit ||
                                  tblCompany->State() == TDataSetState::dsInsert);
}

void TfrmCompany::Save() {
  // With nothing being edited this does nothing, so OK on an untouched row just closes the window.
  if (!Editing()) return;
  // An exception from Post leaves the rest undone, and in btnOKClick it also keeps the window
  // open.
  tblCompany->Post();
  tblCompany->FlushBuffers();
  // The main window reads the row through a component of its own, which would go on showing the
  // old values.
  if (frmKT7 != nullptr && frmKT7->tblCompany != nullptr && frmKT7->tblCompany->Active())
    frmKT7->tblCompany->Refresh();
}

void TfrmCompany::FormClose(TObject*, TCloseAction& Action) {
  // Save is handed over as the callback, so a row saved on closing also reaches the main window's
  // table.
  CloseEditedRecord(
      tblCompany, FocusedControlChanged(this), [this] { Save(); }, Action);
}

void TfrmCompany::FormKeyPress(TObject*, char& Key) {
  EnterMovesFocus(this, Key);
}

void TfrmCompany::Panel2DblClick(TObject*) {
  // Zero means FormCreate has not yet recorded a size.
  if (remembered_width_ > 0) SetClientSize(remembered_width_, remembered_height_);
}

void TfrmCompany::btnOKClick(TObject*) {
  Save();
  Close();
}

void TfrmCompany::btnCancelClick(TObject*) {
  // The edit is dropped before Close, so FormClose finds no changes left to deal with.
  tblCompany->Cancel();
  Close();
}

void TfrmCompany::btnHelpClick(TObject*) {
  if (Application != nullptr) Application->HelpContext(kHelpContext);
}

void TfrmCompany::popWordWrapClick(TObject*) {
  ToggleWordWrap(popWordWrap, memoNotes);
}

void TfrmCompany::btnCurrencyClick(TObject*) {
  BrowseWindow("frmCurrencies", "Currencies", {},
               tblCompany->FieldByName("DefaultCurrencyID")->Value());
}

void TfrmCompany::cboCurrencyKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  // The row must be in an edit state before a field can be cleared; the currency then becomes
  // null.
  tblCompany->Edit();
  tblCompany->FieldByName("DefaultCurrencyID")->Clear();
}

void TfrmCompany::btnYearEndClick(TObject*) {
  // The year-end starts from the stored row, so pending changes are posted first or the whole
  // command is given up.
  if (tblCompany->State() == TDataSetState::dsEdit) {
    if (MessageBox(ApplicationTitle(),
                   "Changes must be saved before year-end can proceed...\rSave now?",
                   TMsgDlgType::mtConfirmation, mbYesNo) != mrYes)
      return;
    tblCompany->Post();
    tblCompany->FlushBuffers();
  }
  const int year = IntOf(tblCompany, "FiscalYear");
  // Any result but mrOk ends here with the Company row unchanged.
  if (RunYearEnd(year) != mrOk) return;
  if (editCompanyName->CanFocus()) editCompanyName->SetFocus();
  const std::string y = std::to_string(year);
  const std::string next = std::to_string(year + 1);
  // Refusing leaves the Company row in the old year, although RunYearEnd has already finished its
  // work.
  if (MessageBox(ApplicationTitle(),
                 "Year End: Permanently close " + y +
                     "?\r\rGL balances have been carried forward, etc. so you can now print "
                     "financial statements for " +
                     next + ".  You can leave " + y + " open if there will be more transactions.",
                 TMsgDlgType::mtConfirmation, mbYesNo) != mrYes)
    return;
  // Set before Edit and the new year. With 2008 in the row, 2009 counts as a forward move, and the
  // check would refuse it as soon as one transaction exists.
  YearEndRunning = true;
  try {
    tblCompany->Edit();
    tblCompany->FieldByName("FiscalYear")->SetAsInteger(year + 1);
    // A default period is moved only where one is set: 12 of 2008 becomes 1 of 2009, while a blank
    // stays blank.
    if (IntOf(tblCompany, "DefaultPeriodYYYY") > 0)
      tblCompany->FieldByName("DefaultPeriodYYYY")->SetAsInteger(year + 1);
    if (IntOf(tblCompany, "DefaultPeriodPP") > 0)
      tblCompany->FieldByName("DefaultPeriodPP")->SetAsInteger(1);
    // The warning and error limits are overwritten even when blank. After closing 2008 all four
    // stand at period 1 of 2009.
    for (const char* window : {"WPeriodFrom", "WPeriodTo", "EPeriodFrom", "EPeriodTo"}) {
      tblCompany->FieldByName(std::string(window) + "YYYY")->SetAsInteger(year + 1);
      tblCompany->FieldByName(std::string(window) + "PP")->SetAsInteger(1);
    }
  } catch (...) {
    // The flag is global, so it must fall on this path too; left set, it would switch off the
    // check for every year typed later.
    YearEndRunning = false;
    throw;
  }
  YearEndRunning = false;
  // The row is still being edited here: OK stores the new year and Cancel drops it. Raising the
  // starting year keeps a repeated check from taking the new year for a forward move.
  edit_fiscal_year_ = year + 1;
}

// Keeps to one window: an existing "frmCompany" is brought back instead of a second being made.
// WriteDataLostRow counts on finding it under that name afterwards.
TfrmCompany* ShowCompanySettings() {
  auto* form = dynamic_cast<TfrmCompany*>(Application->FindForm("frmCompany"));
  if (form == nullptr) {
    form = CreateForm<TfrmCompany>(Application);
  } else {
    if (form->WindowState() == TWindowState::wsMinimized)
      form->SetWindowState(TWindowState::wsNormal);
    // Show does not run OnShow for a window already visible, so FormShow is called directly; a
    // table that has become empty then gets its first row.
    if (form->Visible()) form->FormShow(form);
  }
  form->Show();
  return form;
}

}  // namespace kt7
