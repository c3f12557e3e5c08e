// The shared pieces of the editors with ledger lines (see document_lines.h).
#include "app/common_ui/document_lines.h"

#include "app/common_ui/account_search.h"
#include "app/common_ui/jv_reports.h"
#include "app/shell/document_editor.h"
#include "app/shell/lookup_search.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"
#include "platform/ui/application.h"

namespace kt7 {

void FillLineKeyNames(TDataSet& d, TDataSet& accounts, TMOVARITable* const subs[3]) {
  const Variant account_id = d.FieldByName("GLAccountID")->Value();
  std::string name;
  // A line without an account skips both lookups: its GLAccount is not set here and the name part
  // stays empty.
  if (!account_id.IsClear()) {
    d.FieldByName("GLAccount")
        ->SetAsString(VarToStr(accounts.Lookup("GLAccountID", account_id, "GLAccount")));
    name = VarToStr(accounts.Lookup("GLAccountID", account_id, "AccountName"));
  }
  // Lists without a subaccount keep an empty entry, which AccountNameWithSubs leaves out. With the
  // name "Cash" and only list 2 set, to "North", the line shows "Cash - North".
  std::string sub_names[3];
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    const Variant sub = d.FieldByName("SubAccount" + n + "ID")->Value();
    if (sub.IsClear()) continue;
    d.FieldByName("SubAccount" + n)
        ->SetAsString(VarToStr(subs[i]->Lookup("SubAccountID", sub, "SubAccount")));
    sub_names[i] = VarToStr(subs[i]->Lookup("SubAccountID", sub, "SubAccountName"));
  }
  d.FieldByName("AccountNamewSubs")->SetAsString(AccountNameWithSubs(name, sub_names));
}

// Checks the account first and then lists 1 to 3, and stops at the first fault, so the user is
// sent to one cell at a time. An empty account is a fault, an empty subaccount is not. The line
// itself is only read.
std::optional<TLineKeyFault> CheckLineKey(TDataSet& d, TDataSet& accounts,
                                          TMOVARITable* const subs[3]) {
  const Variant account = d.FieldByName("GLAccountID")->Value();
  if (account.IsClear())
    return TLineKeyFault{
        1, "Field 'GL Account' must have a value...\rMake changes or press Esc to undo"};
  // Looks the key up to get the same key back, so a null answer means that no such row was found.
  if (accounts.Lookup("GLAccountID", account, "GLAccountID").IsNull())
    return TLineKeyFault{1, kLineAccountNotFound};
  for (int i = 0; i < 3; ++i) {
    const Variant sub = d.FieldByName("SubAccount" + std::to_string(i + 1) + "ID")->Value();
    if (sub.IsClear() || !subs[i]->Lookup("SubAccountID", sub, "SubAccountID").IsNull()) continue;
    // Column 1 is the account, so list 1 (`i` = 0) is column 2 and list 3 is column 4.
    return TLineKeyFault{i + 2, LineSubAccountNotFound(i + 1)};
  }
  return std::nullopt;
}

TfrmGLAccountSearch* PrepareLineAccountSearch(int32_t account_id, char key, bool by_name) {
  HourglassCursor wait;
  TfrmGLAccountSearch* search = AccountSearch();
  search->SetBorderStyle(TFormBorderStyle::bsToolWindow);
  search->SetCaption("GL Account");
  // Filter, index and list filter are reset before LocateAccount, so the account is sought among
  // all rows and in the order the pop-up will show.
  search->tblGLAccnt->SetFiltered(false);
  search->ListFilter.clear();
  search->tblGLAccnt->SetIndexName(by_name ? "AccountName1" : "GLAccount");
  search->LocateAccount(account_id);
  search->OpeningKey = key;
  return search;
}

TfrmGLAccountSubSearch* PrepareLineSubAccountSearch(int list, const Variant& sub, char key) {
  HourglassCursor wait;
  TfrmGLAccountSubSearch* search = SubAccountSearch();
  search->SetBorderStyle(TFormBorderStyle::bsToolWindow);
  search->SetCaption("GL Subaccount " + std::to_string(list));
  // The list has to be chosen first: LocateSubAccount gets only the subaccount, not the list it
  // belongs to.
  search->UseList(list);
  search->LocateSubAccount(sub);
  search->OpeningKey = key;
  return search;
}

std::string LineSubAccountNotFound(int list) {
  return "Subaccount " + std::to_string(list) + " not found...\rMake changes or press Esc to undo";
}

bool ChooseLineAccount(TDBGrid* grid, TDataSet* lines, const std::string& id_field, char key,
                       bool by_name, const std::string& refusal) {
  const TField* id = lines->FieldByName(id_field);
  TfrmGLAccountSearch* search =
      PrepareLineAccountSearch(id->IsNull() ? 0 : id->AsInteger(), key, by_name);
  grid->PlaceBelowCell(search, grid->SelectedIndex());
  TKey end_key = 0;
  if (!ShowLookupSearch({search, search->tblGLAccnt, by_name ? "AccountName" : "GLAccount", by_name,
                         key, refusal},
                        &end_key))
    return false;
  EditLine(lines);
  lines->FieldByName(id_field)->SetAsInteger(search->SelectedAccountID());
  if (end_key == VK_TAB) MoveOnAfterTab(grid);
  return true;
}

bool ChooseLineSubAccount(TDBGrid* grid, TDataSet* lines, int list, const std::string& id_field,
                          char key, const std::string& refusal) {
  TfrmGLAccountSubSearch* search =
      PrepareLineSubAccountSearch(list, lines->FieldByName(id_field)->Value(), key);
  grid->PlaceBelowCell(search, grid->SelectedIndex());
  TKey end_key = 0;
  if (!ShowLookupSearch({search, search->Current(), "SubAccount", false, key, refusal,
                         [search] { search->chkSubUsed->SetChecked(true); }},
                        &end_key))
    return false;
  EditLine(lines);
  lines->FieldByName(id_field)->SetValue(search->SelectedSubAccountID());
  // Moves on only after the choice is stored in the line, so the cell is complete before the grid
  // leaves it.
  if (end_key == VK_TAB) MoveOnAfterTab(grid);
  return true;
}

}  // namespace kt7
