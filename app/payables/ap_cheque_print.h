// Cheque printing: every unnumbered cheque of one bank printed on the
// pre-printed forms, one form per cheque, taking its number as it prints;
// a cheque whose stub runs over onto another form uses that form up (its
// number is skipped and the form shows the cheque's number and VOID). When
// the user says the forms did not come out right, the numbers go back.
//
// TAPChequePrinting holds the run (the cheques, the lock on APCheq, the
// numbering and its undo); TrptAPCheque is the form, a band report over the
// run's query with the payment lines on the stub and the amount in words;
// TfrmAPChequesPrint ("Print AP Cheques") is the dialog.
//
// Threads: the main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/common/city_line.h"
#include "app/common/company_names.h"
#include "app/common/jv_posting.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/report/report.h"
#include "platform/report/report_band.h"
#include "platform/report/report_items.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kAPChequesPrintWindow[] = "frmAPChequesPrint";
inline constexpr char kAPCheqPrintLockRefused[] =
    "Unable to lock Cheques table... this table is being updated by another job.";
inline constexpr char kChequesPrintedQuestion[] = "Did cheque(s) print OK?";
inline constexpr char kMultipleCopiesRefused[] =
    "Multiple copies is not supported for printing cheques";

class TAPChequePrinting {
 public:
  // The unnumbered cheques of `bank_id` with their vendors, in payee order
  // (void cheques have no vendor and are never printed).
  explicit TAPChequePrinting(int32_t bank_id, const std::string& session_name = kCompanySessionName,
                             const std::string& database_name = kCompanyDatabaseName);
  ~TAPChequePrinting();
  TAPChequePrinting(const TAPChequePrinting&) = delete;
  TAPChequePrinting& operator=(const TAPChequePrinting&) = delete;

  int Count() const { return count_; }
  TMOVARIQuery* Cheques() const { return query_; }

  // Locks APCheq whole, asking `retry` on each refusal.
  void Lock(const TLockRetryQuestion& retry);

  // The next number a form takes; set from the first form's number.
  int NextChequeNo = 0;
  // Gives the query's current cheque the next number (and posts it).
  void NumberCurrent();
  // Skips the number of a form used up by a continuation.
  void SkipForm() { ++NextChequeNo; }
  // Takes back the numbers of every cheque of the print; `progress` after
  // each with the count done.
  void ResetNumbers(const std::function<void(int done)>& progress = {});
  // Flushes, unlocks and closes APCheq; runs once, also from the destructor.
  void End() noexcept;

 private:
  std::unique_ptr<TComponent> owner_;
  TMOVARIQuery* query_;
  TMOVARITable* cheques_;  // the cheques' own rows, to write ChequeNo
  int count_ = 0;
  bool locked_ = false;
};

// The cheque form over `printing`'s query: Letter, one form per cheque,
// the number, amount in words with the currency's name, date (eight boxed
// digits in Canada), amount and payee; the payment lines on the stub; a
// continuation form with the number and VOID markings when the lines run
// over. Numbers the cheques as they print.
class TrptAPCheque : public TReport {
 public:
  TrptAPCheque(TComponent* owner, TAPChequePrinting& printing, bool canada);
  std::string ClassName() const override { return "TrptAPCheque"; }

  TDataSource* dsAPCheq;
  TMOVARITable* tblAPInvChq;  // the current cheque's lines, in Seq order
  TMOVARITable* tblAPInv;     // the lines' invoice numbers and dates
  TReportBand* Header;        // continuation forms only
  TReportBand* Master;
  TReportSubDetail* QRSubDetail1;
  TReportLabel* lblChequeNo;
  TReportLabel* lblHChequeNo;
  TReportLabel* lblChequeAmount;
  TReportLabel* lblDate[8];

 private:
  TAPChequePrinting& printing_;
  bool canada_;
  int begun_ = 0;  // cheques begun in this print
  int lines_ = 0;  // lines printed since the current cheque began
};

// The locale's country decides the Canadian date boxes; tests replace it.
extern std::function<std::string()> ChequeLocaleCountry;

class TfrmAPChequesPrint : public TForm {
 public:
  explicit TfrmAPChequesPrint(TComponent* owner);
  ~TfrmAPChequesPrint() override;
  std::string ClassName() const override { return "TfrmAPChequesPrint"; }

  TComboBox* cboBank;
  TLabel* lblRecordCount;
  TProgressBar* ProgressBar1;
  TButton* btnOK;
  TButton* btnCancel;

  int Count() const { return printing_ ? printing_->Count() : 0; }
  void cboBankClick(TObject* Sender);
  void btnOKClick(TObject* Sender);

 private:
  void OpenBank();
  std::vector<int32_t> bank_ids_;
  std::unique_ptr<TAPChequePrinting> printing_;
};

}  // namespace kt7
