// The data grid: a QTableView over the records a data link keeps buffered,
// with the dataset (not the view) deciding which record is current.
//
// Relies on the dataset framework's data links: the link keeps as many
// record buffers as rows fit, and the model reads a cell by pointing the
// dataset at that buffer for the moment of the read. The view never moves
// by itself: keys, clicks, the wheel and the scroll bar move the dataset,
// and the view follows the dataset's notifications.
#include "platform/ui/db_grid.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>

#include "platform/core/datetime.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid_model.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

// ---- TColumn ----

void TColumn::SetFieldName(const std::string& name) {
  field_name_ = name;
  // A column that belongs to no grid yet just keeps the name. Inside a grid the whole layout is
  // rebuilt, because title, width, alignment and cell texts all fall back on the field.
  if (grid_ != nullptr) grid_->ColumnChanged();
}

// Looks the field up by name on each call instead of keeping a pointer, so the answer is null
// while the dataset is closed or the column has no grid. Callers have to test for null.
TField* TColumn::Field() const {
  TDataSet* ds = grid_ != nullptr ? grid_->DataSet() : nullptr;
  return ds != nullptr && ds->Active() ? ds->FindField(field_name_) : nullptr;
}

std::string TColumn::TitleCaption() const {
  // An empty title means "not set": setting an empty caption brings back the field's label, or the
  // bare field name while there is no field.
  if (!title_.empty()) return title_;
  TField* f = Field();
  return f != nullptr ? f->DisplayLabel() : field_name_;
}

void TColumn::SetTitleCaption(const std::string& caption) {
  title_ = caption;
  if (grid_ != nullptr) grid_->ColumnChanged();
}

// A stored width of zero or more wins; a negative one means the width is worked out from the
// field. With digits 7 pixels wide and "N" 9, a string field of 10 characters gets 10 * 9 + 4 = 94
// pixels, and a number field of the same length 10 * 7 + 4 = 74. Without a field 10 characters are
// assumed, and the result is at least 16.
int TColumn::Width() const {
  if (width_ >= 0) return width_;
  TField* f = Field();
  const int chars = f != nullptr ? f->DisplayWidth() : 10;
  const QFontMetrics metrics =
      grid_ != nullptr ? grid_->View()->fontMetrics() : QFontMetrics(QFont());
  // A code (a short text: account, customer and document numbers) is
  // written in capitals, wider than the figures that size other columns.
  const bool code = f != nullptr && f->DataType() == ftString && chars <= 10;
  const int letter = std::max(metrics.horizontalAdvance(QLatin1Char('0')),
                              code ? metrics.horizontalAdvance(QLatin1Char('N')) : 0);
  return std::max(16, chars * letter + 4);
}

// Resizes the sections without rebuilding the model. A negative value makes Width() compute the
// width from the field again.
void TColumn::SetWidth(int value) {
  width_ = value;
  has_width_ = true;
  if (grid_ != nullptr) grid_->ApplyColumnWidths();
}

TAlignment TColumn::Alignment() const {
  // A separate flag is needed because every alignment is a valid choice, so no value of alignment_
  // itself could mean "take the field's".
  if (has_alignment_) return alignment_;
  TField* f = Field();
  return f != nullptr ? f->Alignment : TAlignment::taLeftJustify;
}

void TColumn::SetAlignment(TAlignment value) {
  alignment_ = value;
  has_alignment_ = true;
  if (grid_ != nullptr) grid_->ColumnChanged();
}

void TColumn::SetVisible(bool value) {
  visible_ = value;
  if (grid_ != nullptr) grid_->ColumnChanged();
}

int TColumn::Index() const {
  if (grid_ == nullptr) return -1;
  for (int i = 0; i < grid_->ColumnCount(); ++i) {
    if (grid_->Columns(i) == this) return i;
  }
  return -1;
}

// ---- TDBGrid ----

