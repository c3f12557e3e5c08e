// The statement layout editor (see fstmt_editor.h). The layouts' rules and
// storage are in fstmt and fstmt_store; this window binds them to its
// grids. A second set of table components (the copy tables) does the
// whole-statement work (snapshots, restores, AutoCreate, moves, a line's
// properties) so that the grids' views keep their ranges and positions.
#include "app/ledger/fstmt_editor.h"

#include "app/common/company_tables.h"
#include "app/common_ui/account_search.h"
#include "app/ledger/fstmt_dialogs.h"
#include "app/ledger/ledger_reports_window.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/field_values.h"
#include "engine/components/movari_table.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

constexpr int kHelpContext = 360;

// Returns the table closed: the constructor still sets index, filter and read-only state, and
// opens all of them together near its end.
TMOVARITable* EditorTable(TComponent* owner, const char* name) {
  TMOVARITable* t = NewCompanyTable(owner, name, kCompanySessionName, kCompanyDatabaseName);
  t->OnEditError = EditError;
  return t;
}

TDataSource* SourceOf(TComponent* owner, TDataSet* data) {
  auto* source = new TDataSource(owner);
  source->SetDataSet(data);
  return source;
}

// The form owns the grid while `parent` holds it on screen, since two of the grids sit on tab
// sheets. Columns come in the order given, and the key handlers rely on it: column 1 of the lines
// is the type, columns 0 and 1 of the accounts are From and To.
TDBGrid* NewGrid(TForm* form, TWinControl* parent, const char* name, TDataSource* source,
                 std::initializer_list<std::pair<const char*, const char*>> columns, int left,
                 int top, int width, int height) {
  auto* grid = new TDBGrid(form);
  grid->SetName(name);
  grid->SetParent(parent);
  grid->SetBounds(left, top, width, height);
  grid->SetDataSource(source);
  grid->SetOptions(
      {dgEditing, dgTitles, dgIndicator, dgColLines, dgRowLines, dgTabs, dgAlwaysShowSelection});
  for (const auto& [field, title] : columns) {
    TColumn* c = grid->AddColumn();
    c->SetFieldName(field);
    c->SetTitleCaption(title);
  }
  return grid;
}

struct TMenuCommand {
  const char* name;
  const char* caption;
  TShortCut shortcut;
  std::function<void()> run;
};

// The pop-up menu of a grid.
void AddGridMenu(TForm* form, TDBGrid* grid, const char* name,
                 std::initializer_list<TMenuCommand> commands) {
  auto* pop = new TPopupMenu(form);
  pop->SetName(name);
  for (const TMenuCommand& c : commands) {
    auto* mi = new TMenuItem(form);
    // The menus of the accounts and totals grids pass empty names, and their items stay unnamed.
    if (*c.name) mi->SetName(c.name);
    mi->SetCaption(c.caption);
    mi->SetShortCut(c.shortcut);
    // The command is copied into the handler because the list it comes from is gone once this
    // function returns.
    mi->OnClick = [run = c.run](TObject*) { run(); };
    pop->Items()->Add(mi);
  }
  grid->SetPopupMenu(pop);
}

// Tells a duplicate key from other database errors. An exception that is no engine error gives a
// null pointer here and so false.
bool KeyViolation(const EDatabaseError& e) {
  auto* engine = dynamic_cast<const EMOVARIEngineError*>(&e);
  return engine != nullptr && engine->ErrorCode == MOVARI_KEYVIOL;
}

// Whether the dataset has a row under edit or insert. A closed dataset answers false before its
// state is looked at.
bool Editing(TDataSet* d) {
  return d->Active() && (d->State() == dsEdit || d->State() == dsInsert);
}

// Table components of their own for whole-statement work (snapshots,
// restores, AutoCreate, moves, a line's properties), open on their primary
// indexes, so that the grids' views keep their ranges and positions.
class TCopyTables {
 public:
  // Opens three fresh cursors with none of the editor's handlers on them. Work done through them
  // therefore does not call BeginChange by itself; the caller must do so before it changes rows.
  TCopyTables()
      : tables_{NewCompanyTable(&owner_, "FStmtLin", kCompanySessionName, kCompanyDatabaseName),
                NewCompanyTable(&owner_, "FStmtLAc", kCompanySessionName, kCompanyDatabaseName),
                NewCompanyTable(&owner_, "FStmtLTo", kCompanySessionName, kCompanyDatabaseName)} {
    for (TMOVARITable* t : {tables_.Lines, tables_.Ranges, tables_.Links}) t->Open();
  }
  const TFStmtTables& operator*() const { return tables_; }
  const TFStmtTables* operator->() const { return &tables_; }

 private:
  // Must stay declared before tables_: members are initialised in this order, and the tables are
  // created with this owner.
  TComponent owner_;
  TFStmtTables tables_;
};

}  // namespace

