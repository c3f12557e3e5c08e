// TMaskEdit: an edit box whose text follows an edit mask, as the original
// platform writes masks: "mask;save literals;blank".
//
//   L l   letter, required / optional      0 9  digit, required / optional
//   A a   letter or digit                   #    digit or sign, optional
//   C c   any character                     > <  upper / lower case what follows
//   <>    case as typed                     \x   x as a literal
//   : /   the time / date separator         _    a blank
//   !     optional characters lead          other characters are literals
// "save literals" 0 leaves the literals out of Text; the blank (default "_")
// shows where nothing was typed. So "l;0;_" takes one optional letter and
// "!99/99/00;1;_" a date with its separators kept. Setting a text that
// holds the literals fills each run of positions with the part of the text
// up to its literal ("3/15/08" shows as "_3/15/08" under "!99/99/00").
//
// Text reads the typed characters with blanks as spaces (and the literals
// when they are saved), or "" when nothing was typed at all. Leaving the box
// with a required position empty raises EDBEditError "Invalid input value.
// Use escape key to abandon changes" and keeps the focus; Esc then puts back
// the text the box had when it was entered.
//
// Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/std_controls.h"

namespace kt7 {

class EDBEditError : public Exception {
 public:
  using Exception::Exception;
};

// A parsed edit mask.
struct EditMask {
  struct Position {
    bool literal = false;
    char ch = '\0';    // the literal character
    char kind = '\0';  // the mask character (L l A a C c 0 9 #)
    bool required = false;
  };
  std::vector<Position> positions;
  bool save_literals = true;
  char blank = '_';
  bool leading_blanks = false;  // "!": a short part fills a run from its end

  static EditMask Parse(const std::string& mask, char date_separator, char time_separator);
  // The same mask in Qt's input-mask language (one position per position,
  // case marks kept); empty for an empty mask.
  const std::string& ToQtInputMask() const { return qt_mask_; }

 private:
  std::string qt_mask_;
};

class TMaskEdit : public TEdit {
 public:
  explicit TMaskEdit(TComponent* owner);
  std::string ClassName() const override { return "TMaskEdit"; }

  const std::string& EditMask() const { return edit_mask_; }
  void SetEditMask(const std::string& mask);
  bool IsMasked() const { return !edit_mask_.empty(); }

  // See the top of this file; without a mask, the plain text.
  std::string Text() const override;
  void SetText(const std::string& text) override;
  // The text as shown, literals and blanks included.
  std::string EditText() const;
  // Raises EDBEditError when a required position is blank (and something
  // was typed).
  void ValidateEdit() const;

  bool WantsKey(TKey key, TShiftState shift) const override;

 protected:
  void DoEnter() override;
  void DoExit() override;
  void KeyDown(TKey& key, TShiftState shift) override;

 private:
  std::string edit_mask_;
  kt7::EditMask parsed_;
  std::string entered_text_;  // EditText when the box was entered
};

}  // namespace kt7
