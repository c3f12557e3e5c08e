// The search pop-ups of lookup cells and boxes (see lookup_search.h).
#include "app/shell/lookup_search.h"

#include <QWidget>

#include "app/shell/calendar.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/ui/typed_keys.h"

namespace kt7 {

bool ShowLookupSearch(const TLookupSearch& lookup, TKey* end_key) {
  TForm* search = lookup.search;
  bool refused = false;
  TKey ended = 0;
  // Only a search opened by typing ends with a typed key; one opened by the
  // button, a click or Ctrl+Enter keeps Tab for its own boxes.
  if (static_cast<unsigned char>(lookup.opening_key) > 27) {
    search->OnTypeAheadKey = [&](TKey key, TShiftState shift) {
      if ((key != VK_TAB && key != VK_RETURN) || !shift.Empty()) return false;
      const std::string typed = lookup.opening_key + search->TypedAhead();
      TLocateOptions options;
      if (lookup.ignore_case) options.Include(TLocateOption::loCaseInsensitive);
      if (lookup.rows->Locate(lookup.field, Variant(typed), options)) {
        ended = key;
        if (lookup.found) lookup.found();
        search->SetModalResult(mrOk);
      } else {
        refused = true;
        search->SetModalResult(mrCancel);
      }
      return true;
    };
  }
  struct Detach {
    TForm* search;
    ~Detach() { search->OnTypeAheadKey = nullptr; }
  } detach{search};
  const TModalResult result = search->ShowModal();
  if (refused) throw Exception(lookup.refusal);
  if (end_key != nullptr) *end_key = result == mrOk ? ended : 0;
  return result == mrOk;
}

void MoveOnAfterTab(TWinControl* from) {
  QWidget* focus = from->Widget()->focusWidget();
  if (focus == nullptr) focus = from->Widget();
  // Ahead of the keys typed behind the Tab, which follow it.
  PostKeyAhead(focus, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
}

bool ShowBoxSearch(const TLookupSearch& lookup, TWinControl* box) {
  if (TForm* form = box->ParentForm()) PlaceBelowBox(lookup.search, form, box);
  TKey end_key = 0;
  if (!ShowLookupSearch(lookup, &end_key)) return false;
  // The Tab is posted, so it arrives once the caller has stored the choice.
  if (end_key == VK_TAB) MoveOnAfterTab(box);
  return true;
}

}  // namespace kt7
