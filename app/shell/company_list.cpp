// The company list in the ini file and the pieces the company windows share.
//
// Relies on the ini file (read afresh on every call), the company hooks for
// opening a company and logging in, and the widget layer for the list box.
// Nothing here writes the list; the company windows do.
#include "app/shell/company_list.h"

#include <QApplication>
#include <QListWidget>
#include <algorithm>
#include <memory>

#include "app/shell/company_create.h"
#include "app/shell/company_hooks.h"
#include "app/shell/main_window.h"
#include "platform/core/app_paths.h"
#include "platform/core/cp1252.h"
#include "platform/core/ini_file.h"
#include "platform/ui/ui_text.h"

namespace kt7 {

namespace {

// Reads the company names and folders, runs the sequence of opening, login and new company wizard,
// and keeps a sorted list box in step with an edit. LessNoCase gives the one order that
// CompanyNames, SetItems and Add share, so a list filled in one go and one grown item by item sort
// alike. Key presses pass through the handlers of AttachCompanyTypeAhead to CompanyTypeAheadKey or
// CompanyListStep, which find a row, select it and rewrite the edit. The selection is held by the
// Qt list alone; both routines compare it before and after, and the window's callback runs on
// their result.
bool LessNoCase(const std::string& a, const std::string& b) {
  return CompareCp1252NoCase(a, b) < 0;
}

}  // namespace

std::vector<std::string> CompanyNames() {
  IniFile ini(IniFileName());
  std::vector<std::string> names = ini.ReadSection(kCompaniesSection);
  // A company whose creation did not end is no company. The sample company
  // stays: choosing it is how it is made again.
  std::erase_if(names, [&](const std::string& name) {
    return name != kSampleCompany && CompanyUnfinished(ini.ReadString(kCompaniesSection, name, ""));
  });
  // The stable sort leaves names that differ only in case in the order of the ini section.
  std::stable_sort(names.begin(), names.end(), LessNoCase);
  return names;
}

std::string CompanyFolder(const std::string& name) {
  return IniFile(IniFileName()).ReadString(kCompaniesSection, name, "");
}

bool OpenChosenCompany(TfrmKT7* main_window, const std::string& name, const std::string& folder,
                       const std::function<void()>& before_wizard) {
  const CompanyHooks& hooks = ShellCompanyHooks();
  // The login runs only after the company has opened, and an absent login hook counts as a
  // successful login.
  const bool open = RequireHook(hooks.OpenCompany, "OpenCompany")(name, folder) &&
                    (!hooks.LoginUser || hooks.LoginUser());
  // Without a main window the result is all there is: no modules are enabled and no wizard runs.
  if (main_window == nullptr) return open;
  if (!open) {
    main_window->ShowNoCompany();
    return false;
  }
  main_window->EnableModules(true);
  TDataSet* company = main_window->tblCompany;
  if (company != nullptr && company->Active() && company->IsEmpty() && hooks.NewCompanyWizard) {
    if (before_wizard) before_wizard();
    hooks.NewCompanyWizard(name);
  }
  return true;
}

// ---- TCompanyListBox ----

TCompanyListBox::TCompanyListBox(TComponent* owner) : TWinControl(owner, new QListWidget) {
  QListWidget* list = ListWidget();
  list->resize(200, 120);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setUniformItemSizes(true);
  // Qt delivers the mouse events of a scrolling list to its viewport, not to the outer widget.
  WatchWidget(list->viewport());
  QObject::connect(list, &QListWidget::itemClicked,
                   [this](QListWidgetItem*) { CallHandler([this] { Click(); }); });
}

QListWidget* TCompanyListBox::ListWidget() const {
  return static_cast<QListWidget*>(widget_.data());
}

int TCompanyListBox::Count() const {
  return ListWidget()->count();
}

// Qt gives null for an index outside the list, which becomes an empty text here.
std::string TCompanyListBox::Item(int index) const {
  const QListWidgetItem* item = ListWidget()->item(index);
  return item != nullptr ? FromQString(item->text()) : std::string();
}

std::vector<std::string> TCompanyListBox::Items() const {
  std::vector<std::string> items;
  items.reserve(static_cast<size_t>(Count()));
  for (int i = 0; i < Count(); ++i) items.push_back(Item(i));
  return items;
}

void TCompanyListBox::SetItems(std::vector<std::string> items) {
  std::stable_sort(items.begin(), items.end(), LessNoCase);
  QListWidget* list = ListWidget();
  list->clear();
  for (const std::string& item : items) list->addItem(ToQString(item));
  list->setCurrentRow(-1);
}

// Needs a list that is already sorted. Adding "beta" to Alpha, Beta, Gamma passes Alpha and the
// equal Beta, stops at Gamma and returns 2.
int TCompanyListBox::Add(const std::string& item) {
  // After the items that sort before or equal to it, as a sorted list adds.
  int index = 0;
  while (index < Count() && !LessNoCase(item, Item(index))) ++index;
  ListWidget()->insertItem(index, ToQString(item));
  return index;
}

void TCompanyListBox::Delete(int index) {
  // takeItem hands the item over to the caller, so it must be deleted here; an index outside the
  // list gives null, and deleting that does nothing.
  delete ListWidget()->takeItem(index);
}

int TCompanyListBox::IndexOf(const std::string& item) const {
  for (int i = 0; i < Count(); ++i) {
    if (Item(i) == item) return i;
  }
  return -1;
}

// An empty prefix matches the first item, so clearing the edit with Backspace selects row 0.
int TCompanyListBox::FindPrefix(const std::string& prefix) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string item = Item(i);
    if (item.size() >= prefix.size() &&
        SameCp1252NoCase(std::string_view(item).substr(0, prefix.size()), prefix)) {
      return i;
    }
  }
  return -1;
}

