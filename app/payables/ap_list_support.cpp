// The shared pieces of the payables lists (see ap_list_support.h).
#include "app/payables/ap_list_support.h"

#include "app/payables/ap_invoice_rules.h"
#include "app/payables/vendors.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/link_opener.h"
#include "app/shell/lookups.h"
#include "app/shell/salesmen.h"
#include "app/shell/users.h"
#include "platform/core/exceptions.h"
#include "platform/ui/keys.h"

namespace kt7 {

// Opens the vendor editor on a given vendor and supplies the lookup boxes and the find dialog used
// by the payables lists. In the find dialog the typed vendor number and the vendor box are kept in
// step. OK resolves the number first, then hands the key, the name and the document number to the
// derived Search. A failure anywhere on that path throws through Fail, which leaves the dialog
// open.
void OpenVendorEditor(const Variant& vendor_id) {
  if (vendor_id.IsClear() || !CheckUserAccess("Vendors")) return;
  TfrmVendor* editor;
  {
    HourglassCursor wait;
    editor = CreateForm<TfrmVendor>(Application);
    if (!editor->tblVendor->Locate("VendorID", vendor_id, {})) {
      editor->Release();
      return;
    }
  }
  editor->Show();
}

// A null key becomes 0, which callers take as nothing chosen; a key of 15 comes back as 15.
int ChosenID(const TDBLookupComboBox* box) {
  const Variant& key = box->KeyValue();
  return key.IsClear() ? 0 : key.AsInteger();
}

TDBLookupComboBox* NewLookupCombo(TForm* form, const char* name, TDataSource* list, const char* key,
                                  const char* shown, int left, int top, int width) {
  return NewLookupBox(form, form, name, list, key, shown, left, top, width);
}

TVendorFindDialog::TVendorFindDialog(TComponent* owner, const char* name, const char* caption,
                                     const char* number_name, const char* number_label)
    : TForm(owner) {
  SetUpDialog(this, name, caption, 340, 100);
  UseDesktopFont();
  if (!dmLookUps->tblVendor->Active()) dmLookUps->tblVendor->Open();
  NewLabel(this, "lblVendor", "Vendor:", 8, 14, 70, 16);
  editVendor = NewEdit(this, "editVendor", 80, 10, 60, 22);
  cboVendor = NewLookupCombo(this, "cboVendor", dmLookUps->dsVendor, "VendorID", "VendorName", 144,
                             10, 180);
  NewLabel(this, "lblNumber", number_label, 8, 44, 70, 16);
  editNumber = NewEdit(this, number_name, 80, 40, 90, 22);
  btnOK = NewButton(this, "btnOK", "OK", 168, 70, 75, 25);
  btnOK->SetDefault(true);
  btnCancel = NewButton(this, "btnCancel", "Cancel", 249, 70, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  FitCaptions(this);
  SetActiveControl(editVendor);
  editVendor->OnKeyUp = [this](TObject* s, TKey&, TShiftState) { editVendorKeyUp(s); };
  // When the focus has gone to Cancel the number is not checked, or an unknown number would raise
  // an error at a user who is only leaving.
  editVendor->OnExit = [this](TObject*) {
    if (!btnCancel->Focused()) ResolveVendor();
  };
  cboVendor->OnCloseUp = [this](TObject*) {
    const Variant id = cboVendor->KeyValue();
    if (!id.IsClear())
      editVendor->SetText(VarToStr(dmLookUps->tblVendor->Lookup("VendorID", id, "VendorNo")));
  };
  // Both boxes are cleared together. If the typed number stayed, ResolveVendor would choose the
  // same vendor again on OK.
  cboVendor->OnKeyDown = [this](TObject*, TKey& k, TShiftState) {
    if (k != VK_DELETE) return;
    cboVendor->SetKeyValue(Variant::Null());
    editVendor->SetText("");
  };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

// Runs on each key released, so the box follows the text: an unfinished number that matches no
// vendor empties it until the rest is typed.
void TVendorFindDialog::editVendorKeyUp(TObject*) {
  const Variant id = dmLookUps->tblVendor->Lookup("VendorNo", editVendor->Text(), "VendorID");
  cboVendor->SetKeyValue(id.IsClear() ? Variant::Null() : id);
}

void TVendorFindDialog::ResolveVendor() {
  const std::string text = editVendor->Text();
  // Empty text is valid and means a search without a typed vendor number.
  if (text.empty()) return;
  editVendorKeyUp(this);
  if (!cboVendor->KeyValue().IsClear()) return;
  Fail(editVendor, APVendorNoNotFound(text));
}

void TVendorFindDialog::Fail(TEdit* box, const std::string& message) {
  FocusControl(box);
  box->SelectAll();
  throw Exception(message);
}

void TVendorFindDialog::btnOKClick(TObject*) {
  // Must come before the key is read, since Enter can press OK without the vendor number box
  // losing the focus.
  ResolveVendor();
  const Variant vendor = cboVendor->KeyValue();
  const std::string vendor_name =
      vendor.IsClear() ? std::string()
                       : VarToStr(dmLookUps->tblVendor->Lookup("VendorID", vendor, "VendorName"));
  Search(editNumber->Text(), vendor, vendor_name);
  SetModalResult(mrOk);
}

void TVendorFindDialog::FormClose(TObject*, TCloseAction&) {
  // Empties the boxes on closing, so a dialog that is kept and shown again starts blank at the
  // vendor number.
  editVendor->SetText("");
  cboVendor->SetKeyValue(Variant::Null());
  editNumber->SetText("");
  SetActiveControl(editVendor);
}

}  // namespace kt7