TDBGrid::TDBGrid(TComponent* owner) : TWinControl(owner, new QWidget) {
  view_ = new QTableView(widget_);
  scroll_bar_ = new QScrollBar(Qt::Vertical, widget_);
  auto* layout = new QHBoxLayout(widget_);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(view_);
  layout->addWidget(scroll_bar_);
  widget_->setFocusProxy(view_);
  widget_->resize(320, 120);

  model_ = new DBGridModel(this);
  // Parented to the widget, the model is deleted along with it, as are the view and the scroll
  // bar.
  model_->setParent(widget_);
  view_->setModel(model_);
  // Qt's own cell editing stays off; the grid opens its editor itself through ShowEditor().
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The view holds just the buffered rows, so its own bar could not show a place in the dataset.
  // The separate scroll_bar_ does that.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setTabKeyNavigation(false);
  view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view_->verticalHeader()->setFixedWidth(12);
  view_->horizontalHeader()->setHighlightSections(false);
  SetDefaultRowHeight(view_->fontMetrics().height() + 4);
  SetOptions(options_);

  // Both have to be watched: keys and focus arrive at the view, while mouse presses, the wheel and
  // resizes arrive at its viewport. HandleEvent() tells them apart by the watched widget.
  WatchWidget(view_);
  WatchWidget(view_->viewport());

  // Has to come after setModel(), which gives the view a new selection model; a connection to the
  // earlier one would hear nothing.
  QObject::connect(view_->selectionModel(), &QItemSelectionModel::currentChanged,
                   [this](const QModelIndex& current, const QModelIndex&) {
                     // LinkChanged() sets the current cell itself with updating_ on. Without this
                     // test, showing the dataset's place would be taken for a user's move and sent
                     // back to the dataset.
                     if (updating_ || !current.isValid()) return;
                     CallHandler([&] {
                       MoveCol(current.column());
                       MoveTo(current.row());
                     });
                     // A refused move leaves the view on the dataset's cell.
                     LinkChanged(false);
                   });
  QObject::connect(view_, &QTableView::clicked, [this](const QModelIndex& index) {
    // By the time of the click the view has already moved its current cell, so press_on_current_
    // was noted at the mouse press. Clicking row 3 while row 1 is current therefore just moves
    // there; a second click on the same cell opens the editor.
    if (press_on_current_ && options_.Contains(dgEditing)) CallHandler([this] { ShowEditor(); });
    press_on_current_ = false;
    if (!OnCellClick || !index.isValid()) return;
    const auto& cols = model_->Columns();
    if (index.column() < static_cast<int>(cols.size())) {
      CallHandler([&] { OnCellClick(this, cols[static_cast<size_t>(index.column())]); });
    }
  });
  QObject::connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, [this](int section) {
    const auto& cols = model_->Columns();
    if (OnTitleClick && section >= 0 && section < static_cast<int>(cols.size())) {
      CallHandler([&] { OnTitleClick(this, cols[static_cast<size_t>(section)]); });
    }
  });
  QObject::connect(view_->horizontalHeader(), &QHeaderView::sectionResized,
                   [this](int section, int, int size) {
                     const auto& cols = model_->Columns();
                     // Stores widths dragged by the user. Resizes made by ApplyColumnWidths() run
                     // with updating_ on and are skipped, or a computed width would be frozen as a
                     // chosen one.
                     if (!updating_ && section >= 0 && section < static_cast<int>(cols.size())) {
                       cols[static_cast<size_t>(section)]->width_ = size;
                     }
                     PlaceEditor();
                   });
  // actionTriggered comes from the user's actions on the bar and not from setValue(), so placing
  // the slider in UpdateScrollBar() does not move the dataset.
  QObject::connect(scroll_bar_, &QScrollBar::actionTriggered,
                   [this](int action) { CallHandler([&] { ScrollAction(action); }); });
  LinkChanged(true);
}

TDBGrid::~TDBGrid() {
  Destroying();
  delete editor_;
  editor_ = nullptr;
  link_.SetDataSource(nullptr);
}

TDataSource* TDBGrid::DataSource() const {
  return link_.DataSource();
}

void TDBGrid::SetDataSource(TDataSource* source) {
  link_.SetDataSource(source);
  LinkChanged(true);
}

TDataSet* TDBGrid::DataSet() const {
  return link_.DataSet();
}

// The first column added replaces all the default ones, since these are used just while columns_
// is empty. The grid owns the column; the returned pointer survives later additions, because the
// vector holds pointers, and ends with ClearColumns().
TColumn* TDBGrid::AddColumn() {
  auto column = std::make_unique<TColumn>();
  column->grid_ = this;
  columns_.push_back(std::move(column));
  ColumnChanged();
  return columns_.back().get();
}

void TDBGrid::ClearColumns() {
  // With columns_ empty the grid goes back to the default columns. Pointers handed out by
  // AddColumn() are dead from here on.
  columns_.clear();
  ColumnChanged();
}

