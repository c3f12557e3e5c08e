// Widening fixed-position controls to their captions and boxes to their
// fields. Relies on the widgets' own size hints and font metrics, so it
// follows whatever font and style are in use.
#include "app/shell/dialog_fit.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QString>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QWidget>
#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "platform/core/dialogs.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/keys.h"
#include "platform/ui/screen.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/updown.h"

namespace kt7 {

namespace {}  // namespace

void SetUpDialog(TForm* form, const char* name, const char* caption, int width, int height) {
  form->SetName(name);
  form->SetCaption(caption);
  form->SetBorderStyle(TFormBorderStyle::bsDialog);
  form->SetPosition(TPosition::poScreenCenter);
  form->SetClientSize(width, height);
}

TButton* NewButton(TForm* form, const char* name, const char* caption, int left, int top, int width,
                   int height) {
  auto* button = new TButton(form);
  button->SetName(name);
  button->SetParent(form);
  button->SetCaption(caption);
  button->SetBounds(left, top, width, height);
  return button;
}

std::tuple<TProgressBar*, TButton*, TButton*> NewProgressRow(TForm* form,
                                                             const TProgressRowPlace& place) {
  auto* bar = new TProgressBar(form);
  bar->SetName("ProgressBar1");
  bar->SetParent(form);
  bar->SetBounds(place.left, place.top, place.width, place.height);
  const int cancel_left = place.left + place.width - 75;
  TButton* ok =
      NewButton(form, "btnOK", "OK", cancel_left - place.gap - 75, place.buttons_top, 75, 25);
  ok->SetDefault(true);
  TButton* cancel = NewButton(form, "btnCancel", "Cancel", cancel_left, place.buttons_top, 75, 25);
  cancel->SetCancel(true);
  return {bar, ok, cancel};
}

std::tuple<TLabel*, TEdit*, TButton*, TButton*, TButton*> NewFolderRow(
    TForm* form, const TFolderRowPlace& place) {
  TLabel* label = NewLabel(form, place.label_name, place.label_caption, place.label.left,
                           place.label.top, place.label.width, place.label.height);
  TEdit* edit = NewEdit(form, place.edit_name, place.edit.left, place.edit.top, place.edit.width,
                        place.edit.height);
  label->SetFocusControl(edit);
  TButton* browse = NewButton(form, "btnBrowse", "&Browse...", place.browse.left, place.browse.top,
                              place.browse.width, place.browse.height);
  TButton* ok =
      NewButton(form, "btnOK", "OK", place.ok.left, place.ok.top, place.ok.width, place.ok.height);
  ok->SetDefault(true);
  TButton* cancel = NewButton(form, "btnCancel", "Cancel", place.cancel.left, place.cancel.top,
                              place.cancel.width, place.cancel.height);
  cancel->SetCancel(true);
  cancel->SetModalResult(mrCancel);
  return {label, edit, browse, ok, cancel};
}

TLabel* NewLabel(TForm* form, const char* name, const char* caption, int left, int top, int width,
                 int height) {
  auto* label = new TLabel(form);
  label->SetName(name);
  label->SetParent(form);
  label->SetCaption(caption);
  label->SetBounds(left, top, width, height);
  return label;
}

TPanel* NewPage(TForm* form, const char* name, int width, int height) {
  auto* page = new TPanel(form);
  page->SetName(name);
  page->SetParent(form);
  page->SetBevelOuter(TPanelBevel::bvNone);
  page->SetCaption("");
  page->SetBounds(0, 0, width, height);
  return page;
}

TLabel* PageLabel(TForm* form, TWinControl* page, const char* name, const char* caption, int left,
                  int top, int width) {
  auto* label = PlaceOn(new TLabel(form), page, name, left, top, width, 16);
  label->SetCaption(caption);
  return label;
}

TDBEdit* NewDBEdit(TForm* form, const char* name, TDataSource* source, const char* field, int left,
                   int top, int width) {
  TDBEdit* edit = NewDBEdit(form, form, source, field, left, top, width);
  edit->SetName(name);
  return edit;
}

TDBLookupComboBox* NewLookupBox(TForm* form, TWinControl* parent, const char* name,
                                TDataSource* list, const char* key, const char* shown, int left,
                                int top, int width) {
  auto* box = new TDBLookupComboBox(form);
  box->SetName(name);
  box->SetParent(parent);
  box->SetBounds(left, top, width, 22);
  if (list != nullptr) box->SetListSource(list);
  box->SetKeyField(key);
  box->SetListField(shown);
  box->OnKeyDown = [box](TObject*, TKey& k, TShiftState) {
    if (k == VK_DELETE) box->SetKeyValue(Variant::Null());
  };
  return box;
}

TStringGrid* NewChoiceList(TForm* form, TWinControl* page, const char* name, int left, int top,
                           int width, int height, const std::vector<std::string>& rows) {
  auto* list = PlaceOn(new TStringGrid(form), page, name, left, top, width, height);
  list->SetColCount(1);
  list->SetRowCount(static_cast<int>(rows.size()));
  list->SetFixedCols(0);
  list->SetFixedRows(0);
  list->SetColWidths(0, width - 4);
  list->SetOptions({goRowSelect});
  for (size_t i = 0; i < rows.size(); ++i) list->SetCells(0, static_cast<int>(i), rows[i]);
  return list;
}

TEdit* NewEdit(TForm* form, const char* name, int left, int top, int width, int height) {
  auto* edit = new TEdit(form);
  edit->SetName(name);
  edit->SetParent(form);
  edit->SetBounds(left, top, width, height);
  return edit;
}

TLabel* NewBoxLabel(TForm* form, TWinControl* parent, const char* caption, int left, int top,
                    int width) {
  auto* label = new TLabel(form);
  label->SetParent(parent);
  label->SetCaption(caption);
  label->SetBounds(left, top + 4, width, 16);
  return label;
}

TDBEdit* NewDBEdit(TForm* form, TWinControl* parent, TDataSource* source, const char* field,
                   int left, int top, int width) {
  auto* edit = new TDBEdit(form);
  edit->SetParent(parent);
  edit->SetDataSource(source);
  edit->SetDataField(field);
  edit->SetBounds(left, top, width, 22);
  return edit;
}

namespace {

// The width `c` needs to show its caption whole, or 0 for a control
// without one.
int CaptionWidth(TControl* c) {
  const bool captioned =
      dynamic_cast<TButton*>(c) != nullptr || dynamic_cast<TLabel*>(c) != nullptr ||
      dynamic_cast<TCheckBox*>(c) != nullptr || dynamic_cast<TRadioButton*>(c) != nullptr;
  return captioned ? c->Widget()->sizeHint().width() : 0;
}

// Moves every control of `parent` that starts at or right of `boundary`
// (except those in `keep`) right by `delta`: a region shifted as a whole
// keeps its columns lined up and cannot come to overlap what stays.
void ShiftRight(const TWinControl* parent, int boundary, int delta,
                const std::vector<TControl*>& controls, const std::vector<TControl*>& keep) {
  for (TControl* d : controls) {
    if (auto* arrows = dynamic_cast<TUpDown*>(d);
        arrows != nullptr && arrows->Associate() != nullptr)
      continue;
    if (d->Parent() == parent && d->Left() >= boundary &&
        std::find(keep.begin(), keep.end(), d) == keep.end())
      d->SetLeft(d->Left() + delta);
  }
  // Arrows bound to a box stay against its right edge, wherever it went.
  for (TControl* d : controls)
    if (auto* arrows = dynamic_cast<TUpDown*>(d);
        arrows != nullptr && arrows->Associate() != nullptr && arrows->Parent() == parent)
      arrows->SetLeft(arrows->Associate()->BoundsRight());
}

// The width a box keeps beside the text it shows: its frame and margins,
// and a combo box's arrow.
int BoxTextInside(QWidget* widget) {
  if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.rect = combo->rect();
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    const QRect shown = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    // Two pixels to spare, as a line edit keeps.
    return combo->width() - shown.width() + 2;
  }
  // The frame and the margins a line edit keeps inside it.
  return 10;
}

// The field `name` of `source`'s dataset, linked or not yet (a box is
// fitted before its table opens).
const TField* SourceField(const TDataSource* source, const std::string& name) {
  TDataSet* data = source != nullptr ? source->DataSet() : nullptr;
  return data != nullptr ? data->FindField(name) : nullptr;
}

// The field whose values `box` shows.
const TField* ShownField(TWinControl* box) {
  if (auto* edit = dynamic_cast<TDBEdit*>(box))
    return edit->Field() != nullptr ? edit->Field()
                                    : SourceField(edit->DataSource(), edit->DataField());
  auto* lookup = dynamic_cast<TDBLookupComboBox*>(box);
  if (lookup == nullptr) return nullptr;
  const TField* key = lookup->Field() != nullptr
                          ? lookup->Field()
                          : SourceField(lookup->DataSource(), lookup->DataField());
  if (key != nullptr && key->Lookup() && key->LookupDataSet != nullptr)
    return key->LookupDataSet->FindField(key->LookupResultField);
  const std::string& names = lookup->ListField();
  return SourceField(lookup->ListSource(), names.substr(0, names.find(';')));
}

}  // namespace

