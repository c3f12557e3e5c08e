// Keys as window handlers see them: the platform's virtual-key numbers
// (VK_LEFT, VK_F5, 'A'), the shift state, and menu short cuts (a key number
// with shift, control and alt bits), with their translation to and from Qt.
//
// Handlers receive the key by reference; setting it to 0 swallows it.
#pragma once

#include <QKeySequence>
#include <Qt>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/core/component.h"
#include "platform/data/db_types.h"

namespace kt7 {

using TKey = uint16_t;

inline constexpr TKey VK_BACK = 0x08;
inline constexpr TKey VK_TAB = 0x09;
inline constexpr TKey VK_RETURN = 0x0D;
inline constexpr TKey VK_SHIFT = 0x10;
inline constexpr TKey VK_CONTROL = 0x11;
inline constexpr TKey VK_MENU = 0x12;  // Alt
inline constexpr TKey VK_ESCAPE = 0x1B;
inline constexpr TKey VK_SPACE = 0x20;
inline constexpr TKey VK_PRIOR = 0x21;  // Page Up
inline constexpr TKey VK_NEXT = 0x22;   // Page Down
inline constexpr TKey VK_END = 0x23;
inline constexpr TKey VK_HOME = 0x24;
inline constexpr TKey VK_LEFT = 0x25;
inline constexpr TKey VK_UP = 0x26;
inline constexpr TKey VK_RIGHT = 0x27;
inline constexpr TKey VK_DOWN = 0x28;
inline constexpr TKey VK_INSERT = 0x2D;
inline constexpr TKey VK_DELETE = 0x2E;
inline constexpr TKey VK_F1 = 0x70;  // VK_F1 + n - 1 is Fn, up to F24
inline constexpr TKey VK_F2 = 0x71;
inline constexpr TKey VK_F3 = 0x72;
inline constexpr TKey VK_F4 = 0x73;
inline constexpr TKey VK_F5 = 0x74;
inline constexpr TKey VK_F6 = 0x75;
inline constexpr TKey VK_F7 = 0x76;
inline constexpr TKey VK_F8 = 0x77;
inline constexpr TKey VK_F9 = 0x78;
inline constexpr TKey VK_F10 = 0x79;
inline constexpr TKey VK_F11 = 0x7A;
inline constexpr TKey VK_F12 = 0x7B;
inline constexpr TKey VK_ADD = 0x6B;
inline constexpr TKey VK_SUBTRACT = 0x6D;
// Letters and digits are their upper-case characters: 'A'..'Z', '0'..'9'.

enum TShiftStateFlag { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateFlag>;

using TKeyEvent = std::function<void(TObject* Sender, TKey& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;

// A menu short cut: key number | scShift | scCtrl | scAlt; 0 is none.
using TShortCut = uint16_t;
inline constexpr TShortCut scShift = 0x2000;
inline constexpr TShortCut scCtrl = 0x4000;
inline constexpr TShortCut scAlt = 0x8000;

TShortCut ShortCut(TKey key, TShiftState shift);
// "Ctrl+N", "F5", "Shift+Del", "Ctrl+Alt+Enter"; 0 when not understood.
TShortCut TextToShortCut(const std::string& text);
std::string ShortCutToText(TShortCut shortcut);
QKeySequence ShortCutToKeySequence(TShortCut shortcut);

// Qt key and modifiers to the key number (0 for keys without one) and
// shift state, and back.
TKey KeyFromQt(int qt_key);
int QtKeyFromKey(TKey key);
TShiftState ShiftFromQt(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers QtModifiersFromShift(TShiftState shift);

}  // namespace kt7