// Builds the window in dependent steps: tables and sources, the controls bound to them, the
// control handlers, then the tables are opened and their fields given labels and text handlers. No
// statement is chosen yet; the caller goes on with NewStatement or EditStatement.
TfrmFinancialStmt::TfrmFinancialStmt(TComponent* owner) : TForm(owner) {
  SetName(kFStmtEditorWindow);
  SetCaption("Financial Statement");
  SetHelpContext(kHelpContext);
  UseDesktopFont();

  tblFStmt = EditorTable(this, "FStmt");
  dsFStmt = SourceOf(this, tblFStmt);
  tblFStmtLin = EditorTable(this, "FStmtLin");
  // Limited to the statement by a range rather than a master link: putting
  // the statement into edit mode must not move the current line.
  tblFStmtLin->SetIndexName("StmtIDLineNo");
  dsFStmtLin = SourceOf(this, tblFStmtLin);
  tblFStmtLAc = EditorTable(this, "FStmtLAc");
  dsFStmtLAc = SourceOf(this, tblFStmtLAc);
  tblFStmtLTo = EditorTable(this, "FStmtLTo");
  // ApplyLineRanges limits this table by statement and line, so whatever index is chosen here must
  // begin with those two fields.
  tblFStmtLTo->SetIndexName("SeqEntered1");
  dsFStmtLTo = SourceOf(this, tblFStmtLTo);
  // A second cursor on the lines table. It lists and looks up the totals under a filter and
  // position of its own, without moving the line shown in the grid.
  tblTotalLines = EditorTable(this, "FStmtLin");
  tblTotalLines->SetReadOnly(true);
  tblTotalLines->SetFilterText("(LineType = 'Total') or (LineType = 'Total Revenue')");
  tblTotalLines->SetFiltered(true);

  // ---- top
  NewLabel(this, "lblTitle", "Title:", 12, 14, 50, 16);
  edtTitle = new TDBEdit(this);
  edtTitle->SetName("edtTitle");
  edtTitle->SetParent(this);
  edtTitle->SetBounds(70, 10, 260, 22);
  edtTitle->SetDataSource(dsFStmt);
  edtTitle->SetDataField("StmtTitle");
  NewLabel(this, "lblFormat", "Format:", 346, 14, 50, 16);
  cboFormat = new TComboBox(this);
  cboFormat->SetName("cboFormat");
  cboFormat->SetParent(this);
  cboFormat->SetStyle(TComboBoxStyle::csDropDownList);
  cboFormat->SetBounds(400, 10, 200, 22);
  for (const char* format : kFStmtColumnFormats) cboFormat->AddItem(format);
  // Carries a choice in the box over to the statement. While closing_ is set the box is being
  // filled by code, and the change must not put the statement into edit mode.
  cboFormat->OnChange = [this](TObject*) {
    if (closing_ || !tblFStmt->Active()) return;
    const std::string format = cboFormat->Text();
    // Choosing the stored format again leaves the statement unlocked and unchanged.
    if (tblFStmt->FieldByName("ColumnFormat")->AsString() == format) return;
    if (tblFStmt->State() == dsBrowse) tblFStmt->Edit();
    tblFStmt->FieldByName("ColumnFormat")->SetAsString(format);
  };

  // ---- lines and their properties
  grdLines = NewGrid(this, this, "grdLines", dsFStmtLin,
                     {{"LineHeading", "Line Heading"}, {"LineType", "Type"}}, 12, 44, 330, 356);
  grdLines->Columns(0)->SetWidth(200);
  grdLines->Columns(1)->SetWidth(100);
  const TShortCut ctrl_ins = ShortCut(VK_INSERT, TShiftState{ssCtrl});
  const TShortCut ctrl_del = ShortCut(VK_DELETE, TShiftState{ssCtrl});
  AddGridMenu(
      this, grdLines, "popLines",
      {{"mnuNewLine", "New", ctrl_ins, [this] { tblFStmtLin->Append(); }},
       {"mnuDeleteLine", "Delete", ctrl_del, [this] { DeleteLine(); }},
       {"mnuMoveUp", "Move Up", ShortCut('U', TShiftState{ssCtrl}), [this] { btnUpClick(this); }},
       {"mnuMoveDown", "Move Down", ShortCut('D', TShiftState{ssCtrl}),
        [this] { btnDownClick(this); }}});

  grpProperties = new TGroupBox(this);
  grpProperties->SetName("grpProperties");
  grpProperties->SetParent(this);
  grpProperties->SetCaption("Detail Line Properties");
  grpProperties->SetBounds(352, 44, 250, 356);
  lblLineHeading = new TLabel(this);
  lblLineHeading->SetName("lblLineHeading");
  lblLineHeading->SetParent(grpProperties);
  lblLineHeading->SetBounds(10, 22, 230, 16);
  pgcProperties = new TPageControl(this);
  pgcProperties->SetName("pgcProperties");
  pgcProperties->SetParent(grpProperties);
  pgcProperties->SetBounds(8, 44, 234, 304);
  tabAccounts = new TTabSheet(this);
  tabAccounts->SetName("tabAccounts");
  tabAccounts->SetCaption("Accounts");
  tabAccounts->SetPageControl(pgcProperties);
  tabTotals = new TTabSheet(this);
  tabTotals->SetName("tabTotals");
  tabTotals->SetCaption("Totals");
  tabTotals->SetPageControl(pgcProperties);
  auto* accounts_label = new TLabel(this);
  accounts_label->SetParent(tabAccounts);
  accounts_label->SetCaption("Accounts to include in this detail line:");
  accounts_label->SetBounds(4, 4, 220, 16);
  grdAccounts = NewGrid(this, tabAccounts, "grdAccounts", dsFStmtLAc,
                        {{"AccountFrom", "From"}, {"AccountTo", "To"}}, 4, 24, 220, 240);
  auto* totals_label = new TLabel(this);
  totals_label->SetParent(tabTotals);
  totals_label->SetCaption("Add this detail line to these totals:");
  totals_label->SetBounds(4, 4, 220, 16);
  grdTotals = NewGrid(this, tabTotals, "grdTotals", dsFStmtLTo, {{"TotalLineSeq", "Total"}}, 4, 24,
                      220, 240);
  // Delete removes a row only when there is one.
  for (auto [grid, table, name] : {std::tuple{grdAccounts, tblFStmtLAc, "popAccounts"},
                                   std::tuple{grdTotals, tblFStmtLTo, "popTotals"}}) {
    // A plain copy, because a lambda cannot capture a structured binding before C++20. The
    // handlers also outlive this loop, so they hold the pointer by value.
    TMOVARITable* t = table;
    AddGridMenu(this, grid, name,
                {{"", "New", ctrl_ins, [t] { t->Append(); }}, {"", "Delete", ctrl_del, [t] {
                                                                 if (!t->IsEmpty()) t->Delete();
                                                               }}});
  }

  // ---- bottom
  btnAutoCreate = NewButton(this, "btnAutoCreate", "&AutoCreate", 12, 410, 90, 25);
  btnAutoCreate->OnClick = [this](TObject* s) { btnAutoCreateClick(s); };
  btnUp = NewButton(this, "btnUp", "Up", 110, 410, 50, 25);
  btnUp->SetHint("Move selected line up");
  btnUp->OnClick = [this](TObject* s) { btnUpClick(s); };
  btnDown = NewButton(this, "btnDown", "Down", 164, 410, 50, 25);
  btnDown->SetHint("Move selected line down");
  btnDown->OnClick = [this](TObject* s) { btnDownClick(s); };
  btnOK = NewButton(this, "btnOK", "&OK", 366, 410, 75, 25);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel = NewButton(this, "btnCancel", "&Cancel", 446, 410, 75, 25);
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnHelp = NewButton(this, "btnHelp", "&Help", 526, 410, 75, 25);
  btnHelp->OnClick = [](TObject*) { Application->HelpContext(kHelpContext); };
  SetClientSize(614, 446);
  // Every format shows whole once chosen.
  WidenBoxRows({cboFormat}, EntriesBoxWidth(cboFormat) - cboFormat->Width());
  FitCaptions(this);

  // The type column takes H, D and T (and its pick list), nothing else.
  for (const char* type : kFStmtLineTypes) grdLines->Columns(1)->PickList()->Add(type);
  // Characters below the space, such as Enter, Esc and Backspace, go on to the grid. Anything else
  // in the type column is swallowed, whether or not LineTypeKey has a use for it. The cast keeps
  // characters above 127 from turning negative and passing as control keys.
  grdLines->OnKeyPress = [this](TObject*, char& key) {
    if (grdLines->SelectedIndex() != 1 || static_cast<unsigned char>(key) < ' ') return;
    LineTypeKey(key);
    key = 0;
  };
  // Account numbers come from the account search pop-up.
  for (int i = 0; i < 2; ++i) grdAccounts->Columns(i)->SetButtonStyle(cbsEllipsis);
  grdAccounts->OnKeyPress = [this](TObject*, char& key) {
    if (static_cast<unsigned char>(key) <= 27) return;  // a line feed included
    // `key` is cleared before the search opens, so the character does not reach the cell as well;
    // the copy goes to the search as its first key.
    const char typed = key;
    key = 0;
    SearchAccount(typed);
  };
  // Key 0 stands for a search opened without typing.
  grdAccounts->OnEditButtonClick = [this](TObject*) { SearchAccount(0); };
  grdAccounts->OnDblClick = [this](TObject*) { SearchAccount(0); };
  // The list is rebuilt on entering the grid or the column, so totals added or renamed since the
  // last visit are in it.
  grdTotals->OnColEnter = [this](TObject*) { FillTotalsPickList(); };
  grdTotals->OnEnter = [this](TObject*) { FillTotalsPickList(); };
  // Leaving the grid drops a link whose total was not chosen. Left pending, it would meet the
  // refusal in the table's BeforePost later.
  grdTotals->OnExit = [this](TObject*) {
    if (Editing(tblFStmtLTo) && tblFStmtLTo->FieldByName("TotalLineSeq")->IsNull())
      tblFStmtLTo->Cancel();
  };

  // Page Down adds a line from any of the grids, else goes to the lines;
  // Shift+Tab from the first cell of the lines goes back to the format.
  SetKeyPreview(true);
  OnKeyDown = [this](TObject*, TKey& key, TShiftState shift) {
    // While a cell is being edited the active control is the grid's in-place editor and not the
    // grid, so both count as being in it.
    auto in = [this](TDBGrid* grid) {
      TWinControl* active = ActiveControl();
      return active != nullptr && (active == grid || active == grid->InplaceEditor());
    };
    if (key == VK_NEXT && shift.Empty()) {
      key = 0;
      if (in(grdLines) || in(grdAccounts) || in(grdTotals)) {
        // Pending rows are stored first, because the views of ranges and links follow the current
        // line. If one is refused, for example a range without From Account, the exception ends
        // the handler and no line is appended.
        PostPending();
        FocusControl(grdLines);
        tblFStmtLin->Append();
      } else {
        FocusControl(grdLines);
        tblFStmtLin->First();
      }
      grdLines->SetSelectedIndex(0);
    } else if (key == VK_TAB && shift == TShiftState{ssShift} && in(grdLines) &&
               grdLines->SelectedIndex() == 0 && (tblFStmtLin->Bof() || tblFStmtLin->IsEmpty())) {
      key = 0;
      FocusControl(cboFormat);
    }
  };

  OnClose = [this](TObject*, TCloseAction& action) { FormClose(action); };
  // btnAutoCreateClick asks for the layout through this member. Nullopt means the dialog was
  // cancelled and nothing may change; the unique_ptr frees the dialog on either way out.
  OnChooseLayout = [this](const std::string& format) -> std::optional<TFStmtKind> {
    std::unique_ptr<TfrmFinancialStmtAuto> dialog(CreateForm<TfrmFinancialStmtAuto>(this));
    dialog->SetFormat(format);
    PlaceOver(dialog.get(), this);
    if (dialog->ShowModal() != mrOk) return std::nullopt;
    return dialog->Kind();
  };

  // Opened before AttachHandlers, so none of the handlers it sets can run while there is no
  // current statement. The field handlers below need the tables open.
  for (TMOVARITable* t : {tblFStmt, tblFStmtLin, tblFStmtLAc, tblFStmtLTo, tblTotalLines})
    t->Open();
  tblFStmt->FieldByName("StmtTitle")->SetDisplayLabel("Statement Title");
  tblFStmt->FieldByName("ColumnFormat")->SetDisplayLabel("Column Format");
  tblFStmtLin->FieldByName("LineType")->SetDisplayLabel("Line Type");
  tblFStmt->FieldByName("StmtTitle")->OnChange = [this](TField*) { UpdateCaption(); };
  tblFStmtLTo->FieldByName("TotalLineSeq")->OnGetText = [this](TField* f, std::string& text, bool) {
    text.clear();
    if (f->IsNull()) return;
    const Variant heading = tblTotalLines->Lookup("Seq", f->Value(), "LineHeading");
    text = heading.IsNull() || heading.IsClear() ? std::string() : VarToStr(heading);
  };
  // A total is chosen by its heading; one that names no total line leaves
  // the link without one, and such a link is never stored.
  tblFStmtLTo->FieldByName("TotalLineSeq")->OnSetText = [this](TField* f, const std::string& text) {
    const Variant seq = tblTotalLines->Lookup("LineHeading", text, "Seq");
    if (seq.IsNull() || seq.IsClear())
      f->Clear();
    else
      f->SetAsInteger(seq.AsInteger());
  };
  AttachHandlers();
}