int CharactersBoxWidth(TWinControl* box, int count, FieldCharacters characters) {
  QWidget* widget = box->Widget();
  const QFontMetrics metrics = widget->fontMetrics();
  int text = count * std::max(metrics.averageCharWidth(), metrics.horizontalAdvance('0'));
  // A run of each letter and digit measured whole: advances are fractional,
  // and a rounded advance times the count may fall short.
  if (characters == FieldCharacters::kAny)
    for (char c = ' '; c <= '~'; ++c)
      if (std::isalnum(static_cast<unsigned char>(c)))
        text = std::max(text, metrics.horizontalAdvance(QString(count, QChar(c))));
  return text + BoxTextInside(widget);
}

int FieldBoxWidth(TWinControl* box, FieldCharacters characters) {
  const TField* field = ShownField(box);
  if (field == nullptr) return 0;
  QWidget* widget = box->Widget();
  QString text;
  if (auto* line = qobject_cast<QLineEdit*>(widget))
    text = line->text();
  else if (auto* combo = qobject_cast<QComboBox*>(widget))
    text = combo->currentText();
  return std::max(CharactersBoxWidth(box, field->Size(), characters),
                  widget->fontMetrics().horizontalAdvance(text) + BoxTextInside(widget));
}

int EntriesBoxWidth(TWinControl* box) {
  auto* combo = qobject_cast<QComboBox*>(box->Widget());
  if (combo == nullptr) return 0;
  int widest = 0;
  for (int i = 0; i < combo->count(); ++i)
    widest = std::max(widest, combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
  return widest + BoxTextInside(combo);
}

void FitBoxToField(TWinControl* box) {
  const int room = FieldBoxWidth(box);
  if (room > box->Width()) box->SetWidth(room);
}

void FitBoxToDigits(TWinControl* box, int digits) {
  QWidget* widget = box->Widget();
  const int room = digits * widget->fontMetrics().horizontalAdvance('0') + BoxTextInside(widget);
  if (room > box->Width()) box->SetWidth(room);
}

void FitBoxColumnToFields(const std::vector<TWinControl*>& column) {
  if (column.empty()) return;
  const TWinControl* parent = column.front()->Parent();
  int delta = 0;
  int edge = column.front()->BoundsRight();
  for (TWinControl* box : column) {
    delta = std::max(delta, FieldBoxWidth(box) - box->Width());
    edge = std::min(edge, box->BoundsRight());
  }
  if (delta <= 0 || parent == nullptr) return;
  std::vector<TControl*> controls;
  for (int i = 0; i < parent->ControlCount(); ++i) controls.push_back(parent->Controls(i));
  const std::vector<TControl*> keep(column.begin(), column.end());
  ShiftRight(parent, edge, delta, controls, keep);
  for (TWinControl* box : column) box->SetWidth(box->Width() + delta);
}

void WidenBoxRows(const std::vector<TWinControl*>& column, int delta) {
  if (column.empty() || delta <= 0) return;
  const TWinControl* parent = column.front()->Parent();
  int edge = column.front()->BoundsRight();
  for (const TWinControl* box : column) edge = std::min(edge, box->BoundsRight());
  std::vector<TControl*> beside;
  if (parent != nullptr)
    for (int i = 0; i < parent->ControlCount(); ++i) {
      TControl* c = parent->Controls(i);
      for (const TWinControl* box : column)
        if (c->Top() < box->Top() + box->Height() && box->Top() < c->Top() + c->Height()) {
          beside.push_back(c);
          break;
        }
    }
  const std::vector<TControl*> keep(column.begin(), column.end());
  ShiftRight(parent, edge, delta, beside, keep);
  for (TWinControl* box : column) box->SetWidth(box->Width() + delta);
}

void FitCaptions(TForm* form) {
  std::vector<TControl*> controls;
  for (int i = 0; i < form->ComponentCount(); ++i) {
    if (auto* c = dynamic_cast<TControl*>(form->Components(i));
        c != nullptr && c->Parent() != nullptr)
      controls.push_back(c);
  }
  // Captions too wide for their control widen it; the controls right of
  // it in its parent move along. Controls ending at one edge (a column of
  // labels) widen together, by the most any of them needs, so the boxes
  // after them stay lined up. Left to right: each edge is settled once.
  for (size_t round = 0; round <= controls.size(); ++round) {
    TControl* first = nullptr;
    for (TControl* c : controls)
      if (c->Align() == TAlign::alNone && CaptionWidth(c) > c->Width() &&
          (first == nullptr || c->BoundsRight() < first->BoundsRight()))
        first = c;
    if (first == nullptr) break;
    const TWinControl* parent = first->Parent();
    const int edge = first->BoundsRight();
    std::vector<TControl*> column;
    int delta = 0;
    for (TControl* c : controls)
      if (c->Parent() == parent && c->BoundsRight() == edge && c->Align() == TAlign::alNone &&
          CaptionWidth(c) > 0) {
        column.push_back(c);
        delta = std::max(delta, CaptionWidth(c) - c->Width());
      }
    ShiftRight(parent, edge, delta, controls, column);
    for (TControl* c : column) c->SetWidth(c->Width() + delta);
  }
  // A label that sizes itself to its caption may have grown over the box
  // after it on its row: the controls from that box on move right, as
  // above. Leftmost overlap first; each round settles one boundary.
  for (size_t round = 0; round <= controls.size(); ++round) {
    TControl* label = nullptr;
    TControl* next = nullptr;
    for (TControl* c : controls) {
      if (dynamic_cast<TLabel*>(c) == nullptr || !c->Visible() || c->Align() != TAlign::alNone)
        continue;
      for (TControl* d : controls)
        if (d != c && d->Parent() == c->Parent() && d->Visible() && d->Align() == TAlign::alNone &&
            d->Left() > c->Left() && d->Left() < c->BoundsRight() &&
            d->Top() < c->Top() + c->Height() && c->Top() < d->Top() + d->Height() &&
            (next == nullptr || d->Left() < next->Left())) {
          label = c;
          next = d;
        }
    }
    if (next == nullptr) break;
    ShiftRight(label->Parent(), next->Left(), label->BoundsRight() + 4 - next->Left(), controls,
               {});
  }
  // A panel or group box grows to hold what grew inside it, innermost
  // first, as the window does at the end.
  auto depth = [form](const TControl* c) {
    int d = 0;
    for (const TWinControl* p = c->Parent(); p != nullptr && p != form; p = p->Parent()) ++d;
    return d;
  };
  std::vector<TControl*> deepest_first = controls;
  std::stable_sort(deepest_first.begin(), deepest_first.end(),
                   [&depth](const TControl* a, const TControl* b) { return depth(a) > depth(b); });
  for (TControl* c : deepest_first) {
    auto* box = dynamic_cast<TWinControl*>(c);
    const bool holder =
        dynamic_cast<TPanel*>(c) != nullptr || dynamic_cast<TGroupBox*>(c) != nullptr;
    // An aligned panel takes its width from its parent, not from its contents.
    if (!holder || c->Align() != TAlign::alNone) continue;
    int right = 0;
    for (const TControl* d : controls)
      if (d->Parent() == box && d->Visible()) right = std::max(right, d->BoundsRight());
    // The margin the layout left on the right.
    if (right > 0 && right + 4 > box->ClientWidth()) {
      const int delta = right + 4 - box->ClientWidth();
      ShiftRight(box->Parent(), box->BoundsRight(), delta, controls, {box});
      box->SetWidth(box->Width() + delta);
    }
  }
  // The window grows to what lies inside it at any depth (a page of tabs
  // grows with the window that holds it).
  int right = 0;
  for (const TControl* c : controls) {
    // A page fills its page control: a page not yet turned to still has
    // the toolkit's first size, which would widen the window for nothing.
    if (!c->Visible() || c->Align() != TAlign::alNone ||
        dynamic_cast<const TTabSheet*>(c) != nullptr)
      continue;
    int x = c->BoundsRight();
    bool aligned = false;
    for (const TWinControl* p = c->Parent(); p != nullptr && p != form; p = p->Parent()) {
      x += p->Left() + (p->Widget()->width() - p->ClientWidth());
      aligned = aligned || (p->Align() != TAlign::alNone && p->Align() != TAlign::alClient &&
                            p->Align() != TAlign::alTop && p->Align() != TAlign::alBottom);
    }
    if (!aligned) right = std::max(right, x);
  }
  if (right + 8 > form->ClientWidth()) form->SetClientWidth(right + 8);

  // A page control that fills the window makes it tall enough for its
  // tallest page: the tabs, the frame and the bands along the edges.
  for (TControl* c : controls) {
    auto* pages = dynamic_cast<TPageControl*>(c);
    if (pages == nullptr || pages->Parent() != form || pages->Align() != TAlign::alClient) continue;
    int bottom = 0;
    for (const TControl* d : controls)
      if (auto* sheet = dynamic_cast<const TTabSheet*>(d->Parent());
          sheet != nullptr && sheet->PageControl() == pages && d->Align() == TAlign::alNone)
        bottom = std::max(bottom, d->Top() + d->Height());
    if (bottom == 0) continue;
    int bands = 0;
    for (const TControl* d : controls)
      if (d->Parent() == form && d->Visible() &&
          (d->Align() == TAlign::alTop || d->Align() == TAlign::alBottom))
        bands += d->Height();
    const auto* tabs = static_cast<QTabWidget*>(pages->Widget());
    const int needed = bands + tabs->tabBar()->sizeHint().height() + bottom + 8 + 6;
    if (needed > form->ClientHeight()) form->SetClientHeight(needed);
  }
}

bool BrowseFolderInto(TEdit* edit, const char* caption) {
  FolderRequest request;
  request.caption = caption;
  request.start_folder = edit->Text();
  if (!Dialogs().SelectFolder(request)) return false;
  edit->SetText(request.folder);
  return true;
}

void PlaceOver(TForm* dialog, const TForm* over) {
  int top = over->Top() + (over->Height() - dialog->Height()) / 2;
  int left = over->Left() + (over->Width() - dialog->Width()) / 2;
  top = std::max(0, std::min(top, Screen()->Height() - dialog->Height()));
  left = std::max(0, std::min(left, Screen()->Width() - dialog->Width()));
  // A centred dialog would centre itself again on showing and undo the placing.
  dialog->SetPosition(TPosition::poDesigned);
  dialog->SetBounds(left, top, dialog->Width(), dialog->Height());
}

}  // namespace kt7
