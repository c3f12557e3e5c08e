// TfrmJVs, "frmJVs": the list of every journal voucher of every source, on
// the set-up list base; with its filter dialog TfrmJVsFilter ("frmJVsFilter")
// and find dialog TfrmJVsFind ("frmJVsFind"), each made once and kept.
//
// The list deletes unposted "GL" vouchers (DeleteJV), runs the posting
// dialog, filters by source and posted state and finds a voucher by period
// and number; the rules live in jv_documents.h and jv_list_rules.h. New,
// Edit and Copy open the voucher editor "frmJV" through the window registry
// open the voucher editor TfrmJV.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/common/jv_list_rules.h"
#include "app/shell/document_list_window.h"
#include "platform/ui/mask_edit.h"

namespace kt7 {

inline constexpr char kJVsWindow[] = "frmJVs";

class TfrmJVs : public TDocumentListForm {
 public:
  explicit TfrmJVs(TComponent* owner);
  std::string ClassName() const override { return "TfrmJVs"; }

  TMOVARITable* tblJV;
  TMenuItem* mnuUnpost;
  TMenuItem* mnuPrintJV;
  TMenuItem* mnuCopy;
  TMenuItem* mnuSortPeriodAsc;
  TMenuItem* mnuSortPeriodDesc;
  TMenuItem* mnuSortJVNo;
  TSpeedButton* btnCopy;

  // Every show: first row, caption with " (Filtered)" when the filter item
  // is ticked.
  void JVsFormShow(TObject* Sender);
  void JVNewClick(TObject* Sender);
  // On an empty list, New.
  void JVEditClick(TObject* Sender);
  // "GL" vouchers only; the copy opens in the editor, unsaved.
  void mnuCopyClick(TObject* Sender);
  // Index "PeriodJVNumber", "PeriodJVNumberDESC" or "JVNumber", then the
  // first row.
  void SortBy(const char* index, TMenuItem* item);
  void mnuFilterClick(TObject* Sender) override;
  void mnuFindClick(TObject* Sender);
  void btnFindClick(TObject* Sender) override { mnuFindClick(Sender); }
  void mnuPostClick(TObject* Sender) override;
  void mnuUnpostClick(TObject* Sender);
  // The selected voucher's report; nothing on an empty list.
  void mnuPrintJVClick(TObject* Sender);
  // "Delete JV '<n>'?" (OK, Cancel), then DeleteJV's checks.
  void JVDeleteClick(TObject* Sender);
  // The list closing: the posting dialog when vouchers wait.
  void JVsFormClose(TObject* Sender, TCloseAction& Action);

  // The filter dialog's OK: the text on (ticks the item) or off.
  void ApplyFilter(const std::string& filter_text);

 protected:
  TSetupEditorForm* CreateEditor() override { return nullptr; }
  std::string RecordName() override;
  // The list report, with the list's filter and order.
  void PreviewReport() override;
  std::string CaptionTitle() const override { return "Journal Vouchers"; }
  // The filter dialog sets the text itself (ApplyFilter).
  std::string FilterText(bool) override { return tblJV->Filter(); }
};

class TfrmJVsFilter : public TForm, public TFilterWindow {
 public:
  explicit TfrmJVsFilter(TComponent* owner);
  std::string ClassName() const override { return "TfrmJVsFilter"; }

  TLabel* lblSource;
  TComboBox* cboSource;
  TRadioGroup* rgPosted;  // "Yes", "No", "All"
  TButton* btnReset;
  TButton* btnOK;
  TButton* btnCancel;

  void FormShow(TObject* Sender);
  void btnResetClick(TObject* Sender) override;
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);

 private:
  int saved_source_ = -1;
  int saved_posted_ = 2;
};

class TfrmJVsFind : public TForm {
 public:
  explicit TfrmJVsFind(TComponent* owner);
  std::string ClassName() const override { return "TfrmJVsFind"; }

  TLabel* lblPeriod;
  TMaskEdit* editPeriod;
  TLabel* lblJVNo;
  TEdit* editJVNo;
  TButton* btnOK;
  TButton* btnCancel;

  // Searches the list's table as filtered and ordered; a failure raises
  // its message with the failing box focused and the dialog open.
  void btnOKClick(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
};

// Registers "frmJVs" with the window registry.
void RegisterLedgerWindows();

}  // namespace kt7