std::vector<TColumn*> TDBGrid::VisibleColumns() const {
  std::vector<TColumn*> shown;
  const auto& source = columns_.empty() ? default_columns_ : columns_;
  for (const auto& c : source) {
    if (c->visible_) shown.push_back(c.get());
  }
  return shown;
}

void TDBGrid::ColumnChanged() {
  LinkChanged(true);
}

void TDBGrid::SetOptions(TDBGridOptions value) {
  options_ = value;
  view_->setSelectionBehavior(value.Contains(dgRowSelect) ? QAbstractItemView::SelectRows
                                                          : QAbstractItemView::SelectItems);
  view_->horizontalHeader()->setVisible(value.Contains(dgTitles));
  view_->verticalHeader()->setVisible(value.Contains(dgIndicator));
  view_->setShowGrid(value.Contains(dgColLines) || value.Contains(dgRowLines));
  view_->horizontalHeader()->setSectionResizeMode(
      value.Contains(dgColumnResize) ? QHeaderView::Interactive : QHeaderView::Fixed);
  // Titles and grid lines take height, so a change of options can change how many rows fit.
  UpdateBufferCount();
  if (editor_shown_ && !Editable()) {
    // Editing switched off: the editor goes, and with it an unwritten change.
    editor_modified_ = false;
    HideEditor();
  } else if (value.Contains(dgAlwaysShowEditor) && Focused()) {
    ShowEditor();
  } else if (!value.Contains(dgAlwaysShowEditor) && editor_shown_ && !Focused()) {
    HideEditor();
  }
}

TField* TDBGrid::SelectedField() const {
  TColumn* column = SelectedColumn();
  return column != nullptr ? column->Field() : nullptr;
}

void TDBGrid::SetSelectedIndex(int value) {
  // Without columns there is nothing to move to, so the wish is kept for later. LinkChanged()
  // clamps it to the columns that exist when it shows the current cell.
  if (model_->Columns().empty()) {
    selected_index_ = std::max(0, value);
    return;
  }
  MoveCol(value);
}

// The inverse of SetDefaultRowHeight(): with a grid line of 1 pixel, a height of 17 is stored as a
// section of 18 and read back as 17.
int TDBGrid::DefaultRowHeight() const {
  return view_->verticalHeader()->defaultSectionSize() - GridLineWidth();
}

void TDBGrid::SetDefaultRowHeight(int value) {
  // A row takes its height plus the grid line under it; the title row too.
  const int section = value + GridLineWidth();
  view_->verticalHeader()->setMinimumSectionSize(1);
  view_->verticalHeader()->setDefaultSectionSize(section);
  view_->horizontalHeader()->setFixedHeight(section);
  UpdateBufferCount();
}

// Counts whole rows: with a client height of 120, a title of 18 and sections of 18, (120 - 18) /
// 18 gives 5, and the rest stays unused. The result is at least 1, so that the link is asked for a
// buffer even in a grid too low for one row.
int TDBGrid::VisibleRowCount() const {
  const int section = DefaultRowHeight() + GridLineWidth();
  const int title = options_.Contains(dgTitles) ? view_->horizontalHeader()->height() : 0;
  return std::max(1, (ClientHeight() - title) / section);
}

int TDBGrid::Row() const {
  // The title counts as row 0, so active record 2 is row 3 with titles and row 2 without.
  return link_.ActiveRecord() + (options_.Contains(dgTitles) ? 1 : 0);
}

int TDBGrid::ClientHeight() const {
  const int title = options_.Contains(dgTitles) ? view_->horizontalHeader()->height() : 0;
  // The viewport leaves out the header, so the title's height is added back; VisibleRowCount()
  // takes it off again. Both branches thus give a height that includes the title.
  if (view_->isVisible()) return view_->viewport()->height() + title;
  // Hidden, the view's parts have no sizes yet: work from the grid's own.
  return std::max(0, widget_->height() - 2 * view_->frameWidth());
}

bool TDBGrid::IsKeyTarget(QWidget* watched) const {
  return watched == view_ || (editor_ != nullptr && watched == editor_->LineEdit());
}

void TDBGrid::BuildDefaultColumns() {
  // The old columns go even when the dataset is closed, which leaves the grid without columns
  // until the next open.
  default_columns_.clear();
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active()) return;
  for (int i = 0; i < ds->FieldCount(); ++i) {
    TField* f = ds->Fields()[i];
    if (!f->Visible) continue;
    auto column = std::make_unique<TColumn>();
    // The members are written directly. SetFieldName() would announce a layout change for each
    // column while the list is still being built.
    column->grid_ = this;
    column->field_name_ = f->FieldName();
    default_columns_.push_back(std::move(column));
  }
}

