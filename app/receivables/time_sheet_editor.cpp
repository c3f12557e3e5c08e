// The time entry window. Relies on the lookups module's customers and
// employees, its own job and task lists, time_sheet_rules for the filters,
// checks and texts, the stopwatch, the calendar and the time calculator.
#include "app/receivables/time_sheet_editor.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/common/company_names.h"
#include "app/common/company_tables.h"
#include "app/receivables/time_calculator_window.h"
#include "app/shell/app_helpers.h"
#include "app/shell/calendar.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {
namespace {

TDataSource* SourceOf(TComponent* owner, const char* name, TDataSet* table) {
  auto* source = new TDataSource(owner);
  source->SetName(name);
  source->SetDataSet(table);
  return source;
}

// The customer and employee tables belong to the shared lookups module, so another window may
// already have them open; those are left as they are.
void OpenIfClosed(TDataSet* table) {
  if (!table->Active()) table->Open();
}

// The text goes in before the filter is switched on, so switching it on never applies a leftover
// text.
void Narrow(TDataSet* list, const std::string& filter) {
  list->SetFilterText(filter);
  list->SetFiltered(true);
}

// Null reads as 0, and 0 stands for "nothing chosen" throughout: NewEntry passes it to the
// filters, and ShowCaption takes an ID of 0 as an entry not yet stored.
int IdOf(TField* field) {
  return field->IsNull() ? 0 : field->AsInteger();
}

// The four frames of the running stopwatch's button.
constexpr const char* kTimerFrames[TStopwatch::kFrames] = {"|", "/", "-", "\\"};

}  // namespace

