// TGLAccountEntry: the three-way entry of one ledger account in an editor:
// an edit box that shows and takes the account number ("edit<Name>"), a
// lookup list of account names ("cbo<Name>") and a button that opens the
// chart of accounts for browsing ("btn<Name>"). All three work on one
// account identifier field of the editor's table; a lookup field of the
// same table shows the account's number.
//
// The accounts come from the lookups module's GLAccnt table, which the
// entry opens when it finds it closed. The button is disabled, not hidden,
// while no chart of accounts window is registered (window_registry.h).
//
// Owned by its form; the controls are the form's components. Threads: the
// main thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TGLAccountEntry {
 public:
  struct Settings {
    const char* name;          // "TaxGLAccount": controls edit/cbo/btn + name
    const char* label;         // "GL Account:"
    const char* id_field;      // "TaxGLAccountID"
    const char* lookup_field;  // "TaxGLAccount" (made here)
  };
  // Makes the controls on `parent` at `top` and the lookup field on the
  // source's table; `cancel` is the button whose focus skips the checks.
  TGLAccountEntry(TForm* form, TWinControl* parent, TDataSource* source, TButton* cancel,
                  const Settings& settings, int top, int label_width = 110);
  TGLAccountEntry(const TGLAccountEntry&) = delete;
  TGLAccountEntry& operator=(const TGLAccountEntry&) = delete;

  TLabel* Label;
  TEdit* Edit;
  TDBLookupComboBox* Combo;
  TButton* Button;

  // The number of the current account ("" when there is none).
  std::string AccountNumber() const;
  // The identifier is null or 0.
  bool Empty() const;
  // The identifier names an account that exists.
  bool AccountExists() const;
  // Shows the current account number in the edit box (on every data change).
  void ShowNumber();

  // Leaving the box: nothing while Cancel has the focus or the text is the
  // current number; empty clears the account; else the number is sought,
  // and "GL Account '<text>' not found...\rEnter a different account
  // number or press Esc to undo" keeps the focus when there is none.
  void EditExit(TObject* Sender);
  // Esc puts the current number back.
  void EditKeyPress(TObject* Sender, char& Key);
  // Delete clears the account.
  void ComboKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  // Opens the chart of accounts on the current account.
  void ButtonClick(TObject* Sender);
  // A non-null identifier must name an account: "GL Account not found".
  void IdValidate(TField* Sender);

 private:
  void EditTable();
  TDataSet* Table() const;

  TForm* form_;
  TDataSource* source_;
  TButton* cancel_;
  std::string id_field_;
  std::string lookup_field_;
};

// Widens the number boxes and the name lists of `column` (entries one
// under another on one parent) together, so that the longest number and
// the longest name the chart of accounts holds show whole at the font now
// set, whatever their letters; the controls right of them on their rows
// move along. Call once the font is set and the chart is open (so its name
// field is known), before FitCaptions, which then widens the window.
void FitAccountEntries(const std::vector<TGLAccountEntry*>& column);

// The lookups module's account table, opened when closed.
TDataSet* LookupAccounts();

}  // namespace kt7