void TDBGrid::UpdateBufferCount() {
  // LinkChanged() looks at resize_pending_ as its last step and then runs Resized().
  if (updating_) {
    resize_pending_ = true;  // done when the update in progress ends
    return;
  }
  link_.SetBufferCount(VisibleRowCount());
}

void TDBGrid::ApplyColumnWidths() {
  // The flag keeps the sectionResized handler from storing these widths as the user's. It is put
  // back to its former value, not cleared, so that a call from within another update leaves that
  // update guarded.
  const bool was = updating_;
  updating_ = true;
  const auto& cols = model_->Columns();
  for (size_t i = 0; i < cols.size(); ++i) {
    view_->horizontalHeader()->resizeSection(static_cast<int>(i), cols[i]->Width());
  }
  updating_ = was;
}

namespace {

// The texts `field` may show at their widest in its display format: a date
// of each month (two years, since digits differ in width in some fonts), an
// amount of 999,999,999.99 either way, another figure of six digits before
// the point, negative.
std::vector<std::string> WidestCandidates(const TField* field) {
  std::vector<std::string> texts;
  if (auto* date = dynamic_cast<const TDateTimeField*>(field)) {
    // Fields without a format, and pure times, give no candidates; their columns are then fitted
    // to the title alone.
    if (date->DisplayFormat.empty() || field->DataType() == ftTime) return texts;
    // Day 28 exists in every month and has two digits, and 0.99 of a day is 23:45:36, so hours,
    // minutes and seconds have two digits as well. This gives 24 texts.
    for (int year : {2008, 2088})
      for (int month = 1; month <= 12; ++month)
        texts.push_back(FormatDateTime(date->DisplayFormat, EncodeDate(year, month, 28) + 0.99));
  } else if (auto* number = dynamic_cast<const TNumericField*>(field);
             number != nullptr && !number->DisplayFormat.empty() &&
             dynamic_cast<const TIntegerField*>(field) == nullptr) {
    // Currency and BCD fields, and formats containing "#,#", are measured with nine digits before
    // the point; the rest with six. A plain float shown as "0.00" is tried with -999999.99 alone,
    // a currency field with 999999999.99 and its negative.
    if (field->DataType() != ftCurrency && field->DataType() != ftBCD &&
        number->DisplayFormat.find("#,#") == std::string::npos)
      texts.push_back(FormatFloat(number->DisplayFormat, -999999.99));
    else
      for (double value : {999999999.99, -999999999.99})
        texts.push_back(FormatFloat(number->DisplayFormat, value));
  }
  return texts;
}

}  // namespace

// Compares the number of characters, not pixels, and on a tie the later text wins: a date format
// of constant length yields December 2088. The result is empty when the field has no candidates.
std::string TDBGrid::WidestFieldText(const TField* field) {
  std::string widest;
  for (std::string& text : WidestCandidates(field))
    if (text.size() >= widest.size()) widest = std::move(text);
  return widest;
}

// Widens columns whose title or widest text would be cut off and returns whether any changed. It
// changes width_ alone; the caller has to apply the widths to the view.
bool TDBGrid::FitColumnsToFields() {
  bool widened = false;
  const QFontMetrics cells = view_->fontMetrics();
  QHeaderView* header = view_->horizontalHeader();
  const int margin = 2 * view_->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) + 4;
  for (TColumn* column : VisibleColumns()) {
    const TField* field = column->Field();
    if (field == nullptr) continue;
    std::string format;
    if (auto* date = dynamic_cast<const TDateTimeField*>(field))
      format = date->DisplayFormat;
    else if (auto* number = dynamic_cast<const TNumericField*>(field))
      format = number->DisplayFormat;
    // LinkChanged() comes here on every refresh. Remembering the field and format measured last
    // saves the work, and also keeps a column the user has since narrowed from springing back at
    // the next record.
    if (field == column->fitted_field_ && format == column->fitted_format_) continue;
    column->fitted_field_ = field;
    column->fitted_format_ = std::move(format);
    int needed = header->fontMetrics().horizontalAdvance(
                     QString::fromLatin1(column->TitleCaption().c_str())) +
                 margin;
    // Texts of one length differ in width ("28 May" against "28 Jul"):
    // each is measured.
    for (const std::string& text : WidestCandidates(field))
      needed =
          std::max(needed, cells.horizontalAdvance(QString::fromLatin1(text.c_str())) + margin);
    // Columns are widened but not narrowed: if 90 pixels are needed, a column of 74 becomes 90 and
    // one of 120 stays.
    if (needed > column->Width()) {
      column->width_ = needed;
      widened = true;
    }
  }
  return widened;
}

