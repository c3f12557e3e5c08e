// Key numbers, shift states and short cuts: the platform's key vocabulary
// over Qt's.
//
// Relies on Qt's key enumeration only. The tables must stay in step both
// ways: a short cut written in a menu must fire on the key Qt reports.
#include "platform/ui/keys.h"

#include <array>

#include "platform/core/format.h"

namespace kt7 {
namespace {

// Translates keys between Qt's codes and modifiers, the platform's key numbers and shift sets, and
// 16-bit short cuts with their menu text. Letters, digits and F1 to F24 are converted by range
// arithmetic; other known keys go through one table, scanned from the top. A short cut holds its
// key in the low 13 bits and Shift, Ctrl and Alt in the three above. An unknown key yields 0 or an
// empty result, so callers must treat that as "no key".
struct KeyPair {
  TKey key;
  int qt;
  const char* name;  // the text of short cuts
};

// Order matters, because each scan stops at its first match. VK_RETURN and VK_TAB occur twice:
// Key_Return and Key_Tab must stay ahead of Key_Enter and Key_Backtab, so that translating back to
// Qt gives the main keys. The array size has to grow with each new row.
constexpr std::array<KeyPair, 22> kNamedKeys = {{
    {VK_BACK, Qt::Key_Backspace, "BkSp"},
    {VK_TAB, Qt::Key_Tab, "Tab"},
    {VK_RETURN, Qt::Key_Return, "Enter"},
    {VK_ESCAPE, Qt::Key_Escape, "Esc"},
    {VK_SPACE, Qt::Key_Space, "Space"},
    {VK_PRIOR, Qt::Key_PageUp, "PgUp"},
    {VK_NEXT, Qt::Key_PageDown, "PgDn"},
    {VK_END, Qt::Key_End, "End"},
    {VK_HOME, Qt::Key_Home, "Home"},
    {VK_LEFT, Qt::Key_Left, "Left"},
    {VK_UP, Qt::Key_Up, "Up"},
    {VK_RIGHT, Qt::Key_Right, "Right"},
    {VK_DOWN, Qt::Key_Down, "Down"},
    {VK_INSERT, Qt::Key_Insert, "Ins"},
    {VK_DELETE, Qt::Key_Delete, "Del"},
    {VK_SHIFT, Qt::Key_Shift, "Shift"},
    {VK_CONTROL, Qt::Key_Control, "Ctrl"},
    {VK_MENU, Qt::Key_Alt, "Alt"},
    {VK_ADD, Qt::Key_Plus, "+"},
    {VK_SUBTRACT, Qt::Key_Minus, "-"},
    {VK_RETURN, Qt::Key_Enter, "Enter"},  // keypad Enter reads as Enter
    {VK_TAB, Qt::Key_Backtab, "Tab"},     // Shift+Tab arrives as Backtab
}};

}  // namespace

TKey KeyFromQt(int qt_key) {
  if ((qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) ||
      (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9)) {
    // Qt numbers these keys by their upper-case ASCII codes, so the value carries over unchanged.
    return static_cast<TKey>(qt_key);
  }
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) {
    return static_cast<TKey>(VK_F1 + (qt_key - Qt::Key_F1));
  }
  for (const KeyPair& p : kNamedKeys) {
    if (p.qt == qt_key) return p.key;
  }
  return 0;
}

int QtKeyFromKey(TKey key) {
  // Letters must already be upper case: 'p' is 0x70, the value of VK_F1, and would come back as
  // F1.
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return key;
  if (key >= VK_F1 && key < VK_F1 + 24) return Qt::Key_F1 + (key - VK_F1);
  for (const KeyPair& p : kNamedKeys) {
    if (p.key == key) return p.qt;
  }
  return 0;
}

TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers) {
  TShiftState shift;
  if (modifiers & Qt::ShiftModifier) shift.Include(ssShift);
  if (modifiers & Qt::ControlModifier) shift.Include(ssCtrl);
  if (modifiers & Qt::AltModifier) shift.Include(ssAlt);
  return shift;
}

