// Shared ledger browser controls (see ledger_totals_controls.h).
#include "app/common_ui/ledger_totals_controls.h"

#include <memory>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common_ui/account_search.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/list_export.h"
#include "engine/components/movari_table.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"

namespace kt7 {

// Builds the menus, grid, buttons and number boxes shared by the ledger browsers and their
// dialogs, and runs their export and account search prompts. The controls are created with the
// form or given component as owner. The least simple part is the "<All>" box, where a text box,
// its arrows and a check box update one another through event handlers that share state. The
// fiscal year functions supply a starting year from the Company table.
TMenuItem* AddMenuItem(TComponent* owner, TMenuItem* parent, const char* name,
                       const char* caption) {
  auto* item = new TMenuItem(owner);
  item->SetName(name);
  item->SetCaption(caption);
  parent->Add(item);
  return item;
}

TMenuItem* InsertMenuItem(TComponent* owner, TMenuItem* parent, int index, const char* name,
                          const char* caption) {
  auto* item = new TMenuItem(owner);
  item->SetName(name);
  item->SetCaption(caption);
  parent->Insert(index, item);
  return item;
}

TDBGrid* AddBrowseGrid(TForm* form, TDataSource* source, TDBGrid* grid) {
  // A grid passed in is set up in place; a new one is made only for null.
  if (grid == nullptr) grid = new TDBGrid(form);
  grid->SetName("DBGrid1");
  grid->SetParent(form);
  grid->SetAlign(TAlign::alClient);
  // Changes to this local set take effect only through SetOptions below.
  TDBGridOptions options = grid->Options();
  options.Include(dgRowSelect).Include(dgAlwaysShowSelection).Exclude(dgEditing);
  grid->SetOptions(options);
  grid->SetDataSource(source);
  return grid;
}

std::string ChooseExportFile(const char* name) {
  FileRequest request;
  request.caption = "Export";
  request.filter = kExportFileTypes;
  request.default_ext = kExportDefaultExt;
  request.file_name = name;
  // A cancelled dialog gives an empty name, which callers must take as "do not export".
  if (!Dialogs().SaveFile(request)) return {};
  return ExportFileName(request.file_name);
}

void FindAccountInList(TForm* list, const std::string& list_filter, char key,
                       const std::function<bool(int32_t)>& locate) {
  TfrmGLAccountSearch* search = AccountSearch();
  search->SetCaption("Find Account");
  search->SetBorderStyle(TFormBorderStyle::bsDialog);
  // Filter, index and opening key are set on every call before the window is shown, so nothing
  // from an earlier search carries over.
  search->ListFilter = list_filter;
  search->tblGLAccnt->SetFilterText(list_filter);
  search->tblGLAccnt->SetFiltered(!list_filter.empty());
  if (search->tblGLAccnt->IndexName() != "AccountName1")
    search->tblGLAccnt->SetIndexName("AccountName1");
  search->OpeningKey = key;
  search->LocateAccount(0);
  PlaceOver(search, list);
  // Closing without OK leaves the list where it was, and `locate` is not called.
  if (search->ShowModal() != mrOk) return;
  if (!locate(search->SelectedAccountID()))
    throw Exception("'" + search->tblGLAccnt->FieldByName("AccountName")->AsString() +
                    "' not found in list");
}

TDialogButtons AddDialogButtons(TForm* dialog, int top) {
  auto button = [&](const char* name, const char* caption, int left) {
    auto* b = new TButton(dialog);
    b->SetName(name);
    b->SetParent(dialog);
    b->SetCaption(caption);
    b->SetBounds(left, top, 75, 25);
    return b;
  };
  TDialogButtons buttons{button("btnOK", "OK", 12), button("btnCancel", "Cancel", 92),
                         button("btnReset", "&Reset", 172)};
  // Enter presses OK and Esc presses Cancel.
  buttons.OK->SetDefault(true);
  buttons.Cancel->SetCancel(true);
  return buttons;
}

TUpDown* AddUpDown(TForm* dialog, TEdit* box, const char* name, int min, int max, int position) {
  auto* updown = new TUpDown(dialog);
  updown->SetName(name);
  updown->SetMin(min);
  updown->SetMax(max);
  updown->SetPosition(position);
  // The box keeps its text ("<All>") until an arrow is used.
  const std::string text = box->Text();
  // Associating writes the position into the box, hence the text saved before and restored after.
  updown->SetAssociate(box);
  box->SetText(text);
  return updown;
}

void BindAllBox(TForm* dialog, TEdit* box, TUpDown* updown, TCheckBox* all, TAllBoxRules rules) {
  static constexpr char kAll[] = "<All>";
  auto chosen = [rules] {
    // Chosen may be left empty; Unticked and Start are called without a test and must be set.
    if (rules.Chosen) rules.Chosen();
  };
  all->OnClick = [box, all, rules, chosen](TObject*) {
    // The handlers below change the tick while the box has the focus. Returning here keeps that
    // from overwriting text being typed and from calling Chosen twice.
    if (box->Focused()) return;
    if (all->Checked()) {
      box->SetText(kAll);
    } else {
      box->SetText(rules.Unticked());
      chosen();
    }
  };
  box->OnKeyPress = [all, chosen](TObject*, char&) {
    all->SetChecked(false);
    chosen();
  };
  box->OnExit = [box, all](TObject*) {
    // Leaving the box empty means all, so the text and the tick are both restored.
    if (!box->Text().empty()) return;
    box->SetText(kAll);
    all->SetChecked(true);
  };
  // Shared by the two arrow handlers, which run after this function has returned, so a plain local
  // would be gone by then.
  auto from_all = std::make_shared<bool>(false);
  updown->OnMouseDown = [dialog, box, all, from_all, chosen](TObject*, TMouseButton, TShiftState,
                                                             int, int) {
    *from_all = box->Text() == kAll;
    // The box takes the focus first, so that clearing "All" leaves its
    // text to the arrow.
    dialog->FocusControl(box);
    all->SetChecked(false);
    box->SelectAll();
    chosen();
  };
  updown->OnClick = [box, updown, rules, from_all](TObject*, TUDBtnType) {
    // The first arrow click out of "<All>" goes to the starting value instead of a step from the
    // old position: with Start() giving 5, the position becomes 5. A start of 0 or less keeps the
    // position the arrow reached.
    if (*from_all) {
      *from_all = false;
      const int start = rules.Start();
      if (start > 0) updown->SetPosition(start);
    }
    box->SelectAll();
  };
}

int FilterFiscalYear() {
  // Owns the table, which is therefore freed on every return path.
  TComponent owner;
  TMOVARITable* company =
      NewCompanyTable(&owner, "Company", kCompanySessionName, kCompanyDatabaseName);
  company->SetReadOnly(true);
  company->Open();
  company->First();
  // At the end right after First means the table has no row.
  if (company->Eof()) return 0;
  const TField* year = company->FieldByName("FiscalYear");
  return year->IsNull() ? 0 : year->AsInteger();
}

std::string YearWhenNotAll() {
  const int year = FilterFiscalYear();
  // An absent row and a null year both arrive as 0 and take the fixed year.
  return year < 1 ? "1997" : std::to_string(year);
}

}  // namespace kt7
