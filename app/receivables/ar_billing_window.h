// TfrmARInvoiceNew, "New Invoice(s) Selection": what the invoice list's
// New command shows. "AutoCreate from time sheets" bills the unbilled time
// up to a cut-off date through the billing run (ar_billing.h), within an
// optional customer and job, into invoices dated and filed in the period
// chosen here; "Manual Invoice" only closes with OK, after which the list
// opens a new invoice in the editor.
//
// Made once and hidden when closed, so its choices persist; each showing
// remembers them and Cancel puts them back. Result: OK for the manual mode
// and for a confirmed automatic run that found time; Cancel when the run
// found none; the window stays open when a check fails or the user
// declines. Threads: the main thread only.
#pragma once

#include <memory>
#include <string>

#include "app/receivables/ar_billing.h"
#include "engine/components/movari_table.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kARInvoiceNewWindow[] = "frmARInvoiceNew";
inline constexpr char kPeriodRangeMessage[] = "Period must be between 1 and 12";
inline constexpr char kTwoDigitYearMessage[] = "Period invalid...\rEnter year as 2 digits";

// "AutoCreate invoices for period 3/2024?"
std::string AutoCreateQuestion(int period, int year);
// "<n> invoice(s) were created."
std::string InvoicesCreatedMessage(int count);

class TfrmARInvoiceNew : public TForm {
 public:
  explicit TfrmARInvoiceNew(TComponent* owner);
  ~TfrmARInvoiceNew() override;
  std::string ClassName() const override { return "TfrmARInvoiceNew"; }

  TGroupBox* grpMode = nullptr;  // "Auto/Manual"
  TRadioButton* optAutoCreate = nullptr;
  TRadioButton* optManualInvoice = nullptr;
  TGroupBox* grpSelection = nullptr;  // "AutoCreate Selection"
  TDBLookupComboBox* cboCustomer = nullptr;
  TDBLookupComboBox* cboJob = nullptr;
  TEdit* editCutOffDate = nullptr;
  TButton* btnCutOffDate = nullptr;
  TEdit* editInvoiceDate = nullptr;
  TButton* btnInvoiceDate = nullptr;
  TEdit* editGLPeriod = nullptr;
  TEdit* editGLYear = nullptr;
  TProgressBar* ProgressBar1 = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void optModeClick(TObject* Sender);
  void cboCustomerClick(TObject* Sender);
  void cboJobDropDown(TObject* Sender);

  // The values the window holds (the edits read on leaving them).
  TDateTime CutOffDate() const { return state_.CutOffDate; }
  TDateTime InvoiceDate() const { return state_.InvoiceDate; }
  int GLPeriod() const { return state_.GLPeriod; }
  int GLYear() const { return state_.GLYear; }

 private:
  struct TState {
    TDateTime CutOffDate = 0, InvoiceDate = 0;
    int GLPeriod = 0, GLYear = 0;
    Variant CustomerID, JobID;
    bool Manual = false;
  };
  // Reads an edit as on leaving it; a refused text raises the message (the
  // form then puts the focus back and shows it).
  void ReadEdit(TEdit* edit);
  void ShowState();
  void PickDate(TEdit* edit, const char* caption);
  void RemoveJobNarrowing();
  // Shows `message` as an error and puts the focus on `edit`.
  void Refuse(TEdit* edit, const std::string& message);
  int ComboID(TDBLookupComboBox* combo) const;

  TMOVARITable* tblCompany;
  TState state_, snapshot_;
};

}  // namespace kt7
