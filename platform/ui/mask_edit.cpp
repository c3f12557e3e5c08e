// Edit masks: parsing the platform's mask language, translating it into
// Qt's input masks, and reading and writing a masked box's text.
//
// Relies on QLineEdit's input masks for the typing itself; the position
// list parsed here must match Qt's one-for-one, or Text would read the wrong
// characters.
#include "platform/ui/mask_edit.h"

#include <algorithm>

#include <QLineEdit>

#include "platform/core/format.h"
#include "platform/ui/ui_text.h"

namespace kt7 {
namespace {

// Parses an edit mask into a list of positions and an equivalent Qt input mask, then uses the list
// to convert between the text callers see and the text the box shows. Index i of the list stands
// for character i of the shown text, and reading, writing, checking and caret placement all depend
// on that. Setting a mask reparses it and refits the old text. Entering the box records the shown
// text, which Esc restores, and leaving it after a change checks the required positions.
bool IsMaskKind(char c) {
  return std::string_view("LlAaCc09#").find(c) != std::string_view::npos;
}

// Qt's input-mask characters, which a literal must escape.
bool IsQtMeta(char c) {
  return std::string_view("AaNnXx90Dd#HhBb><!\\[]{};").find(c) != std::string_view::npos;
}

// The digit marks swap meaning between the two languages: '0' is required here but optional in Qt,
// and '9' the reverse. Only '#' should reach the default, since callers pass kinds accepted by
// IsMaskKind.
char QtKind(char kind) {
  switch (kind) {
    case 'L':
      return 'A';
    case 'l':
      return 'a';
    case 'A':
      return 'N';
    case 'a':
      return 'n';
    case 'C':
      return 'X';
    case 'c':
      return 'x';
    case '0':
      return '9';
    case '9':
      return '0';
    default:
      return '#';
  }
}

}  // namespace

// For "!99/99/00;1;_" the semicolons lie at 9 and 11, the body is "!99/99/00", and with '/' as
// date separator the result is eight positions and the Qt mask "00/00/99;_".
EditMask EditMask::Parse(const std::string& mask, char date_separator, char time_separator) {
  EditMask result;
  // Split off ";save;blank" at the last two unescaped semicolons.
  std::vector<size_t> semicolons;
  for (size_t i = 0; i < mask.size(); ++i) {
    // Skips the escaped character too, so "\;" stays in the body as a literal.
    if (mask[i] == '\\') {
      ++i;
    } else if (mask[i] == ';') {
      semicolons.push_back(i);
    }
  }
  std::string body = mask;
  if (semicolons.size() >= 2) {
    size_t a = semicolons[semicolons.size() - 2], b = semicolons.back();
    result.save_literals = mask.substr(a + 1, b - a - 1) != "0";
    // An empty last field keeps the default blank.
    if (b + 1 < mask.size()) result.blank = mask[b + 1];
    body = mask.substr(0, a);
  } else if (semicolons.size() == 1) {
    result.save_literals = mask.substr(semicolons[0] + 1) != "0";
    body = mask.substr(0, semicolons[0]);
  }
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // Case and blank-placement marks take no position.
    if (c == '!') {
      result.leading_blanks = true;
      continue;
    }
    if (c == '>' || c == '<') {
      // An adjacent pair ends case conversion, which Qt writes as '!'. The platform's own '!' was
      // taken above and must not be passed on.
      const bool pair = i + 1 < body.size() && body[i + 1] == (c == '<' ? '>' : '<');
      result.qt_mask_ += pair ? '!' : c;
      if (pair) ++i;
      continue;
    }
    Position p;
    // An escaped character is taken as it is, so "\/" stays a slash whatever the date separator. A
    // backslash at the very end falls through and becomes a literal itself.
    if (c == '\\' && i + 1 < body.size()) {
      p.literal = true;
      p.ch = body[++i];
    } else if (IsMaskKind(c)) {
      p.kind = c;
      p.required = c == 'L' || c == 'A' || c == 'C' || c == '0';
    } else {
      p.literal = true;
      p.ch = c == '/' ? date_separator : c == ':' ? time_separator : c == '_' ? ' ' : c;
    }
    if (p.literal) {
      if (IsQtMeta(p.ch)) result.qt_mask_ += '\\';
      result.qt_mask_ += p.ch;
    } else {
      result.qt_mask_ += QtKind(p.kind);
    }
    result.positions.push_back(p);
  }
  if (!result.positions.empty()) {
    result.qt_mask_ += ';';
    result.qt_mask_ += result.blank;
  } else {
    result.qt_mask_.clear();
  }
  return result;
}

TMaskEdit::TMaskEdit(TComponent* owner) : TEdit(owner) {}

void TMaskEdit::SetEditMask(const std::string& mask) {
  // Read before the mask changes, because Text interprets the shown characters through the old
  // positions.
  std::string text = Text();
  edit_mask_ = mask;
  // The namespace is needed because the EditMask method hides the type's name inside this class.
  // The separators are fixed at this moment; a later change to FormatSettings does not reach
  // parsed_.
  parsed_ = kt7::EditMask::Parse(mask, FormatSettings.DateSeparator, FormatSettings.TimeSeparator);
  LineEdit()->setInputMask(ToQString(parsed_.ToQtInputMask()));
  SetText(text);
}

std::string TMaskEdit::EditText() const {
  return FromQString(LineEdit()->displayText());
}

