// The ledger totals browser and its filter dialog (see
// ledger_totals_window.h). The period columns are display texts of the
// query's stored amounts, so the rows stay the stored net changes.
#include "app/ledger/ledger_totals_window.h"

#include "app/common/company_names.h"
#include "app/common/jv_list_rules.h"
#include "app/common_ui/jv_reports.h"
#include "app/common_ui/jvs_post_window.h"
#include "app/common_ui/ledger_totals_controls.h"
#include "app/ledger/ledger_history.h"
#include "app/ledger/ledger_history_window.h"
#include "app/ledger/ledger_totals_grid.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/list_export.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/users.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/field.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

// Shows the yearly totals of the ledger accounts in a grid, from which the user can filter, sort,
// print, export and go on to an account's history or budget. TLedgerBrowser owns the query, menus
// and grid; TfrmGLBalances adds the display modes, the export and the budget link. A filter or
// sort closes the query, replaces one SQL line and opens it again, and QueryOpened then sets the
// display texts anew. The filter dialog finds its browser by window name and changes that
// browser's query itself. OpenLedgerBrowser clears any filter before it goes to the account asked
// for.
constexpr const char* kTypeItems[] = {"Asset", "Liability", "Revenue", "Expense", "Equity"};

std::string Str(TDataSet* d, const std::string& field) {
  return d->FieldByName(field)->AsString();
}

}  // namespace

// The width a window's frame adds to its client area, at most.
constexpr int kFrameAllowance = 20;

TmyDBGrid* AddLedgerGrid(TForm* form, TDataSource* source) {
  auto* grid = new TmyDBGrid(form);
  AddBrowseGrid(form, source, grid);
  std::vector<int> widths;
  // The order of the calls below is fixed: ScrollGrid and TmyDBGrid count on account, name and
  // year at 1 to 3, the opening balance at 4 and the periods at 5 to 16.
  auto column = [&](const std::string& field, const std::string& title, int width) {
    TColumn* c = grid->AddColumn();
    c->SetFieldName(field);
    c->SetTitleCaption(title);
    c->SetWidth(width);
    widths.push_back(width);
  };
  column("", "", 0);  // the column the grid scrolls back to
  column("GLAccount", "Account no.", 90);
  column("AccountName", "Name", 160);
  column("GLYear", "Year", 40);
  column("OpeningBal", "Opening Balance", 100);
  for (int p = 1; p <= 12; ++p)
    column("Amount" + std::to_string(p), "Period " + std::to_string(p), 90);
  // This desktop's fonts may need more room than the design widths give;
  // an account number may fill its ten characters with capitals.
  const int grown = WidenColumnsToFit(grid, {"", std::string(10, 'W')});
  // No wider than the screen with the window's frame: the grid scrolls.
  const int room = Screen()->Width() - kFrameAllowance;
  // On a screen 1280 wide the client area is at most 1260, and it is at least 320 on any screen.
  form->SetClientSize(std::max(320, std::min(ListClientWidth(widths, 1.0) + grown, room)), 320);
  return grid;
}

// Works on the current row of the data set, so the grid and the report's detail band can share it.
std::string LedgerAccountText(TDataSet* d) {
  const std::string subs[3] = {Str(d, "SubAccount1"), Str(d, "SubAccount2"), Str(d, "SubAccount3")};
  return GLAccountWithSubs(Str(d, "GLAccount"), subs);
}

std::string LedgerNameText(TDataSet* d) {
  const std::string names[3] = {Str(d, "SubAccount1Name"), Str(d, "SubAccount2Name"),
                                Str(d, "SubAccount3Name")};
  return AccountNameWithSubs(Str(d, "AccountName"), names);
}

void BindLedgerAccountTexts(TDataSet* d) {
  // The handler changes what is displayed, not the stored value. LedgerAccountText reads this same
  // field by AsString, which must not go through OnGetText or the handler would call itself.
  d->FieldByName("GLAccount")->OnGetText = [d](TField*, std::string& text, bool) {
    text = LedgerAccountText(d);
  };
  d->FieldByName("AccountName")->OnGetText = [d](TField*, std::string& text, bool) {
    text = LedgerNameText(d);
  };
}

