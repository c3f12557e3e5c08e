// The search pop-ups of lookup cells and boxes (see lookup_search.h).
#include "app/shell/lookup_search.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <memory>

#include "app/shell/calendar.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/ui/typed_keys.h"

namespace kt7 {

namespace {

// Keys typed straight into a search opened by typing, once its window has
// taken the focus. Whether the keys behind the opening one arrive ahead of
// the window or in it is a matter of timing, so as long as only characters
// (and Backspace) have reached it, a Tab or Enter there ends the typed key
// just as one typed ahead does. Any other key hands the search to the user.
class TypedIntoSearch : public QObject {
 public:
  TypedIntoSearch(QWidget* search, std::function<bool(TKey)> end)
      : search_(search), end_(std::move(end)) {
    qApp->installEventFilter(this);
  }
  ~TypedIntoSearch() override { qApp->removeEventFilter(this); }
  TypedIntoSearch(const TypedIntoSearch&) = delete;
  TypedIntoSearch& operator=(const TypedIntoSearch&) = delete;

  const std::string& Typed() const { return typed_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return false;
    // Keys typed ahead reach the search as copies sent by the program, and
    // are counted as typed ahead.
    if (!event->spontaneous()) return false;
    if (!typing_ || search_ == nullptr || !watched->isWidgetType()) return false;
    if (static_cast<QWidget*>(watched)->window() != search_) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (event->type() == QEvent::KeyRelease) {
      if (key->key() == taken_) {
        taken_ = 0;
        return true;
      }
      return false;
    }
    if (key->isAutoRepeat() && key->key() == taken_) return true;
    const int k = key->key();
    if (k == Qt::Key_Shift || k == Qt::Key_Control || k == Qt::Key_Alt || k == Qt::Key_Meta)
      return false;
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if ((k == Qt::Key_Tab || k == Qt::Key_Return || k == Qt::Key_Enter) && mods == Qt::NoModifier) {
      typing_ = false;
      if (end_(k == Qt::Key_Tab ? VK_TAB : VK_RETURN)) {
        taken_ = k;
        return true;
      }
      return false;
    }
    if (k == Qt::Key_Backspace && mods == Qt::NoModifier) {
      if (!typed_.empty()) typed_.pop_back();
      return false;
    }
    const QString text = key->text();
    if (text.size() == 1 && text[0].unicode() > 27 && text[0].unicode() < 128 &&
        (mods & ~Qt::ShiftModifier) == Qt::NoModifier) {
      typed_ += static_cast<char>(text[0].unicode());
      return false;
    }
    typing_ = false;
    return false;
  }

 private:
  QPointer<QWidget> search_;
  std::function<bool(TKey)> end_;
  std::string typed_;  // characters typed into the search, after those typed ahead
  bool typing_ = true;
  int taken_ = 0;  // the ending key whose release is still to come
};

}  // namespace

bool ShowLookupSearch(const TLookupSearch& lookup, TKey* end_key) {
  TForm* search = lookup.search;
  bool refused = false;
  TKey ended = 0;
  std::unique_ptr<TypedIntoSearch> typed_into;
  // Ends the typed key: the row named exactly by it is chosen, none refused.
  auto end_typed = [&](TKey key) {
    std::string typed = lookup.opening_key + search->TypedAhead();
    if (typed_into != nullptr) typed += typed_into->Typed();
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
  // Only a search opened by typing ends with a typed key; one opened by the
  // button, a click or Ctrl+Enter keeps Tab for its own boxes.
  if (static_cast<unsigned char>(lookup.opening_key) > 27) {
    search->OnTypeAheadKey = [&](TKey key, TShiftState shift) {
      if ((key != VK_TAB && key != VK_RETURN) || !shift.Empty()) return false;
      return end_typed(key);
    };
    typed_into = std::make_unique<TypedIntoSearch>(search->Widget(), end_typed);
  }
  struct Detach {
    TForm* search;
    ~Detach() { search->OnTypeAheadKey = nullptr; }
  } detach{search};
  const TModalResult result = search->ShowModal();
  typed_into.reset();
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