std::string TMaskEdit::Text() const {
  if (!IsMasked()) return TEdit::Text();
  const std::string shown = EditText();
  std::string text;
  bool any = false;
  for (size_t i = 0; i < parsed_.positions.size(); ++i) {
    const EditMask::Position& p = parsed_.positions[i];
    char c = i < shown.size() ? shown[i] : parsed_.blank;
    if (p.literal) {
      if (parsed_.save_literals) text += p.ch;
    } else if (c == parsed_.blank) {
      text += ' ';
    } else {
      text += c;
      any = true;
    }
  }
  // Without this, an untouched date box with saved literals would read as "  /  /  " instead of
  // empty.
  return any ? text : std::string();
}

void TMaskEdit::SetText(const std::string& text) {
  if (!IsMasked()) {
    TEdit::SetText(text);
    return;
  }
  const auto& positions = parsed_.positions;
  const size_t n = positions.size();
  std::string shown;
  size_t i = 0, p = 0;
  while (p < n) {
    if (positions[p].literal) {
      shown += positions[p].ch;
      // A literal is skipped in the text only if it is there, so "031508" and "03/15/08" both fill
      // "99/99/00;0;_" alike.
      if (i < text.size() && text[i] == positions[p].ch) ++i;
      ++p;
      continue;
    }
    size_t run_end = p;
    while (run_end < n && !positions[run_end].literal) ++run_end;
    const size_t run = run_end - p;
    std::string part;
    // With "3/15/08" under "!99/99/00" the first run takes "3", is padded to "_3", and stops at
    // the slash. Characters beyond the run's length are dropped, yet i still moves on to the
    // literal, so the next run starts in the right place.
    if (parsed_.save_literals && run_end < n) {
      // The text's part up to the literal that closes the run.
      const char next = positions[run_end].ch;
      while (i < text.size() && text[i] != next) {
        if (part.size() < run) part += text[i];
        ++i;
      }
    } else {
      while (i < text.size() && part.size() < run) part += text[i++];
    }
    // Reverses Text, which writes blanks as spaces.
    for (char& c : part) {
      if (c == ' ') c = parsed_.blank;
    }
    // Both branches above stop part at run characters, so this subtraction cannot wrap.
    const std::string pad(run - part.size(), parsed_.blank);
    shown += parsed_.leading_blanks ? pad + part : part + pad;
    p = run_end;
  }
  QString q = ToQString(shown);
  // Leaves the caret and the modified flag alone when nothing would change.
  if (q == LineEdit()->displayText()) return;
  LineEdit()->setText(q);
  LineEdit()->setModified(false);
}

void TMaskEdit::ValidateEdit() const {
  if (!IsMasked()) return;
  const std::string shown = EditText();
  bool any = false, missing = false;
  for (size_t i = 0; i < parsed_.positions.size(); ++i) {
    const EditMask::Position& p = parsed_.positions[i];
    if (p.literal) continue;
    // Under "!99/99/00", "_3/15/__" fails because the year is required, while "__/__/__" passes as
    // nothing typed.
    const bool blank = i >= shown.size() || shown[i] == parsed_.blank || shown[i] == ' ';
    if (!blank) any = true;
    if (blank && p.required) missing = true;
  }
  if (any && missing) {
    throw EDBEditError("Invalid input value.  Use escape key to abandon changes");
  }
}

bool TMaskEdit::WantsKey(TKey key, TShiftState shift) const {
  if (key == VK_ESCAPE && IsMasked() && Modified()) return true;
  return TEdit::WantsKey(key, shift);
}

void TMaskEdit::DoEnter() {
  // Kept in shown form, literals included, so KeyDown can hand it straight back to the line edit.
  entered_text_ = EditText();
  TEdit::DoEnter();
}

void TMaskEdit::DoExit() {
  // Runs first, so an exception keeps the inherited exit from happening.
  if (IsMasked() && Modified()) ValidateEdit();
  TEdit::DoExit();
}

void TMaskEdit::KeyDown(TKey& key, TShiftState shift) {
  TEdit::KeyDown(key, shift);
  // The inherited handling comes first and may set key to 0, in which case nothing is restored.
  if (key == VK_ESCAPE && shift.Empty() && IsMasked() && Modified()) {
    LineEdit()->setText(ToQString(entered_text_));
    LineEdit()->setModified(false);
    LineEdit()->selectAll();
    key = 0;
  }
}

// Called by the edit widget when a masked box is entered by Tab: selects
// what was typed, or puts the caret at the first position to type in when
// nothing was.
void PlaceMaskedCaretOnTabEntry(TControl* control) {
  auto* box = dynamic_cast<TMaskEdit*>(control);
  if (box == nullptr || !box->IsMasked()) return;
  // Parsed again because the box's own parsed_ is private.
  const EditMask mask =
      EditMask::Parse(box->EditMask(), FormatSettings.DateSeparator, FormatSettings.TimeSeparator);
  const std::string shown = box->EditText();
  int first_free = -1;
  for (size_t i = 0; i < mask.positions.size(); ++i) {
    const EditMask::Position& p = mask.positions[i];
    if (p.literal) continue;
    const bool blank = i >= shown.size() || shown[i] == mask.blank || shown[i] == ' ';
    if (!blank) {
      box->LineEdit()->selectAll();
      return;
    }
    if (first_free < 0) first_free = static_cast<int>(i);
  }
  // A mask of literals alone leaves first_free at -1, which becomes position 0.
  box->LineEdit()->setCursorPosition(std::max(first_free, 0));
}

}  // namespace kt7
