// The invoice print settings (TfrmARInvoiceSetup, "Invoice Print Setup"):
// the invoice style, the copies the print dialog proposes and the closing
// message, kept in the company row, and the company logo (the one row of
// Logo.DAT) printed at the top left of each invoice.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "engine/components/movari_table.h"
#include "platform/ui/form.h"
#include "platform/ui/image.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kARInvoiceSetupWindow[] = "frmARInvoiceSetup";

// "'<file>' is not a valid bitmap": the logo takes readable bitmaps only.
std::string NotABitmapMessage(const std::string& file_name);
// True when `bytes` are a readable bitmap (BMP).
bool IsReadableBitmap(const std::string& bytes);

class TfrmARInvoiceSetup : public TForm {
 public:
  explicit TfrmARInvoiceSetup(TComponent* owner);
  std::string ClassName() const override { return "TfrmARInvoiceSetup"; }

  TRadioGroup* rgStyle;  // "Classic" = 0, "Professional" = 1
  TEdit* editCopies;
  TEdit* editMessage;
  TGroupBox* grpLogo;
  TImage* imgLogo;  // the logo, stretched over the group
  TButton* btnLoad;
  TButton* btnClear;
  TButton* btnOK;
  TButton* btnCancel;
  TMOVARITable* tblCompany;
  TMOVARITable* tblLogo;

  void btnLoadClick(TObject* Sender);
  void btnClearClick(TObject* Sender);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);

 private:
  void EditLogo();
  void ShowLogo();
  void CancelEdits();
};

}  // namespace kt7