Qt::KeyboardModifiers QtModifiersFromShift(TShiftState shift) {
  Qt::KeyboardModifiers m;
  if (shift.Contains(ssShift)) m |= Qt::ShiftModifier;
  if (shift.Contains(ssCtrl)) m |= Qt::ControlModifier;
  if (shift.Contains(ssAlt)) m |= Qt::AltModifier;
  return m;
}

TShortCut ShortCut(TKey key, TShiftState shift) {
  // The top three bits belong to the modifiers, so a key that reaches into them is refused. 'N'
  // (0x4E) with ssCtrl gives 0x404E.
  if ((key & 0xE000) != 0) return 0;
  TShortCut s = key;
  if (shift.Contains(ssShift)) s |= scShift;
  if (shift.Contains(ssCtrl)) s |= scCtrl;
  if (shift.Contains(ssAlt)) s |= scAlt;
  return s;
}

TShortCut TextToShortCut(const std::string& text) {
  TShortCut modifiers = 0;
  std::string rest = text;
  for (;;) {
    size_t plus = rest.find('+');
    // A plus that ends the text is the key itself, not a separator: "Ctrl++" yields scCtrl and
    // leaves "+", which the table turns into VK_ADD.
    if (plus == std::string::npos || plus + 1 >= rest.size()) break;
    std::string part = rest.substr(0, plus);
    if (SameText(part, "Shift")) {
      modifiers |= scShift;
    } else if (SameText(part, "Ctrl")) {
      modifiers |= scCtrl;
    } else if (SameText(part, "Alt")) {
      modifiers |= scAlt;
    } else {
      return 0;
    }
    rest = rest.substr(plus + 1);
  }
  TKey key = 0;
  if (rest.size() == 1 &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= '0' && rest[0] <= '9') ||
       (rest[0] >= 'a' && rest[0] <= 'z'))) {
    key = static_cast<TKey>(AnsiUpperChar(rest[0]));
  } else if (rest.size() >= 2 && (rest[0] == 'F' || rest[0] == 'f')) {
    int32_t n = 0;
    // "F5" gives 0x70 + 5 - 1 = 0x74. "F25" leaves key at 0, matches no name below either, and so
    // makes the whole text 0.
    if (TryStrToInt(rest.substr(1), n) && n >= 1 && n <= 24) key = static_cast<TKey>(VK_F1 + n - 1);
  }
  if (key == 0) {
    for (const KeyPair& p : kNamedKeys) {
      if (SameText(rest, p.name)) {
        key = p.key;
        break;
      }
    }
  }
  return key == 0 ? 0 : static_cast<TShortCut>(key | modifiers);
}

std::string ShortCutToText(TShortCut shortcut) {
  TKey key = shortcut & 0x1FFF;
  if (key == 0) return std::string();
  std::string name;
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
    name = std::string(1, static_cast<char>(key));
  } else if (key >= VK_F1 && key < VK_F1 + 24) {
    name = "F" + std::to_string(key - VK_F1 + 1);
  } else {
    for (const KeyPair& p : kNamedKeys) {
      if (p.key == key) {
        name = p.name;
        break;
      }
    }
  }
  // A key without a name gives no text at all, rather than a dangling "Ctrl+".
  if (name.empty()) return std::string();
  std::string text;
  // The order is fixed, so "Ctrl+Shift+N" parsed and written again reads "Shift+Ctrl+N".
  if (shortcut & scShift) text += "Shift+";
  if (shortcut & scCtrl) text += "Ctrl+";
  if (shortcut & scAlt) text += "Alt+";
  return text + name;
}

QKeySequence ShortCutToKeySequence(TShortCut shortcut) {
  int key = QtKeyFromKey(static_cast<TKey>(shortcut & 0x1FFF));
  if (key == 0) return QKeySequence();
  int mods = 0;
  if (shortcut & scShift) mods |= Qt::SHIFT;
  if (shortcut & scCtrl) mods |= Qt::CTRL;
  if (shortcut & scAlt) mods |= Qt::ALT;
  return QKeySequence(key | mods);
}

}  // namespace kt7
