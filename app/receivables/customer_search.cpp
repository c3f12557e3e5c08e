// The customer search pop-up (see customer_search.h). Relies on the
// lookups module's customer types for the type list and its TypeName.
#include "app/receivables/customer_search.h"

#include <QApplication>

#include "app/common/company_names.h"
#include "app/receivables/customer_rules.h"
#include "app/shell/lookups.h"
#include "app/shell/named_window.h"
#include "app/shell/setup_list_window.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"
#include "platform/ui/screen.h"

namespace kt7 {
namespace {

// Lets the user pick one customer by typing into a number box or a name box while a read-only
// table follows behind a grid. Each printable key is tried against the table before the box
// accepts it. The type list adds its condition to the caller's BaseFilter, and the boxes, the grid
// and GetCustomerID all work on the one current row of tblCustomer. FormCreate opens the tables
// and lays out the window, FormShow resets it for a showing, and btnOKClick ends it with mrOk if
// the row may be picked.
constexpr int kNoWidth = 69;
constexpr int kNameWidth = 217;
constexpr int kTypeWidth = 164;
constexpr int kTypeBoxWidth = 183;
constexpr int kGridRows = 10;

}  // namespace

// Later calls return the same window, so the filter, index and flags of the previous use stay in
// force until a caller sets them again.
TfrmCustomerSearch* CustomerSearch() {
  return FoundOrMade<TfrmCustomerSearch>(kCustomerSearchWindow);
}

// Builds components and handlers; the tables are opened later, in FormCreate. dmLookUps must
// already exist, because the TypeName field takes its customer type table here.
TfrmCustomerSearch::TfrmCustomerSearch(TComponent* owner) : TForm(owner) {
  SetName(kCustomerSearchWindow);
  SetCaption("Customer");
  SetBorderStyle(TFormBorderStyle::bsToolWindow);
  tblCustomer = new TMOVARITable(this);
  tblCustomer->SetName("tblCustomer");
  tblCustomer->SetSessionName(kCompanySessionName);
  tblCustomer->SetDatabaseName(kCompanyDatabaseName);
  tblCustomer->SetTableName("Customer.DAT");
  tblCustomer->SetIndexName("CustomerNo");
  tblCustomer->SetReadOnly(true);
  // GetCustomerID reads CustomerID, and CustomerTypeID is the key of the TypeName lookup. Neither
  // gets a grid column.
  for (const char* name : {"CustomerID", "CustomerTypeID"}) {
    auto* field = new TIntegerField(this);
    field->SetFieldName(name);
    field->SetDataSet(tblCustomer);
  }
  for (const auto& [name, size] : {std::pair{"CustomerNo", 10}, std::pair{"CustomerName", 40}}) {
    auto* field = new TStringField(this);
    field->SetFieldName(name);
    field->SetSize(size);
    field->SetDataSet(tblCustomer);
  }
  auto* suspended = new TBooleanField(this);
  suspended->SetFieldName("Suspended");
  suspended->SetDataSet(tblCustomer);
  auto* type_name = new TStringField(this);
  type_name->SetFieldName("TypeName");
  type_name->SetSize(40);
  // TypeName is looked up by CustomerTypeID in the customer type table, which therefore has to be
  // open before the grid can show it.
  type_name->SetFieldKind(TFieldKind::fkLookup);
  type_name->LookupDataSet = dmLookUps->tblCusType;
  type_name->KeyFields = "CustomerTypeID";
  type_name->LookupKeyFields = "CustomerTypeID";
  type_name->LookupResultField = "TypeName";
  type_name->SetDataSet(tblCustomer);
  dsCustomer = new TDataSource(this);
  dsCustomer->SetDataSet(tblCustomer);

  editFindCustomerNo = new TEdit(this);
  editFindCustomerNo->SetName("editFindCustomerNo");
  editFindCustomerNo->SetParent(this);
  editFindCustomerName = new TEdit(this);
  editFindCustomerName->SetName("editFindCustomerName");
  editFindCustomerName->SetParent(this);
  cboCustomerType = new TDBLookupComboBox(this);
  cboCustomerType->SetName("cboCustomerType");
  cboCustomerType->SetParent(this);
  cboCustomerType->SetHint("Customer Type Filter");
  DBGrid1 = new TDBGrid(this);
  DBGrid1->SetName("DBGrid1");
  DBGrid1->SetParent(this);
  TDBGridOptions options = DBGrid1->Options();
  // The selected row stays visible while the focus is in a search box, which is where the user
  // types.
  options.Include(dgRowSelect).Include(dgAlwaysShowSelection).Exclude(dgEditing);
  options.Exclude(dgTitles).Exclude(dgIndicator);
  DBGrid1->SetOptions(options);
  DBGrid1->SetDataSource(dsCustomer);
  for (const auto& [field, width] :
       {std::pair{"CustomerNo", kNoWidth}, std::pair{"CustomerName", kNameWidth},
        std::pair{"TypeName", kTypeWidth}}) {
    TColumn* column = DBGrid1->AddColumn();
    column->SetFieldName(field);
    column->SetWidth(width);
  }
  btnOK = new TButton(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(this);
  btnOK->SetCaption("&OK");
  btnOK->SetDefault(true);
  // Tab skips the buttons. Enter still reaches OK as the default button, and Esc reaches Cancel.
  btnOK->SetTabStop(false);
  btnCancel = new TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetParent(this);
  btnCancel->SetCaption("&Cancel");
  btnCancel->SetCancel(true);
  // Cancel closes through its modal result alone. OK is given none, because btnOKClick must be
  // able to refuse the row and keep the window open.
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetTabStop(false);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  editFindCustomerNo->OnKeyPress = [this](TObject* s, char& k) {
    editFindCustomerNoKeyPress(s, k);
  };
  editFindCustomerName->OnKeyPress = [this](TObject* s, char& k) {
    editFindCustomerNameKeyPress(s, k);
  };
  // Entering one box empties the other, so that a single search text is in force at a time.
  editFindCustomerNo->OnEnter = [this](TObject*) { editFindCustomerName->Clear(); };
  editFindCustomerName->OnEnter = [this](TObject*) { editFindCustomerNo->Clear(); };
  cboCustomerType->OnEnter = [this](TObject*) {
    editFindCustomerNo->Clear();
    editFindCustomerName->Clear();
  };
  // Up and Down hand over to the grid.
  for (TEdit* box : {editFindCustomerNo, editFindCustomerName})
    box->OnKeyDown = [this](TObject*, TKey& key, TShiftState) {
      if (key != VK_UP && key != VK_DOWN) return;
      DBGrid1->SetFocus();
      if (tblCustomer->Active()) key == VK_UP ? tblCustomer->Prior() : tblCustomer->Next();
      // Zero marks the key as handled, so the edit box does not act on it as well.
      key = 0;
    };
  cboCustomerType->OnClick = [this](TObject* s) { cboCustomerTypeChange(s); };
  cboCustomerType->OnKeyDown = [this](TObject* s, TKey& key, TShiftState) {
    if (key != VK_DELETE) return;
    // A null key counts as type 0 in the handler, which leaves just the caller's BaseFilter.
    cboCustomerType->SetKeyValue(Variant::Null());
    cboCustomerTypeChange(s);
  };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  // A click on a row picks it.
  DBGrid1->OnCellClick = [this](TObject* s, TColumn*) { btnOKClick(s); };
}

TfrmCustomerSearch::~TfrmCustomerSearch() {
  tblCustomer->Close();
}

void TfrmCustomerSearch::FormCreate(TObject*) {
  // The type table is opened before tblCustomer because the TypeName lookup reads from it.
  if (!dmLookUps->tblCusType->Active()) dmLookUps->tblCusType->Open();
  cboCustomerType->SetListSource(dmLookUps->dsCusType);
  cboCustomerType->SetKeyField("CustomerTypeID");
  cboCustomerType->SetListField("TypeName");
  tblCustomer->Open();
  UseDesktopFont();
  const double scale = ProgramScreenScale();
  const int gap = ScaleRound(2, scale);
  const int widths[] = {ScaleRound(kNoWidth, scale), ScaleRound(kNameWidth, scale),
                        ScaleRound(kTypeWidth, scale)};
  // Replaces the unscaled widths given in the constructor. The array must keep the order in which
  // the columns were added: number, name, type.
  for (int i = 0; i < 3; ++i) DBGrid1->Columns(i)->SetWidth(widths[i]);
  SetClientWidth(ListClientWidth({kNoWidth, kNameWidth, kTypeWidth}, scale) - 1);
  editFindCustomerNo->SetBounds(0, 0, ScaleRound(kNoWidth, scale), 22);
  editFindCustomerName->SetBounds(editFindCustomerNo->Width() + gap, 0,
                                  ScaleRound(kNameWidth, scale), 22);
  cboCustomerType->SetBounds(editFindCustomerName->Left() + editFindCustomerName->Width() + gap, 0,
                             ScaleRound(kTypeBoxWidth, scale), 22);
  const int grid_top = editFindCustomerNo->Height() + 2;
  DBGrid1->SetBounds(0, grid_top, ClientWidth(), kGridRows * DBGrid1->DefaultRowHeight() + 13);
  SetClientHeight(DBGrid1->Top() + DBGrid1->Height());
  // Both buttons are placed 4 pixels below the client area, out of sight, and serve for their
  // Enter and Esc keys.
  btnOK->SetBounds(ClientWidth() - 160, ClientHeight() + 4, 75, 25);
  btnCancel->SetBounds(ClientWidth() - 80, ClientHeight() + 4, 75, 25);
  cboCustomerType->SetShowHint(dmLookUps->tblCusType->IsEmpty());
}

void TfrmCustomerSearch::FormShow(TObject*) {
  SetClientHeight(DBGrid1->Top() + DBGrid1->Height());
  cboCustomerType->SetKeyValue(Variant::Null());
  // The caller chooses the starting box through the table's index: "CustomerNo" gives the number
  // box, any other index the name box.
  TEdit* box = tblCustomer->IndexName() == "CustomerNo" ? editFindCustomerNo : editFindCustomerName;
  SetActiveControl(box);
  // Must come before the replay below, since Seek searches for the box's text plus the new key.
  editFindCustomerNo->Clear();
  editFindCustomerName->Clear();
  // Leaves out 0 (no key), Backspace, Enter and Esc, whose codes are 27 or less. The unsigned cast
  // lets characters above 127 through where char is signed.
  if (static_cast<unsigned char>(ReplayKey) > 27) {
    char key = ReplayKey;
    // Turns 'a' (97) into 'A' (65). It matters for the number box, whose search respects case.
    if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 32);
    TypeKey(box, key);
  }
}

// Runs before the key has reached the box, so the key is added to the text by hand: with "10" in
// the box and '3' pressed, it looks for a value starting with "103". Changing the index also
// reorders the grid. On a miss the callers set the key to 0 to drop it.
bool TfrmCustomerSearch::Seek(TEdit* box, const char* index, const char* field, char key,
                              bool ignore_case) {
  if (tblCustomer->IndexName() != index) tblCustomer->SetIndexName(index);
  TLocateOptions options;
  options.Include(TLocateOption::loPartialKey);
  if (ignore_case) options.Include(TLocateOption::loCaseInsensitive);
  if (tblCustomer->Locate(field, box->Text() + key, options)) return true;
  ++beeps_;
  QApplication::beep();
  return false;
}

// Sends a key through the same handler as a real key press. No control inserts the character
// afterwards, so an accepted key is appended here and the caret is put behind it, ready for the
// next one.
void TfrmCustomerSearch::TypeKey(TEdit* box, char key) {
  char typed = key;
  if (box == editFindCustomerNo)
    editFindCustomerNoKeyPress(box, typed);
  else
    editFindCustomerNameKeyPress(box, typed);
  if (typed == 0) return;
  box->SetText(box->Text() + typed);
  box->SetSelStart(static_cast<int>(box->Text().size()));
}

void TfrmCustomerSearch::editFindCustomerNoKeyPress(TObject*, char& Key) {
  // Backspace and other control keys go straight to the box and leave the table's row where it is.
  if (Key == '\b' || static_cast<unsigned char>(Key) < ' ') return;
  if (!Seek(editFindCustomerNo, "CustomerNo", "CustomerNo", Key, false)) Key = 0;
}

void TfrmCustomerSearch::editFindCustomerNameKeyPress(TObject*, char& Key) {
  if (Key == '\b' || static_cast<unsigned char>(Key) < ' ') return;
  // Names match without regard to case, unlike numbers.
  if (!Seek(editFindCustomerName, "CustomerName1", "CustomerName", Key, true)) Key = 0;
}

void TfrmCustomerSearch::cboCustomerTypeChange(TObject*) {
  const Variant key = cboCustomerType->KeyValue();
  const TSearchFilter filter =
      CustomerSearchFilter(BaseFilter, key.IsNull() ? 0 : key.AsInteger(), tblCustomer->Filtered());
  // The new text is in place before the filter is switched on, and the filter is off before its
  // text is replaced, so neither path starts filtering by an outdated text.
  if (filter.Filtered) {
    tblCustomer->SetFilterText(filter.Text);
    tblCustomer->SetFiltered(true);
  } else {
    tblCustomer->SetFiltered(false);
    tblCustomer->SetFilterText(filter.Text);
  }
}

void TfrmCustomerSearch::btnOKClick(TObject*) {
  // The exception leaves the modal result unset, which keeps the window open. With a closed or
  // empty table the check is skipped and OK still succeeds, so callers must expect GetCustomerID
  // to return 0.
  if (!AllowSuspended && tblCustomer->Active() && !tblCustomer->IsEmpty() &&
      tblCustomer->FieldByName("Suspended")->AsBoolean())
    throw Exception("Customer '" +
                    CustomerCaption(tblCustomer->FieldByName("CustomerNo")->AsString(),
                                    tblCustomer->FieldByName("CustomerName")->AsString()) +
                    "' has been suspended");
  SetModalResult(mrOk);
}

// Does nothing while the table is closed. An id of 0 goes to the first row without a search.
void TfrmCustomerSearch::SetCustomer(int customer_id) {
  if (!tblCustomer->Active()) return;
  if (customer_id == 0 || !tblCustomer->Locate("CustomerID", customer_id, {})) tblCustomer->First();
}

int TfrmCustomerSearch::GetCustomerID() const {
  if (!tblCustomer->Active() || tblCustomer->IsEmpty()) return 0;
  return tblCustomer->FieldByName("CustomerID")->AsInteger();
}

}  // namespace kt7
