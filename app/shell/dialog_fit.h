// Small helpers of the shell's dialogs: building their frame and controls,
// keeping captions whole and boxes wide enough for their fields when the
// desktop font is wider than the one the positions were made for, the
// folder picker that fills an edit box and the row of a dialog that asks for
// a folder, and placing a dialog over its window.
//
// Threads: the main thread only.
#pragma once

#include <string>
#include <tuple>
#include <vector>

namespace kt7 {

class TForm;
class TEdit;
class TButton;
class TLabel;
class TPanel;
class TWinControl;
class TDBEdit;
class TDBLookupComboBox;
class TDataSource;
class TStringGrid;
class TProgressBar;

// Makes `form` a fixed-size dialog named `name`, titled `caption`, with a
// client area of `width` x `height`, shown in the middle of the screen.
void SetUpDialog(TForm* form, const char* name, const char* caption, int width, int height);

// Where a run's dialog puts its progress bar (`left`, `top`, `width`,
// `height`) and, at `buttons_top` under it, its 75 x 25 OK and Cancel
// buttons: Cancel's right edge on the bar's, OK `gap` pixels left of Cancel.
struct TProgressRowPlace {
  int left, top, width, height;
  int buttons_top;
  int gap = 6;
};

// The progress bar "ProgressBar1", the default button "btnOK" and the
// cancel button "btnCancel" that every run's dialog shows, placed on `form`
// as `place` says. What the buttons do is the caller's to wire.
std::tuple<TProgressBar*, TButton*, TButton*> NewProgressRow(TForm* form,
                                                             const TProgressRowPlace& place);

// Where a dialog that asks for one folder puts its controls: the label named
// `label_name` with `label_caption`, the folder's edit box named `edit_name`,
// the Browse... button and the OK and Cancel buttons, each at its bounds.
struct TFolderRowPlace {
  struct Bounds {
    int left, top, width, height;
  };
  const char* label_name;
  const char* label_caption;
  Bounds label;
  const char* edit_name;
  Bounds edit;
  Bounds browse, ok, cancel;
};

// The folder row on `form` as `place` says, made in this order (the tab
// order): the label, which focuses the box, the box, "btnBrowse", the
// default button "btnOK" and the cancel button "btnCancel", which closes the
// window with mrCancel. What Browse and OK do is the caller's to wire
// (BrowseFolderInto fills the box).
std::tuple<TLabel*, TEdit*, TButton*, TButton*, TButton*> NewFolderRow(
    TForm* form, const TFolderRowPlace& place);

// A button on `form` named `name` with `caption`, at the given bounds.
TButton* NewButton(TForm* form, const char* name, const char* caption, int left, int top, int width,
                   int height);

// A label on `form` named `name` with `caption`, at the given bounds.
TLabel* NewLabel(TForm* form, const char* name, const char* caption, int left, int top, int width,
                 int height);

// Names `control` (owned by its form) and puts it on `parent` at the given
// bounds.
template <class T>
T* PlaceOn(T* control, TWinControl* parent, const char* name, int left, int top, int width,
           int height) {
  control->SetName(name);
  control->SetParent(parent);
  control->SetBounds(left, top, width, height);
  return control;
}

// A borderless, captionless page of `form` at its top left, `width` x
// `height`: the dialogs that show one page at a time swap these.
TPanel* NewPage(TForm* form, const char* name, int width, int height);

// The one-column list of a report dialog's first page: `rows` on `page`
// named `name`, chosen a whole row at a time.
TStringGrid* NewChoiceList(TForm* form, TWinControl* page, const char* name, int left, int top,
                           int width, int height, const std::vector<std::string>& rows);

// A label of `form` on `page`, 16 pixels high.
TLabel* PageLabel(TForm* form, TWinControl* page, const char* name, const char* caption, int left,
                  int top, int width);

// An edit box on `form` named `name`, at the given bounds.
TEdit* NewEdit(TForm* form, const char* name, int left, int top, int width, int height);

// A label on `parent` (owned by `form`) lined up with a 22-pixel box whose
// top is `top`, and a data-aware box 22 pixels high bound to `field`.
TLabel* NewBoxLabel(TForm* form, TWinControl* parent, const char* caption, int left, int top,
                    int width);
TDBEdit* NewDBEdit(TForm* form, TWinControl* parent, TDataSource* source, const char* field,
                   int left, int top, int width);
// A data-aware edit box on `form` named `name`, showing `field` of
// `source`, at the given place, 22 high.
TDBEdit* NewDBEdit(TForm* form, const char* name, TDataSource* source, const char* field, int left,
                   int top, int width);

// A lookup combo box of `form` on `parent` named `name`, 22 high, listing
// `shown` of `list` (none when null) and keeping `key`; Delete clears the
// choice.
TDBLookupComboBox* NewLookupBox(TForm* form, TWinControl* parent, const char* name,
                                TDataSource* list, const char* key, const char* shown, int left,
                                int top, int width);

// How wide a character of a box's value is taken to be. kFigures: as a
// digit, wider than the font's average, as the capitals and figures of
// names, addresses and numbers are. kAny: as the font's widest letter or
// digit, for a list from which any entry, of any letters, must show whole
// once chosen.
enum class FieldCharacters { kFigures, kAny };

// The width `box` needs to show `count` characters taken as wide as
// `characters` says, at its font, with its frame and margins.
int CharactersBoxWidth(TWinControl* box, int count, FieldCharacters characters);

// The width `box` (a data-aware edit or lookup box) needs to show the
// longest value its field holds (a lookup box: the field its list shows)
// and its present text, at its font; 0 when it has no field. Characters
// are taken as wide as `characters` says.
int FieldBoxWidth(TWinControl* box, FieldCharacters characters = FieldCharacters::kFigures);

// The width `box` (a combo box) needs to show the widest of its entries
// whole once chosen, at its font; 0 for a box that is not a combo box.
int EntriesBoxWidth(TWinControl* box);

// Widens `box` to FieldBoxWidth; never narrows it.
void FitBoxToField(TWinControl* box);

// Widens a box that has no field (a year typed apart from its record) to
// show `digits` figures at its font; never narrows it.
void FitBoxToDigits(TWinControl* box, int digits);

// Widens the boxes of one column (one parent) together, by the most any of
// them needs to show its field whole, and moves the controls of that
// parent that start at or right of the column's nearest right edge along by
// as much, so the rows and columns beside it stay lined up. Call after the
// font is set and before FitCaptions, which then widens the window.
void FitBoxColumnToFields(const std::vector<TWinControl*>& column);

// Widens the boxes of one column (one parent) together by `delta` and moves
// along by as much only the controls of that parent that start at or right
// of the column's nearest right edge on the boxes' own rows (their heights
// overlap): rows between the column's, such as a row of sub-lists under
// each list, stay where they are, as nothing widened beside them. Nothing
// when `delta` is not positive. Call before FitCaptions.
void WidenBoxRows(const std::vector<TWinControl*>& column, int delta);

// Widens each button and label of `form` whose caption needs more room than
// it has, moves the controls to its right on the same row along by as much,
// and widens the window when they no longer fit. Call after the font is set.
void FitCaptions(TForm* form);

// The folder picker titled `caption`, starting at the edit's folder; a
// chosen folder replaces the edit's text. True when one was chosen.
bool BrowseFolderInto(TEdit* edit, const char* caption);

// Centres `dialog` over `over` (halves toward zero), kept on the screen, where it
// then stays when shown.
void PlaceOver(TForm* dialog, const TForm* over);

}  // namespace kt7
