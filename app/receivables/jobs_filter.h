// The job filter dialog TfrmJobsFilter ("frmJobsFilter", "Jobs Filter"):
// customer and project leader, a minimum priority with "All", and the OK
// to Proceed choice. Made once and kept; Cancel puts back what the dialog
// held when shown. OK filters the job list "frmJobs" (job_rules.h).
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/receivables/job_rules.h"
#include "app/receivables/receivables_filters.h"
#include "platform/ui/updown.h"

namespace kt7 {

inline constexpr char kJobsWindow[] = "frmJobs";
inline constexpr char kJobsFilterWindow[] = "frmJobsFilter";

class TfrmJobsFilter : public TReceivablesFilterForm {
 public:
  explicit TfrmJobsFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmJobsFilter"; }

  TDBLookupComboBox* cboCustomer;
  TDBLookupComboBox* cboProjectLeader;
  TEdit* editMinPriority;
  TUpDown* UpDownMinPriority;  // 1 to 99
  TCheckBox* chkMinPriorityAll;
  TRadioButton* optAuthorizedYes;
  TRadioButton* optAuthorizedNo;
  TRadioButton* optAuthorizedAll;

  int GetProjectLeaderID() const { return ComboID(1); }
  int GetCustomerID() const { return ComboID(0); }
  void SetCustomerID(int customer_id);
  // The dialog's choices as the filter and the printed list read them.
  TJobFilterChoices Choices() const;

  void FormShow(TObject* Sender);
  void btnResetClick(TObject* Sender) override;
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  // "<All>" when ticked, "10" when not, unless the box has the focus.
  void chkMinPriorityAllClick(TObject* Sender);
  // Unticks "All", focuses the box and selects its text.
  void UpDownMinPriorityMouseDown(TObject* Sender, TMouseButton Button, TShiftState Shift, int X,
                                  int Y);
  // A press while the box showed "<All>" starts at 10.
  void UpDownMinPriorityClick(TObject* Sender, TUDBtnType Button);
  void editMinPriorityKeyPress(TObject* Sender, char& Key);
  // An empty box puts "<All>" back and ticks "All".
  void editMinPriorityExit(TObject* Sender);

 protected:
  TListFilter BuildFilter(bool outstanding) const override;

 private:
  bool shown_before_ = false;
  bool saved_all_ = true;
  std::string saved_priority_;
  bool pressed_from_all_ = false;  // the box showed "<All>" when the arrow was pressed
};

}  // namespace kt7
