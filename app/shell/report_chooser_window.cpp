// The report chooser base (see report_chooser_window.h).
#include "app/shell/report_chooser_window.h"

#include "app/shell/dialog_fit.h"
#include "app/shell/setup_list_window.h"
#include "platform/report/printers.h"
#include "platform/ui/application.h"

namespace kt7 {

TStringGrid* NewReportList(TForm* form, TWinControl* page, const std::vector<const char*>& names) {
  PageLabel(form, page, "lblChoose", "Choose a report.", 20, 16, 300);
  return NewChoiceList(form, page, "lboReports", 20, 40, 300, 110, {names.begin(), names.end()});
}

TDBLookupComboBox* NewChooserLookup(TForm* form, TWinControl* page, const char* name, int left,
                                    int width, TDataSource* list, const char* key,
                                    const char* shown, int top) {
  // A null `list`, or one without a data set, is passed over here and the box is still made.
  if (list != nullptr && list->DataSet() != nullptr && !list->DataSet()->Active())
    list->DataSet()->Open();
  return NewLookupBox(form, page, name, list, key, shown, left, top, width);
}

// A key that is null or was never set gives 0, so a stored identifier of 0 could not be told from
// no choice.
int ChooserLookupId(const TDBLookupComboBox* box) {
  const Variant& key = box->KeyValue();
  return key.IsNull() || key.IsClear() ? 0 : key.AsInteger();
}

// Requires lblReportTitle and lboReports, which are used here without a test. The buttons are made
// before the font and caption calls so that these cover them too.
void TReportChooserForm::AddChooserButtons(int back_left, int next_left, int cancel_left, int top) {
  btnBack = NewButton(this, "btnBack", "< &Back", back_left, top, 75, 25);
  btnNext = NewButton(this, "btnNext", "&Next >", next_left, top, 75, 25);
  btnNext->SetDefault(true);
  btnCancel = NewButton(this, "btnCancel", "Cancel", cancel_left, top, 75, 25);
  btnCancel->SetCancel(true);
  UseDesktopFont();
  lblReportTitle->SetFontName(FontName());
  FitCaptions(this);
  lboReports->OnDblClick = [this](TObject* s) { btnNextClick(s); };
  btnNext->OnClick = [this](TObject* s) { btnNextClick(s); };
  btnBack->OnClick = [this](TObject* s) { btnBackClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
}

// With a `count` of 5, rows 0 to 4 pass unchanged, while -1 and 5 both give 0, the first report.
int TReportChooserForm::ChosenRow(int count) const {
  const int row = lboReports->Row();
  return row < 0 || row >= count ? 0 : row;
}

void TReportChooserForm::ShowReportsPage() {
  PanelOptions->SetVisible(false);
  if (PanelChoice != nullptr) PanelChoice->SetVisible(false);
  PanelReports->SetVisible(true);
  btnBack->SetEnabled(false);
  btnNext->SetCaption("&Next >");
  SetActiveControl(lboReports);
}

// The caption has to agree with btnNextClick, which previews exactly when PanelOptions is visible.
void TReportChooserForm::ShowOptionsPanel(TWinControl* first) {
  PanelReports->SetVisible(false);
  if (PanelChoice != nullptr) PanelChoice->SetVisible(false);
  PanelOptions->SetVisible(true);
  btnBack->SetEnabled(true);
  btnNext->SetCaption("&Preview");
  FocusControl(first);
}

// PanelOptions is hidden here, so OptionsShown() is false and the next click on Next calls
// ShowOptionsPage again. The member has to tell the list from this page there.
void TReportChooserForm::ShowChoicePanel(TWinControl* first) {
  PanelReports->SetVisible(false);
  PanelOptions->SetVisible(false);
  PanelChoice->SetVisible(true);
  btnBack->SetEnabled(true);
  btnNext->SetCaption("&Next >");
  FocusControl(first);
}

// From the list or the choice page this does nothing. A member with a choice page overrides it to
// step back through that page.
void TReportChooserForm::ShowPreviousPage() {
  if (OptionsShown()) ShowReportsPage();
}

void TReportChooserForm::PlaceRow(std::initializer_list<TControl*> controls, int top, bool shown) {
  const double scale = ProgramScreenScale();
  for (TControl* c : controls) {
    c->SetVisible(shown);
    c->SetEnabled(shown);
    // `top` is in unscaled units and the label offset is added before scaling: at a scale of 1.25,
    // a `top` of 40 puts a box at 50 and its label at 55.
    c->SetTop(static_cast<int>((top + (dynamic_cast<TLabel*>(c) != nullptr ? 4 : 0)) * scale));
  }
}

void TReportChooserForm::ShowRow(std::initializer_list<TControl*> controls, bool shown) {
  for (TControl* c : controls) {
    c->SetVisible(shown);
    c->SetEnabled(shown);
  }
}

// One handler serves both meanings of the button, and a double click on the list comes here too.
void TReportChooserForm::btnNextClick(TObject*) {
  if (!OptionsShown()) {
    ShowOptionsPage();
    return;
  }
  CheckDefaultPrinter();
  // Must come before the report is made, or it would miss a value still being typed. A refused
  // value raises and leaves the options page up.
  ReadTypedOptions();
  std::unique_ptr<TReport> report = PrepareChosenReport();
  if (report == nullptr) return;
  // The page changes only once a report exists, so a failure or a null report keeps the user on
  // the options.
  ShowPreviousPage();
  // Either way the unique_ptr gives the report up, so nothing here may use or free it afterwards.
  if (OnPreviewReport)
    OnPreviewReport(report.release());
  else
    report.release()->Preview();
}

void TReportChooserForm::btnBackClick(TObject*) {
  ShowPreviousPage();
}

std::unique_ptr<TReport> TReportChooserForm::PrepareChosenReport() {
  HourglassCursor wait;
  return MakeChosenReport();
}

void TReportChooserForm::btnCancelClick(TObject*) {
  Hide();
}

}  // namespace kt7
