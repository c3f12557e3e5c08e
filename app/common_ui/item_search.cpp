// The item search pop-up. Relies on the lookups module's item-type table for
// the type names and on item_rules.h for the filter text.
#include "app/common_ui/item_search.h"

#include <cmath>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QTableView>

#include "app/common/company_names.h"
#include "app/common/item_rules.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "platform/data/fields.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

TBeepHandler& BeepHandler() {
  // A function-local static gives the setter and Beep() one shared handler, made at first use.
  static TBeepHandler beep;
  return beep;
}

void Beep() {
  if (BeepHandler())
    BeepHandler()();
  else
    QApplication::beep();
}

}  // namespace

void SetItemSearchBeep(TBeepHandler beep) {
  BeepHandler() = std::move(beep);
}

// Builds the controls and connects the handlers but opens no table; FormCreate does that. The
// lookup data module `dmLookUps` must already exist, because its item-type table and data source
// are linked here.
TfrmItemSearch::TfrmItemSearch(TComponent* owner) : TForm(owner) {
  SetName(kItemSearchWindow);
  SetCaption("Item");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  SetKeyPreview(true);

  tblItem = new TMOVARITable(this);
  tblItem->SetName("tblItem");
  tblItem->SetSessionName(kCompanySessionName);
  tblItem->SetDatabaseName(kCompanyDatabaseName);
  tblItem->SetTableName("Item.DAT");
  tblItem->SetReadOnly(true);
  tblItem->SetIndexName("ItemNo");
  AddSchemaFields(tblItem, "Item");
  // TypeName is not stored with the item. It is a lookup field that matches the item's ItemTypeID
  // in the item-type table, so the grid can show it like any other column.
  TField* type_name = CreateFieldForType(ftString, this);
  type_name->SetFieldName("TypeName");
  type_name->SetSize(40);
  type_name->SetFieldKind(TFieldKind::fkLookup);
  type_name->LookupDataSet = dmLookUps->tblItemType;
  type_name->KeyFields = "ItemTypeID";
  type_name->LookupKeyFields = "ItemTypeID";
  type_name->LookupResultField = "TypeName";
  type_name->SetDataSet(tblItem);
  dsItem = new TDataSource(this);
  dsItem->SetName("dsItem");
  dsItem->SetDataSet(tblItem);

  editFindItemNo = new TEdit(this);
  editFindItemNo->SetName("editFindItemNo");
  editFindItemNo->SetParent(this);
  editFindItemNo->SetBounds(4, 4, 124, 22);
  editFindItemDescription = new TEdit(this);
  editFindItemDescription->SetName("editFindItemDescription");
  editFindItemDescription->SetParent(this);
  editFindItemDescription->SetBounds(130, 4, 218, 22);
  cboItemType = new TDBLookupComboBox(this);
  cboItemType->SetName("cboItemType");
  cboItemType->SetParent(this);
  cboItemType->SetBounds(350, 4, 183, 22);
  cboItemType->SetListSource(dmLookUps->dsItemType);
  cboItemType->SetKeyField("ItemTypeID");
  cboItemType->SetListField("TypeName");
  cboItemType->SetHint("Item Type Filter");

  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  DBGrid1->SetDataSource(dsItem);
  // The selection stays visible without focus, so the user sees the row found while still typing
  // in a search box.
  DBGrid1->SetOptions({dgColLines, dgRowLines, dgRowSelect, dgAlwaysShowSelection});
  for (const char* field : {"ItemNo", "ItemDescription", "TypeName"})
    DBGrid1->AddColumn()->SetFieldName(field);
  btnOK = new TButton(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(this);
  btnOK->SetCaption("&OK");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnOK->SetTabStop(false);
  btnCancel = new TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption("&Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetTabStop(false);
  // Must follow AddColumn and the creation of the boxes and buttons, since Layout sizes all of
  // them.
  Layout(1.0);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  editFindItemNo->OnKeyPress = [this](TObject* s, char& k) { editFindItemNoKeyPress(s, k); };
  editFindItemDescription->OnKeyPress = [this](TObject* s, char& k) {
    editFindItemDescriptionKeyPress(s, k);
  };
  for (TEdit* box : {editFindItemNo, editFindItemDescription})
    box->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) { editKeyDown(s, k, sh); };
  editFindItemNo->OnEnter = [this](TObject* s) { editFindItemNoEnter(s); };
  editFindItemDescription->OnEnter = [this](TObject* s) { editFindItemDescriptionEnter(s); };
  cboItemType->OnEnter = [this](TObject* s) { cboItemTypeEnter(s); };
  cboItemType->OnCloseUp = [this](TObject* s) { cboItemTypeCloseUp(s); };
  cboItemType->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) {
    cboItemTypeKeyDown(s, k, sh);
  };
  DBGrid1->OnCellClick = [this](TObject* s, TColumn* c) { DBGrid1CellClick(s, c); };
}