// Brings the view in line with the dataset; nearly every change ends here. With layout set, the
// default columns and the section widths are redone too. The order matters: columns are built and
// fitted before the model takes them, and the current cell is set after the model's reset, which
// clears the view's selection. The scroll bar, the editor and a postponed resize follow once
// updating_ is off. Calls arriving while updating_ is on return at once.
void TDBGrid::LinkChanged(bool layout) {
  if (updating_ || widget_ == nullptr) return;
  updating_ = true;
  if (layout && columns_.empty()) BuildDefaultColumns();
  // Display formats may be set after the open that announced the layout.
  if (FitColumnsToFields()) layout = true;
  model_->Reset(VisibleColumns());
  updating_ = false;
  if (layout) ApplyColumnWidths();
  updating_ = true;
  const int rows = link_.RecordCount();
  if (rows > 0) {
    // The clamp is for display and leaves selected_index_ alone: with index 5 and 3 columns,
    // column 2 is shown.
    const int column =
        std::clamp(selected_index_, 0, std::max(0, static_cast<int>(model_->Columns().size()) - 1));
    QModelIndex current = model_->index(link_.ActiveRecord(), column);
    view_->selectionModel()->setCurrentIndex(
        current, QItemSelectionModel::ClearAndSelect |
                     (options_.Contains(dgRowSelect) ? QItemSelectionModel::Rows
                                                     : QItemSelectionModel::NoUpdate));
    if (!options_.Contains(dgRowSelect)) {
      view_->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
    }
  }
  updating_ = false;
  UpdateScrollBar();
  if (editor_shown_) {
    TDataSet* ds = DataSet();
    // If the dataset closed or editing ended, the unwritten text is dropped before the editor is
    // hidden, as there is nowhere left to put it.
    if (ds == nullptr || !ds->Active() || !Editable()) {
      editor_modified_ = false;
      HideEditor();
    } else {
      // Text the user has typed but not written must survive a refresh, so the editor is loaded
      // again just when it holds no change.
      if (layout && !editor_modified_) LoadEditor();
      PlaceEditor();
    }
  }
  if (resize_pending_) {
    // Cleared before the call, because Resized() leads back into this method. Comparing the counts
    // ends that round: once the buffers match the rows that fit, nothing more is done.
    resize_pending_ = false;
    if (link_.BufferCount() != VisibleRowCount()) Resized();
  }
}

void TDBGrid::UpdateScrollBar() {
  TDataSet* ds = DataSet();
  QSignalBlocker block(scroll_bar_);
  if (ds == nullptr || !ds->Active() || ds->IsEmpty()) {
    scroll_bar_->setRange(0, 0);
    return;
  }
  const int count = ds->RecordCount();
  const int recno = ds->RecNo();
  if (count > 0 && recno > 0) {
    // The range also tells ScrollAction() which mode is in use: a minimum of 1 means that
    // positions are record numbers, 0 that they are the three places below. Record 40 of 250 gives
    // range 1 to 250 and value 40.
    scroll_bar_->setRange(1, count);
    scroll_bar_->setPageStep(VisibleRowCount());
    scroll_bar_->setValue(recno);
  } else {
    // Without record numbers: top, middle or bottom.
    scroll_bar_->setRange(0, 2);
    scroll_bar_->setPageStep(1);
    scroll_bar_->setValue(ds->Bof() ? 0 : ds->Eof() ? 2 : 1);
  }
}

void TDBGrid::MoveTo(int row) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active()) return;
  // Rows count from the top of the buffered records: with record 1 active, row 4 is a move by 3. A
  // click within the current row gives 0 and leaves the dataset alone.
  const int delta = row - link_.ActiveRecord();
  if (delta != 0) ds->MoveBy(delta);
}

