// The employee list and editor on the person pattern of the salesmen.
// Numbering skips ids that time entries, task lines and jobs still name.
#include "app/receivables/employees.h"

#include "app/receivables/employee_rules.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/salesmen.h"
#include "platform/ui/application.h"

namespace kt7 {

// ---- TfrmEmployees ----------------------------------------------------------------------------

TfrmEmployees::TfrmEmployees(TComponent* owner)
    : TPersonListForm(owner,
                      {"frmEmployees", "Employees", 630, "Employees &Help", "Employee.DAT",
                       "EmployeeName1", "EmployeeID"},
                      {"tblEmployee", "dsEmployee", "Employee", "EmployeeName"}) {
  // The base class holds the table and source described by the arguments above; these members are
  // shortcuts to the same objects.
  tblEmployee = Table();
  dsEmployee = Source();
  AddColumn("EmployeeName", "Name", 160);
  AddColumn("JobTitle", "Job Title", 132);
  AddColumn("BusinessPhone", "Phone", 100);
}

TSetupEditorForm* TfrmEmployees::CreateEditor() {
  // The editor is owned by Application and not by this list, so destroying the list does not
  // destroy it.
  return CreateForm<TfrmEmployee>(Application);
}

void TfrmEmployees::PreviewReport() {
  PreviewSetupReport<TrptEmployees>();
}

// ---- TfrmEmployee -----------------------------------------------------------------------------

TfrmEmployee::TfrmEmployee(TComponent* owner)
    : TPersonEditorForm(owner,
                        {"Employee", 630, "Employee", "EmployeeID", "New Employee",
                         "Employee Name must be unique"},
                        "Employee", {"HomePhone", "Fax", "Cellular", "Pager"},
                        {"editEmployeeName", "EmployeeName"}) {
  tblEmployee = Table();
  // The list passes its component names to the base class; the editor has to name its table and
  // source itself.
  tblEmployee->SetName("tblEmployee");
  dsEmployee = Source();
  dsEmployee->SetName("dsEmployee");
  editEmployeeName = OneNameBox();
  // The longest name shows whole at the desktop's font.
  UseDesktopFont();
  // The second argument is the extra width: a box of 200 that needs 240 is widened by 40.
  WidenBoxRows({editEmployeeName}, FieldBoxWidth(editEmployeeName) - editEmployeeName->Width());
}

// RequiredChecks also uses this text to detect a missing name, so a placeholder returned here
// would let an unnamed employee through.
std::string TfrmEmployee::RecordCaption() {
  return FullName();
}

void TfrmEmployee::RequiredChecks() {
  if (RecordCaption().empty()) RefuseEmpty(editEmployeeName, "Employee Name");
}

void TfrmEmployee::NumberNewRecord() {
  // The id is worked out from the ids in use at this moment, not taken from a stored counter: if
  // the highest one is 41, the new employee gets 42.
  tblEmployee->FieldByName("EmployeeID")->SetAsInteger(NextEmployeeID());
}

// ---- TrptEmployees ----------------------------------------------------------------------------

TrptEmployees::TrptEmployees(TComponent* owner)
    : TrptSetupList(owner, "Employees", {"SELECT E.* FROM Employee E", "ORDER BY EmployeeName"},
                    {{"Name", "EmployeeName", 170},
                     {"Job Title", "JobTitle", 150},
                     {"Phone", "BusinessPhone", 115},  // "(999) 999-9999" whole
                     {"Ext.", "BusinessPhoneExt", 50},
                     {"Notes", "Notes", 235}}) {}

}  // namespace kt7