TfrmFinancialStmt::~TfrmFinancialStmt() = default;

int32_t TfrmFinancialStmt::StmtID() const {
  return IntOf(tblFStmt, "StmtID");
}

// Connects the tables to the rules of the editor. It runs at the end of the constructor and again
// after each DetachHandlers, so it must set everything that one clears.
void TfrmFinancialStmt::AttachHandlers() {
  tblFStmt->AfterPost = [this](TDataSet*) {
    // btnOKClick refreshes the launcher's list only when the statement was really posted.
    posted_ = true;
    UpdateCaption();
  };
  // Hooked to the events that come before a change, so that the lock and the snapshot are taken
  // while the stored rows are still as they were.
  auto begin_change = [this](TDataSet*) { BeginChange(); };
  tblFStmtLin->BeforeInsert = begin_change;
  tblFStmtLin->BeforeEdit = begin_change;
  // old_type_ is the type the line had before this edit, and empty for a new line. BeforePost
  // passes it to LineTypeChangeAllowed.
  tblFStmtLin->AfterInsert = [this](TDataSet*) { old_type_.clear(); };
  tblFStmtLin->AfterEdit = [this](TDataSet* d) {
    old_type_ = d->FieldByName("LineType")->AsString();
  };
  // Checks the line and completes its keys before it is stored; an exception here stops the post
  // and leaves the line in edit.
  tblFStmtLin->BeforePost = [this](TDataSet* d) {
    const std::string type = d->FieldByName("LineType")->AsString();
    bool known = false;
    for (const char* t : kFStmtLineTypes) known = known || type == t;
    if (!known) throw Exception(kChooseFromList);
    // The views of ranges and links stand on this line while it is edited.
    if (!LineTypeChangeAllowed(old_type_, type, !tblFStmtLAc->IsEmpty() || !tblFStmtLTo->IsEmpty()))
      throw Exception(kDetailToOtherRefused);
    TField* seq = d->FieldByName("Seq");
    d->FieldByName("StmtID")->SetAsInteger(StmtID());
    // Seq identifies the line for its ranges and links and stays the same when the line moves;
    // LineNo gives the place in the list. With next_seq_ at 8 a new line gets 8 and the counter
    // goes to 9. The null test keeps the numbers of an existing line, and those of a new one whose
    // first post failed.
    if (seq->IsNull()) seq->SetAsInteger(next_seq_++);
    TField* line_no = d->FieldByName("LineNo");
    if (line_no->IsNull()) line_no->SetAsInteger(next_line_no_++);
  };
  tblFStmtLin->BeforeDelete = [this](TDataSet*) { BeginChange(); };
  // The three events below can leave another line current or change its type, so the property
  // views are set up again after each.
  tblFStmtLin->AfterScroll = [this](TDataSet*) { LineChanged(); };
  tblFStmtLin->AfterPost = [this](TDataSet*) { LineChanged(); };
  tblFStmtLin->AfterDelete = [this](TDataSet*) { LineChanged(); };

  for (TMOVARITable* t : {tblFStmtLAc, tblFStmtLTo}) {
    t->BeforeInsert = [this](TDataSet*) {
      BeginChange();
      // A new line gets its Seq in BeforePost. It must be stored before a range or link is added,
      // since OnNewRecord copies that Seq into the new row.
      if (Editing(tblFStmtLin)) tblFStmtLin->Post();
    };
    t->BeforeEdit = begin_change;
    t->BeforeDelete = begin_change;
    t->OnNewRecord = [this](TDataSet* d) {
      d->FieldByName("StmtID")->SetAsInteger(StmtID());
      d->FieldByName("Seq")->SetAsInteger(IntOf(tblFStmtLin, "Seq"));
    };
  }
  tblFStmtLAc->BeforePost = [this](TDataSet* d) {
    const std::string from = d->FieldByName("AccountFrom")->AsString();
    if (from.empty()) {
      // Brings the user to the empty cell. Focus is moved only while the window is showing; the
      // column is set in either case.
      if (Visible()) FocusControl(grdAccounts);
      grdAccounts->SetSelectedIndex(0);
      throw Exception(kFromAccountRequired);
    }
  };
  // Rewords a duplicate key on the way out; other errors keep their own text. The page and column
  // are switched so that the refused cell is in view when the message appears.
  tblFStmtLAc->OnPostError = [this](TDataSet*, EDatabaseError& e, TDataAction&) {
    if (!KeyViolation(e)) return;
    pgcProperties->SetActivePage(tabAccounts);
    grdAccounts->SetSelectedIndex(0);
    e.SetMessage(kFromAccountTwice);
  };
  tblFStmtLTo->BeforePost = [](TDataSet* d) {
    if (d->FieldByName("TotalLineSeq")->IsNull()) {
      // The row is dropped first, then Abort ends the post, so no link without a total reaches the
      // table.
      d->Cancel();
      Abort();
    }
  };
  tblFStmtLTo->OnPostError = [this](TDataSet*, EDatabaseError& e, TDataAction&) {
    if (!KeyViolation(e)) return;
    pgcProperties->SetActivePage(tabTotals);
    grdTotals->SetSelectedIndex(0);
    e.SetMessage(kTotalTwice);
  };
}