// Builds the tables, then the controls, then connects the handlers. The tables stay closed here;
// FormCreate opens them and does the fitting that needs their data, so DoCreate must run before
// any entry is shown.
TfrmTimeSheet::TfrmTimeSheet(TComponent* owner) : TForm(owner) {
  SetCaption("Time Sheet");
  SetHelpContext(620);
  // Lets the form's own OnKeyPress see a key before the focused box does, which FormKeyPress
  // depends on.
  SetKeyPreview(true);

  tblTimeSht = CompanyTable(this, "tblTimeSht", "TimeSht", "");
  AddSchemaFields(tblTimeSht, "TimeSht");
  TField* work_date = tblTimeSht->FieldByName("WorkDate");
  if (auto* date = dynamic_cast<TDateTimeField*>(work_date)) date->DisplayFormat = "dd mmm yy";
  // Typed through the mask, two digits a part; the box wears the mask only
  // while it has the focus and shows "dd mmm yy" otherwise.
  work_date->EditMask = "!99/99/00;1;_";
  // The same field gives two texts: the readable date when it is only displayed, and the masked
  // form while it is edited, which has to fit the EditMask above. A null date is empty in both.
  work_date->OnGetText = [](TField* f, std::string& text, bool display) {
    text = f->IsNull() ? std::string()
           : display   ? FormatDateTime("dd mmm yy", f->AsDateTime())
                       : MaskedDate(f->AsDateTime());
  };
  // At least two decimals, and a third only when it is there: 1.5 shows as 1.50, 1.125 as 1.125.
  if (auto* hours = dynamic_cast<TFloatField*>(tblTimeSht->FieldByName("Hours")))
    hours->DisplayFormat = "0.00#";
  tblJob = CompanyTable(this, "tblJob", "Job", "JobName1");
  // The job and task tables only feed the lookup lists and the checks before posting; this window
  // never writes to them.
  tblJob->SetReadOnly(true);
  tblTask = CompanyTable(this, "tblTask", "Task", "JobIDLineNo");
  tblTask->SetReadOnly(true);
  dsTimeSht = SourceOf(this, "dsTimeSht", tblTimeSht);
  dsJob = SourceOf(this, "dsJob", tblJob);
  dsTask = SourceOf(this, "dsTask", tblTask);

  // Callers pass the same top as for the box beside it; the 4 pixels added here bring the text
  // level with the box's.
  auto label = [this](const char* name, const char* caption, int left, int top, int width) {
    return NewLabel(this, name, caption, left, top + 4, width, 16);
  };
  // Each lookup box writes the key of the chosen row into the time sheet's field and shows the
  // name from the list. Since the box goes through dsTimeSht, a choice sets off the field's
  // OnChange, and so the customer and job cascades.
  auto lookup = [this](const char* name, const char* field, TDataSource* list, const char* key,
                       const char* shown, int left, int top, int width) {
    auto* box = new TDBLookupComboBox(this);
    box->SetName(name);
    box->SetParent(this);
    box->SetBounds(left, top, width, 22);
    box->SetDataSource(dsTimeSht);
    box->SetDataField(field);
    box->SetListSource(list);
    box->SetKeyField(key);
    box->SetListField(shown);
    box->OnKeyDown = [this, box](TObject*, TKey& k, TShiftState) { LookupKeyDown(box, k); };
    return box;
  };
  auto edit = [this](const char* name, const char* field, int left, int top, int width) {
    auto* box = new TDBEdit(this);
    box->SetName(name);
    box->SetParent(this);
    box->SetBounds(left, top, width, 22);
    box->SetDataSource(dsTimeSht);
    box->SetDataField(field);
    return box;
  };
  constexpr int kLeft = 76, kRight = 376, kRightBox = 440;
  label("lblEmployee", "Employee:", 8, 8, 64)
      ->SetFocusControl(cboEmployee = lookup("cboEmployee", "EmployeeID", dmLookUps->dsEmployee,
                                             "EmployeeID", "EmployeeName", kLeft, 8, 240));
  // Small buttons beside their boxes, kept at their size.
  auto small = [this](const char* name, const char* caption, int left, int top) {
    auto* b = new TSpeedButton(this);
    b->SetName(name);
    b->SetParent(this);
    b->SetCaption(caption);
    b->SetBounds(left, top, 22, 22);
    return b;
  };
  btnEmployee = small("btnEmployee", "...", kLeft + 244, 8);
  btnEmployee->SetHint("Employees");
  btnEmployee->SetShowHint(true);
  label("lblWorkDate", "Date:", kRight, 8, 60)
      ->SetFocusControl(editWorkDate = edit("editWorkDate", "WorkDate", kRightBox, 8, 80));
  btnWorkDate = small("btnWorkDate", "...", kRightBox + 84, 8);
  label("lblCustomer", "Customer:", 8, 36, 64)
      ->SetFocusControl(cboCustomer = lookup("cboCustomer", "CustomerID", dmLookUps->dsCustomer,
                                             "CustomerID", "CustomerName", kLeft, 36, 266));
  label("lblHours", "Hours:", kRight, 36, 60)
      ->SetFocusControl(editHours = edit("editHours", "Hours", kRightBox, 36, 80));
  btnHours = small("btnHours", "...", kRightBox + 84, 36);
  btnHours->SetHint("Time calculator");
  btnHours->SetShowHint(true);
  btnTimer = small("btnTimer", kTimerFrames[0], kRightBox + 110, 36);
  btnTimer->SetHint("Start timer");
  btnTimer->SetShowHint(true);
  label("lblJob", "Job:", 8, 64, 64)
      ->SetFocusControl(cboJob =
                            lookup("cboJob", "JobID", dsJob, "JobID", "JobName", kLeft, 64, 266));
  // The job and task lists take their rows across the window, as their
  // longest names need: a billed entry's invoice shows in a third column
  // beside the date and the hours.
  constexpr int kBilled = kRightBox + 150, kBilledBox = kBilled + 64;
  // The third column's boxes start at 440 + 150 + 64 = 654, to the right of the first client width
  // of 582; FormCreate widens the window to take them in.
  lblBilled = NewLabel(this, "lblBilled", "BILLED", kBilledBox, 12, 80, 16);
  lblBilled->SetFontBold(true);
  lblBilled->Widget()->setStyleSheet("color: green;");
  label("lblTask", "Task:", 8, 92, 64)
      ->SetFocusControl(
          cboTask = lookup("cboTask", "TaskID", dsTask, "TaskID", "TaskName", kLeft, 92, 266));
  lblInvoiceNo = label("lblInvoiceNo", "Invoice no.", kBilled, 36, 60);
  editInvoiceNo = edit("editInvoiceNo", "InvoiceNo", kBilledBox, 36, 80);
  editInvoiceNo->SetReadOnly(true);
  editInvoiceNo->SetTabStop(false);

  // The boxes sit on a top panel so the notes can take what the window gains.
  panelTop = new TPanel(this);
  panelTop->SetName("panelTop");
  panelTop->SetBevelOuter(TPanelBevel::bvNone);
  std::vector<TControl*> boxes;
  // The controls are gathered first because giving one a new parent changes the very list this
  // loop walks. The panel itself has no parent yet, so it is not among them and is not put inside
  // itself.
  for (int i = 0; i < ControlCount(); ++i) boxes.push_back(Controls(i));
  panelTop->SetParent(this);
  panelTop->SetBounds(0, 0, kRightBox + 142, 124);
  panelTop->SetAlign(TAlign::alTop);
  for (TControl* box : boxes) box->SetParent(panelTop);

  auto* notes = new TPanel(this);
  notes->SetName("panelNotes");
  notes->SetParent(this);
  notes->SetBevelOuter(TPanelBevel::bvNone);
  // Placed by fixed bounds for now; the switch to alClient comes only after the bottom panel and
  // the client size are set.
  notes->SetBounds(8, 124, kRightBox + 126, 140);
  memoNotes = new TDBMemo(this);
  memoNotes->SetName("memoNotes");
  memoNotes->SetParent(notes);
  memoNotes->SetAlign(TAlign::alClient);
  memoNotes->SetDataSource(dsTimeSht);
  memoNotes->SetDataField("Notes");
  memoNotes->SetWordWrap(true);
  memoNotes->SetScrollBars(TScrollStyle::ssVertical);

  panelBottom = new TPanel(this);
  panelBottom->SetName("panelBottom");
  panelBottom->SetParent(this);
  panelBottom->SetAlign(TAlign::alBottom);
  panelBottom->SetBevelOuter(TPanelBevel::bvNone);
  panelBottom->SetHeight(40);
  auto button = [this](const char* name, const char* caption, int left) {
    auto* b = new TButton(this);
    b->SetName(name);
    b->SetParent(panelBottom);
    b->SetCaption(caption);
    b->SetBounds(left, 8, 75, 25);
    return b;
  };
  btnOK = button("btnOK", "&OK", kRightBox - 166);
  btnCancel = button("btnCancel", "&Cancel", kRightBox - 86);
  btnHelp = button("btnHelp", "&Help", kRightBox - 6);
  // The height adds up the top panel's 124, the notes' 140, a gap of 8 and the bottom panel's 40,
  // giving 582 by 312.
  SetClientSize(kRightBox + 142, 124 + 140 + 8 + 40);
  // The notes take what the window gains.
  notes->SetAlign(TAlign::alClient);

  Timer1 = new QTimer(Widget());
  Timer1->setInterval(1000);
  // The form's widget is both the timer's parent and the context of the connection, so Qt drops
  // both when the widget is destroyed.
  QObject::connect(Timer1, &QTimer::timeout, Widget(),
                   [this] { CallHandler([this] { Timer1Timer(); }); });

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  btnHelp->OnClick = [this](TObject* s) { btnHelpClick(s); };
  btnEmployee->OnClick = [this](TObject* s) { btnEmployeeClick(s); };
  btnWorkDate->OnClick = [this](TObject* s) { btnWorkDateClick(s); };
  // Takes over the handler the button has at this moment, so the button's OnClick must be assigned
  // first. The hours box below does the same.
  editWorkDate->OnDblClick = btnWorkDate->OnClick;
  editWorkDate->OnKeyPress = [this](TObject* s, char& k) { editWorkDateKeyPress(s, k); };
  btnHours->OnClick = [this](TObject* s) { btnHoursClick(s); };
  editHours->OnDblClick = btnHours->OnClick;
  editHours->OnKeyPress = [this](TObject* s, char& k) { editHoursKeyPress(s, k); };
  // Ctrl+Enter arrives as a key, not always as character 10.
  editWorkDate->OnKeyDown = [this](TObject* s, TKey& k, TShiftState shift) {
    if (k != VK_RETURN || !shift.Contains(ssCtrl)) return;
    // The key is zeroed before the modal calendar opens, which marks it as handled so that it does
    // not also count as an ordinary Enter.
    k = 0;
    btnWorkDateClick(s);
  };
  editHours->OnKeyDown = [this](TObject* s, TKey& k, TShiftState shift) {
    if (k != VK_RETURN || !shift.Contains(ssCtrl)) return;
    k = 0;
    btnHoursClick(s);
  };
  btnTimer->OnClick = [this](TObject* s) { btnTimerClick(s); };
  cboCustomer->OnEnter = [this](TObject* s) { cboCustomerEnter(s); };
  cboJob->OnEnter = [this](TObject* s) { cboJobEnter(s); };
  panelBottom->OnDblClick = [this](TObject* s) { panelBottomDblClick(s); };
  dsTimeSht->OnDataChange = [this](TObject* s, TField* f) { dsTimeShtDataChange(s, f); };
  tblTimeSht->OnNewRecord = [this](TDataSet* d) { tblTimeShtNewRecord(d); };
  tblTimeSht->BeforeEdit = [this](TDataSet* d) { tblTimeShtBeforeEdit(d); };
  tblTimeSht->AfterEdit = [this](TDataSet* d) { tblTimeShtAfterEdit(d); };
  tblTimeSht->BeforePost = [this](TDataSet* d) { tblTimeShtBeforePost(d); };
  // The cascade hangs on the fields and not on the boxes, so it runs for a choice by the user, for
  // the Delete key and for CopyEntry's assignments alike.
  tblTimeSht->FieldByName("CustomerID")->OnChange = [this](TField* f) {
    tblTimeShtCustomerIDChange(f);
  };
  tblTimeSht->FieldByName("JobID")->OnChange = [this](TField* f) { tblTimeShtJobIDChange(f); };
  tblTimeSht->FieldByName("WorkDate")->OnSetText = [this](TField* f, const std::string& t) {
    tblTimeShtWorkDateSetText(f, t);
  };
}

