// The job filter dialog on the receivables filter design, with the
// priority controls added. Relies on the lookups module's customers and
// employees.
#include "app/receivables/jobs_filter.h"

#include "app/shell/lookups.h"
#include "platform/core/format.h"

namespace kt7 {
namespace {

// Adds a minimum priority to the shared filter dialog and hands all choices on as one
// TJobFilterChoices. This text and the "All" check box are two views of one state, and the
// handlers keep them in step: ticking writes the text, while typing or pressing an arrow unticks.
// Focus decides who owns the text, because the check box's handler leaves the box alone while it
// is being edited. FormShow saves both values for Cancel, and OK settles an unfinished edit before
// the base class applies the filter.
constexpr char kAllText[] = "<All>";

}  // namespace

TfrmJobsFilter::TfrmJobsFilter(TComponent* owner)
    : TReceivablesFilterForm(
          owner, {kJobsFilterWindow, "Jobs Filter", kJobsWindow, "Authorized"},
          {{"cboCustomer", "Customer:", dmLookUps->dsCustomer, "CustomerID", "CustomerName"},
           {"cboProjectLeader", "Project Leader:", dmLookUps->dsEmployee, "EmployeeID",
            "EmployeeName"}}) {
  // The indexes follow the order of the combo list passed to the base above; GetCustomerID and
  // GetProjectLeaderID rely on the same order.
  cboCustomer = ComboAt(0);
  cboProjectLeader = ComboAt(1);
  optAuthorizedYes = optYes;
  optAuthorizedNo = optNo;
  optAuthorizedAll = optAll;
  grpChoice->SetCaption("OK to Proceed:");

  // The priority row goes between the combos and the choice.
  const int top = grpChoice->Top();
  // Makes room for one row of 30 pixels, matched by the extra client height below: a group at 72
  // moves to 102 and the priority row takes its place at 72.
  grpChoice->SetTop(top + 30);
  auto* label = new TLabel(this);
  label->SetParent(this);
  label->SetCaption("Min Priority:");
  label->SetBounds(12, top + 4, cboCustomer->Left() - 16, 16);
  editMinPriority = new TEdit(this);
  editMinPriority->SetName("editMinPriority");
  editMinPriority->SetParent(this);
  editMinPriority->SetBounds(cboCustomer->Left(), top, 50, 22);
  label->SetFocusControl(editMinPriority);
  UpDownMinPriority = new TUpDown(this);
  UpDownMinPriority->SetName("UpDownMinPriority");
  UpDownMinPriority->SetMin(1);
  UpDownMinPriority->SetMax(99);
  UpDownMinPriority->SetPosition(10);
  UpDownMinPriority->SetAssociate(editMinPriority);
  editMinPriority->SetText("");  // "<All>" comes with the first show
  chkMinPriorityAll = new TCheckBox(this);
  chkMinPriorityAll->SetName("chkMinPriorityAll");
  chkMinPriorityAll->SetParent(this);
  chkMinPriorityAll->SetCaption("All");
  chkMinPriorityAll->SetBounds(UpDownMinPriority->BoundsRight() + 10, top + 2, 60, 20);
  chkMinPriorityAll->SetChecked(true);
  SetClientHeight(ClientHeight() + 30);

  // These replace the handlers the base constructor assigned, and each method calls its base
  // version in turn. Reset needs no line here, because btnResetClick is an override that the
  // base's handler already reaches.
  OnShow = [this](TObject* s) { FormShow(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  chkMinPriorityAll->OnClick = [this](TObject* s) { chkMinPriorityAllClick(s); };
  UpDownMinPriority->OnMouseDown = [this](TObject* s, TMouseButton b, TShiftState sh, int x,
                                          int y) { UpDownMinPriorityMouseDown(s, b, sh, x, y); };
  UpDownMinPriority->OnClick = [this](TObject* s, TUDBtnType b) { UpDownMinPriorityClick(s, b); };
  editMinPriority->OnKeyPress = [this](TObject* s, char& k) { editMinPriorityKeyPress(s, k); };
  editMinPriority->OnExit = [this](TObject* s) { editMinPriorityExit(s); };
}

// Only presets the combo; the job list changes when OK is pressed.
void TfrmJobsFilter::SetCustomerID(int customer_id) {
  cboCustomer->SetKeyValue(customer_id);
}

// Passes the priority as the raw text, which may be "<All>" or whatever was typed, together with
// the tick; reading it is left to the job rules.
TJobFilterChoices TfrmJobsFilter::Choices() const {
  TJobFilterChoices c;
  c.CustomerID = GetCustomerID();
  c.ProjectLeaderID = GetProjectLeaderID();
  c.AllPriorities = chkMinPriorityAll->Checked();
  c.PriorityText = editMinPriority->Text();
  c.OkToProceed = Choice();
  return c;
}

TListFilter TfrmJobsFilter::BuildFilter(bool outstanding) const {
  return JobListFilter(Choices(), outstanding);
}

void TfrmJobsFilter::FormShow(TObject* Sender) {
  // Only the first show writes the text. Later shows keep the last choice, as the dialog is kept
  // between uses.
  if (!shown_before_) {
    shown_before_ = true;
    editMinPriority->SetText(kAllText);
  }
  TReceivablesFilterForm::FormShow(Sender);
  // Saved after the first-show text is set, so that cancelling the very first show restores
  // "<All>" and not an empty box.
  saved_all_ = chkMinPriorityAll->Checked();
  saved_priority_ = editMinPriority->Text();
}

void TfrmJobsFilter::btnResetClick(TObject* Sender) {
  chkMinPriorityAll->SetChecked(true);
  // Called directly so that the text is rewritten even if the box was ticked already.
  chkMinPriorityAllClick(Sender);
  TReceivablesFilterForm::btnResetClick(Sender);
}

void TfrmJobsFilter::btnOKClick(TObject* Sender) {
  // Enter presses the default button without moving the focus, so the exit handler has not run
  // yet. Running it here turns an emptied box into "<All>" before the choices are read.
  if (editMinPriority->Focused()) editMinPriorityExit(Sender);
  TReceivablesFilterForm::btnOKClick(Sender);
}

void TfrmJobsFilter::btnCancelClick(TObject* Sender) {
  // The tick goes back first because changing it can rewrite the text as "<All>" or "10"; the
  // saved text, say "25", must be written last.
  chkMinPriorityAll->SetChecked(saved_all_);
  editMinPriority->SetText(saved_priority_);
  TReceivablesFilterForm::btnCancelClick(Sender);
}

void TfrmJobsFilter::chkMinPriorityAllClick(TObject*) {
  if (editMinPriority->Focused()) return;
  editMinPriority->SetText(chkMinPriorityAll->Checked() ? kAllText : "10");
}

void TfrmJobsFilter::UpDownMinPriorityMouseDown(TObject*, TMouseButton, TShiftState, int, int) {
  // Must be read before the lines below change focus and tick, since the click handler can no
  // longer tell what the box showed.
  pressed_from_all_ = editMinPriority->Text() == kAllText;
  // The box takes the focus first, so that unticking "All" leaves its text
  // to the arrow.
  FocusControl(editMinPriority);
  chkMinPriorityAll->SetChecked(false);
  editMinPriority->SelectAll();
}

void TfrmJobsFilter::UpDownMinPriorityClick(TObject*, TUDBtnType) {
  // From "<All>" the first press gives 10 whichever arrow was used, instead of a step up or down
  // from the hidden position. The flag is then cleared so that further clicks step normally.
  if (pressed_from_all_) UpDownMinPriority->SetPosition(10);
  pressed_from_all_ = false;
  editMinPriority->SelectAll();
}

// Leaves the key as it is, so the character still reaches the box. The box has the focus while
// typing, so unticking does not put "10" over the typed text.
void TfrmJobsFilter::editMinPriorityKeyPress(TObject*, char&) {
  chkMinPriorityAll->SetChecked(false);
}

void TfrmJobsFilter::editMinPriorityExit(TObject*) {
  // Blanks alone count as empty; other text is left unchecked here.
  if (!Trim(editMinPriority->Text()).empty()) return;
  editMinPriority->SetText(kAllText);
  chkMinPriorityAll->SetChecked(true);
}

}  // namespace kt7
