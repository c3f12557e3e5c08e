// The vendor search pop-up (see vendor_search.h).
#include "app/common_ui/vendor_search.h"

#include <QApplication>
#include <cctype>

#include "app/common/ap_invoice_common.h"
#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/common/vendor_rules.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookup_search.h"
#include "app/shell/lookups.h"
#include "app/shell/named_window.h"
#include "app/shell/setup_list_window.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {

// Runs a pick list in which two text boxes, a type combo and a grid all act on one vendor table.
// Typed characters go through SearchKey, which chooses the index and moves the table's cursor; the
// combo and the caller's filter meet in ApplyTypeFilter. The table's current row is the selection,
// read back after OK. State survives between uses, so ChooseVendor sets it up before showing the
// form, and FormShow takes its starting box from the index left on the table.
std::function<void()> VendorSearchBeep = [] { QApplication::beep(); };

TfrmVendorSearch::TfrmVendorSearch(TComponent* owner) : TForm(owner) {
  SetName(kVendorSearchWindow);
  SetCaption("Vendor");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  tblVendor = NewPayablesTable(this, "tblVendor", "Vendor.DAT");
  tblVendor->SetReadOnly(true);
  tblVendor->SetIndexName("VendorName1");
  AddSchemaFields(tblVendor, "Vendor");
  // The type table belongs to the shared lookups module, so it may already be open; it has to
  // supply the names for the lookup field added next.
  if (!dmLookUps->tblVendType->Active()) dmLookUps->tblVendType->Open();
  AddLookupField(tblVendor, "TypeName", ftString, 40, dmLookUps->tblVendType, "VendorTypeID",
                 "TypeName");
  dsVendor = new TDataSource(this);
  dsVendor->SetDataSet(tblVendor);

  const double f = ProgramScreenScale();
  const int w_number = static_cast<int>(70 * f), w_name = static_cast<int>(220 * f),
            w_type = static_cast<int>(110 * f);
  editVendorNo = new TEdit(this);
  editVendorNo->SetName("editVendorNo");
  editVendorNo->SetParent(this);
  editVendorNo->SetBounds(2, 2, w_number, 22);
  editVendorName = new TEdit(this);
  editVendorName->SetName("editVendorName");
  editVendorName->SetParent(this);
  editVendorName->SetBounds(4 + w_number, 2, w_name, 22);
  cboVendorType = new TDBLookupComboBox(this);
  cboVendorType->SetName("cboVendorType");
  cboVendorType->SetParent(this);
  cboVendorType->SetListSource(dmLookUps->dsVendType);
  cboVendorType->SetKeyField("VendorTypeID");
  cboVendorType->SetListField("TypeName");
  cboVendorType->SetBounds(6 + w_number + w_name, 2, w_type + 20, 22);

  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  TDBGridOptions options = DBGrid1->Options();
  options.Include(dgRowSelect).Include(dgAlwaysShowSelection);
  options.Exclude(dgEditing).Exclude(dgTitles).Exclude(dgIndicator);
  DBGrid1->SetOptions(options);
  DBGrid1->SetDataSource(dsVendor);
  for (const auto& [field, title, width] :
       {std::tuple{"VendorNo", "Vendor no.", w_number}, std::tuple{"VendorName", "Name", w_name},
        std::tuple{"TypeName", "Type", w_type}}) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
  }
  // At a scale of 1 this is 3 + 16 + 4 + 70 + 220 + 110 + 20 = 443, which puts OK at 283 and
  // Cancel at 363.
  const int width = 3 + static_cast<int>(16 * f + 0.5) + 4 + w_number + w_name + w_type + 20;
  const int grid_height = 10 * DBGrid1->DefaultRowHeight() + 13;
  DBGrid1->SetBounds(0, 26, width, grid_height);
  auto button = [this](const char* name, const char* caption, int left, int top) {
    auto* b = new TButton(this);
    b->SetName(name);
    b->SetParent(this);
    b->SetCaption(caption);
    b->SetTabStop(false);
    b->SetBounds(left, top, 75, 25);
    return b;
  };
  btnOK = button("btnOK", "&OK", width - 160, 30 + grid_height);
  // OK gets no modal result of its own, unlike Cancel: btnOKClick must first be able to refuse the
  // vendor and keep the form open.
  btnOK->SetDefault(true);
  btnCancel = button("btnCancel", "&Cancel", width - 80, 30 + grid_height);
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetCancel(true);
  SetClientSize(width, 60 + grid_height);
  FitCaptions(this);

  // Control characters such as backspace and Enter pass without a search. A printable one is tried
  // before it enters the box, and setting it to 0 keeps it out when nothing matches.
  editVendorNo->OnKeyPress = [this](TObject*, char& key) {
    if (key >= ' ' && !SearchKey(editVendorNo, key)) key = 0;
  };
  editVendorName->OnKeyPress = [this](TObject*, char& key) {
    if (key >= ' ' && !SearchKey(editVendorName, key)) key = 0;
  };
  // Entering a box empties the other one, so the visible search text belongs to the index in use.
  editVendorNo->OnEnter = [this](TObject*) { editVendorName->SetText(""); };
  editVendorName->OnEnter = [this](TObject*) { editVendorNo->SetText(""); };
  cboVendorType->OnEnter = [this](TObject*) {
    editVendorNo->SetText("");
    editVendorName->SetText("");
  };
  // Up and Down leave the box for the grid and already move one row; the key is then cleared so
  // that it is not handled a second time.
  auto to_grid = [this](TObject*, TKey& key, TShiftState) {
    if (key != VK_UP && key != VK_DOWN) return;
    FocusControl(DBGrid1);
    tblVendor->MoveBy(key == VK_UP ? -1 : 1);
    key = 0;
  };
  editVendorNo->OnKeyDown = to_grid;
  editVendorName->OnKeyDown = to_grid;
  cboVendorType->OnClick = [this](TObject* s) { cboVendorTypeChange(s); };
  cboVendorType->OnKeyDown = [this](TObject* s, TKey& key, TShiftState) {
    if (key != VK_DELETE) return;
    cboVendorType->SetKeyValue(Variant::Null());
    // The handler is called here so that clearing the type also lifts its filter at once.
    cboVendorTypeChange(s);
  };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  DBGrid1->OnCellClick = [this](TObject* s, TColumn*) { btnOKClick(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  // Opened last, once the index, the fields and the controls that show them are in place.
  tblVendor->Open();
}

// Passing type 0 drops any type narrowing left from an earlier use; FormShow empties the combo to
// match.
void TfrmVendorSearch::SetListFilter(const std::string& filter) {
  list_filter_ = filter;
  ApplyTypeFilter(0);
}

// Rebuilds the whole filter from the caller's part and the type, so a new type replaces the
// previous one; 0 stands for no type. An empty result switches filtering off instead of setting an
// empty text.
void TfrmVendorSearch::ApplyTypeFilter(int type_id) {
  const std::string filter = VendorSearchFilter(list_filter_, type_id);
  if (filter.empty()) {
    tblVendor->SetFiltered(false);
    return;
  }
  tblVendor->SetFilterText(filter);
  tblVendor->SetFiltered(true);
}

void TfrmVendorSearch::LocateVendor(int32_t vendor_id) {
  if (vendor_id != 0 && tblVendor->Locate("VendorID", Variant(vendor_id), {})) return;
  // A failed locate of a row the filter hides leaves the filtered cursor
  // without rows until the filter is applied again.
  if (tblVendor->Filtered()) {
    tblVendor->SetFiltered(false);
    tblVendor->SetFiltered(true);
  }
  tblVendor->First();
}

int32_t TfrmVendorSearch::SelectedVendorID() {
  TField* id = tblVendor->FieldByName("VendorID");
  // A null identifier becomes 0, the same value LocateVendor takes for no vendor.
  return id->IsNull() ? 0 : id->AsInteger();
}

void TfrmVendorSearch::FormShow(TObject*) {
  cboVendorType->SetKeyValue(Variant::Null());
  // The index set by the caller decides where typing starts: "VendorNo" selects the number box,
  // any other index the name box.
  TEdit* box = tblVendor->IndexName() == "VendorNo" ? editVendorNo : editVendorName;
  FocusControl(box);
  editVendorNo->SetText("");
  editVendorName->SetText("");
  // Values up to 27, which include 0, Enter (13) and Escape (27), are not typed into the box. The
  // unsigned cast lets characters above 127 count as typed.
  if (static_cast<unsigned char>(OpeningKey) > 27) {
    // The key is replayed as a key press without shift: a letter of either
    // case reaches the box in lower case.
    const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(OpeningKey)));
    if (SearchKey(box, key)) {
      box->SetText(box->Text() + key);
      // The caret goes behind the replayed character, so the next one typed continues the text:
      // 's' then 'm' gives "sm".
      box->SetSelStart(static_cast<int>(box->Text().size()));
    }
  }
}

