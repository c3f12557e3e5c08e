// Widening fixed-position controls to their captions. Relies on the
// widgets' own size hints, so it follows whatever font and style are in use.
#include "app/shell/dialog_fit.h"

#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/core/dialogs.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/keys.h"
#include "platform/ui/screen.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

namespace {

bool SameRow(const TControl* a, const TControl* b) {
  return a->Top() < b->Top() + b->Height() && b->Top() < a->Top() + a->Height();
}

}  // namespace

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

void FitCaptions(TForm* form) {
  std::vector<TControl*> controls;
  for (int i = 0; i < form->ComponentCount(); ++i) {
    if (auto* c = dynamic_cast<TControl*>(form->Components(i));
        c != nullptr && c->Parent() != nullptr)
      controls.push_back(c);
  }
  // Left to right, so that a widened control pushes the ones after it once.
  std::sort(controls.begin(), controls.end(),
            [](const TControl* a, const TControl* b) { return a->Left() < b->Left(); });
  int right = 0;
  for (TControl* c : controls) {
    const bool captioned =
        dynamic_cast<TButton*>(c) != nullptr || dynamic_cast<TLabel*>(c) != nullptr;
    const int needed = captioned ? c->Widget()->sizeHint().width() : 0;
    if (needed > c->Width()) {
      const int delta = needed - c->Width();
      for (TControl* d : controls) {
        if (d != c && d->Parent() == c->Parent() && d->Left() >= c->BoundsRight() && SameRow(c, d))
          d->SetLeft(d->Left() + delta);
      }
      c->SetWidth(needed);
    }
    if (c->Parent() == form) right = std::max(right, c->BoundsRight());
  }
  // The margin the layout left on the right.
  if (right + 8 > form->ClientWidth()) form->SetClientWidth(right + 8);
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