// Silences the table events while AutoCreate or Cancel replaces the rows, so that none of them
// starts a change or rebuilds the views halfway. Each caller must run AttachHandlers again, on the
// exception path too. The post-error and field text handlers stay connected.
void TfrmFinancialStmt::DetachHandlers() {
  tblFStmt->AfterPost = nullptr;
  for (TMOVARITable* t : {tblFStmtLin, tblFStmtLAc, tblFStmtLTo}) {
    t->BeforeInsert = t->BeforeEdit = t->BeforePost = t->BeforeDelete = nullptr;
    t->AfterInsert = t->AfterEdit = t->AfterScroll = t->AfterPost = t->AfterDelete = nullptr;
    t->OnNewRecord = nullptr;
  }
}

// Starts an unsaved statement. The ID must be in the row before ShowStatementLines, which limits
// the lines by it.
void TfrmFinancialStmt::NewStatement() {
  const int32_t id = TakeNextStmtID();
  tblFStmt->Append();
  tblFStmt->FieldByName("StmtID")->SetAsInteger(id);
  new_statement_ = true;
  // A new statement has no lines to count, so numbering starts at 1 and BeginChange need not read
  // the counters.
  counters_known_ = true;
  next_seq_ = next_line_no_ = 1;
  ShowStatementLines();
  cboFormat->SetItemIndex(-1);
  LineChanged();
  UpdateCaption();
}

