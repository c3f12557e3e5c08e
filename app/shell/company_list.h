// The company list: the shortcuts of section "Companies" of "KT7.ini", each
// company name pointing to its database folder (local session) or database
// name on the server (remote session), and what the company windows share:
// the sorted list box, the type-ahead of their company edit, and opening a
// chosen company with its login.
//
// The ini section is the only store of the list; everything here reads it
// afresh. Threads: the main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/std_controls.h"

class QListWidget;

namespace kt7 {

class TfrmKT7;

inline constexpr char kCompaniesSection[] = "Companies";
// The reserved name of the sample company.
inline constexpr char kSampleCompany[] = "Sample Data";

// The names of section "Companies", sorted without regard to case, but for
// companies whose folder is marked unfinished (the sample company is kept).
std::vector<std::string> CompanyNames();
// The folder (or remote database name) of a company; empty when unknown.
std::string CompanyFolder(const std::string& name);

// Opens a chosen company and asks for the login. Both succeed: the modules
// are enabled and, when the company table is empty, `before_wizard` runs
// (a window hides itself) and the new company wizard opens for `name`.
// Otherwise the main window shows that no company is open. True when the company is open and the
// user logged in.
bool OpenChosenCompany(TfrmKT7* main_window, const std::string& name, const std::string& folder,
                       const std::function<void()>& before_wizard = {});

// A list of texts kept sorted without regard to case, with at most one
// selected item. OnClick runs when the user clicks an item, OnDblClick when
// the user double-clicks one; selecting from code runs neither.
class TCompanyListBox : public TWinControl {
 public:
  explicit TCompanyListBox(TComponent* owner);
  std::string ClassName() const override { return "TCompanyListBox"; }

  int Count() const;
  std::string Item(int index) const;
  std::vector<std::string> Items() const;
  void SetItems(std::vector<std::string> items);
  // Inserts at its sorted place and returns the index.
  int Add(const std::string& item);
  void Delete(int index);
  // Exact match; -1 when none.
  int IndexOf(const std::string& item) const;
  // The first item that begins with `prefix` ignoring case; -1 when none.
  int FindPrefix(const std::string& prefix) const;

  int ItemIndex() const;
  // Selects the item (-1: none) and scrolls it into view.
  void SetItemIndex(int index);
  // The selected text; empty when none.
  std::string Selected() const;

  QListWidget* ListWidget() const;

 protected:
  bool ClicksFromMouse() const override { return false; }
};

// Ties a company edit to its list: the typed text is completed from the
// list, Up and Down walk the list, a click in the list fills the edit.
// `selection_changed` (may be empty) runs after every change of the list's
// selection made through the edit or a click.
void AttachCompanyTypeAhead(TEdit* edit, TCompanyListBox* list,
                            std::function<void()> selection_changed);

// The company edit and the list below it, at the places both company
// windows give them, named "editCompany" and "lboCompanies" and tied
// together by AttachCompanyTypeAhead.
void AddCompanyPicker(TWinControl* window, TEdit*& edit, TCompanyListBox*& list,
                      std::function<void()> selection_changed);

// One typed character (Backspace is '\b') for the edit and its list, as
// AttachCompanyTypeAhead handles it; sets `key` to 0 when it is swallowed.
// True when the list's selection changed.
bool CompanyTypeAheadKey(TEdit* edit, TCompanyListBox* list, char& key);
// Up (-1) or Down (+1): moves the selection by one, not past either end,
// and puts the selected name into the edit with all its text selected.
bool CompanyListStep(TEdit* edit, TCompanyListBox* list, int step);

}  // namespace kt7