// ---- TLedgerBrowser ---------------------------------------------------------------------------

TLedgerBrowser::TLedgerBrowser(TComponent* owner, const TLedgerBrowserSettings& settings)
    : TForm(owner), settings_(settings) {
  SetName(settings.name);
  SetCaption(settings.title);
  SetHelpContext(settings.help_context);
  qryGLAccnt = new TMOVARIQuery(this);
  qryGLAccnt->SetName("qryGLAccnt");
  qryGLAccnt->SetSessionName(kCompanySessionName);
  qryGLAccnt->SetDatabaseName(kCompanyDatabaseName);
  // Later changes put lines by index into this text, so it must keep its twelve lines.
  for (const std::string& line : LedgerQueryLines(settings.budget)) qryGLAccnt->SQL().Add(line);
  dsGLAccnt = new TDataSource(this);
  dsGLAccnt->SetDataSet(qryGLAccnt);

  MainMenu1 = new TMainMenu(this);
  TMenuItem* bar = MainMenu1->Items();
  mnuFile = AddMenuItem(this, bar, "mnuFile", "&File");
  mnuPrint = AddMenuItem(this, mnuFile, "mnuPrint", "&Print...");
  TMenuItem* exit = AddMenuItem(this, mnuFile, "mnuExit", "E&xit");
  mnuRecords = AddMenuItem(this, bar, "mnuRecords", "&Records");
  mnuFind = AddMenuItem(this, mnuRecords, "mnuFind", "&Find...");
  mnuFind->SetShortCut(ShortCut('F', {ssCtrl}));
  mnuView = AddMenuItem(this, bar, "mnuView", "&View");
  mnuFilter = AddMenuItem(this, mnuView, "mnuFilter", "&Filter...");
  TMenuItem* sort = AddMenuItem(this, mnuView, "mnuSortBy", "&Sort by");
  mnuSortNumber = AddMenuItem(this, sort, "mnuSortNumber", "&Account no.");
  mnuSortName = AddMenuItem(this, sort, "mnuSortName", "&Name");
  // Matches the order line that LedgerQueryLines starts with.
  mnuSortNumber->SetChecked(true);
  mnuHistory = AddMenuItem(this, mnuView, "mnuHistory", "&History");
  mnuRefresh = AddMenuItem(this, mnuView, "mnuRefresh", "&Refresh");
  mnuRefresh->SetShortCut(ShortCut(VK_F5, {}));
  TMenuItem* help = AddMenuItem(this, bar, "mnuHelp", "&Help");
  const std::string help_item = std::string(settings.title) + " &Help";
  AddMenuItem(this, help, "mnuBrowserHelp", help_item.c_str())->OnClick = [this](TObject*) {
    Application->HelpContext(settings_.help_context);
  };
  SetMenu(MainMenu1);
  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName("PopupMenu1");
  AddMenuItem(this, PopupMenu1->Items(), "popHistory", "History")->OnClick = [this](TObject* s) {
    mnuHistoryClick(s);
  };
  Panel1 = NewToolBarPanel(this);
  Panel1->OnDblClick = [this](TObject* s) { Panel1DblClick(s); };
  DBGrid1 = AddLedgerGrid(this, dsGLAccnt);
  DBGrid1->SetPopupMenu(PopupMenu1);

  // The query is not opened here: during this constructor a virtual call would not reach the
  // derived class's QueryOpened, so the derived class opens it.
  qryGLAccnt->AfterOpen = [this](TDataSet* d) { QueryOpened(d); };
  OnShow = [this](TObject* s) { FormShow(s); };
  exit->OnClick = [this](TObject*) { Close(); };
  mnuPrint->OnClick = [this](TObject* s) { mnuPrintClick(s); };
  mnuFind->OnClick = [this](TObject*) { FindAccount(0); };
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  mnuSortNumber->OnClick = [this](TObject*) { SortBy(false); };
  mnuSortName->OnClick = [this](TObject*) { SortBy(true); };
  mnuHistory->OnClick = [this](TObject* s) { mnuHistoryClick(s); };
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  DBGrid1->OnDblClick = [this](TObject*) { DefaultAction(); };
  DBGrid1->OnKeyPress = [this](TObject*, char& key) {
    // A plain char may be signed: the byte 0xE9 would be -23 and fail the test for typed
    // characters below. Codes up to 27, Escape among them, go on to the grid, except Enter.
    const unsigned char code = static_cast<unsigned char>(key);
    if (key == '\r') {
      key = 0;
      DefaultAction();
    } else if (code > 27) {
      const char typed = key;
      key = 0;  // the pop-up takes the character, not the grid
      FindAccount(typed);
    }
  };
}