// Makes a stored statement current without locking it; the lock comes with the first change. An
// unknown ID throws before anything in the window has changed.
void TfrmFinancialStmt::EditStatement(int32_t stmt_id) {
  if (!tblFStmt->FindKey({stmt_id})) throw Exception("Statement not found");
  closing_ = true;  // no change while the box shows the stored format
  cboFormat->SetItemIndex(
      cboFormat->IndexOfItem(tblFStmt->FieldByName("ColumnFormat")->AsString()));
  closing_ = false;
  ShowStatementLines();
  LineChanged();
  UpdateCaption();
}

// The title serves as the caption. With an empty title a new statement reads "New Financial
// Statement", an existing one "Financial Statement".
void TfrmFinancialStmt::UpdateCaption() {
  const std::string title = tblFStmt->FieldByName("StmtTitle")->AsString();
  SetCaption(new_statement_ && title.empty() ? "New Financial Statement"
                                             : (title.empty() ? "Financial Statement" : title));
}

// Must come before any change to lines, ranges or links. The lock is taken first, so counters and
// snapshot are read with the statement already held; if the lock fails, the exception stops the
// change as well. Further calls find everything done and cost little.
void TfrmFinancialStmt::BeginChange() {
  if (tblFStmt->State() == dsBrowse) tblFStmt->Edit();  // locks the statement
  // Read once and then counted up in memory, so later lines get their numbers without another look
  // at the table.
  if (!counters_known_) {
    std::tie(next_seq_, next_line_no_) = NextLineCounters(StmtID());
    counters_known_ = true;
  }
  // Taken once, before the first change. A later snapshot would contain the edits that Cancel has
  // to undo.
  if (!snapshot_) TakeSnapshot();
}

