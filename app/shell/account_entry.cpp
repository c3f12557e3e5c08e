// One ledger account entry: number box, name list and chart button over an
// account identifier field. Relies on the lookups module's GLAccnt table
// and on the window registry for the chart of accounts.
#include "app/shell/account_entry.h"

#include <algorithm>

#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/window_registry.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/keys.h"

namespace kt7 {

// Ties a number box, a name list and a chart button to one account identifier field of the
// caller's table. A typed number is looked up in the shared accounts table when the box is left,
// and its identifier is written to the field; the name list is bound to that field directly. A
// validation handler on the field checks what is written. The box itself is not bound to data:
// ShowNumber fills it, and here only Esc calls that, so a move to another record needs its own
// call.
TDataSet* LookupAccounts() {
  TDataSet* accounts = dmLookUps->tblGLAccnt;
  if (!accounts->Active()) accounts->Open();
  return accounts;
}

void FitAccountEntries(const std::vector<TGLAccountEntry*>& column) {
  std::vector<TWinControl*> numbers, names;
  // Starting at 0 means that boxes are only ever widened. The largest need in the column is
  // applied to all, which keeps the entries aligned.
  int number_delta = 0, name_delta = 0;
  for (TGLAccountEntry* entry : column) {
    numbers.push_back(entry->Edit);
    names.push_back(entry->Combo);
    number_delta = std::max(number_delta, CharactersBoxWidth(entry->Edit, entry->Edit->MaxLength(),
                                                             FieldCharacters::kAny) -
                                              entry->Edit->Width());
    name_delta = std::max(
        name_delta, FieldBoxWidth(entry->Combo, FieldCharacters::kAny) - entry->Combo->Width());
  }
  WidenBoxRows(numbers, number_delta);
  WidenBoxRows(names, name_delta);
}

TGLAccountEntry::TGLAccountEntry(TForm* form, TWinControl* parent, TDataSource* source,
                                 TButton* cancel, const Settings& settings, int top,
                                 int label_width)
    : form_(form),
      source_(source),
      cancel_(cancel),
      id_field_(settings.id_field),
      lookup_field_(settings.lookup_field) {
  const std::string name = settings.name;
  TDataSet* table = source->DataSet();
  // This lookup field turns the stored identifier into the account number, which AccountNumber
  // reads to fill the box and to detect changes.
  TField* lookup = CreateFieldForType(ftString, form);
  lookup->SetFieldName(lookup_field_);
  lookup->SetSize(10);
  lookup->SetFieldKind(TFieldKind::fkLookup);
  lookup->LookupDataSet = dmLookUps->tblGLAccnt;
  lookup->KeyFields = id_field_;
  lookup->LookupKeyFields = "GLAccountID";
  lookup->LookupResultField = "GLAccount";
  lookup->SetDataSet(table);

  Label = new TLabel(form);
  Label->SetParent(parent);
  Label->SetCaption(settings.label);
  Label->SetBounds(8, top + 4, label_width, 16);
  Edit = new TEdit(form);
  Edit->SetName("edit" + name);
  Edit->SetParent(parent);
  // With a label width of 100 the box spans 112 to 182, the list 186 to 366, and the button starts
  // at 370.
  Edit->SetBounds(12 + label_width, top, 70, 22);
  Edit->SetMaxLength(10);
  Label->SetFocusControl(Edit);
  Combo = new TDBLookupComboBox(form);
  Combo->SetName("cbo" + name);
  Combo->SetParent(parent);
  Combo->SetBounds(86 + label_width, top, 180, 22);
  Combo->SetDataSource(source);
  Combo->SetDataField(id_field_);
  Combo->SetListSource(dmLookUps->dsGLAccnt);
  Combo->SetKeyField("GLAccountID");
  Combo->SetListField("AccountName");
  Button = new TButton(form);
  Button->SetName("btn" + name);
  Button->SetParent(parent);
  Button->SetCaption("...");
  Button->SetBounds(270 + label_width, top, 22, 22);
  // Checked once, here: the chart window's class must be registered before the entry is made for
  // the button to work.
  Button->SetEnabled(WindowClassRegistered(kGLAccountsWindow));

  Edit->OnExit = [this](TObject* s) { EditExit(s); };
  Edit->OnKeyPress = [this](TObject* s, char& k) { EditKeyPress(s, k); };
  Combo->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { ComboKeyDown(s, k, sh); };
  Button->OnClick = [this](TObject* s) { ButtonClick(s); };
  table->FieldByName(id_field_)->OnValidate = [this](TField* f) { IdValidate(f); };
}

TDataSet* TGLAccountEntry::Table() const {
  return source_->DataSet();
}

std::string TGLAccountEntry::AccountNumber() const {
  TDataSet* table = Table();
  if (!table->Active()) return {};
  return table->FieldByName(lookup_field_)->AsString();
}

// Both null and 0 count as empty, whereas IdValidate lets only null through without a lookup.
bool TGLAccountEntry::Empty() const {
  const TField* id = Table()->FieldByName(id_field_);
  return id->IsNull() || id->AsInteger() == 0;
}

bool TGLAccountEntry::AccountExists() const {
  return LookupAccounts()->Locate("GLAccountID", Table()->FieldByName(id_field_)->Value(), {});
}

void TGLAccountEntry::ShowNumber() {
  Edit->SetText(AccountNumber());
}

void TGLAccountEntry::EditTable() {
  // A record being inserted can already be written to, so it is not switched to edit state.
  if (Table()->State() != dsInsert) Table()->Edit();
}

void TGLAccountEntry::EditExit(TObject*) {
  // Leaving the box for the Cancel button skips the lookup, so a wrong number cannot keep the user
  // from cancelling.
  if (cancel_ != nullptr && form_->ActiveControl() == cancel_) return;
  const std::string text = Edit->Text();
  // Unchanged text returns before EditTable, so passing through the box does not put the record
  // into edit state.
  if (text == AccountNumber()) return;
  if (text.empty()) {
    EditTable();
    Table()->FieldByName(id_field_)->Clear();
    return;
  }
  TDataSet* accounts = LookupAccounts();
  if (!accounts->Locate("GLAccount", Variant(text), {})) {
    throw Exception("GL Account '" + text + "' not found...\r" +
                    "Enter a different account number or press Esc to undo");
  }
  // Copied before the field is set, because the validation that follows searches the same shared
  // table and moves its position.
  const Variant id = accounts->FieldByName("GLAccountID")->Value();
  EditTable();
  Table()->FieldByName(id_field_)->SetValue(id);
}

void TGLAccountEntry::EditKeyPress(TObject*, char& Key) {
  if (Key != '\x1b') return;
  // Zeroing the key swallows Esc, so it only undoes the typed number.
  Key = 0;
  ShowNumber();
}

void TGLAccountEntry::ComboKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  EditTable();
  Table()->FieldByName(id_field_)->Clear();
}

void TGLAccountEntry::ButtonClick(TObject*) {
  BrowseGLAccounts(Table()->FieldByName(id_field_)->Value());
}

void TGLAccountEntry::IdValidate(TField* Sender) {
  if (Sender->IsNull()) return;
  if (!LookupAccounts()->Locate("GLAccountID", Sender->Value(), {}))
    throw Exception("GL Account not found");
}

}  // namespace kt7
