// The billing selection window (see ar_billing_window.h): a thin window
// over TARBillingRun. The period rule, the conflicting-editor refusal and
// the questions are asked here; what is billed is decided by the run.
#include "app/receivables/ar_billing_window.h"

#include "app/common/company_tables.h"
#include "app/common/jv_documents.h"
#include "app/common_ui/batch_posting_dialogs.h"
#include "app/receivables/ar_posting_window.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/gl_period.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_rules.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

// Asks what to bill, checks the answers and runs TARBillingRun over them. Dates, year and period
// live in state_, and the edits are only a text view of it: ReadEdit parses a box into state_ and
// ShowState writes state_ back. The combos and the mode buttons hold their own values, which
// FormShow copies into state_ and then into snapshot_ for Cancel. OK reads the focused edit,
// checks the period, asks for confirmation, and then locks, selects and bills in that order.
constexpr char kDateShown[] = "dd mmm yy";

// A null company default reads as 0, the same as none set.
int CompanyInt(TDataSet* company, const char* name) {
  const TField* f = company->FieldByName(name);
  return f->IsNull() ? 0 : f->AsInteger();
}

void OpenIfClosed(TDataSet* d) {
  if (!d->Active()) d->Open();
}

// A whole number typed into a box; text that is none reads 0.
int TypedNumber(const std::string& text) {
  try {
    size_t used = 0;
    // stoi stops at the first character that is no digit, so "12a" uses 2 of 3 characters and
    // reads 0. Empty or too large text throws and reads 0 as well.
    const int n = std::stoi(text, &used);
    return used == text.size() ? n : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::string AutoCreateQuestion(int period, int year) {
  return "AutoCreate invoices for period " + std::to_string(period) + "/" + std::to_string(year) +
         "?";
}

std::string InvoicesCreatedMessage(int count) {
  return std::to_string(count) + " invoice(s) were created.";
}

// Builds the controls, widens them to fit the lookup names, then sets the default dates and
// period. The handlers are attached before the first mode is checked.
TfrmARInvoiceNew::TfrmARInvoiceNew(TComponent* owner) : TForm(owner) {
  SetUpDialog(this, kARInvoiceNewWindow, "New Invoice(s) Selection", 372, 316);
  UseDesktopFont();
  tblCompany = NewCompanyTable(this, "Company", kCompanySessionName, kCompanyDatabaseName);
  tblCompany->SetReadOnly(true);

  grpMode = new TGroupBox(this);
  grpMode->SetName("grpMode");
  grpMode->SetParent(this);
  grpMode->SetCaption("Auto/Manual");
  grpMode->SetBounds(12, 8, 348, 72);
  auto option = [this](const char* name, const char* caption, int top) {
    auto* o = new TRadioButton(this);
    o->SetName(name);
    o->SetParent(grpMode);
    o->SetCaption(caption);
    o->SetBounds(16, top, 300, 20);
    o->OnClick = [this](TObject* s) { optModeClick(s); };
    return o;
  };
  optAutoCreate = option("optAutoCreate", "AutoCreate from time sheets", 20);
  optManualInvoice = option("optManualInvoice", "Manual Invoice", 44);

  grpSelection = new TGroupBox(this);
  grpSelection->SetName("grpSelection");
  grpSelection->SetParent(this);
  grpSelection->SetCaption("AutoCreate Selection");
  grpSelection->SetBounds(12, 88, 348, 164);
  auto label = [this](const char* caption, int top, TWinControl* focus) {
    auto* l = new TLabel(this);
    l->SetParent(grpSelection);
    l->SetCaption(caption);
    l->SetBounds(12, top + 4, 96, 16);
    l->SetFocusControl(focus);
  };
  auto combo = [this](const char* name, TDataSource* source, const char* key, const char* shown,
                      int top) {
    auto* c = new TDBLookupComboBox(this);
    c->SetName(name);
    c->SetParent(grpSelection);
    c->SetBounds(112, top, 220, 22);
    // The list's table may already be open for another user of the lookups, so it is opened only
    // when closed.
    OpenIfClosed(source->DataSet());
    c->SetListSource(source);
    c->SetKeyField(key);
    c->SetListField(shown);
    return c;
  };
  cboCustomer = combo("cboCustomer", dmLookUps->dsCustomer, "CustomerID", "CustomerName", 20);
  cboJob = combo("cboJob", dmLookUps->dsJob, "JobID", "JobName", 48);
  label("Customer:", 20, cboCustomer);
  label("Job:", 48, cboJob);
  auto edit = [this](const char* name, int left, int top, int width) {
    auto* e = new TEdit(this);
    e->SetName(name);
    e->SetParent(grpSelection);
    e->SetBounds(left, top, width, 22);
    e->OnExit = [this, e](TObject*) { ReadEdit(e); };
    // Stays in force for the period box alone; the date and year boxes get their own OnEnter
    // below.
    e->OnEnter = [e](TObject*) { e->SelectAll(); };
    return e;
  };
  auto date_button = [this](const char* name, int top, TEdit* target, const char* caption) {
    auto* b = new TButton(this);
    b->SetName(name);
    b->SetParent(grpSelection);
    b->SetCaption("...");
    b->SetBounds(216, top, 24, 22);
    b->OnClick = [this, target, caption](TObject*) { PickDate(target, caption); };
    return b;
  };
  editCutOffDate = edit("editCutOffDate", 112, 76, 100);
  btnCutOffDate = date_button("btnCutOffDate", 76, editCutOffDate, "Cut-off Date");
  editInvoiceDate = edit("editInvoiceDate", 112, 104, 100);
  btnInvoiceDate = date_button("btnInvoiceDate", 104, editInvoiceDate, "Invoice Date");
  editGLPeriod = edit("editGLPeriod", 112, 132, 32);
  editGLYear = edit("editGLYear", 150, 132, 48);
  label("Cut-off Date:", 76, editCutOffDate);
  label("Invoice Date:", 104, editInvoiceDate);
  label("Period:", 132, editGLPeriod);
  for (TEdit* date : {editCutOffDate, editInvoiceDate}) {
    // Plus and minus step the date by a day. The typed text is read first, so typing 5 March and
    // pressing + gives 6 March; with no date the step starts from today.
    date->OnKeyPress = [this, date](TObject*, char& key) {
      if (key != '+' && key != '-') return;
      ReadEdit(date);
      TDateTime& value = date == editCutOffDate ? state_.CutOffDate : state_.InvoiceDate;
      value = (value == 0 ? ClockToday() : value) + (key == '+' ? 1 : -1);
      date->SetText(DateToStr(value));
      date->SelectAll();
      // Swallows the key, so the sign is not typed into the box.
      key = 0;
    };
    // On entry the date changes from the shown format to the DateToStr form for editing, and
    // ReadEdit changes it back on leaving. A date of 0 shows as an empty box.
    date->OnEnter = [this, date](TObject*) {
      const TDateTime value = date == editCutOffDate ? state_.CutOffDate : state_.InvoiceDate;
      date->SetText(value == 0 ? std::string() : DateToStr(value));
      date->SelectAll();
    };
  }
  // The year is edited in two digits and shown in four once read, which is why ReadEdit has to
  // accept both.
  editGLYear->OnEnter = [this](TObject*) {
    editGLYear->SetText(state_.GLYear == 0 ? std::string() : TwoDigitYearText(state_.GLYear));
    editGLYear->SelectAll();
  };

  std::tie(ProgressBar1, btnOK, btnCancel) = NewProgressRow(
      this, {.left = 12, .top = 260, .width = 348, .height = 16, .buttons_top = 284});
  ProgressBar1->SetVisible(false);
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  cboCustomer->OnClick = [this](TObject* s) { cboCustomerClick(s); };
  cboJob->OnDropDown = [this](TObject* s) { cboJobDropDown(s); };
  for (TDBLookupComboBox* c : {cboCustomer, cboJob})
    c->OnKeyDown = [this, c](TObject* s, TKey& key, TShiftState) {
      // Delete empties either combo, and emptying the customer empties the job too, by the same
      // handler as a click.
      if (key == VK_DELETE) {
        c->SetKeyValue(Variant::Null());
        if (c == cboCustomer) cboCustomerClick(s);
      } else if (c == cboJob) {
        // The keyboard can change the job without dropping the list down, so other keys narrow the
        // list as well.
        cboJobDropDown(s);
      }
    };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  optAutoCreate->SetChecked(true);
  // A chosen customer's or job's name shows whole: the group and the window
  // grow with the lists, and the bar and buttons below keep to their edge.
  const int narrow = cboCustomer->Width();
  FitBoxColumnToFields({cboCustomer, cboJob});
  // If the combos grow from 220 to 260, delta is 40: both groups and the bar go from 348 to 388,
  // and the buttons move 40 to the right.
  const int delta = cboCustomer->Width() - narrow;
  for (TControl* c : std::initializer_list<TControl*>{grpMode, grpSelection, ProgressBar1})
    c->SetWidth(c->Width() + delta);
  for (TButton* button : {btnOK, btnCancel}) button->SetLeft(button->Left() + delta);
  FitCaptions(this);

  // The dates default to today, the period to the company's default one
  // (the current month and year when there is none).
  state_.CutOffDate = state_.InvoiceDate = ClockToday();
  // The company table is open only while the defaults are read; OK opens it again for its own
  // check.
  tblCompany->Open();
  tblCompany->First();
  std::tie(state_.GLYear, state_.GLPeriod) =
      NewJVPeriod(CompanyInt(tblCompany, "DefaultPeriodYYYY"),
                  CompanyInt(tblCompany, "DefaultPeriodPP"), ClockToday());
  tblCompany->Close();
}

TfrmARInvoiceNew::~TfrmARInvoiceNew() {
  RemoveJobNarrowing();
}

// An empty combo gives 0, which the billing run takes as any customer or any job.
int TfrmARInvoiceNew::ComboID(TDBLookupComboBox* combo) const {
  const Variant& key = combo->KeyValue();
  return key.IsClear() ? 0 : key.AsInteger();
}

void TfrmARInvoiceNew::ShowState() {
  editCutOffDate->SetText(FormatDateTime(kDateShown, state_.CutOffDate));
  editInvoiceDate->SetText(FormatDateTime(kDateShown, state_.InvoiceDate));
  editGLPeriod->SetText(std::to_string(state_.GLPeriod));
  editGLYear->SetText(state_.GLYear == 0 ? std::string() : std::to_string(state_.GLYear));
  optAutoCreate->SetChecked(!state_.Manual);
  optManualInvoice->SetChecked(state_.Manual);
  // Called directly so that the controls are enabled to match the mode even if the checks above
  // changed nothing.
  optModeClick(nullptr);
}

// The combos and the mode are read from the controls as they stand, while dates and period carry
// over in state_. The snapshot has to come after those reads, or Cancel would restore older
// choices.
void TfrmARInvoiceNew::FormShow(TObject*) {
  ProgressBar1->SetPosition(0);
  ProgressBar1->SetVisible(false);
  state_.CustomerID = cboCustomer->KeyValue();
  state_.JobID = cboJob->KeyValue();
  state_.Manual = optManualInvoice->Checked();
  snapshot_ = state_;
  ShowState();
}

void TfrmARInvoiceNew::FormClose(TObject*, TCloseAction&) {
  RemoveJobNarrowing();
}

void TfrmARInvoiceNew::btnCancelClick(TObject*) {
  state_ = snapshot_;
  // ShowState does not write the combos, so they are restored here.
  cboCustomer->SetKeyValue(state_.CustomerID);
  cboJob->SetKeyValue(state_.JobID);
  ShowState();
  if ((state_.Manual ? optManualInvoice : optAutoCreate)->CanFocus())
    (state_.Manual ? optManualInvoice : optAutoCreate)->SetFocus();
  SetModalResult(mrCancel);
}

void TfrmARInvoiceNew::optModeClick(TObject*) {
  if (btnCancel == nullptr) return;  // still being built
  const bool on = optAutoCreate->Checked();
  // In manual mode nothing in the selection applies, so the group and each of its boxes and date
  // buttons are disabled.
  grpSelection->SetEnabled(on);
  for (TControl* c :
       std::initializer_list<TControl*>{cboCustomer, cboJob, editCutOffDate, btnCutOffDate,
                                        editInvoiceDate, btnInvoiceDate, editGLPeriod, editGLYear})
    c->SetEnabled(on);
}

// The chosen job may belong to another customer, so a new customer starts with no job.
void TfrmARInvoiceNew::cboCustomerClick(TObject*) {
  cboJob->SetKeyValue(Variant::Null());
}

// Narrows the job list to the chosen customer, for example to "CustomerID = 7". Without a customer
// the narrowing is taken off and all jobs show.
void TfrmARInvoiceNew::cboJobDropDown(TObject*) {
  const int customer_id = ComboID(cboCustomer);
  if (customer_id == 0) {
    RemoveJobNarrowing();
    return;
  }
  dmLookUps->tblJob->SetFilterText("CustomerID = " + std::to_string(customer_id));
  dmLookUps->tblJob->SetFiltered(true);
}

// The filter sits on the lookups module's own job table, not on a copy, so it is removed when the
// window closes and again when it is destroyed. The lookups module may be gone by then, hence the
// null test.
void TfrmARInvoiceNew::RemoveJobNarrowing() {
  if (dmLookUps == nullptr) return;
  dmLookUps->tblJob->SetFiltered(false);
  dmLookUps->tblJob->SetFilterText("");
}

// Moves the focus before the message, so the user returns to the faulty box with its text
// selected. A box that cannot take the focus still gets its message.
void TfrmARInvoiceNew::Refuse(TEdit* edit, const std::string& message) {
  if (edit->CanFocus()) {
    edit->SetFocus();
    edit->SelectAll();
  }
  Application->MessageBox(message, "", TMsgDlgType::mtError, mbOK);
}

// Parses one box into state_ and rewrites its text. Bad period or year input raises an exception;
// on OK that is caught and shown by Refuse.
void TfrmARInvoiceNew::ReadEdit(TEdit* edit) {
  const std::string text = edit->Text();
  if (edit == editCutOffDate || edit == editInvoiceDate) {
    TDateTime& value = edit == editCutOffDate ? state_.CutOffDate : state_.InvoiceDate;
    value = StrToDateWindowed(text);
    edit->SetText(FormatDateTime(kDateShown, value));
  } else if (edit == editGLPeriod) {
    const int period = TypedNumber(text);
    if (period < 1 || period > 12) {
      // The box shows the number as read, so "abc" turns into 0, while state_.GLPeriod keeps its
      // last good value.
      edit->SetText(std::to_string(period));
      throw Exception(kPeriodRangeMessage);
    }
    state_.GLPeriod = period;
  } else if (edit == editGLYear) {
    const int typed = TypedNumber(text);
    // With 2024 in state_, "25" is taken as a new year and "2024" is accepted unchanged, but
    // "2025" is refused because only two digits may be typed.
    if (typed < 0 || typed > 99 || (text.size() > 2 && typed != state_.GLYear))
      throw Exception(kTwoDigitYearMessage);
    // The box shows four digits once read; reading them again keeps the year.
    if (!(text.size() > 2 && typed == state_.GLYear))
      state_.GLYear = *TwoDigitYear(std::to_string(typed), kTwoDigitYearMessage);
    edit->SetText(std::to_string(state_.GLYear));
  }
}

// Writes both the box and state_, so no ReadEdit is needed afterwards. Leaving the calendar other
// than by OK changes neither.
void TfrmARInvoiceNew::PickDate(TEdit* edit, const char* caption) {
  if (frmCalendar == nullptr) return;
  TDateTime& value = edit == editCutOffDate ? state_.CutOffDate : state_.InvoiceDate;
  frmCalendar->SetCaption(caption);
  frmCalendar->SetDate(value == 0 ? ClockToday() : value);
  frmCalendar->PlaceBelow(this, edit);
  if (frmCalendar->ShowModal() != mrOk) return;
  value = frmCalendar->GetDate();
  edit->SetText(FormatDateTime(kDateShown, value));
}

void TfrmARInvoiceNew::btnOKClick(TObject*) {
  // OK may come by Enter while an edit still has the focus.
  for (TEdit* e : {editCutOffDate, editInvoiceDate, editGLPeriod, editGLYear}) {
    // The other boxes were read when they lost the focus; only the focused one may hold text that
    // state_ lacks.
    if (!e->Focused()) continue;
    try {
      ReadEdit(e);
    } catch (const Exception& error) {
      // Returning without a modal result keeps the window open for a correction.
      Refuse(e, error.Message());
      return;
    }
  }
  state_.Manual = optManualInvoice->Checked();
  // Manual mode checks no period and creates nothing here; it only closes with mrOk.
  if (state_.Manual) {
    SetModalResult(mrOk);
    return;
  }

  TGLPeriodTexts texts = StandardGLPeriodTexts();
  texts.YearMissing = "Field 'Year of Period' must have a value";
  texts.PeriodMissing = "Field 'Period' must have a value";
  tblCompany->Open();
  tblCompany->First();
  // A year or period of 0 is passed as missing, so the check answers with the texts set above.
  const TGLPeriodCheck check = CheckGLPeriod(
      ReadGLPeriodWindows(*tblCompany),
      state_.GLYear != 0 ? std::optional<int>(state_.GLYear) : std::nullopt,
      state_.GLPeriod != 0 ? std::optional<int>(state_.GLPeriod) : std::nullopt, texts);
  tblCompany->Close();
  // The focus goes to the year only when the year is missing; other refusals point to the period.
  TEdit* period_box = check.Fault == TGLPeriodFault::YearMissing ? editGLYear : editGLPeriod;
  if (check.Refused()) {
    Refuse(period_box, check.Message);
    return;
  }
  // A period that is merely not expected is a warning the user may accept, unlike the refusals
  // above.
  if (check.Fault == TGLPeriodFault::NotExpected && !ConfirmGLPeriodWarning(check.Message)) return;
  // The run locks the whole time sheet table, so it does not start while a time sheet editor is
  // open.
  auto time_editor = [](const std::string& name) { return IsTimeSheetEditorName(name); };
  if (RefuseWhileAnyEditorOpen(time_editor, "Time Sheet")) return;
  if (Application->MessageBox(AutoCreateQuestion(state_.GLPeriod, state_.GLYear), "",
                              TMsgDlgType::mtConfirmation, mbYesNo) != mrYes)
    return;

  // Stays mrOk even if the run raises, when earlier invoices may already be stored; only an empty
  // selection turns it into mrCancel.
  SetModalResult(mrOk);
  int created = 0;
  std::vector<std::string> refusals;
  {
    // The block ends the run and the hourglass before the closing messages, so no table stays
    // locked while the user reads them. The results are copied out first for that reason.
    HourglassCursor hourglass;
    TARBillingRun run;
    run.SetEditError(EditError);
    try {
      // The control table and the time sheets are taken before the time is
      // selected, so the time summed is the time stamped.
      run.Lock(RetryCancelQuestion());
      TARBillingSelection selection;
      selection.CutOffDate = state_.CutOffDate;
      selection.InvoiceDate = state_.InvoiceDate;
      selection.GLYear = state_.GLYear;
      selection.GLPeriod = state_.GLPeriod;
      selection.CustomerID = ComboID(cboCustomer);
      selection.JobID = ComboID(cboJob);
      const int rows = run.Select(selection);
      if (rows == 0) {
        SetModalResult(mrCancel);
      } else {
        // One step per row selected: 12 task totals give a bar of 12 steps, including rows of
        // refused customers.
        ProgressBar1->SetMax(rows);
        ProgressBar1->SetStep(1);
        ProgressBar1->SetPosition(0);
        ProgressBar1->SetVisible(true);
        run.Bill([this](int) { ProgressBar1->StepIt(); });
      }
    } catch (const std::exception& e) {
      // Releases the locks before the error is shown, since that message may stay open for long.
      run.EndStep();
      Application->HandleException(e);
    }
    // Needed when no rows were found and Bill never ran; after an earlier end it does nothing
    // more.
    run.EndStep();
    // Valid after an error too: it counts the invoices committed before it.
    created = run.Created();
    refusals = run.Refusals();
  }
  for (const std::string& refusal : refusals)
    Application->MessageBox(refusal, "", TMsgDlgType::mtError, mbOK);
  // Shown after an empty or failed run as well, then possibly with a count of 0.
  Application->MessageBox(InvoicesCreatedMessage(created), "", TMsgDlgType::mtInformation, mbOK);
}

}  // namespace kt7