void TfrmFinancialStmt::TakeSnapshot() {
  HourglassCursor hourglass;
  TCopyTables copy;
  snapshot_ = ReadStatementRows(*copy, StmtID());
}

// Brings the right-hand side in step with the current line. Headings, totals and an empty
// statement hide the property group, as ranges and links belong to detail lines.
void TfrmFinancialStmt::LineChanged() {
  ApplyLineRanges();
  const bool detail =
      !tblFStmtLin->IsEmpty() && IsDetailLine(tblFStmtLin->FieldByName("LineType")->AsString());
  grpProperties->SetVisible(detail);
  lblLineHeading->SetCaption(detail ? tblFStmtLin->FieldByName("LineHeading")->AsString() : "");
}

void TfrmFinancialStmt::ShowStatementLines() {
  const int32_t stmt = StmtID();
  tblFStmtLin->SetRange({stmt}, {stmt});
  tblFStmtLin->First();
}

void TfrmFinancialStmt::ApplyLineRanges() {
  const int32_t stmt = StmtID();
  // Line numbering starts at 1, so -1 matches no row and both grids are empty when there is no
  // line.
  const int seq = tblFStmtLin->IsEmpty() ? -1 : IntOf(tblFStmtLin, "Seq");
  // A view with a row under edit keeps its range, since setting a new one would move it off that
  // row.
  if (!Editing(tblFStmtLAc)) tblFStmtLAc->SetRange({stmt, seq}, {stmt, seq});
  if (!Editing(tblFStmtLTo)) tblFStmtLTo->SetRange({stmt, seq}, {stmt, seq});
  tblTotalLines->SetRange({stmt}, {stmt});
}

// Stores whatever is being edited, the line first because its range and link rows refer to it. A
// refused row throws, and the caller's remaining steps do not run.
void TfrmFinancialStmt::PostPending() {
  if (Editing(tblFStmtLin)) tblFStmtLin->Post();
  if (Editing(tblFStmtLAc)) tblFStmtLAc->Post();
  if (Editing(tblFStmtLTo)) {
    // Cancelled here because posting it would end in the Abort of BeforePost, which would also
    // break off the caller, for example btnOKClick.
    if (tblFStmtLTo->FieldByName("TotalLineSeq")->IsNull())
      tblFStmtLTo->Cancel();
    else
      tblFStmtLTo->Post();
  }
}

void TfrmFinancialStmt::LineTypeKey(char key) {
  // A first line still being inserted may leave the table empty, so an empty table alone is no
  // reason to refuse the key.
  if (tblFStmtLin->IsEmpty() && !Editing(tblFStmtLin)) return;
  const auto type = LineTypeAfterKey(key, tblFStmtLin->FieldByName("LineType")->AsString());
  if (!type) return;
  // Reached only for a key that gives a type, so any other key leaves the line out of edit and the
  // statement unlocked.
  if (!Editing(tblFStmtLin)) tblFStmtLin->Edit();
  tblFStmtLin->FieldByName("LineType")->SetAsString(*type);
}

void TfrmFinancialStmt::FillTotalsPickList() {
  TStringList* list = grdTotals->Columns(0)->PickList();
  list->Clear();
  // Lines are posted through another component; the refresh makes new and renamed totals show up
  // here.
  tblTotalLines->Refresh();
  for (tblTotalLines->First(); !tblTotalLines->Eof(); tblTotalLines->Next())
    list->Add(tblTotalLines->FieldByName("LineHeading")->AsString());
}