// The timer stops first so that no tick reaches a table being torn down. The handlers capture this
// form and touch its controls, so they are unhooked before Close can set them off.
TfrmTimeSheet::~TfrmTimeSheet() {
  Timer1->stop();
  // The controls' links go before the tables they show.
  dsTimeSht->OnDataChange = nullptr;
  for (const char* field : {"CustomerID", "JobID"})
    tblTimeSht->FieldByName(field)->OnChange = nullptr;
  tblTimeSht->BeforeEdit = tblTimeSht->AfterEdit = tblTimeSht->BeforePost = nullptr;
  tblTimeSht->OnNewRecord = nullptr;
  try {
    tblTimeSht->Close();
    tblTask->Close();
    tblJob->Close();
  } catch (...) {  // closing an editor must not fail its destruction
  }
}

// Opens the lists before the entries that look names up in them, then fits the layout. The fitting
// measures the names held by the lists, so it cannot come earlier.
void TfrmTimeSheet::FormCreate(TObject*) {
  OpenIfClosed(dmLookUps->tblCustomer);
  OpenIfClosed(dmLookUps->tblEmployee);
  tblTask->Open();
  tblJob->Open();
  tblTimeSht->Open();
  tblTimeSht->OnEditError = EditError;
  if (!tblTimeSht->Database()->Session()->StrictChangeDetection()) {
    tblTask->Refresh();
    tblJob->Refresh();
    tblTimeSht->Refresh();
  }
  // The font comes before all the fitting, because the width a text needs depends on it.
  UseDesktopFont();
  // The employee and customer lists (with the employee's button) make one
  // column: it widens to show the longest name each holds, the columns
  // beside it move along. The job and task lists below reach as far as the
  // rows above or their longest names, whichever is further.
  FitBoxColumnToFields({cboEmployee, cboCustomer});
  FitCaptions(this);
  // Finds the right edge of everything but the job and task boxes; those two are left out because
  // they are about to be stretched to that edge.
  int right = 0;
  for (int i = 0; i < panelTop->ControlCount(); ++i)
    if (TControl* c = panelTop->Controls(i); c != cboJob && c != cboTask)
      right = std::max(right, c->BoundsRight());
  // WidenBoxRows gets the gain, not the final width. With the box at 76, 266 wide, and the right
  // edge at 734, the row may be 658 wide; if the longest name needs only 400, the gain is 658 -
  // 266 = 392.
  WidenBoxRows({cboJob, cboTask},
               std::max({FieldBoxWidth(cboJob), FieldBoxWidth(cboTask), right - cboJob->Left()}) -
                   cboJob->Width());
  right = std::max(right, cboTask->BoundsRight());
  // The window only ever grows here. With the boxes where the constructor put them, the invoice
  // box ends at 654 + 80 = 734, so the width goes from 582 to 742.
  if (right + 8 > ClientWidth()) SetClientWidth(right + 8);
  const double scale = ProgramScreenScale();
  // Scaled last, on the fitted size, with fractions cut off: a width of 742 at 1.25 becomes 927.
  if (scale != 1.0)
    SetClientSize(static_cast<int>(ClientWidth() * scale),
                  static_cast<int>(ClientHeight() * scale));
  // Kept so that a double click on the bottom panel can bring this size back.
  remembered_width_ = ClientWidth();
  remembered_height_ = ClientHeight();
}