void TDBGrid::ScrollAction(int action) {
  TDataSet* ds = DataSet();
  if (ds == nullptr || !ds->Active()) return;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
      ds->Next();
      break;
    case QAbstractSlider::SliderSingleStepSub:
      ds->Prior();
      break;
    case QAbstractSlider::SliderPageStepAdd:
      ds->MoveBy(VisibleRowCount());
      break;
    case QAbstractSlider::SliderPageStepSub:
      ds->MoveBy(-VisibleRowCount());
      break;
    case QAbstractSlider::SliderToMinimum:
      ds->First();
      break;
    case QAbstractSlider::SliderToMaximum:
      ds->Last();
      break;
    case QAbstractSlider::SliderMove: {
      const int position = scroll_bar_->sliderPosition();
      // With record numbers the slider's position is the record to go to. In the three-place mode
      // just the two ends move the dataset; the middle names no record.
      if (scroll_bar_->minimum() == 1) {
        ds->SetRecNo(position);
      } else if (position <= scroll_bar_->minimum()) {
        ds->First();
      } else if (position >= scroll_bar_->maximum()) {
        ds->Last();
      }
      break;
    }
    default:
      break;
  }
  // The slider applies its own step after this; show the dataset's place.
  QTimer::singleShot(0, widget_, [this] { UpdateScrollBar(); });
}

QString TDBGrid::CellText(int row, int column) const {
  const auto& cols = model_->Columns();
  if (column < 0 || column >= static_cast<int>(cols.size())) return {};
  TField* field = cols[static_cast<size_t>(column)]->Field();
  if (field == nullptr || row < 0 || row >= link_.RecordCount()) return {};
  auto& link = const_cast<GridDataLink&>(link_);
  // The active record is remembered and put back after the catch, so that it is restored on the
  // normal path and after a failed read alike. Otherwise painting a cell would leave the dataset
  // reading another record's buffer.
  const int active = link.ActiveRecord();
  QString text;
  try {
    link.SetActiveRecord(row);
    text = ToQString(field->DisplayText());
  } catch (const std::exception&) {
    text.clear();  // a cell that cannot show its value shows nothing
  }
  link.SetActiveRecord(active);
  return text;
}

void TDBGrid::KeyDown(TKey& key, TShiftState shift) {
  // The inherited method goes first and can set key to 0; GridKey() returns false for that and
  // does nothing.
  TWinControl::KeyDown(key, shift);
  // A key the grid acts on is its own even when the action is refused (the
  // refusal shows), so that the view never acts on it a second time.
  bool handled = true;  // stays so when the action raised
  CallHandler([&] { handled = GridKey(key, shift); });
  if (handled) key = 0;
}