TLedgerBrowser::~TLedgerBrowser() {
  // The handler calls into the derived class, which is already gone at this point, so it is
  // detached before the query closes.
  qryGLAccnt->AfterOpen = nullptr;
  qryGLAccnt->Close();
}

// The button clicks the menu item instead of holding a handler of its own. A handler given to the
// item later therefore serves both, and the order of setup does not matter.
TSpeedButton* TLedgerBrowser::AddSpeedButton(const char* name, const char* caption,
                                             TMenuItem* item) {
  TSpeedButton* button = NewToolButton(this, Panel1, name, caption, next_button_left_);
  next_button_left_ += 52;
  button->OnClick = [item](TObject*) { item->Click(); };
  return button;
}

// Runs at each showing, and is also called by hand after a filter change or when OpenLedgerBrowser
// finds the window already visible.
void TLedgerBrowser::FormShow(TObject*) {
  if (remembered_height_ == 0) {
    const int rows = ClientWidth() == 1400 ? 12 : 11;
    // Changes the form's height by what the grid lacks or has too much. With rows of 17 and lines
    // of 1, 11 rows need 198; a grid 250 high makes the form 52 shorter.
    SetClientHeight(ClientHeight() +
                    rows * (DBGrid1->DefaultRowHeight() + DBGrid1->GridLineWidth()) -
                    DBGrid1->ClientHeight());
    remembered_width_ = ClientWidth();
    remembered_height_ = ClientHeight();
  }
  // Goes back to the first row, so whoever wants a certain row must locate it after this.
  if (qryGLAccnt->Active()) qryGLAccnt->First();
  // The caption follows the menu's check mark, which must therefore be set before this runs.
  SetCaption(mnuFilter->Checked() ? std::string(settings_.title) + " (Filtered)"
                                  : std::string(settings_.title));
}

// Restores the size taken at the first showing; before that there is nothing to restore.
void TLedgerBrowser::Panel1DblClick(TObject*) {
  if (remembered_height_ > 0) SetClientSize(remembered_width_, remembered_height_);
}

void TLedgerBrowser::mnuPrintClick(TObject*) {
  CheckDefaultPrinter();
  std::unique_ptr<TrptGLBalances> report;
  {
    // The block ends the hourglass before the preview comes up.
    HourglassCursor wait;
    report = MakeReport();
  }
  report.release()->Preview();  // the preview frees it
}

std::unique_ptr<TrptGLBalances> TLedgerBrowser::MakeReport() {
  std::unique_ptr<TrptGLBalances> report = settings_.budget
                                               ? std::make_unique<TrptGLBudget>(nullptr)
                                               : std::make_unique<TrptGLBalances>(nullptr);
  SetUpReport(*report);
  // The report has a query of its own and takes over the text with its filter and order. It prints
  // the rows the browser selects, while the grid keeps its place.
  report->qryGLAccnt->SQL().Assign(qryGLAccnt->SQL());
  report->qryGLAccnt->Open();
  return report;
}