// Both lists are narrowed for "no job" and "no customer" before the insert. Insert runs
// tblTimeShtNewRecord, which fills in today's date, and leaves the table in dsInsert, the state by
// which the customer cascade tells a new entry from a stored one.
void TfrmTimeSheet::NewEntry() {
  Narrow(tblTask, TimeSheetTaskFilter(0));
  Narrow(tblJob, TimeSheetJobFilter(0, true));
  tblTimeSht->Insert();
  SetActiveControl(cboEmployee);
}

// Moves to the entry without starting an edit; that begins with the first change, where
// tblTimeShtBeforeEdit can still refuse it. An ID that is not found returns false before any
// filter, caption or focus is touched.
bool TfrmTimeSheet::EditEntry(const Variant& time_sheet_id) {
  HourglassCursor wait;
  if (!tblTimeSht->Locate("TimeSheetID", time_sheet_id, {})) return false;
  // Every job of the customer, so the entry may stay on a completed one.
  Narrow(tblTask, TimeSheetTaskFilter(IdOf(tblTimeSht->FieldByName("JobID"))));
  Narrow(tblJob, TimeSheetJobFilter(IdOf(tblTimeSht->FieldByName("CustomerID")), false));
  // Tells the cascade which customer and job the entry already has, just as cboCustomerEnter and
  // cboJobEnter do when a box gets the focus.
  cascade_.EnterCustomer(IdOf(tblTimeSht->FieldByName("CustomerID")));
  cascade_.EnterJob(IdOf(tblTimeSht->FieldByName("JobID")));
  // Called by hand with no field, which stands for the whole record, so the billed column and the
  // caption both follow the entry just found.
  dsTimeShtDataChange(dsTimeSht, nullptr);
  SetActiveControl(cboEmployee);
  return true;
}