// Returns true when the grid has used up the key. False passes it on to the editor, the view or
// the window, so each case has to decide who gets the key, even when it changes nothing.
bool TDBGrid::GridKey(TKey key, TShiftState shift) {
  TDataSet* ds = DataSet();
  if (key == 0 || ds == nullptr || !ds->Active()) return false;
  const bool ctrl = shift.Contains(ssCtrl);
  const bool plain = shift.Empty();
  const int columns = static_cast<int>(model_->Columns().size());
  const bool editing = Editable();
  // From here on, a non-null edit means that the editor is open.
  QLineEdit* edit = editor_shown_ ? editor_->LineEdit() : nullptr;
  TColumn* column = SelectedColumn();
  switch (key) {
    case VK_UP:
      if (editing) {
        PriorRow();
      } else {
        ds->Prior();
      }
      break;
    case VK_DOWN:
      if (editing && shift.Contains(ssAlt)) {
        DropDown();
      } else if (editing) {
        NextRow(CanAppend());
      } else {
        ds->Next();
      }
      break;
    case VK_PRIOR:
      ds->MoveBy(-VisibleRowCount());
      break;
    case VK_NEXT:
      ds->MoveBy(VisibleRowCount());
      break;
    case VK_HOME:
      if (ctrl) {
        ds->First();
      } else if (edit != nullptr) {
        return false;  // the caret's
      } else {
        SetSelectedIndex(0);
      }
      break;
    case VK_END:
      if (ctrl) {
        ds->Last();
      } else if (edit != nullptr) {
        return false;
      } else {
        SetSelectedIndex(columns - 1);
      }
      break;
    case VK_LEFT:
    case VK_RIGHT: {
      if (edit != nullptr) {
        // Inside a text the caret moves; at its edge, or with the whole
        // text selected, the next cell is selected.
        if (!plain) return false;
        // With "1250" in the editor and nothing selected, Right leaves the cell at caret position
        // 4 and Left at 0; at 2 both move the caret. In an empty text either key leaves at once.
        const int length = static_cast<int>(edit->displayText().size());
        const bool whole = edit->hasSelectedText() && edit->selectedText().size() == length;
        const bool at_edge =
            !edit->hasSelectedText() && edit->cursorPosition() == (key == VK_LEFT ? 0 : length);
        if (!whole && !at_edge) return false;
      }
      SetSelectedIndex(selected_index_ + (key == VK_LEFT ? -1 : 1));
      break;
    }
    case VK_TAB:
      if (!editing || !options_.Contains(dgTabs) || ctrl || shift.Contains(ssAlt)) return false;
      Tab(!shift.Contains(ssShift));
      break;
    case VK_F2:
      if (!editing) return false;
      ShowEditor();
      break;
    case VK_F4:
      if (!editing || column == nullptr || !column->HasDropDown()) return false;
      DropDown();
      break;
    case VK_RETURN:
      // Ctrl+Enter presses the cell's "..." button.
      if (!editing || !ctrl || column == nullptr || column->ButtonStyle() != cbsEllipsis)
        return false;
      EditButtonClick();
      break;
    case VK_ESCAPE:
      if (!editing) return false;
      // Each Esc undoes one level. With typed text in a record being edited, the first reloads the
      // cell, the second cancels the record and hides the editor, and a third goes to the window.
      if (editor_shown_ && editor_modified_) {
        LoadEditor(true);  // the cell's change goes
      } else if (ds->State() == dsEdit || ds->State() == dsInsert) {
        ds->Cancel();  // then the record's
        if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
      } else if (editor_shown_ && !options_.Contains(dgAlwaysShowEditor)) {
        HideEditor();
      } else {
        return false;  // nothing to undo: the window's
      }
      break;
    case VK_DELETE:
      if (!editing || !plain) return false;
      // This key is the field holding the lookup's key and hides the parameter of the same name
      // within the branch. The cell's text is looked up, so the key is what has to be emptied.
      if (TField* key = EditLookupKey()) {
        key->Clear();
      } else if (edit != nullptr) {
        // When the change is refused, control falls through to the final return true: the key is
        // used up and the editor does not delete text that may not change.
        if (CanEditModify()) return false;  // the editor deletes
      } else if (CanEditModify()) {
        // Delete on a closed cell opens the editor with an empty text, marked as modified, so that
        // it counts as the user's change and is not reloaded by a refresh.
        ShowEditor();
        editor_->SetText(std::string());
        editor_modified_ = true;
      }
      break;
    default:
      return false;
  }
  return true;
}

void TDBGrid::KeyPress(char& key) {
  TWinControl::KeyPress(key);
  CallHandler([&] { GridKeyPress(key); });
}

void TDBGrid::GridKeyPress(char& key) {
  if (key == '\0' || !Editable()) return;
  // Unsigned, so that characters above 127 compare as greater than 32 and count as typing instead
  // of being negative.
  const auto c = static_cast<unsigned char>(key);
  if (key == '\r') {
    key = '\0';  // the grid's, also when the move is refused
    if (!editor_shown_) {
      ShowEditor();
    } else {
      const int count = static_cast<int>(model_->Columns().size());
      // The cell is written before anything moves, so a text that raises here leaves the user
      // where he is. With 3 columns, Enter goes from index 1 to 2, and from 2 to index 0 of the
      // next row.
      UpdateData();
      if (selected_index_ < count - 1) {
        MoveCol(selected_index_ + 1);
      } else {
        NextRow(CanAppend());
        MoveCol(0);
      }
    }
    return;
  }
  const bool typing =
      c >= 32 || key == '\b' || key == 0x16 /* Ctrl+V */ || key == 0x18 /* Ctrl+X */;
  if (!typing) return;
  TColumn* column = SelectedColumn();
  TField* field = column->Field();
  // The space is left out by the "> 32" and goes on as ordinary input. Columns with a pick list
  // are left out as well, so their text can be typed.
  if (c > 32 && column->HasDropDown() && !column->HasPickList()) {
    DropDownAt(key);  // a lookup is chosen, not typed
    key = '\0';
    return;
  }
  // The character is checked first, so that one the field cannot take is dropped without
  // CanEditModify() being asked. Backspace, Ctrl+V and Ctrl+X skip the character check, but still
  // need leave to modify.
  if ((c >= 32 && field != nullptr && !ValidChar(field, key)) || !CanEditModify()) {
    key = '\0';
    return;
  }
  QLineEdit* edit = editor_shown_ ? editor_->LineEdit() : nullptr;
  // key_target_ is the widget that received the key press. When that was the editor's own line
  // edit, the key is left for it to type; inserting it here too would enter it twice.
  if (edit != nullptr && key_target_ == edit) return;  // the editor types it
  // The key opened the editor: it replaces the cell's text.
  ShowEditor();
  edit = editor_->LineEdit();
  edit->setFocus(Qt::OtherFocusReason);
  // Typing "7" on a closed cell showing "120" leaves "7" in the editor. Backspace, Ctrl+V and
  // Ctrl+X just open the editor, and the key is used up.
  if (c >= 32) {
    edit->selectAll();
    edit->insert(ToQString(std::string(1, key)));
    editor_modified_ = link_.Editing();
  }
  key = '\0';
}