// Opens the account search on the number in the current cell and puts the chosen account into that
// cell. The row stays in edit; the checks on it run when it is posted.
void TfrmFinancialStmt::SearchAccount(char key) {
  TfrmGLAccountSearch* search = AccountSearch();
  search->SetCaption("GL Account");
  search->SetBorderStyle(TFormBorderStyle::bsToolWindow);
  // Caption, filter and index are set on every call, so the search does not depend on how it was
  // left by an earlier use.
  search->tblGLAccnt->SetFiltered(false);
  search->ListFilter.clear();
  search->tblGLAccnt->SetIndexName("GLAccount");
  const int column = grdAccounts->SelectedIndex() == 1 ? 1 : 0;
  const char* field = column == 1 ? "AccountTo" : "AccountFrom";
  search->LocateAccountNo(tblFStmtLAc->FieldByName(field)->AsString());
  search->OpeningKey = key;
  if (search->ShowModal() != mrOk) return;
  // Edit mode starts only after OK, so a cancelled search neither locks the statement nor takes a
  // snapshot. With no row yet, one is appended, which first posts a pending line.
  if (!Editing(tblFStmtLAc)) {
    if (tblFStmtLAc->IsEmpty())
      tblFStmtLAc->Append();
    else
      tblFStmtLAc->Edit();
  }
  tblFStmtLAc->FieldByName(field)->SetAsString(search->SelectedAccountNo());
}

// Removes a line with everything that refers to it: its account ranges, its links to totals and,
// for a total, the links of the detail lines that add into it.
void TfrmFinancialStmt::DeleteLine() {
  if (tblFStmtLin->IsEmpty()) return;
  // Called directly because the rows below are deleted through the copy tables, which have no
  // handlers, before the line's own BeforeDelete runs.
  BeginChange();
  if (Editing(tblFStmtLin)) tblFStmtLin->Cancel();
  const int32_t stmt = StmtID();
  const int seq = IntOf(tblFStmtLin, "Seq");
  // Read now, while the line still exists; the choice below depends on it.
  const bool total = IsTotalLine(tblFStmtLin->FieldByName("LineType")->AsString());
  {
    TCopyTables copy;
    TMOVARITable* ranges = copy->Ranges;
    TMOVARITable* links = copy->Links;
    auto delete_range = [](TMOVARITable* t, std::vector<Variant> key) {
      t->SetRange(key, key);
      // There is no Next: after a delete the following row becomes the current one. Stepping on as
      // well would pass over every second row.
      for (t->First(); !t->Eof();) t->Delete();
      t->CancelRange();
    };
    delete_range(ranges, {stmt, seq});
    delete_range(links, {stmt, seq});
    if (total) {
      links->SetIndexName("StmtIDTotalLineSeq");
      delete_range(links, {stmt, seq});
    }
  }
  tblFStmtLin->Delete();
  // The ranges and links went through other cursors, so the two grids must read them again.
  tblFStmtLAc->Refresh();
  tblFStmtLTo->Refresh();
}

void TfrmFinancialStmt::btnUpClick(TObject*) {
  MoveLine(true);
}

void TfrmFinancialStmt::btnDownClick(TObject*) {
  MoveLine(false);
}

// Moves the current line one way and keeps it selected. The line is posted first, which gives a
// new one its Seq and its place.
void TfrmFinancialStmt::MoveLine(bool up) {
  if (tblFStmtLin->IsEmpty()) return;
  if (Editing(tblFStmtLin)) tblFStmtLin->Post();
  const int seq = IntOf(tblFStmtLin, "Seq");
  BeginChange();
  TCopyTables copy;
  // False means that nothing was moved, and the view is left as it is.
  if (!MoveStatementLine(*copy->Lines, StmtID(), seq, up)) return;
  tblFStmtLin->Refresh();
  // Found again by Seq, since the move changes line numbers but not this one.
  tblFStmtLin->Locate("Seq", seq, {});
}