void TfrmVendorSearch::btnOKClick(TObject*) {
  // An empty list passes this test and closes with OK. For a refused vendor the exception leaves
  // before the modal result is set, so the pop-up stays open for another choice.
  if (!AllowSuspended && !tblVendor->IsEmpty() && tblVendor->FieldByName("Suspended")->AsBoolean())
    throw Exception("Vendor '" + tblVendor->FieldByName("VendorNo")->AsString() + ": " +
                    tblVendor->FieldByName("VendorName")->AsString() + "' has been suspended");
  SetModalResult(mrOk);
}

void TfrmVendorSearch::cboVendorTypeChange(TObject*) {
  const Variant& key = cboVendorType->KeyValue();
  ApplyTypeFilter(key.IsNull() || key.IsEmpty() ? 0 : key.AsInteger());
}

bool TfrmVendorSearch::SearchKey(TEdit* box, char key) {
  const bool by_number = box == editVendorNo;
  const char* index = by_number ? "VendorNo" : "VendorName1";
  // The index changes only when the other box was searched last, so the grid's order follows the
  // box being typed in.
  if (tblVendor->IndexName() != index) tblVendor->SetIndexName(index);
  TLocateOptions options;
  options.Include(TLocateOption::loPartialKey);
  if (!by_number) options.Include(TLocateOption::loCaseInsensitive);
  const bool found =
      tblVendor->Locate(by_number ? "VendorNo" : "VendorName", Variant(box->Text() + key), options);
  if (!found) VendorSearchBeep();
  return found;
}

TfrmVendorSearch* VendorSearch() {
  return FoundOrMade<TfrmVendorSearch>(kVendorSearchWindow);
}

std::optional<int32_t> ChooseVendor(TForm* form, TEdit* box, int32_t vendor_id,
                                    bool allow_suspended, char key) {
  TfrmVendorSearch* search = VendorSearch();
  search->SetCaption("Vendor");
  search->SetListFilter("");
  // The focus is read before the pop-up is shown, because showing it moves the focus away from the
  // box.
  const bool by_number = box->Focused();
  search->tblVendor->SetIndexName(by_number ? "VendorNo" : "VendorName1");
  // The pop-up is shared: another editor may have let it take suspended
  // vendors.
  search->AllowSuspended = allow_suspended;
  // Filter and index are set before this, so the vendor is looked for among the rows the pop-up
  // will show.
  search->LocateVendor(vendor_id);
  search->OpeningKey = key;
  PlaceBelowBox(search, form, box);
  if (!ShowBoxSearch({search, search->tblVendor, by_number ? "VendorNo" : "VendorName", !by_number,
                      key, kAPInvoiceVendorNotFound},
                     box))
    return std::nullopt;
  return search->SelectedVendorID();
}

}  // namespace kt7