bool TDBGrid::WantsKey(TKey key, TShiftState shift) const {
  // With editing, Enter moves through the cells instead of pressing the
  // window's default button.
  if (key == VK_RETURN && options_.Contains(dgEditing) && !options_.Contains(dgRowSelect)) {
    return true;
  }
  return TWinControl::WantsKey(key, shift);
}

void TDBGrid::DoEnter() {
  TWinControl::DoEnter();
  if (options_.Contains(dgAlwaysShowEditor)) ShowEditor();
}

void TDBGrid::DoExit() {
  TDataSet* ds = DataSet();
  if (ds != nullptr && ds->Active()) {
    // All parts are needed: a new record in which a field was set, or whose open editor holds a
    // change, goes to UpdateData() instead.
    if (options_.Contains(dgCancelOnExit) && ds->State() == dsInsert && !ds->Modified() &&
        !editor_modified_) {
      ds->Cancel();  // an untouched new record is not kept
    } else {
      UpdateData();  // a refusal keeps the focus in the grid
    }
  }
  // An exception from UpdateData() skips this and the inherited DoExit(), so the editor stays open
  // with its text.
  if (!options_.Contains(dgAlwaysShowEditor)) HideEditor();
  TWinControl::DoExit();
}

void TDBGrid::Resized() {
  if (updating_) {
    resize_pending_ = true;
    return;
  }
  // The buffer count goes first, so that the refresh after it already shows the rows that now fit.
  UpdateBufferCount();
  LinkChanged(false);
}

bool TDBGrid::HandleEvent(QWidget* watched, QEvent* event) {
  // The view's own scroll bar coming or going changes the rows that fit.
  if (event->type() == QEvent::Resize && watched == view_->viewport()) Resized();
  // A display format set once the dataset had opened (an AfterOpen
  // handler) is measured by the time the grid shows.
  if (event->type() == QEvent::Show && watched == view_ && !updating_ && FitColumnsToFields())
    ApplyColumnWidths();
  if (event->type() == QEvent::MouseButtonPress && watched == view_->viewport()) {
    const QModelIndex index =
        view_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
    // Noted before the press reaches the inherited handler, while the active record and
    // selected_index_ still name the old cell; the clicked handler uses it and then clears it.
    press_on_current_ =
        index.isValid() && index.row() == link_.ActiveRecord() && index.column() == selected_index_;
  }
  // Remembered for GridKeyPress(), which has to know whether the view or the editor received the
  // key.
  if (event->type() == QEvent::KeyPress) key_target_ = watched;
  if (event->type() == QEvent::FocusIn && watched == view_ && editor_shown_) {
    // The shown editor holds the grid's focus.
    const bool result = TWinControl::HandleEvent(watched, event);
    // The inherited handler has run first, so the grid takes note of the focus before it moves on
    // to the line edit. editor_shown_ is tested again because that call may have hidden the
    // editor.
    if (editor_shown_) editor_->LineEdit()->setFocus(Qt::OtherFocusReason);
    return result;
  }
  if (event->type() == QEvent::Wheel && watched == view_->viewport()) {
    TDataSet* ds = DataSet();
    if (ds != nullptr && ds->Active()) {
      // One notch of a usual wheel is 120 units, positive when turned away from the user. A delta
      // of 240 gives 2 steps and MoveBy(-2), two records back.
      const int steps = static_cast<QWheelEvent*>(event)->angleDelta().y() / 120;
      CallHandler([&] { ds->MoveBy(-steps); });
    }
    // The event ends here even without an open dataset, so the view does not scroll by itself.
    return true;
  }
  return TWinControl::HandleEvent(watched, event);
}

}  // namespace kt7