TfrmItemSearch::~TfrmItemSearch() {
  tblItem->Close();
}

// The three boxes end exactly at the grid's right edge. At scale 1 the client width is 3 + 16 + 4
// + 124 + 218 + 164 = 529, and the boxes with their gaps take 124 + 2 + 218 + 2 + 183 = 529. A
// change to one width needs a matching change to the others.
void TfrmItemSearch::Layout(double scale) {
  const auto scaled = [scale](int pixels) { return static_cast<int>(std::lround(pixels * scale)); };
  // One entry per grid column: a fourth column would read past the end of this array in the loop
  // below.
  const int widths[] = {scaled(124), scaled(218), scaled(164)};
  int client_width = DBGrid1->ColumnCount() + scaled(16) + 4;
  for (int i = 0; i < DBGrid1->ColumnCount(); ++i) {
    DBGrid1->Columns(i)->SetWidth(widths[i]);
    client_width += widths[i];
  }
  SetClientWidth(client_width);
  editFindItemNo->SetBounds(0, 0, scaled(124), editFindItemNo->Height());
  editFindItemDescription->SetBounds(editFindItemNo->Left() + editFindItemNo->Width() + scaled(2),
                                     0, scaled(218), editFindItemDescription->Height());
  cboItemType->SetBounds(
      editFindItemDescription->Left() + editFindItemDescription->Width() + scaled(2), 0,
      scaled(183), cboItemType->Height());
  DBGrid1->SetBounds(0, editFindItemNo->Top() + editFindItemNo->Height() + 2, client_width,
                     10 * DBGrid1->DefaultRowHeight() + 13);
  // The buttons lie under the grid, out of sight: Enter and Esc reach them.
  const int below = DBGrid1->Top() + DBGrid1->Height();
  btnOK->SetBounds(client_width - 160, below + 6, 75, 25);
  btnCancel->SetBounds(client_width - 80, below + 6, 75, 25);
  SetClientHeight(below);
}

void TfrmItemSearch::FormCreate(TObject*) {
  // Opened before the items, because their TypeName field reads from this table.
  if (!dmLookUps->tblItemType->Active()) dmLookUps->tblItemType->Open();
  tblItem->Open();
  UseDesktopFont();
  const double scale = ProgramScreenScale();
  // The constructor has already laid the form out at scale 1, so only another scale needs a second
  // pass.
  if (scale != 1.0) Layout(scale);
}

// The pop-up is kept between uses, so each showing clears what the last one left in the boxes and
// the type list. The item filter is not touched here: the caller has already set it.
void TfrmItemSearch::FormShow(TObject*) {
  SetClientHeight(DBGrid1->Top() + DBGrid1->Height());
  cboItemType->SetKeyValue(Variant());
  cboItemType->SetShowHint(dmLookUps->tblItemType->IsEmpty());
  // The caller's index decides which box starts with the focus. This comes before
  // ReplayOpeningKey, which reads the active control to pick its box.
  SetActiveControl(tblItem->IndexName() == "ItemNo" ? editFindItemNo : editFindItemDescription);
  editFindItemNo->SetText("");
  editFindItemDescription->SetText("");
  ReplayOpeningKey();
}

void TfrmItemSearch::ReplayOpeningKey() {
  // Skips 0 (no key) and the control characters up to Esc (27). The unsigned cast keeps characters
  // above 127, which may be negative as plain char, from being skipped too.
  if (static_cast<unsigned char>(OpeningKey) <= 27) return;
  // At once rather than queued: keys typed after it may already be waiting,
  // and they must follow it.
  const bool by_number = ActiveControl() != editFindItemDescription;
  TEdit* box = by_number ? editFindItemNo : editFindItemDescription;
  // The handlers may set their key to 0, so they get a copy and `OpeningKey` stays as the caller
  // set it.
  char key = OpeningKey;
  if (by_number)
    editFindItemNoKeyPress(box, key);
  else
    editFindItemDescriptionKeyPress(box, key);
  if (key == 0) return;
  // An accepted key has to be added by hand, since no real key press is on its way to the box. The
  // caret then goes to the end so that the next character follows it.
  box->SetText(box->Text() + key);
  box->SetSelStart(static_cast<int>(box->Text().size()));
}

