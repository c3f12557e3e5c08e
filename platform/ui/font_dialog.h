// The font dialog: the name, size, style and colour of a text, chosen by
// the user. The dialog goes through a replaceable chooser, as links go
// through the link opener, so that tests answer it as the user would.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui/control.h"

namespace kt7 {

// What the dialog starts with and what it returns.
struct TFontChoice {
  std::string name;
  int size = 0;  // points; 0: none given
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike_out = false;
  TColor color = clBlack;
};

// True with the choice in its argument; false when cancelled.
using TFontChooser = std::function<bool(TFontChoice& font)>;
// The chooser every font dialog goes through; by default the toolkit's font
// chooser with a colour box, where a font name that CP1252 cannot hold is
// refused and the dialog stays.
TFontChooser& FontChooser();

// Shorthand for FontChooser()(font).
bool ChooseFont(TFontChoice& font);

}  // namespace kt7