// The dialog's OK button reopens the browser's query itself, so the modal result is not needed
// here.
void TLedgerBrowser::mnuFilterClick(TObject*) {
  auto* dialog = dynamic_cast<TForm*>(FindOrCreateWindow(settings_.filter_window));
  if (dialog == nullptr) return;
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

void TLedgerBrowser::SortBy(bool by_name) {
  HourglassCursor wait;
  mnuSortNumber->SetChecked(!by_name);
  mnuSortName->SetChecked(by_name);
  qryGLAccnt->Close();
  // The WHERE line is left as it is, so a filter outlasts a change of order. The grid starts again
  // from its first row.
  qryGLAccnt->SQL().Put(kLedgerOrderLine, LedgerOrderLine(settings_.budget, by_name));
  qryGLAccnt->Open();
}

// A key of 0 comes from the menu; otherwise it is the character typed in the grid, which starts
// the search.
void TLedgerBrowser::FindAccount(char key) {
  int type = -1;
  if (mnuFilter->Checked())
    if (auto* filter =
            dynamic_cast<TfrmGLBalancesFilter*>(Application->FindForm(settings_.filter_window)))
      type = filter->cboType->ItemIndex();
  // The pop-up offers accounts of the filtered type alone, as the grid holds no others. Item 3
  // stands for account type 4. The year filter is not applied, so an account may be offered that
  // has no row in the filtered year.
  const std::string list_filter =
      type >= 0 ? "(AccountType = " + std::to_string(type + 1) + ")" : std::string();
  FindAccountInList(this, list_filter, key,
                    [this](int32_t id) { return qryGLAccnt->Locate("GLAccountID", id, {}); });
}

void TLedgerBrowser::mnuHistoryClick(TObject*) {
  // Without a row, or without an account in it, there is nothing to open.
  if (!HasRow() || qryGLAccnt->FieldByName("GLAccountID")->IsNull()) return;
  std::optional<int> year;
  const TField* row_year = qryGLAccnt->FieldByName("GLYear");
  // The budget browser passes no year, and neither does an account without a totals row, whose
  // year is null.
  if (!settings_.budget && !row_year->IsNull()) year = row_year->AsInteger();
  OpenHistoryOnAccount(qryGLAccnt->FieldByName("GLAccountID")->AsInteger(),
                       qryGLAccnt->FieldByName("GLAccount")->AsString(), year);
}

void TLedgerBrowser::mnuRefreshClick(TObject*) {
  HourglassCursor wait;
  // Read before the query closes, as the current row is lost then. It holds the account without
  // the year, so for an account with several years the grid returns to the first match, not
  // necessarily to the same row.
  const Variant account =
      qryGLAccnt->Active() ? qryGLAccnt->FieldByName("GLAccountID")->Value() : Variant::Null();
  qryGLAccnt->Close();
  qryGLAccnt->Open();
  try {
    LocateKey(account);
  } catch (...) {
    // the row may be gone; the list stays on its first row
  }
}

// An empty key or an account that is not in the list leads to the first row.
void TLedgerBrowser::LocateKey(const Variant& key) {
  if (!qryGLAccnt->Active()) return;
  if (key.IsClear() || !qryGLAccnt->Locate("GLAccountID", key, {})) qryGLAccnt->First();
}

// ---- TfrmGLBalances ---------------------------------------------------------------------------

TfrmGLBalances::TfrmGLBalances(TComponent* owner) : TLedgerBrowser(owner, kGLBalancesSettings) {
  // Positions count from 0, so this puts Export between Print and Exit.
  mnuExport = InsertMenuItem(this, mnuFile, 1, "mnuExport", "&Export...");
  TMenuItem* data = InsertMenuItem(this, mnuView, 2, "mnuData", "&Data");
  mnuAuto = AddMenuItem(this, data, "mnuAuto", "Auto (Balance or Net Change)");
  mnuBalance = AddMenuItem(this, data, "mnuBalance", "Balance");
  mnuNetChange = AddMenuItem(this, data, "mnuNetChange", "Net Change");
  mnuAuto->SetChecked(true);
  // Position 3 holds because Data went in at 2 just before; the menu then reads Filter, Sort by,
  // Data, Budget, History, Refresh.
  mnuBudget = InsertMenuItem(this, mnuView, 3, "mnuBudget", "&Budget");
  AddSpeedButton("btnFilter", "Filter", mnuFilter);
  AddSpeedButton("btnFind", "Find", mnuFind);
  AddSpeedButton("btnHistory", "History", mnuHistory);
  InsertMenuItem(this, PopupMenu1->Items(), 0, "popBudget", "Budget")->OnClick =
      [this](TObject* s) { mnuBudgetClick(s); };

  mnuExport->OnClick = [this](TObject* s) { mnuExportClick(s); };
  mnuAuto->OnClick = [this](TObject*) { SetMode(TTotalsMode::Auto); };
  mnuBalance->OnClick = [this](TObject*) { SetMode(TTotalsMode::Balance); };
  mnuNetChange->OnClick = [this](TObject*) { SetMode(TTotalsMode::NetChange); };
  mnuBudget->OnClick = [this](TObject* s) { mnuBudgetClick(s); };
  // Opened last, when the base part is complete and AfterOpen reaches this class's QueryOpened.
  qryGLAccnt->Open();
}

void TfrmGLBalances::QueryOpened(TDataSet* d) {
  BindLedgerAccountTexts(d);
  // A missing opening balance shows blank, so that it can be told from a zero one.
  d->FieldByName("OpeningBal")->OnGetText = [](TField* f, std::string& text, bool) {
    text = f->IsNull() ? std::string() : FormatCurr(kLedgerMask, f->AsCurrency());
  };
  for (int p = 0; p < 12; ++p) {
    // A balance depends on the periods before it, so each cell computes the whole row and takes
    // its own column. The mode is read when the text is asked for, which lets one handler serve
    // all three modes.
    d->FieldByName("Amount" + std::to_string(p + 1))->OnGetText =
        [this, d, p](TField*, std::string& text, bool) {
          std::array<Variant, 12> amounts;
          for (int i = 0; i < 12; ++i)
            amounts[i] = d->FieldByName("Amount" + std::to_string(i + 1))->Value();
          const TField* type = d->FieldByName("AccountType");
          const auto columns = TotalsPeriodColumns(mode_, type->IsNull() ? 0 : type->AsInteger(),
                                                   d->FieldByName("OpeningBal")->Value(), amounts);
          text = columns[p] ? FormatCurr(kLedgerMask, *columns[p]) : std::string();
        };
  }
}

// Gives the report the mode that the grid shows, along with the text printed beside its title.
void TfrmGLBalances::SetUpReport(TrptGLBalances& report) {
  switch (mode_) {
    case TTotalsMode::Auto:
      report.SelectionText = "Data: Auto (Balance or Net Change)";
      report.SetMode("Auto");
      break;
    case TTotalsMode::NetChange:
      report.SelectionText = "Data: Net Change";
      report.SetMode("NetChange");
      break;
    case TTotalsMode::Balance:
      report.SelectionText = "Data: Balance";
      report.SetMode("Balance");
      break;
  }
}

void TfrmGLBalances::mnuBudgetClick(TObject*) {
  if (!HasRow()) return;
  // The budget browser opens unfiltered on the same account.
  OpenLedgerBrowser(kGLBudgetSettings, qryGLAccnt->FieldByName("GLAccountID")->Value());
}

// Exports the stored values, not the display texts: the periods are net changes in any display
// mode, and subaccounts get columns of their own. The rows are those of the current filter, in the
// current order.
void TfrmGLBalances::mnuExportClick(TObject*) {
  const std::string file = ChooseExportFile("GLTotals");
  if (file.empty()) return;
  HourglassCursor wait;
  TListExportWriter w(ExportSeparator(file));
  std::vector<std::string> header = {"GLAccount",   "Sub1",     "Sub2",      "Sub3",
                                     "AccountName", "Sub1Name", "Sub2Name",  "Sub3Name",
                                     "AccountType", "GLYear",   "OpeningBal"};
  for (int p = 1; p <= 12; ++p) header.push_back("Period" + std::to_string(p));
  w.Header(header);
  TDataSet* q = qryGLAccnt;
  ExportRows(*q, [&] {
    for (const char* f : {"GLAccount", "SubAccount1", "SubAccount2", "SubAccount3", "AccountName",
                          "SubAccount1Name", "SubAccount2Name", "SubAccount3Name"})
      w.Text(Str(q, f));
    const TField* type = q->FieldByName("AccountType");
    const int t = type->IsNull() ? 0 : type->AsInteger();
    // Type 3 writes "Revenue", entry 2. A null type or one outside 1 to 5 leaves the column empty.
    w.Bare(t >= 1 && t <= 5 ? kTypeItems[t - 1] : "");
    w.Field(q->FieldByName("GLYear"));
    w.Field(q->FieldByName("OpeningBal"));
    for (int p = 1; p <= 12; ++p) w.Field(q->FieldByName("Amount" + std::to_string(p)));
    w.EndLine();
  });
  // The file is first named to the writer here, so a failure while reading the rows leaves an
  // existing file as it was.
  w.SaveToFile(file);
}

// The mode must be set before the refresh, as the display texts read it. The SQL does not change;
// reopening makes the grid ask for its texts again and keeps the account.
void TfrmGLBalances::SetMode(TTotalsMode mode) {
  mode_ = mode;
  mnuAuto->SetChecked(mode == TTotalsMode::Auto);
  mnuBalance->SetChecked(mode == TTotalsMode::Balance);
  mnuNetChange->SetChecked(mode == TTotalsMode::NetChange);
  mnuRefreshClick(this);
}

// ---- TfrmGLBalancesFilter ---------------------------------------------------------------------

TfrmGLBalancesFilter::TfrmGLBalancesFilter(TComponent* owner, const TLedgerFilterSettings& settings)
    : TForm(owner), target_(settings.target) {
  SetName(settings.name);
  SetCaption(settings.caption);
  SetBorderStyle(TFormBorderStyle::bsDialog);
  auto label = [this](const char* caption, int top) {
    auto* l = new TLabel(this);
    l->SetParent(this);
    l->SetCaption(caption);
    l->SetBounds(12, top + 4, 60, 16);
    return l;
  };
  TLabel* type = label("Type:", 12);
  cboType = new TComboBox(this);
  cboType->SetName("cboType");
  cboType->SetParent(this);
  cboType->SetStyle(TComboBoxStyle::csDropDownList);
  // The order of the items carries meaning: LedgerWhereLine and FindAccount take the index plus 1
  // as the account type.
  cboType->SetItems({std::begin(kTypeItems), std::end(kTypeItems)});
  cboType->SetBounds(80, 12, 140, 22);
  type->SetFocusControl(cboType);
  TLabel* year = label("Year:", 42);
  editYear = new TEdit(this);
  editYear->SetName("editYear");
  editYear->SetParent(this);
  editYear->SetText("<All>");
  editYear->SetBounds(80, 42, 70, 22);
  year->SetFocusControl(editYear);
  chkAll = new TCheckBox(this);
  chkAll->SetName("chkAll");
  chkAll->SetParent(this);
  chkAll->SetCaption("All");
  chkAll->SetChecked(true);
  UpDownYear = AddUpDown(this, editYear, "UpDownYear", 0, 2050, 1997);
  // Placed once UpDownYear exists, as its right edge decides where the box starts.
  chkAll->SetBounds(UpDownYear->BoundsRight() + 10, 44, 60, 20);
  const TDialogButtons buttons = AddDialogButtons(this, 80);
  btnOK = buttons.OK;
  btnCancel = buttons.Cancel;
  btnReset = buttons.Reset;
  SetClientSize(260, 116);
  FitCaptions(this);
  OnShow = [this](TObject* s) { FormShow(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnReset->OnClick = [this](TObject* s) { btnResetClick(s); };
  BindAllBox(this, editYear, UpDownYear, chkAll, {YearWhenNotAll, FilterFiscalYear, {}});
  cboType->OnKeyDown = [this](TObject*, TKey& key, TShiftState) {
    // A drop-down list has no text to erase, so Delete is the way back to no type, which selects
    // all types.
    if (key == VK_DELETE) cboType->SetItemIndex(-1);
  };
}

// Keeps the choices as they are at each showing, for Cancel to put back.
void TfrmGLBalancesFilter::FormShow(TObject*) {
  saved_type_ = cboType->ItemIndex();
  saved_all_ = chkAll->Checked();
  saved_year_ = editYear->Text();
}

void TfrmGLBalancesFilter::btnOKClick(TObject*) {
  // Pressing Enter works the default button without moving the focus, so the year box has not had
  // its exit handling yet; it is run here before the year is read.
  if (editYear->Focused()) editYear->OnExit(editYear);
  std::optional<int> year;
  if (!chkAll->Checked()) {
    try {
      year = ReadYearBox(editYear->Text());
    } catch (...) {
      if (Visible()) editYear->SetFocus();
      // A year that cannot be read leaves before the query is touched and before the modal result
      // is set, so the dialog stays open with the focus on the year.
      throw;
    }
  }
  const std::string where = LedgerWhereLine(cboType->ItemIndex(), year);
  TForm* form = Application->FindForm(target_);
  // The target may be any open window with this interface. If there is none, the dialog just
  // closes and keeps its choices.
  if (auto* list = dynamic_cast<TLedgerQueryWindow*>(form)) {
    HourglassCursor wait;
    // Set before OnShow is called below, which reads the mark for the caption.
    list->FilterItem()->SetChecked(!where.empty());
    list->ListQuery()->Close();
    // With no type and no year this is an empty line, which takes the filter out and leaves the
    // order line at its index.
    list->QuerySQL().Put(kLedgerWhereLine, where);
    list->ListQuery()->Open();
    if (form->OnShow) form->OnShow(form);
  }
  SetModalResult(mrOk);
}

// The year text is put back last, so that nothing the check box's change does to it remains.
void TfrmGLBalancesFilter::btnCancelClick(TObject*) {
  cboType->SetItemIndex(saved_type_);
  chkAll->SetChecked(saved_all_);
  editYear->SetText(saved_year_);
  SetModalResult(mrCancel);
}

// Changes the dialog's fields alone; the list follows when OK is pressed. OpenLedgerBrowser also
// calls this while the dialog is hidden, when it cannot take the focus.
void TfrmGLBalancesFilter::btnResetClick(TObject*) {
  cboType->SetItemIndex(-1);
  chkAll->SetChecked(true);
  editYear->SetText("<All>");
  if (Visible()) cboType->SetFocus();
}

// Returns false if the user lacks the right or the window cannot be made, and true once the
// browser is shown, even if the account was not found in it.
bool OpenLedgerBrowser(const TLedgerBrowserSettings& browser, const Variant& account_id) {
  if (!CheckUserAccess(browser.right, browser.title)) return false;
  TLedgerBrowser* list;
  {
    HourglassCursor wait;
    list = dynamic_cast<TLedgerBrowser*>(FindOrCreateWindow(browser.name));
    if (list == nullptr) return false;
    // A dialog that was not made yet needs no reset, so it is looked up and not created.
    if (auto* filter = dynamic_cast<TFilterWindow*>(Application->FindForm(browser.filter_window))) {
      try {
        filter->btnResetClick(nullptr);
      } catch (...) {
        // the list still comes up unfiltered
      }
    }
    // The mark, the SQL line and the dialog are cleared together. A filter left in the query could
    // hide the account asked for, and a mark left on would give a wrong caption.
    list->mnuFilter->SetChecked(false);
    list->qryGLAccnt->Close();
    // The line is blanked, not removed, so the order line keeps its index and the chosen sort
    // stays.
    list->qryGLAccnt->SQL().Put(kLedgerWhereLine, "");
    list->qryGLAccnt->Open();
  }
  if (list->WindowState() == TWindowState::wsMinimized)
    list->SetWindowState(TWindowState::wsNormal);
  // Show does not raise OnShow for a window that is already visible, so the caption and first row
  // are set by hand.
  if (list->Visible()) list->FormShow(list);
  list->Show();
  // Must come after Show, as FormShow moves to the first row.
  list->LocateKey(account_id);
  return true;
}

// Ties the window names to their factories. This has to run before FindOrCreateWindow is asked for
// either name.
void RegisterGLBalancesWindows() {
  RegisterWindowClass(kGLBalancesWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmGLBalances>(owner);
  });
  RegisterWindowClass(kGLBalancesFilterWindow, [](TComponent* owner) -> TForm* {
    return CreateForm<TfrmGLBalancesFilter>(owner);
  });
}

}  // namespace kt7
