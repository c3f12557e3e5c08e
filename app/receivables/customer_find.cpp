// The receivable lists' find dialog: see customer_find.h.
#include "app/receivables/customer_find.h"

#include "app/receivables/ar_invoice_list.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "platform/core/exceptions.h"
#include "platform/data/fields.h"
#include "platform/ui/keys.h"

namespace kt7 {

// Ties a customer number box and a customer combo to the same row of the shared
// dmLookUps->tblCustomer, then hands the chosen customer and a document number to FindInList,
// which a derived dialog supplies. Typing drives the combo through editCustomerKeyUp, and picking
// in the combo drives the box through cboCustomerClick. The lookups by number use Locate, so they
// move the current row of that shared table. OK ends with mrOk only after FindInList returns true,
// and FormClose blanks the fields.
TCustomerFindDialog::TCustomerFindDialog(TComponent* owner, const char* window, const char* caption,
                                         const TNumberBox& number)
    : TForm(owner) {
  SetUpDialog(this, window, caption, 330, 120);
  if (!dmLookUps->tblCustomer->Active()) dmLookUps->tblCustomer->Open();
  NewLabel(this, "lblCustomer", "Customer:", 12, 16, 70, 16);
  editCustomer = NewEdit(this, "editCustomer", 90, 12, 70, 22);
  editCustomer->SetMaxLength(10);
  cboCustomer = new TDBLookupComboBox(this);
  cboCustomer->SetName("cboCustomer");
  cboCustomer->SetParent(this);
  cboCustomer->SetListSource(dmLookUps->dsCustomer);
  cboCustomer->SetKeyField("CustomerID");
  cboCustomer->SetListField("CustomerName");
  cboCustomer->SetBounds(166, 12, 150, 22);
  NewLabel(this, number.label_name, number.label, 12, 46, 70, 16);
  number_ = NewEdit(this, number.name, 90, 42, 70, 22);
  number_->SetMaxLength(number.max_length);
  // OK gets no modal result here, unlike Cancel: btnOKClick sets mrOk itself, so a failed find
  // cannot close the dialog.
  btnOK = NewButton(this, "btnOK", "OK", 160, 82, 75, 25);
  btnOK->SetDefault(true);
  btnCancel = NewButton(this, "btnCancel", "Cancel", 241, 82, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  // A chosen customer's name shows whole; the buttons keep to the right edge.
  const int narrow = cboCustomer->Width();
  FitBoxToField(cboCustomer);
  // Both buttons move by what the combo gained: if it grows from 150 to 200, OK goes from 160 to
  // 210 and Cancel from 241 to 291.
  for (TButton* button : {btnOK, btnCancel})
    button->SetLeft(button->Left() + cboCustomer->Width() - narrow);
  FitCaptions(this);

  editCustomer->OnKeyUp = [this](TObject* s, TKey& k, TShiftState sh) {
    editCustomerKeyUp(s, k, sh);
  };
  editCustomer->OnExit = [this](TObject* s) { editCustomerExit(s); };
  cboCustomer->OnClick = [this](TObject* s) { cboCustomerClick(s); };
  cboCustomer->OnKeyDown = [this](TObject* s, TKey& k, TShiftState sh) {
    cboCustomerKeyDown(s, k, sh);
  };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

void TCustomerFindDialog::editCustomerKeyUp(TObject*, uint16_t&, TShiftState) {
  TDataSet* customers = dmLookUps->tblCustomer;
  // Runs at each key release, so a half-typed number that matches nobody clears the combo instead
  // of leaving an earlier customer showing.
  if (customers->Locate("CustomerNo", editCustomer->Text(), {}))
    cboCustomer->SetKeyValue(customers->FieldByName("CustomerID")->Value());
  else
    cboCustomer->SetKeyValue(Variant::Null());
}

void TCustomerFindDialog::cboCustomerClick(TObject*) {
  const Variant id = cboCustomer->KeyValue();
  // The key is Null after a clear and empty before a first choice; either way the typed number is
  // left alone.
  if (id.IsNull() || id.IsEmpty()) return;
  editCustomer->SetText(dmLookUps->tblCustomer->Lookup("CustomerID", id, "CustomerNo").AsString());
}

void TCustomerFindDialog::cboCustomerKeyDown(TObject*, uint16_t& Key, TShiftState) {
  if (Key != VK_DELETE) return;
  cboCustomer->SetKeyValue(Variant::Null());
  editCustomer->SetText("");
}

void TCustomerFindDialog::editCustomerExit(TObject*) {
  // Leaving the box for Cancel must not raise, or a wrong number would stand in the way of giving
  // up.
  if (ActiveControl() == btnCancel) return;
  const std::string text = editCustomer->Text();
  if (text.empty()) return;
  TDataSet* customers = dmLookUps->tblCustomer;
  if (!customers->Locate("CustomerNo", text, {})) {
    // The box and combo are put in order before the throw, since nothing after it runs.
    editCustomer->SelectAll();
    cboCustomer->SetKeyValue(Variant::Null());
    throw Exception(ARCustomerNoNotFound(text));
  }
  cboCustomer->SetKeyValue(customers->FieldByName("CustomerID")->Value());
}

void TCustomerFindDialog::btnOKClick(TObject* Sender) {
  const Variant& chosen = cboCustomer->KeyValue();
  // Enter can press the default button while the focus is still in the number box, so the exit
  // check is run from here; it either throws or fills the combo, which is why the key is read
  // again below.
  if (!editCustomer->Text().empty() && (chosen.IsNull() || chosen.IsEmpty()))
    editCustomerExit(Sender);
  const Variant key = cboCustomer->KeyValue();
  // A combo never set holds no value at all: no customer, as a cleared one.
  const Variant customer = key.IsEmpty() ? Variant::Null() : key;
  if (!FindInList(customer, number_->Text(), cboCustomer->Text())) return;
  SetModalResult(mrOk);
}

void TCustomerFindDialog::Fail(TEdit* box, const std::string& message) {
  FocusControl(box);
  box->SelectAll();
  throw Exception(message);
}

void TCustomerFindDialog::FormClose(TObject*, TCloseAction&) {
  cboCustomer->SetKeyValue(Variant::Null());
  editCustomer->SetText("");
  number_->SetText("");
  FocusControl(editCustomer);
}

}  // namespace kt7