void TfrmItemSearch::FormClose(TObject*, TCloseAction&) {
  // A choice in the open list counts as made.
  if (cboItemType->ListVisible()) {
    cboItemType->ComboBox()->hidePopup();
    cboItemTypeCloseUp(cboItemType);
  }
}

void TfrmItemSearch::LocateItem(int32_t item_id) {
  if (item_id == 0 || !tblItem->Locate("ItemID", item_id, {})) tblItem->First();
}

int32_t TfrmItemSearch::SelectedItemID() const {
  return tblItem->FieldByName("ItemID")->AsInteger();
}

void TfrmItemSearch::UseIndex(const char* index) {
  // Sets the index only when it changes, so typing on in the same box does not switch it again at
  // each key.
  if (tblItem->IndexName() != index) tblItem->SetIndexName(index);
}

// Runs before the box takes the key, so it searches for the text as it would become. With "AB" in
// the box and "1" typed it looks for "AB1". If an item begins with that, the table moves there and
// the box adds the key. If not, it beeps and sets `Key` to 0, so the box keeps "AB".
void TfrmItemSearch::IncrementalSearch(TEdit* box, const char* index, const char* field,
                                       bool any_case, char& Key) {
  // Backspace and other control characters go on to the box without a search, so deleting text
  // leaves the current row where it is.
  if (Key == '\b' || static_cast<unsigned char>(Key) < 32) return;
  UseIndex(index);
  const std::string text = box->Text() + Key;
  TLocateOptions options{TLocateOption::loPartialKey};
  if (any_case) options.Include(TLocateOption::loCaseInsensitive);
  if (!tblItem->Locate(field, Variant(text), options)) {
    Beep();
    Key = 0;
  }
}

void TfrmItemSearch::editFindItemNoKeyPress(TObject*, char& Key) {
  IncrementalSearch(editFindItemNo, "ItemNo", "ItemNo", false, Key);
}

void TfrmItemSearch::editFindItemDescriptionKeyPress(TObject*, char& Key) {
  // The index and the field have different names here: ItemDescription1 orders the rows,
  // ItemDescription is the field compared.
  IncrementalSearch(editFindItemDescription, "ItemDescription1", "ItemDescription", true, Key);
}

void TfrmItemSearch::editKeyDown(TObject*, TKey& Key, TShiftState Shift) {
  if (Key != VK_UP && Key != VK_DOWN) return;
  const TKey key = Key;
  // Clearing the key keeps the box from acting on it as well. The copy above is what goes to the
  // grid.
  Key = 0;
  DBGrid1->SetFocus();
  QKeyEvent press(QEvent::KeyPress, QtKeyFromKey(key), QtModifiersFromShift(Shift));
  // Moving the focus alone would lose this key press, so it is sent on to the grid's view and the
  // first Up or Down already counts.
  QCoreApplication::sendEvent(DBGrid1->View(), &press);
}

void TfrmItemSearch::editFindItemNoEnter(TObject*) {
  // Only one box holds search text at a time; entering one empties the other.
  editFindItemDescription->SetText("");
}

void TfrmItemSearch::editFindItemDescriptionEnter(TObject*) {
  editFindItemNo->SetText("");
}

void TfrmItemSearch::cboItemTypeEnter(TObject*) {
  editFindItemNo->SetText("");
  editFindItemDescription->SetText("");
}

// Joins the caller's `BaseFilter` with the chosen type, where 0 stands for no type. Clearing the
// type therefore brings back the caller's filter, not all items. Filtering is switched off only
// when the joined text is empty.
void TfrmItemSearch::ApplyTypeFilter() {
  const Variant type = cboItemType->KeyValue();
  const std::string filter =
      ItemSearchFilter(BaseFilter, type.IsNull() || type.IsClear() ? 0 : type.AsInteger());
  if (filter.empty()) {
    tblItem->SetFiltered(false);
    return;
  }
  tblItem->SetFilterText(filter);
  tblItem->SetFiltered(true);
}

void TfrmItemSearch::cboItemTypeCloseUp(TObject*) {
  ApplyTypeFilter();
}

void TfrmItemSearch::cboItemTypeKeyDown(TObject*, TKey& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  cboItemType->SetKeyValue(Variant());
  // Setting the key value in code is followed by an explicit call, as in cboItemTypeCloseUp, so
  // that the rows follow the emptied list.
  ApplyTypeFilter();
}

void TfrmItemSearch::DBGrid1CellClick(TObject*, TColumn*) {
  // A single click ends the dialog with OK; the caller then reads the clicked row through
  // SelectedItemID.
  SetModalResult(mrOk);
}

}  // namespace kt7
