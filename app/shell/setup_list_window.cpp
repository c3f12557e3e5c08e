// The list window of the set-up lists: layout, sizing, commands and the
// delete question. Relies on the edit-error handler, the printers' check and
// the member class for the editor, the report and the reference checks.
#include "app/shell/setup_list_window.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <stdexcept>

#include "app/common/company_names.h"
#include "app/common/company_schema.h"
#include "app/shell/edit_error.h"
#include "app/shell/main_window.h"
#include "app/shell/period_column.h"
#include "app/shell/setup_editor.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

// What a window's frame takes beside its client area on a desktop.
constexpr int kFrameAllowance = 20;

// The widest client area a list window grows to for the texts it shows:
// the screen less the window's frame. A list wider than that scrolls.
int ListRoom() {
  return Screen()->Width() - kFrameAllowance;
}

}  // namespace

// Adds up what the header sections, frame, row header and scroll bars take, and grows the form by
// what the grid lacks. With columns of 600, 20 beside them and a grid 500 wide, 120 is wanted; a
// form 1200 wide on a 1280 screen has room for 80, so it grows by 80 and the grid scrolls for the
// rest.
void FitWindowToColumns(TForm* form, TDBGrid* grid) {
  QTableView* view = grid->View();
  const int columns = view->horizontalHeader()->length();
  int beside = 2 * view->frameWidth() + view->verticalHeader()->width();
  if (view->verticalScrollBar()->isVisible()) beside += view->verticalScrollBar()->width();
  // isVisibleTo asks whether the bar would show once the grid does, so a bar counts even while the
  // window itself is still hidden.
  for (QScrollBar* bar : grid->Widget()->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
    if (bar->isVisibleTo(grid->Widget())) beside += bar->sizeHint().width();
  const int wanted = columns + beside - grid->Width();
  if (wanted <= 0) return;
  const int room = Screen()->Width() - form->Width();
  // A form already wider than the screen makes room negative; the inner max turns that into no
  // growth instead of shrinking the form.
  form->SetClientWidth(form->ClientWidth() + std::min(wanted, std::max(0, room)));
}

TMenuItem* NewItem(TComponent* owner, TMenuItem* parent, const char* name, const char* caption) {
  auto* item = new TMenuItem(owner);
  item->SetName(name);
  item->SetCaption(caption);
  // Refresh stays the last item of a View menu, whatever a list adds after
  // the base made it.
  const int count = parent->Count();
  // Only the last item is compared, so the rule holds as long as everything after mnuRefresh also
  // comes through here. The count test keeps an empty menu from being asked for item -1.
  if (count > 0 && parent->Items(count - 1)->Name() == "mnuRefresh")
    parent->Insert(count - 1, item);
  else
    parent->Add(item);
  return item;
}

TDBGrid* NewBrowseGrid(TForm* form, TDataSource* source, TPopupMenu* popup) {
  auto* grid = new TDBGrid(form);
  grid->SetName("DBGrid1");
  grid->SetParent(form);
  grid->SetAlign(TAlign::alClient);
  TDBGridOptions options = grid->Options();
  // Without dgEditing the grid takes no typing, which leaves Enter and the double click free to
  // open the editor.
  options.Include(dgRowSelect).Include(dgAlwaysShowSelection).Exclude(dgEditing);
  grid->SetOptions(options);
  grid->SetDataSource(source);
  if (popup != nullptr) {
    grid->SetPopupMenu(popup);
    popup->AttachTo(grid->Widget());
  }
  return grid;
}

// Works in a fixed order: note the design widths, scale the columns, widen them for their texts,
// then measure the result. It starts from the widths the columns have now, so a second call on the
// same grid would scale them again.
void FitListToGrid(TForm* form, TDBGrid* grid) {
  const double scale = ProgramScreenScale();
  // The unscaled widths are kept because ListClientWidth applies the scale itself; handing it the
  // scaled columns would scale them twice.
  std::vector<int> widths;
  for (int i = 0; i < grid->ColumnCount(); ++i) widths.push_back(grid->Columns(i)->Width());
  for (int i = 0; i < grid->ColumnCount(); ++i)
    grid->Columns(i)->SetWidth(ScaleRound(widths[static_cast<size_t>(i)], scale));
  const int grown = WidenColumnsToFit(grid);
  // The rule's width, or what this desktop's grid needs beside its columns
  // (frame, indicator, scroll bar) when that is more, so no column is cut.
  int columns = 0;
  for (int i = 0; i < grid->ColumnCount(); ++i) columns += grid->Columns(i)->Width();
  // The style may hold a narrow column wider than asked.
  columns = std::max(columns, grid->View()->horizontalHeader()->length());
  int beside = 2 * grid->View()->frameWidth() + grid->View()->verticalHeader()->width();
  // Bars count here whether they show or not, so a scroll bar that appears later does not cover a
  // column.
  for (QScrollBar* bar : grid->Widget()->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
    beside += bar->sizeHint().width();
  // The columns as designed always show; what the texts shown add grows the
  // window only as far as the screen, past which the grid scrolls.
  const int rule = ListClientWidth(widths, scale);
  // Taking grown off again gives the width before the texts widened anything. With rule 420,
  // columns 700, grown 300 and beside 30, designed is max(420, 430) = 430 and the full width 730.
  // A ListRoom of 1260 gives a client width of 730, one of 640 gives 640, and one of 400 still
  // gives 430.
  const int designed = std::max(rule, columns - grown + beside);
  form->SetClientWidth(std::max(designed, std::min(std::max(rule, columns + beside), ListRoom())));
}

// A column's need is the largest of its title, its sample or its field's widest text, and the
// texts in its first rows, each plus the margin. Columns are only ever widened, and the sum of the
// additions is returned so that the caller can grow its form by as much.
int WidenColumnsToFit(TDBGrid* grid, const std::vector<std::string>& samples) {
  QTableView* view = grid->View();
  QHeaderView* header = view->horizontalHeader();
  const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 4;
  int extra = 0;
  for (int i = 0; i < grid->ColumnCount(); ++i) {
    TColumn* column = grid->Columns(i);
    int needed = header->fontMetrics().horizontalAdvance(
                     QString::fromLatin1(column->TitleCaption().c_str())) +
                 margin;
    const size_t at = static_cast<size_t>(i);
    // A list of samples shorter than the columns, or an empty entry, falls back to the width the
    // field itself reports. A caller can therefore name a sample for one column and leave the
    // others blank.
    const std::string sample = at < samples.size() && !samples[at].empty()
                                   ? samples[at]
                                   : TDBGrid::WidestFieldText(column->Field());
    if (!sample.empty())
      needed = std::max(
          needed,
          view->fontMetrics().horizontalAdvance(QString::fromLatin1(sample.c_str())) + margin);
    // And the texts the rows show now.
    if (QAbstractItemModel* model = view->model(); model != nullptr && column->Visible()) {
      // At most 100 rows are measured, which bounds the work on a long table; a wider text further
      // down does not widen the column.
      const int rows = std::min(model->rowCount(), 100);
      const int at_column = column->Index();  // the model has a column per grid column
      for (int r = 0; r < rows; ++r)
        needed = std::max(needed, view->fontMetrics().horizontalAdvance(
                                      model->data(model->index(r, at_column)).toString()) +
                                      margin);
    }
    if (needed > column->Width()) {
      extra += needed - column->Width();
      column->SetWidth(needed);
    }
  }
  return extra;
}

// Month names differ in width in a proportional font, so all twelve are measured. Day 28 exists in
// every month, and starting from -1 makes the first date count whatever its width.
std::string WidestShownDate(TDBGrid* grid) {
  const QFontMetrics metrics = grid->View()->fontMetrics();
  std::string widest;
  int widest_width = -1;
  for (int month = 1; month <= 12; ++month) {
    std::string date = FormatDateTime("dd mmm yy", EncodeDate(2008, month, 28));
    const int width = metrics.horizontalAdvance(QString::fromLatin1(date.c_str()));
    if (width > widest_width) {
      widest_width = width;
      widest = std::move(date);
    }
  }
  return widest;
}

void WidenPeriodColumn(TForm* form, TDBGrid* grid) {
  // A period reads "12/2026" at its widest; the column's field (a short
  // text) gives no figure to measure.
  std::vector<std::string> samples(static_cast<size_t>(grid->ColumnCount()));
  bool any = false;
  for (int i = 0; i < grid->ColumnCount(); ++i)
    if (grid->Columns(i)->FieldName() == "Periodppyyyy") {
      samples[static_cast<size_t>(i)] = "12/2088";
      any = true;
    }
  // Without a period column the grid is left alone; going on would widen its other columns too,
  // since WidenColumnsToFit looks at every column.
  if (!any) return;
  const int grown = WidenColumnsToFit(grid, samples);
  // The outer max keeps a form that is already wider than ListRoom as it is. A client width of 500
  // with 40 grown becomes 540 when there is room for it.
  form->SetClientWidth(
      std::max(form->ClientWidth(), std::min(form->ClientWidth() + grown, ListRoom())));
}

// Each column is rounded by itself, as FitListToGrid rounds when it sets the widths, so the sum
// agrees with the grid. Widths 64 and 100 at scale 1.5 give 2 + 24 + 4 + 96 + 150 = 276.
int ListClientWidth(const std::vector<int>& column_widths, double scale) {
  int width = static_cast<int>(column_widths.size()) + ScaleRound(16, scale) + 4;
  for (const int column : column_widths) width += ScaleRound(column, scale);
  return width;
}

void AddSchemaFields(TDataSet* table, const char* schema_table,
                     std::initializer_list<std::pair<const char*, int>> calculated) {
  // The table definition is looked up before any field is made, so an unknown name throws with the
  // table unchanged.
  const TTableDef* def = FindCompanyTable(schema_table);
  if (def == nullptr) throw std::logic_error(std::string("no company table ") + schema_table);
  for (const TSchemaField& column : def->Fields) {
    TField* field = CreateFieldForType(column.DataType, table->Owner());
    field->SetFieldName(column.Name);
    if (column.DataType == ftString) field->SetSize(column.Size);
    field->SetDataSet(table);
  }
  for (const auto& [name, size] : calculated) {
    TField* field = CreateFieldForType(ftString, table->Owner());
    field->SetFieldName(name);
    field->SetSize(size);
    field->SetFieldKind(TFieldKind::fkCalculated);
    field->SetDataSet(table);
  }
}

void CloseDocumentEditor(TCloseAction& Action, bool changing, bool untouched_new,
                         const std::function<void()>& save, const std::function<void()>& discard,
                         TMsgDlgType icon) {
  // Freeing is the starting answer because AskSaveChanges only touches Action to keep the window
  // open. untouched_new matters only while changing is true.
  Action = TCloseAction::caFree;
  if (!changing) return;
  if (untouched_new) {
    discard();
    return;
  }
  AskSaveChanges(save, discard, Action, icon);
}

// Clearing OnClose first is what keeps Close from asking. Release waits until the running events
// are over; a plain delete would destroy the form while a click handler of one of its own buttons
// is still running.
void CloseEditorQuietly(TForm* editor) {
  editor->OnClose = nullptr;
  editor->Close();
  editor->Release();
}

void ListFollowsDocument(const char* list_window, const Variant& key) {
  // The cast gives null for a form that is not a TBrowseWindow as well as for no form, and both
  // are passed over.
  auto* list = dynamic_cast<TBrowseWindow*>(Application->FindForm(list_window));
  if (list == nullptr) return;
  try {
    list->LocateKey(key);
  } catch (...) {
    // the list only follows the editor
  }
}

double ProgramScreenScale() {
  return frmKT7 != nullptr ? frmKT7->ScreenScale : Screen()->Scale();
}

// The prefix must end with the opening quote, as the closing one is added here: "Unable to delete
// '" and "Smith" give "Unable to delete 'Smith'...", with the reason on the next line.
std::string RefusedDeleteMessage(const std::string& prefix, const std::string& name,
                                 const std::string& reason) {
  return prefix + name + "'...\r" + reason;
}

// Builds the controls and wires the events but leaves the table closed; FormCreate opens it. The
// member's columns must be added before OnCreate runs, because FitListToGrid measures them there.
TSetupListForm::TSetupListForm(TComponent* owner, const Settings& settings)
    : TForm(owner), id_field_(settings.id_field), help_context_(settings.help_context) {
  SetName(settings.name);
  SetCaption(settings.caption);
  SetHelpContext(settings.help_context);
  // A provisional size: FormCreate replaces the width, and the first FormShow the height.
  SetClientSize(300, 240);

  table_ = new TMOVARITable(this);
  table_->SetSessionName(kCompanySessionName);
  table_->SetDatabaseName(kCompanyDatabaseName);
  table_->SetTableName(settings.table_name);
  table_->SetIndexName(settings.index_name);
  source_ = new TDataSource(this);
  source_->SetDataSet(table_);

  MainMenu1 = new TMainMenu(this);
  MainMenu1->SetName("MainMenu1");
  TMenuItem* bar = MainMenu1->Items();
  mnuFile = NewItem(this, bar, "mnuFile", "&File");
  mnuPrint = NewItem(this, mnuFile, "mnuPrint", "&Print...");
  mnuExit = NewItem(this, mnuFile, "mnuExit", "E&xit");
  mnuRecords = NewItem(this, bar, "mnuRecords", "&Records");
  mnuNew = NewItem(this, mnuRecords, "mnuNew", "&New");
  mnuEdit = NewItem(this, mnuRecords, "mnuEdit", "&Edit");
  mnuDelete = NewItem(this, mnuRecords, "mnuDelete", "&Delete");
  mnuView = NewItem(this, bar, "mnuView", "&View");
  mnuRefresh = NewItem(this, mnuView, "mnuRefresh", "&Refresh");
  mnuRefresh->SetShortCut(ShortCut(VK_F5, {}));
  mnuHelp = NewItem(this, bar, "mnuHelp", "&Help");
  mnuListHelp = NewItem(this, mnuHelp, "mnuListHelp", settings.help_item);
  SetMenu(MainMenu1);

  PopupMenu1 = new TPopupMenu(this);
  PopupMenu1->SetName("PopupMenu1");
  popNew = NewItem(this, PopupMenu1->Items(), "popNew", "New");
  popEdit = NewItem(this, PopupMenu1->Items(), "popEdit", "Edit");
  popDelete = NewItem(this, PopupMenu1->Items(), "popDelete", "Delete");

  // The panel has to exist before the buttons, since AddToolButton places them on it. Each is 50
  // wide, so steps of 52 leave a gap of 2.
  Panel1 = NewToolBarPanel(this);
  btnNew = AddToolButton("btnNew", "New", 4);
  btnEdit = AddToolButton("btnEdit", "Edit", 56);
  btnDelete = AddToolButton("btnDelete", "Delete", 108);

  DBGrid1 = NewBrowseGrid(this, source_, PopupMenu1);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  Panel1->OnDblClick = [this](TObject* s) { Panel1DblClick(s); };
  DBGrid1->OnKeyPress = [this](TObject* s, char& k) { DBGrid1KeyPress(s, k); };
  DBGrid1->OnDblClick = [this](TObject* s) { mnuEditClick(s); };
  mnuPrint->OnClick = [this](TObject* s) { mnuPrintClick(s); };
  mnuExit->OnClick = [this](TObject* s) { mnuExitClick(s); };
  mnuNew->OnClick = [this](TObject* s) { mnuNewClick(s); };
  mnuEdit->OnClick = [this](TObject* s) { mnuEditClick(s); };
  mnuDelete->OnClick = [this](TObject* s) { mnuDeleteClick(s); };
  mnuRefresh->OnClick = [this](TObject* s) { mnuRefreshClick(s); };
  mnuListHelp->OnClick = [this](TObject* s) { mnuHelpClick(s); };
  // The buttons and pop-up items receive copies of the menu handlers. Giving mnuNew another
  // OnClick later does not change btnNew or popNew.
  btnNew->OnClick = mnuNew->OnClick;
  btnEdit->OnClick = mnuEdit->OnClick;
  btnDelete->OnClick = mnuDelete->OnClick;
  popNew->OnClick = mnuNew->OnClick;
  popEdit->OnClick = mnuEdit->OnClick;
  popDelete->OnClick = mnuDelete->OnClick;
  // The question hangs on the table and not on the command, so a Delete on table_ from a member's
  // own DeleteCurrent is asked about and checked as well.
  table_->BeforeDelete = [this](TDataSet* d) { TableBeforeDelete(d); };
}

// The member's part of the object is already destroyed when this runs, so the handlers are cleared
// before Close; a notification during closing could otherwise call into it.
TSetupListForm::~TSetupListForm() {
  // The member's fields and handlers go before the grid that reads them.
  source_->OnDataChange = nullptr;
  table_->BeforeDelete = nullptr;
  table_->OnCalcFields = nullptr;
  table_->Close();
}

// The width is the design width, before scaling; FitListToGrid scales it and may widen it.
void TSetupListForm::AddColumn(const char* field, const char* title, int width,
                               TAlignment alignment) {
  TColumn* column = DBGrid1->AddColumn();
  column->SetFieldName(field);
  column->SetTitleCaption(title);
  column->SetWidth(width);
  column->SetAlignment(alignment);
}

TSpeedButton* NewToolButton(TComponent* owner, TPanel* bar, const char* name, const char* caption,
                            int left) {
  auto* button = new TSpeedButton(owner);
  button->SetName(name);
  button->SetParent(bar);
  button->SetCaption(caption);
  button->SetFlat(true);
  button->SetBounds(left, 2, 50, 24);
  return button;
}

TPanel* NewToolBarPanel(TForm* form, int height) {
  auto* bar = new TPanel(form);
  bar->SetName("Panel1");
  bar->SetParent(form);
  bar->SetAlign(TAlign::alTop);
  bar->SetHeight(height);
  return bar;
}

TLinesPopup NewLinesPopup(TForm* form, TDBGrid* grid, const char* new_name,
                          const char* delete_name) {
  TLinesPopup popup;
  popup.Menu = new TPopupMenu(form);
  auto add = [&](const char* name, const char* caption, TKey key) {
    auto* item = new TMenuItem(form);
    item->SetName(name);
    item->SetCaption(caption);
    // Both shortcuts need Ctrl, so the plain Insert and Delete keys do not trigger these items.
    item->SetShortCut(ShortCut(key, TShiftState{ssCtrl}));
    popup.Menu->Items()->Add(item);
    return item;
  };
  popup.New = add(new_name, "New", VK_INSERT);
  popup.Delete = add(delete_name, "Delete", VK_DELETE);
  grid->SetPopupMenu(popup.Menu);
  popup.Menu->AttachTo(grid->Widget());
  return popup;
}

TSpeedButton* TSetupListForm::AddToolButton(const char* name, const char* caption, int left) {
  return NewToolButton(this, Panel1, name, caption, left);
}

TMenuItem* TSetupListForm::AddPopupItem(const char* name, const char* caption) {
  return NewItem(this, PopupMenu1->Items(), name, caption);
}

// The table opens first so that fields and rows are there to measure, and the font is set before
// the fitting because the text widths depend on it.
void TSetupListForm::FormCreate(TObject*) {
  table_->Open();
  table_->OnEditError = EditError;
  UseDesktopFont();
  FitListToGrid(this, DBGrid1);
}

void TSetupListForm::FormShow(TObject*) {
  // A remembered height of 0 marks the first show, so SetVisibleRows has no effect after it. The
  // grid fills the form, so the form grows by what the grid lacks: client height 240, 12 rows of
  // 17 with lines of 1 and a grid client height of 212 give 240 + 12 + 204 - 212 = 244.
  if (remembered_height_ == 0) {
    SetClientHeight(ClientHeight() + visible_rows_ * DBGrid1->GridLineWidth() +
                    visible_rows_ * DBGrid1->DefaultRowHeight() - DBGrid1->ClientHeight());
    remembered_height_ = ClientHeight();
    remembered_width_ = ClientWidth();
  }
  // Runs on every show, so a caller that wants another record has to call LocateKey after showing
  // the window.
  if (table_->Active()) table_->First();
}

void TSetupListForm::Panel1DblClick(TObject*) {
  // Before the first show nothing is remembered, and the test keeps the window from being set to 0
  // by 0.
  if (remembered_height_ > 0) SetClientSize(remembered_width_, remembered_height_);
}

void TSetupListForm::DBGrid1KeyPress(TObject* Sender, char& Key) {
  if (Key != '\r') return;
  // Zeroing the key swallows Enter, so the grid does not act on it as well.
  Key = 0;
  mnuEditClick(Sender);
}

void TSetupListForm::mnuNewClick(TObject*) {
  TSetupEditorForm* editor;
  {
    // The block ends before Show, so the hourglass is gone when the editor appears.
    HourglassCursor wait;
    editor = CreateEditor();
    editor->SetListTable(table_);
    try {
      editor->Table()->Insert();
    } catch (...) {
      // An editor that was never shown is never closed either, so a failed Insert has to release
      // it here before the error goes on.
      editor->Release();
      throw;
    }
  }
  editor->Show();
}

void TSetupListForm::mnuEditClick(TObject* Sender) {
  // A closed table is treated like an empty list: both give a null identifier and lead to New.
  const Variant id = table_->Active() ? table_->FieldByName(id_field_)->Value() : Variant::Null();
  if (id.IsNull()) {
    mnuNewClick(Sender);
    return;
  }
  TSetupEditorForm* editor;
  {
    HourglassCursor wait;
    editor = CreateEditor();
    editor->SetListTable(table_);
    // The editor works on a table component of its own, so it is moved to the record by identifier
    // and the list's position is left alone.
    editor->Table()->Locate(id_field_, id, {});
  }
  editor->Show();
}

void TSetupListForm::mnuDeleteClick(TObject*) {
  if (!table_->Active() || table_->FieldByName(id_field_)->IsNull()) return;
  // A cancelled or refused delete leaves by exception from TableBeforeDelete, so the flush below
  // is reached only when DeleteCurrent returned normally.
  DeleteCurrent();
  table_->FlushBuffers();
}

// An override that removes dependent rows should read the key first and remove them after this
// Delete has returned: the question can still abort it, and afterwards another record is current.
void TSetupListForm::DeleteCurrent() {
  table_->Delete();
}

// The user is asked first and the references are checked only after OK. Both ways out raise an
// exception, which is what stops the table's Delete: Abort silently, the refusal with its message.
void TSetupListForm::TableBeforeDelete(TDataSet*) {
  const std::string name = RecordName();
  if (MessageBox(ApplicationTitle(), "Delete '" + name + "'?", TMsgDlgType::mtConfirmation,
                 mbOKCancel) != mrOk)
    Abort();
  const std::string reason = DeleteRefusal();
  if (!reason.empty()) throw Exception(RefusedDeleteMessage(DeletePrefix(), name, reason));
}

void TSetupListForm::LocateKey(const Variant& key) {
  if (!table_->Active()) return;
  // A null key goes straight to the first record without a search, as does a key that is not
  // found.
  if (key.IsNull() || !table_->Locate(id_field_, key, {})) table_->First();
}

void TSetupListForm::mnuExitClick(TObject*) {
  Close();
}

void TSetupListForm::mnuPrintClick(TObject*) {
  // The check stands first because it ends the command by raising when there is no printer;
  // PreviewReport is then not reached.
  CheckDefaultPrinter();
  PreviewReport();
}

void TSetupListForm::mnuRefreshClick(TObject*) {
  table_->Refresh();
}

void TSetupListForm::mnuHelpClick(TObject*) {
  if (Application != nullptr) Application->HelpContext(help_context_);
}

}  // namespace kt7