// Starts a new entry and fills it from the current row of `from`, which is only read. The date,
// the hours and the invoice number are not copied: the copy begins unbilled, dated today and
// without hours.
void TfrmTimeSheet::CopyEntry(TDataSet* from) {
  NewEntry();
  // Keeps the boxes from following each assignment in turn. Every DisableControls needs its
  // EnableControls, hence the one in the catch as well as the one after it.
  tblTimeSht->DisableControls();
  try {
    // This order keeps the copied job and task: each customer and job
    // assignment runs its cascade before the next one is made.
    for (const char* field : {"CustomerID", "JobID", "TaskID", "EmployeeID", "Notes"})
      tblTimeSht->FieldByName(field)->SetValue(from->FieldByName(field)->Value());
  } catch (...) {
    tblTimeSht->EnableControls();
    throw;
  }
  tblTimeSht->EnableControls();
  // Set only after the controls are back on, since their refresh may still write the ordinary
  // caption. From here dsTimeShtDataChange leaves the caption for a copy alone.
  copying_ = true;
  SetCaption(kNewCopiedTimeSheetCaption);
}

bool TfrmTimeSheet::Editing() const {
  return tblTimeSht->Active() && (tblTimeSht->State() == dsEdit || tblTimeSht->State() == dsInsert);
}

// Does nothing when no edit is under way, so OK on an untouched entry just closes. The stopwatch
// is stopped first, so that its last reading goes into the record being posted. Post runs
// tblTimeShtBeforePost, whose exception leaves Save with the entry still in edit.
void TfrmTimeSheet::Save() {
  if (!Editing()) return;
  if (stopwatch_.Running()) StopTimer();
  tblTimeSht->Post();
  tblTimeSht->FlushBuffers();
  // Read after the post, so it is the ID of the stored row that the list is to find.
  const Variant id = tblTimeSht->FieldByName("TimeSheetID")->Value();
  try {
    // The list window is found by its name and its table by the component's name, so the two must
    // keep those names. With no list open there is nothing to refresh.
    if (TForm* list = Application->FindForm(kTimeSheetsWindow))
      if (auto* table = dynamic_cast<TDataSet*>(list->FindComponent("tblTimeSht"))) {
        table->Refresh();
        table->Locate("TimeSheetID", id, {});
      }
  } catch (...) {
    // The list only follows the entry; it is saved whatever happens here.
  }
}

// If a check fails, Save throws and Close is not reached, so the window stays open with the focus
// on the box at fault.
void TfrmTimeSheet::btnOKClick(TObject*) {
  Save();
  Close();
}

// The stopwatch stops before the record is cancelled, or a tick could write Hours into a row no
// longer being edited. Its reading is dropped.
void TfrmTimeSheet::btnCancelClick(TObject*) {
  if (stopwatch_.Running()) {
    Timer1->stop();
    stopwatch_.Stop();
  }
  tblTimeSht->Cancel();
  Close();
}

void TfrmTimeSheet::btnHelpClick(TObject*) {
  Application->HelpContext(620);
}

