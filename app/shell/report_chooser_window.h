// TReportChooserForm: what every report chooser (receivables, payables,
// time billing, inventory, sales and ledger reports) does the same way: a
// page listing the reports and a page of the chosen report's options (with,
// where a report needs a further choice, a page for it between them), the
// "< Back", "Next >"/"Preview" and "Cancel" buttons, the options laid out in
// rows that show only what the chosen report takes, a value typed but not
// yet committed read before the preview, and the preview itself.
//
// The member class builds its two pages (their geometry is its own), sets
// its options to their defaults on every show, lays out and focuses the
// options of the chosen report, reads what is typed and makes the report.
// Made once by the main window's command, hidden by Cancel. Threads: the
// main thread only.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/report/report.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/grids.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// "Choose a report." above a one-column list of `names` on `page`.
TStringGrid* NewReportList(TForm* form, TWinControl* page, const std::vector<const char*>& names);
// A lookup box over `list` (opened when closed), emptied by the Delete key.
TDBLookupComboBox* NewChooserLookup(TForm* form, TWinControl* page, const char* name, int left,
                                    int width, TDataSource* list, const char* key,
                                    const char* shown, int top = 0);
// The chosen identifier, 0 for none.
int ChooserLookupId(const TDBLookupComboBox* box);

class TReportChooserForm : public TForm {
 public:
  TPanel* PanelReports = nullptr;
  TStringGrid* lboReports = nullptr;
  TPanel* PanelOptions = nullptr;
  // A page between the list and the options, for a report that needs a
  // further choice (the ledger's statements); none in most choosers.
  TPanel* PanelChoice = nullptr;
  TLabel* lblReportTitle = nullptr;
  TButton* btnBack = nullptr;
  TButton* btnNext = nullptr;
  TButton* btnCancel = nullptr;

  bool OptionsShown() const { return PanelOptions->Visible(); }
  // To the options page; there, what was typed is read and the chosen
  // report previewed, the chooser back on its report page.
  void btnNextClick(TObject* Sender);
  void btnBackClick(TObject* Sender);
  virtual void btnCancelClick(TObject* Sender);

  // Takes the report that Preview would show (and frees it); unset, a
  // preview window shows it.
  std::function<void(TReport*)> OnPreviewReport;

 protected:
  explicit TReportChooserForm(TComponent* owner) : TForm(owner) {}

  // The three buttons at `top` (Back, Next the default, Cancel), then the
  // desktop font, the title's font and the captions fitted, and the
  // handlers of the list and the buttons. Called last by the member's
  // constructor, so that the buttons follow the options in the tab order.
  void AddChooserButtons(int back_left, int next_left, int cancel_left, int top);
  // The chosen row of the list, 0 when none or past `count`.
  int ChosenRow(int count) const;
  void ShowReportsPage();
  // The options page in place of the list (or the choice page), Next
  // reading "&Preview", the focus on `first`.
  void ShowOptionsPanel(TWinControl* first);
  // The choice page in place of the list or the options, Back enabled,
  // Next reading "&Next >", the focus on `first`. Requires: PanelChoice.
  void ShowChoicePanel(TWinControl* first);
  // A row of options: each control shown and enabled, or hidden and
  // disabled, at `top` (a label 4 lower, beside its box) on the program's
  // scale.
  static void PlaceRow(std::initializer_list<TControl*> controls, int top, bool shown);
  // Each control shown and enabled, or hidden and disabled.
  static void ShowRow(std::initializer_list<TControl*> controls, bool shown);

  // Next from the list (or the choice page): lays out the chosen report's
  // options and shows them (ShowOptionsPanel), or the choice page where the
  // report needs one.
  virtual void ShowOptionsPage() = 0;
  // Back, and after a preview is made: the page before the one shown. The
  // default goes from the options to the list.
  virtual void ShowPreviousPage();
  // Before the preview: a value typed but not yet committed counts, and a
  // dropped-down list closes; a refused value raises.
  virtual void ReadTypedOptions() {}
  // The chosen report with its options, opened, not previewed.
  virtual std::unique_ptr<TReport> MakeChosenReport() = 0;
  // MakeChosenReport under the hourglass. A member that asks a question on
  // the way overrides this, so that no question shows under the hourglass;
  // it returns no report where the answer stops it, and the chooser stays
  // on its options.
  virtual std::unique_ptr<TReport> PrepareChosenReport();
};

}  // namespace kt7