int TCompanyListBox::ItemIndex() const {
  const QListWidget* list = ListWidget();
  const int row = list->currentRow();
  // Qt can have a current row that is not selected, so both are tested before a row counts as
  // chosen.
  return row >= 0 && list->item(row)->isSelected() ? row : -1;
}

void TCompanyListBox::SetItemIndex(int index) {
  QListWidget* list = ListWidget();
  if (index < 0 || index >= list->count()) {
    list->setCurrentRow(-1);
    list->clearSelection();
    return;
  }
  list->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
  list->scrollToItem(list->item(index));
}

std::string TCompanyListBox::Selected() const {
  const int index = ItemIndex();
  return index >= 0 ? Item(index) : std::string();
}

// ---- Type-ahead ----

bool CompanyTypeAheadKey(TEdit* edit, TCompanyListBox* list, char& key) {
  const bool backspace = key == '\b';
  // Other control characters (Ctrl+C, ...) keep their meaning in the edit.
  if (!backspace && static_cast<unsigned char>(key) < 0x20) return false;
  const std::string text = edit->Text();
  std::string candidate;
  if (backspace) {
    candidate = text.substr(0, text.empty() ? 0 : text.size() - 1);
  } else if (edit->SelLength() == 0) {
    candidate = text + key;
  } else {
    // The selected tail is the earlier completion and is replaced by the typed character. With
    // "Sample Data" in the list, "s" completes to the full name with 10 characters selected from
    // position 1; "a" then gives the candidate "Sa" and selects 9 from position 2.
    candidate = text.substr(0, static_cast<size_t>(edit->SelStart())) + key;
  }
  const int found = list->FindPrefix(candidate);
  // A character that fits no company is swallowed, so the edit keeps its last matching text.
  if (found < 0) {
    QApplication::beep();
    key = '\0';
    return false;
  }
  const bool changed = list->ItemIndex() != found;
  list->SetItemIndex(found);
  // Backspace only moves the list's selection and keeps its key, so the edit does the deleting.
  // For a typed character the completed text already holds it, and a key left standing would enter
  // it twice.
  if (!backspace) {
    const std::string name = list->Item(found);
    edit->SetText(name);
    edit->SetSelStart(static_cast<int>(candidate.size()));
    edit->SetSelLength(static_cast<int>(name.size() - candidate.size()));
    key = '\0';
  }
  return changed;
}

bool CompanyListStep(TEdit* edit, TCompanyListBox* list, int step) {
  // An empty list must leave here, since clamp needs an upper bound not below the lower one.
  if (list->Count() == 0) return false;
  const int from = list->ItemIndex();
  // With nothing selected `from` is -1, so Down gives 0 and Up gives -2, clamped to 0. On the last
  // of three rows Down gives 3, clamped to 2, and the result is false.
  const int to = std::clamp(from + step, 0, list->Count() - 1);
  list->SetItemIndex(to);
  edit->SetText(list->Item(to));
  edit->SelectAll();
  return to != from;
}

void AddCompanyPicker(TWinControl* window, TEdit*& edit, TCompanyListBox*& list,
                      std::function<void()> selection_changed) {
  edit = new TEdit(window);
  edit->SetName("editCompany");
  edit->SetParent(window);
  edit->SetBounds(8, 8, 204, 22);
  list = new TCompanyListBox(window);
  list->SetName("lboCompanies");
  list->SetParent(window);
  list->SetBounds(8, 34, 204, 194);
  // The handlers capture both pointers by value, so the edit and the list must exist before they
  // are tied.
  AttachCompanyTypeAhead(edit, list, std::move(selection_changed));
}

void AttachCompanyTypeAhead(TEdit* edit, TCompanyListBox* list,
                            std::function<void()> selection_changed) {
  // One callback shared by the three handlers; it may be empty and is tested before each call.
  auto changed = std::make_shared<std::function<void()>>(std::move(selection_changed));
  edit->OnKeyPress = [edit, list, changed](TObject*, char& key) {
    if (CompanyTypeAheadKey(edit, list, key) && *changed) (*changed)();
  };
  edit->OnKeyDown = [edit, list, changed](TObject*, TKey& key, TShiftState) {
    if (key != VK_UP && key != VK_DOWN) return;
    const bool moved = CompanyListStep(edit, list, key == VK_UP ? -1 : 1);
    // The arrow is swallowed even at either end of the list, so it does not reach the edit.
    key = 0;
    if (moved && *changed) (*changed)();
  };
  list->OnClick = [edit, list, changed](TObject*) {
    if (list->ItemIndex() < 0) return;
    edit->SetText(list->Selected());
    if (*changed) (*changed)();
  };
}

}  // namespace kt7