// CloseEditedRecord settles Action and gets Save as the way to store the entry. The stopwatch is
// stopped only when the form is really going to be freed; if the closing is called off, it goes on
// running.
void TfrmTimeSheet::FormClose(TObject*, TCloseAction& Action) {
  CloseEditedRecord(
      tblTimeSht, FocusedControlChanged(this), [this] { Save(); }, Action);
  if (Action == TCloseAction::caFree && stopwatch_.Running()) {
    Timer1->stop();
    stopwatch_.Stop();
  }
}

void TfrmTimeSheet::FormKeyPress(TObject*, char& Key) {
  EnterMovesFocus(this, Key);
}

void TfrmTimeSheet::btnEmployeeClick(TObject*) {
  BrowseWindow("frmEmployees", "Employees", "", tblTimeSht->FieldByName("EmployeeID")->Value());
}

// Starts from the entry's date, or today if it has none, and changes nothing unless the calendar
// is left with OK.
void TfrmTimeSheet::btnWorkDateClick(TObject*) {
  if (frmCalendar == nullptr) return;
  TField* date = tblTimeSht->FieldByName("WorkDate");
  frmCalendar->SetCaption("Work Date");
  frmCalendar->SetDate(date->IsNull() ? ClockToday() : date->AsDateTime());
  frmCalendar->PlaceBelow(this, editWorkDate);
  if (frmCalendar->ShowModal() == mrOk) {
    // On a billed entry Edit aborts in tblTimeShtBeforeEdit, so the date is not written and the
    // rest of this method is skipped.
    tblTimeSht->Edit();
    date->SetAsDateTime(frmCalendar->GetDate());
  }
  if (editWorkDate->CanFocus()) editWorkDate->SetFocus();
  editWorkDate->SelectAll();
}

// Character 10 is Ctrl+Enter and opens the calendar; "+" and "-" step the date. Key is zeroed in
// each case so that the character does not land in the box, and other keys pass through.
void TfrmTimeSheet::editWorkDateKeyPress(TObject* Sender, char& Key) {
  if (Key == '\n') {
    Key = 0;
    btnWorkDateClick(Sender);
    return;
  }
  if (Key != '+' && Key != '-') return;
  const char step = Key;
  Key = 0;
  // The box's typed text goes first, so the step starts from it.
  editWorkDate->DataLink().UpdateRecord();
  tblTimeSht->Edit();
  TField* date = tblTimeSht->FieldByName("WorkDate");
  date->SetAsDateTime(StepWorkDate(
      date->IsNull() ? std::nullopt : std::optional<TDateTime>(date->AsDateTime()), step));
}

void TfrmTimeSheet::btnHoursClick(TObject*) {
  // Needed although StartTimer disables the button: a double click or Ctrl+Enter in the hours box
  // comes here without it, and the calculator's result would clash with the ticks.
  if (stopwatch_.Running()) return;
  TfrmTimeCalculator* calculator = TimeCalculator();
  TField* hours = tblTimeSht->FieldByName("Hours");
  calculator->SetCaption("Hours");
  calculator->SetDecimalHours(hours->IsNull() ? 0 : hours->AsFloat());
  PlaceBelowBox(calculator, this, editHours);
  if (calculator->ShowModal() == mrOk) {
    tblTimeSht->Edit();
    hours->SetAsFloat(calculator->DecimalHours());
  }
  if (editHours->CanFocus()) editHours->SetFocus();
  editHours->SelectAll();
}

void TfrmTimeSheet::editHoursKeyPress(TObject* Sender, char& Key) {
  if (Key != '\n') return;
  Key = 0;
  btnHoursClick(Sender);
}

void TfrmTimeSheet::btnTimerClick(TObject*) {
  if (stopwatch_.Running())
    StopTimer();
  else
    StartTimer();
}

// Edit comes first, so a billed entry aborts before the stopwatch starts. UpdateRecord then moves
// text still being typed into the field, so that timing goes on from it: with 1.5 typed, the
// stopwatch starts at 1.5 and not at the older value.
void TfrmTimeSheet::StartTimer() {
  tblTimeSht->Edit();
  editHours->DataLink().UpdateRecord();
  TField* hours = tblTimeSht->FieldByName("Hours");
  stopwatch_.Start(hours->IsNull() ? 0 : hours->AsFloat());
  btnHours->SetEnabled(false);
  Timer1->start();
  ShowHoursType(true, true);
  editHours->SetSelLength(0);
  btnTimer->SetHint("Stop timer");
}

// The check covers a tick that arrives after the stopwatch was stopped. Tick returns the whole
// total, starting hours included, so it replaces the field's value instead of being added. The
// edit that StartTimer began lets the field be set here without another Edit.
void TfrmTimeSheet::Timer1Timer() {
  if (!stopwatch_.Running()) return;
  const double hours = stopwatch_.Tick();
  tblTimeSht->FieldByName("Hours")->SetAsFloat(hours);
  ShowHoursType(stopwatch_.Highlighted(), true);
  // Frame counts from 1 and the array from 0: frame 2 shows "/".
  btnTimer->SetCaption(kTimerFrames[stopwatch_.Frame() - 1]);
}

