// Widening fixed-position controls to their captions. Relies on the
// widgets' own size hints, so it follows whatever font and style are in use.
#include "app/shell/dialog_fit.h"

#include <QWidget>
#include <algorithm>
#include <vector>

#include "platform/core/dialogs.h"
#include "platform/ui/form.h"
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

TEdit* NewEdit(TForm* form, const char* name, int left, int top, int width, int height) {
  auto* edit = new TEdit(form);
  edit->SetName(name);
  edit->SetParent(form);
  edit->SetBounds(left, top, width, height);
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
  dialog->SetBounds(left, top, dialog->Width(), dialog->Height());
}

}  // namespace kt7
