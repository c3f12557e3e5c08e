/*
 * Edits the invoice print settings, which live in one company row and one logo row. The
 * constructor opens both tables and fills the controls from them. The company row is put into edit
 * mode only when OK is pressed, whereas the logo row enters it as soon as a logo is loaded or
 * cleared and stays there, unposted, until OK posts it or CancelEdits drops it. The state of
 * tblLogo therefore tells whether the logo was touched. After saving, OK refreshes the tables that
 * the main window and the lookups hold open.
 */
#include "app/receivables/ar_invoice_setup.h"

#include <QImage>
#include <fstream>
#include <sstream>

#include "app/common/company_tables.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/lookups.h"
#include "app/shell/main_window.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/data/field.h"
#include "platform/ui/application.h"

namespace kt7 {

std::string NotABitmapMessage(const std::string& file_name) {
  return "'" + file_name + "' is not a valid bitmap";
}

// The bytes are actually decoded instead of judging by the file's extension; the image itself is
// thrown away and only the success counts.
bool IsReadableBitmap(const std::string& bytes) {
  QImage image;
  return image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<int>(bytes.size()), "BMP");
}

TfrmARInvoiceSetup::TfrmARInvoiceSetup(TComponent* owner) : TForm(owner) {
  SetUpDialog(this, kARInvoiceSetupWindow, "Invoice Print Setup", 400, 270);
  UseDesktopFont();
  tblCompany = NewPayablesTable(this, "tblCompany", "Company.DAT");
  tblCompany->Open();
  tblCompany->First();
  tblLogo = NewPayablesTable(this, "tblLogo", "Logo.DAT");
  tblLogo->Open();
  tblLogo->First();

  rgStyle = new TRadioGroup(this);
  rgStyle->SetName("rgStyle");
  rgStyle->SetParent(this);
  rgStyle->SetCaption("Style");
  rgStyle->SetItems({"Classic", "Professional"});
  rgStyle->SetBounds(12, 8, 180, 70);
  NewLabel(this, "lblCopies", "Number of copies:", 12, 92, 110, 16);
  editCopies = NewEdit(this, "editCopies", 130, 88, 40, 22);
  editCopies->SetMaxLength(2);
  NewLabel(this, "lblMessage", "Message:", 12, 122, 110, 16);
  editMessage = NewEdit(this, "editMessage", 12, 142, 376, 22);
  editMessage->SetMaxLength(120);
  grpLogo = new TGroupBox(this);
  grpLogo->SetName("grpLogo");
  grpLogo->SetParent(this);
  grpLogo->SetCaption("Logo");
  grpLogo->SetBounds(204, 8, 184, 120);
  imgLogo = new TImage(this);
  imgLogo->SetName("imgLogo");
  imgLogo->SetParent(grpLogo);
  imgLogo->SetStretch(true);
  imgLogo->SetBounds(10, 20, 164, 56);
  // The position is meant inside grpLogo, which becomes the parent on the next line: the image
  // ends at 20 + 56 = 76, so a top of 84 leaves a gap of 8 below it.
  btnLoad = NewButton(this, "btnLoad", "Load...", 10, 84, 75, 25);
  btnLoad->SetParent(grpLogo);
  btnClear = NewButton(this, "btnClear", "Clear", 99, 84, 75, 25);
  btnClear->SetParent(grpLogo);
  btnOK = NewButton(this, "btnOK", "OK", 232, 232, 75, 25);
  btnOK->SetDefault(true);
  btnCancel = NewButton(this, "btnCancel", "Cancel", 313, 232, 75, 25);
  btnCancel->SetCancel(true);
  FitCaptions(this);

  // Without a company row the controls stay unfilled, and btnOKClick refuses to save.
  if (!tblCompany->Eof()) {
    const TField* style = tblCompany->FieldByName("ARInvoiceStyle");
    // Any stored value other than 1, including null, shows as the first style, so one of the two
    // is always selected.
    rgStyle->SetItemIndex(!style->IsNull() && style->AsInteger() == 1 ? 1 : 0);
    const TField* copies = tblCompany->FieldByName("ARInvoiceCopies");
    // A null count shows as an empty box, and btnOKClick turns an empty box back into null, so
    // "not set" stays distinct from 0.
    editCopies->SetText(copies->IsNull() ? "" : copies->AsString());
    editMessage->SetText(tblCompany->FieldByName("ARInvoiceMessage")->AsString());
  }
  ShowLogo();
  btnLoad->OnClick = [this](TObject* s) { btnLoadClick(s); };
  btnClear->OnClick = [this](TObject* s) { btnClearClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
}

void TfrmARInvoiceSetup::ShowLogo() {
  const TField* logo = tblLogo->FieldByName("Logo");
  // Eof and Bof together mean that the table has no row. The state is tested too, because a row
  // just appended by EditLogo is not posted yet and its logo must still be shown.
  if (tblLogo->Eof() && tblLogo->Bof() && tblLogo->State() == dsBrowse)
    imgLogo->Clear();
  else
    imgLogo->LoadFromBytes(logo->IsNull() ? std::string() : logo->AsString());
}

void TfrmARInvoiceSetup::EditLogo() {
  // A row already being edited is kept, so loading a logo after clearing one, or loading twice,
  // works on the same pending row and does not append another.
  if (tblLogo->State() != dsBrowse) return;
  // Editing an empty logo table creates its row.
  if (tblLogo->Eof() && tblLogo->Bof())
    tblLogo->Append();
  else
    tblLogo->Edit();
}

void TfrmARInvoiceSetup::btnLoadClick(TObject*) {
  FileRequest request;
  request.caption = "Select logo";
  request.filter = "Bitmaps (*.bmp)|*.bmp";
  request.default_ext = "bmp";
  if (!Dialogs().OpenFile(request)) return;
  // Binary mode keeps the image bytes free of line-end translation. A file that cannot be opened
  // leaves the stream failed, which the check below turns into the same message as a bad bitmap.
  std::ifstream in(request.file_name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Anything but a readable bitmap leaves the logo as it was.
  if (!in || !IsReadableBitmap(bytes.str())) throw Exception(NotABitmapMessage(request.file_name));
  // The row enters edit mode only once the file has passed the check, so a refused file does not
  // leave a pending edit behind.
  EditLogo();
  tblLogo->FieldByName("Logo")->SetAsString(bytes.str());
  ShowLogo();
}

// Empties the field but keeps the row. Like a load, this is only pending until OK is pressed.
void TfrmARInvoiceSetup::btnClearClick(TObject*) {
  EditLogo();
  tblLogo->FieldByName("Logo")->Clear();
  ShowLogo();
}

void TfrmARInvoiceSetup::btnOKClick(TObject*) {
  const std::string copies = editCopies->Text();
  int copies_value = 0;
  if (!copies.empty()) {
    // The count is checked before any table is touched, so a bad entry writes nothing and leaves
    // the dialog open. Testing for digits also refuses a sign or trailing text, which std::stoi
    // would accept; the box's limit of two characters keeps the value within 0 to 99.
    if (copies.find_first_not_of("0123456789") != std::string::npos) {
      FocusControl(editCopies);
      throw Exception("'" + copies + "' is not a valid integer value");
    }
    copies_value = std::stoi(copies);
  }
  if (tblCompany->Eof()) throw Exception("The company settings are missing");
  tblCompany->Edit();
  tblCompany->FieldByName("ARInvoiceStyle")->SetAsInteger(rgStyle->ItemIndex() == 1 ? 1 : 0);
  if (copies.empty())
    tblCompany->FieldByName("ARInvoiceCopies")->Clear();
  else
    tblCompany->FieldByName("ARInvoiceCopies")->SetAsInteger(copies_value);
  tblCompany->FieldByName("ARInvoiceMessage")->SetAsString(editMessage->Text());
  tblCompany->Post();
  tblCompany->FlushBuffers();
  // Only a logo that was loaded or cleared is in an edit state here; an untouched one is not
  // written.
  if (tblLogo->State() != dsBrowse) {
    tblLogo->Post();
    tblLogo->FlushBuffers();
  }
  // The main window and the lookups read the settings afresh.
  if (frmKT7 != nullptr && frmKT7->tblCompany != nullptr && frmKT7->tblCompany->Active())
    frmKT7->tblCompany->Refresh();
  if (dmLookUps != nullptr && dmLookUps->tblLogo->Active()) dmLookUps->tblLogo->Refresh();
  SetModalResult(mrOk);
}

// Returns both tables to browsing. It can be called repeatedly, since a table with nothing pending
// is skipped, and the Active test keeps Cancel away from a closed one.
void TfrmARInvoiceSetup::CancelEdits() {
  if (tblCompany->Active() && tblCompany->State() != dsBrowse) tblCompany->Cancel();
  if (tblLogo->Active() && tblLogo->State() != dsBrowse) tblLogo->Cancel();
}

void TfrmARInvoiceSetup::btnCancelClick(TObject*) {
  CancelEdits();
  SetModalResult(mrCancel);
}

// Covers a close that came through neither button, which would otherwise leave a logo edit
// pending. After OK or Cancel nothing is pending and CancelEdits does nothing. caFree has the form
// destroyed, so a pointer to it must not be used after closing.
void TfrmARInvoiceSetup::FormClose(TObject*, TCloseAction& Action) {
  CancelEdits();
  Action = TCloseAction::caFree;
}

}  // namespace kt7