// Shared by the timer button and Save. Stop ends the timing and returns the final hours, which go
// into the field but are not posted here; then the button, its hint and the type return to their
// resting state.
void TfrmTimeSheet::StopTimer() {
  Timer1->stop();
  tblTimeSht->Edit();
  tblTimeSht->FieldByName("Hours")->SetAsFloat(stopwatch_.Stop());
  btnTimer->SetCaption(kTimerFrames[0]);
  ShowHoursType(false, false);
  btnTimer->SetHint("Start timer");
  btnHours->SetEnabled(true);
}

void TfrmTimeSheet::ShowHoursType(bool highlighted, bool bold) {
  editHours->SetFontBold(bold);
  editHours->Widget()->setStyleSheet(highlighted ? "color: red;" : "");
}

// A null Field means that the whole record may have changed, for instance on a move to another
// row, so both the billed column and the caption are renewed. A change to a single field matters
// only when it is the invoice number.
void TfrmTimeSheet::dsTimeShtDataChange(TObject*, TField* Field) {
  if (!tblTimeSht->Active()) return;
  if (Field == nullptr || Field->FieldName() == "InvoiceNo") ShowBilled();
  if (Field == nullptr && !copying_) ShowCaption();
}

// An entry counts as billed as soon as it has an invoice number. The timer button is disabled with
// it, since a billed entry takes no more hours.
void TfrmTimeSheet::ShowBilled() {
  const bool billed = !tblTimeSht->FieldByName("InvoiceNo")->IsNull();
  lblBilled->SetVisible(billed);
  lblInvoiceNo->SetVisible(billed);
  editInvoiceNo->SetVisible(billed);
  btnTimer->SetEnabled(!billed);
}

void TfrmTimeSheet::ShowCaption() {
  const int id = IdOf(tblTimeSht->FieldByName("TimeSheetID"));
  TField* date = tblTimeSht->FieldByName("WorkDate");
  SetCaption(TimeSheetCaption(id != 0, date->IsNull() ? "" : DateToStr(date->AsDateTime()),
                              cboEmployee->Text()));
}

void TfrmTimeSheet::tblTimeShtNewRecord(TDataSet*) {
  tblTimeSht->FieldByName("WorkDate")->SetAsDateTime(ClockToday());
}

// Judges by the invoice number as last read. Abort raises the silent exception, so code after any
// Edit call in this window does not run for a billed entry.
void TfrmTimeSheet::tblTimeShtBeforeEdit(TDataSet*) {
  if (tblTimeSht->FieldByName("InvoiceNo")->IsNull()) return;
  MessageBox(ApplicationTitle(), kBilledTimeSheetMessage, TMsgDlgType::mtInformation, mbOK);
  Abort();
}

// tblTimeShtBeforeEdit let this edit through because it saw no invoice number; if there is one
// now, the edit is given up at once and the billed column appears.
void TfrmTimeSheet::tblTimeShtAfterEdit(TDataSet*) {
  // Another user may have billed the entry since it was shown.
  if (!tblTimeSht->FieldByName("InvoiceNo")->IsNull()) {
    tblTimeSht->Cancel();
    ShowBilled();
  }
}

TWinControl* TfrmTimeSheet::FieldBox(TTimeSheetField field) const {
  switch (field) {
    case TTimeSheetField::kEmployee:
      return cboEmployee;
    case TTimeSheetField::kWorkDate:
      return editWorkDate;
    case TTimeSheetField::kHours:
      return editHours;
    case TTimeSheetField::kCustomer:
      return cboCustomer;
    case TTimeSheetField::kJob:
      return cboJob;
    case TTimeSheetField::kTask:
      return cboTask;
  }
  // Reached only by a value outside the cases above; tblTimeShtBeforePost checks for null before
  // it sets the focus.
  return nullptr;
}