// Replaces all lines of the statement by a generated layout. Both questions come before
// BeginChange, so backing out of either leaves the statement unlocked and unchanged.
void TfrmFinancialStmt::btnAutoCreateClick(TObject*) {
  const std::string format = tblFStmt->FieldByName("ColumnFormat")->AsString();
  const std::optional<TFStmtKind> kind = OnChooseLayout(format);
  if (!kind) return;
  if (!tblFStmtLin->IsEmpty() &&
      Application->MessageBox(kAutoCreateReplaces, "", TMsgDlgType::mtConfirmation, mbOKCancel) !=
          mrOk)
    return;
  HourglassCursor hourglass;
  // Must precede DetachHandlers and the replacement: the snapshot taken here is what Cancel uses
  // to bring back the former lines.
  BeginChange();
  if (Editing(tblFStmtLin)) tblFStmtLin->Cancel();
  DetachHandlers();
  try {
    const TFStmtLayout layout = AutoCreateLayout(
        *kind, ReadChartForStatement(), tblFStmt->FieldByName("StmtTitle")->AsString(), format);
    // Title and format stay in the pending statement row until OK posts it, whereas the new lines
    // are written to their tables right away.
    tblFStmt->FieldByName("StmtTitle")->SetAsString(layout.Title);
    tblFStmt->FieldByName("ColumnFormat")->SetAsString(layout.Format);
    // Keeps the box's change handler quiet while the new format is shown.
    closing_ = true;
    cboFormat->SetItemIndex(cboFormat->IndexOfItem(layout.Format));
    closing_ = false;
    TCopyTables copy;
    ReplaceStatementRows(*copy, StmtID(), LayoutRows(layout));
    // The new rows are numbered by the layout, so the counters go on from where it ended and not
    // from those of the old lines.
    next_seq_ = layout.NextSeq;
    next_line_no_ = layout.NextLineNo;
  } catch (...) {
    // Both the box guard and the handlers are put back before the error goes on; otherwise later
    // edits would run without checks, lock or snapshot.
    closing_ = false;
    AttachHandlers();
    throw;
  }
  AttachHandlers();
  // The rows were written through the copy tables, so the four views have to read them again
  // before LineChanged looks at the current line.
  for (TMOVARITable* t : {tblFStmtLin, tblFStmtLAc, tblFStmtLTo, tblTotalLines}) t->Refresh();
  tblFStmtLin->First();
  LineChanged();
  UpdateCaption();
  if (Visible()) FocusControl(grdLines);
}

// Stores in order of dependence: pending rows, then the statement, then the buffers. If a row is
// refused the exception leaves the window open with the snapshot kept, so Cancel can still undo.
void TfrmFinancialStmt::btnOKClick(TObject*) {
  PostPending();
  if (Editing(tblFStmt)) tblFStmt->Post();
  for (TMOVARITable* t : {tblFStmt, tblFStmtLin, tblFStmtLAc, tblFStmtLTo}) t->FlushBuffers();
  if (posted_) {
    try {
      // The launcher may not be open; the cast then gives null and there is no list to refresh.
      if (auto* launcher = dynamic_cast<TfrmGLReports*>(Application->FindForm(kGLReportsWindow))) {
        launcher->tblFStmt->Refresh();
        launcher->tblFStmt->Locate("StmtID", StmtID(), {});
      }
    } catch (...) {
      // relocating the launcher's list is a convenience
    }
  }
  // The changes are now final. With nothing left in edit, FormClose has no question to ask.
  snapshot_.reset();
  Close();
}

// Undoes the session. Every change to the rows puts the statement into edit first, so a statement
// that is not being edited has nothing to restore and the window just closes.
void TfrmFinancialStmt::btnCancelClick(TObject*) {
  if (Editing(tblFStmt)) {
    HourglassCursor hourglass;
    for (TMOVARITable* t : {tblFStmtLin, tblFStmtLAc, tblFStmtLTo})
      if (Editing(t)) t->Cancel();
    // Without a snapshot only the title or the format was touched, and cancelling the statement
    // row below is enough.
    if (snapshot_) {
      DetachHandlers();
      try {
        TCopyTables copy;
        ReplaceStatementRows(*copy, StmtID(), *snapshot_);
        for (TMOVARITable* t : {copy->Lines, copy->Ranges, copy->Links}) t->FlushBuffers();
      } catch (...) {
        // The snapshot and the statement's edit state survive a failed restore, so Cancel can be
        // tried again.
        AttachHandlers();
        throw;
      }
      AttachHandlers();
      snapshot_.reset();
    }
    // Comes last so that the statement stays locked while its rows are being put back.
    tblFStmt->Cancel();
  }
  Close();
}

// Decides what closing the window means while something is unsaved. When OK or Cancel has already
// finished the work, nothing is in edit and the form is freed without a question.
void TfrmFinancialStmt::FormClose(TCloseAction& action) {
  action = TCloseAction::caFree;
  const bool editing =
      Editing(tblFStmt) || Editing(tblFStmtLin) || Editing(tblFStmtLAc) || Editing(tblFStmtLTo);
  if (!editing) return;
  // A new statement whose title and format are both null is discarded without asking. An empty
  // title on an existing statement does not count as untouched.
  const bool untouched = new_statement_ && tblFStmt->FieldByName("StmtTitle")->IsNull() &&
                         tblFStmt->FieldByName("ColumnFormat")->IsNull();
  if (untouched) {
    btnCancelClick(this);
    return;
  }
  switch (Application->MessageBox("Do you want to save changes?", "", TMsgDlgType::mtConfirmation,
                                  mbYesNoCancel)) {
    case mrYes:
      btnOKClick(this);
      break;
    case mrNo:
      btnCancelClick(this);
      break;
    default:
      // The third answer keeps the window open, with all pending edits, the lock and the snapshot
      // as they were.
      action = TCloseAction::caNone;
      break;
  }
}

}  // namespace kt7