// Collects the facts about the entry, leaves the verdict to CheckTimeSheet and turns a failure
// into an exception, which stops the post. The focus moves to the box at fault before the throw,
// so the user is already there when the message shows.
void TfrmTimeSheet::tblTimeShtBeforePost(TDataSet*) {
  auto has = [this](const char* field) { return !tblTimeSht->FieldByName(field)->IsNull(); };
  TTimeSheetCheckInput in;
  in.Billed = has("InvoiceNo");
  in.HasEmployee = has("EmployeeID");
  in.HasWorkDate = has("WorkDate");
  in.HasHours = has("Hours");
  in.HasCustomer = has("CustomerID");
  in.HasJob = has("JobID");
  // The lists as they are filtered now: a job completed or no longer
  // authorized since a copy was made is not among a new entry's jobs.
  in.JobListed =
      in.HasJob && tblJob->Locate("JobID", tblTimeSht->FieldByName("JobID")->Value(), {});
  in.HasTask = has("TaskID");
  in.TaskListed =
      in.HasTask && tblTask->Locate("TaskID", tblTimeSht->FieldByName("TaskID")->Value(), {});
  // Reads the row that the Locate just above moved to, so it must follow directly and counts only
  // if the task was found.
  in.TaskHasType = in.TaskListed && !tblTask->FieldByName("TaskTypeID")->IsNull();
  const std::optional<TTimeSheetCheckFailure> failure = CheckTimeSheet(in);
  if (!failure) return;
  TWinControl* box = FieldBox(failure->Field);
  if (box != nullptr && box->CanFocus()) box->SetFocus();
  throw Exception(failure->Message);
}

// No filter back from the cascade means there is nothing to do. Otherwise the jobs are narrowed to
// the new customer, and the old job and task, which belonged to the former one, are cleared.
void TfrmTimeSheet::tblTimeShtCustomerIDChange(TField* Sender) {
  const std::optional<std::string> filter =
      cascade_.CustomerChanged(IdOf(Sender), tblTimeSht->State() == dsInsert);
  if (!filter) return;
  Narrow(tblJob, *filter);
  tblTimeSht->FieldByName("JobID")->Clear();
  // Clearing JobID sets off tblTimeShtJobIDChange, but that clears the task only if the cascade
  // hands it a filter; this line makes sure of it.
  tblTimeSht->FieldByName("TaskID")->Clear();
}

void TfrmTimeSheet::tblTimeShtJobIDChange(TField* Sender) {
  const std::optional<std::string> filter = cascade_.JobChanged(IdOf(Sender));
  if (!filter) return;
  Narrow(tblTask, *filter);
  tblTimeSht->FieldByName("TaskID")->Clear();
}

// A text that cannot be read as a date empties the field without an error here; the missing date
// is then reported to the check before posting.
void TfrmTimeSheet::tblTimeShtWorkDateSetText(TField* Sender, const std::string& Text) {
  if (const std::optional<TDateTime> date = ReadTypedDate(Text))
    Sender->SetAsDateTime(*date);
  else
    Sender->Clear();
}

void TfrmTimeSheet::cboCustomerEnter(TObject*) {
  cascade_.EnterCustomer(IdOf(tblTimeSht->FieldByName("CustomerID")));
}

void TfrmTimeSheet::cboJobEnter(TObject*) {
  cascade_.EnterJob(IdOf(tblTimeSht->FieldByName("JobID")));
}

// Delete empties the choice, which a lookup list itself has no row for. Emptying the customer or
// the job sets off its cascade like any other change, and on a billed entry Edit aborts before
// anything is cleared.
void TfrmTimeSheet::LookupKeyDown(TDBLookupComboBox* box, TKey& Key) {
  if (Key != VK_DELETE) return;
  Key = 0;
  tblTimeSht->Edit();
  box->Field()->Clear();
}

void TfrmTimeSheet::panelBottomDblClick(TObject*) {
  // The width is above zero only once FormCreate has stored the fitted size.
  if (remembered_width_ > 0) SetClientSize(remembered_width_, remembered_height_);
}

// Returns an editor with its tables open but no entry in it: the caller goes on with NewEntry,
// EditEntry or CopyEntry. The name is worked out before the form exists, so the form cannot count
// against itself. If DoCreate fails, the form is deleted here, since the caller never gets the
// pointer.
TfrmTimeSheet* NewTimeSheetEditor() {
  const std::string name = UniqueWindowName(kTimeSheetWindow);
  auto* editor = new TfrmTimeSheet(Application);
  editor->SetName(name);
  try {
    editor->DoCreate();
  } catch (...) {
    delete editor;
    throw;
  }
  return editor;
}

// Several editors may be open at once, each under a name of its own, so the test goes through
// IsTimeSheetEditorName and not a plain comparison with one name.
bool TimeSheetEditorOpen() {
  for (int i = 0; i < Application->FormCount(); ++i)
    if (IsTimeSheetEditorName(Application->Forms(i)->Name())) return true;
  return false;
}

}  // namespace kt7
