// The employee list and editor on the set-up list pattern. Relies on the
// dialer window and the link opener; numbering skips ids that time entries,
// task lines and jobs still name.
#include "app/receivables/employees.h"

#include "app/receivables/employee_rules.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/link_opener.h"
#include "app/shell/salesmen.h"
#include "platform/ui/application.h"
#include "platform/ui/menus.h"

namespace kt7 {
namespace {

std::string Text(TDataSet* table, const char* field) {
  return table->FieldByName(field)->AsString();
}

}  // namespace

// ---- TfrmEmployees ----------------------------------------------------------------------------

TfrmEmployees::TfrmEmployees(TComponent* owner)
    : TPersonListForm(owner,
                      {"frmEmployees", "Employees", 630, "Employees &Help", "Employee.DAT",
                       "EmployeeName1", "EmployeeID"},
                      {"tblEmployee", "dsEmployee", "Employee", "EmployeeName"}) {
  tblEmployee = Table();
  dsEmployee = Source();
  AddColumn("EmployeeName", "Name", 160);
  AddColumn("JobTitle", "Job Title", 132);
  AddColumn("BusinessPhone", "Phone", 100);
}

TSetupEditorForm* TfrmEmployees::CreateEditor() {
  return CreateForm<TfrmEmployee>(Application);
}

void TfrmEmployees::PreviewReport() {
  PreviewSetupReport<TrptEmployees>();
}

// ---- TfrmEmployee -----------------------------------------------------------------------------

TfrmEmployee::TfrmEmployee(TComponent* owner)
    : TSetupEditorForm(owner, {"Employee", 630, "Employee", "EmployeeID", "New Employee",
                               "Employee Name must be unique"}) {
  tblEmployee = Table();
  tblEmployee->SetName("tblEmployee");
  dsEmployee = Source();
  dsEmployee->SetName("dsEmployee");
  AddSchemaFields(tblEmployee, "Employee");
  SetClientSize(400, 350);

  int top = 10;
  auto row = [&](const char* name, const char* label, const char* field) {
    TDBEdit* edit = AddEdit(TabSheet1, name, label, field, top, 80, 140);
    top += 26;
    return edit;
  };
  auto dial = [this](const char* name, TDBEdit* beside) {
    TButton* button = AddButtonBeside(TabSheet1, name, beside);
    return button;
  };
  auto ext = [this](const char* name, const char* field, TDBEdit* beside) {
    return AddExtensionBeside(TabSheet1, name, field, beside);
  };
  editEmployeeName = row("editEmployeeName", "Name:", "EmployeeName");
  editEmployeeName->SetWidth(230);
  editJobTitle = row("editJobTitle", "Job Title:", "JobTitle");
  editJobTitle->SetWidth(260);
  editBusinessPhone = row("editBusinessPhone", "Business 1:", "BusinessPhone");
  btnBusinessPhone = dial("btnBusinessPhone", editBusinessPhone);
  editBusinessPhoneExt = ext("editBusinessPhoneExt", "BusinessPhoneExt", editBusinessPhone);
  editBusinessPhone2 = row("editBusinessPhone2", "Business 2:", "BusinessPhone2");
  btnBusinessPhone2 = dial("btnBusinessPhone2", editBusinessPhone2);
  editBusinessPhone2Ext = ext("editBusinessPhone2Ext", "BusinessPhone2Ext", editBusinessPhone2);
  editHomePhone = row("editHomePhone", "Home:", "HomePhone");
  btnHomePhone = dial("btnHomePhone", editHomePhone);
  editFax = row("editFax", "Fax:", "Fax");
  editCellular = row("editCellular", "Cellular:", "Cellular");
  btnCellular = dial("btnCellular", editCellular);
  editPager = row("editPager", "Pager:", "Pager");
  btnPager = dial("btnPager", editPager);
  editEMail = row("editEMail", "E-Mail:", "EMail");
  editEMail->SetWidth(230);
  btnEmail = dial("btnEmail", editEMail);

  TabSheet2 = new TTabSheet(this);
  TabSheet2->SetName("TabSheet2");
  TabSheet2->SetCaption("Notes");
  TabSheet2->SetPageControl(PageControl1);
  memoNotes = AddNotesMemo(this, TabSheet2, Source(), &PopupMenu1, &popWordWrap);

  popWordWrap->OnClick = [this](TObject* s) { popWordWrapClick(s); };
  auto dial_field = [this](TButton* button, const char* field) {
    button->OnClick = [this, field](TObject*) {
      DialPhone(Text(tblEmployee, "EmployeeName"), Text(tblEmployee, field));
    };
  };
  dial_field(btnBusinessPhone, "BusinessPhone");
  dial_field(btnBusinessPhone2, "BusinessPhone2");
  dial_field(btnHomePhone, "HomePhone");
  dial_field(btnCellular, "Cellular");
  dial_field(btnPager, "Pager");
  btnEmail->OnClick = [this](TObject* s) { btnEmailClick(s); };
  // The longest name shows whole at the desktop's font.
  UseDesktopFont();
  WidenBoxRows({editEmployeeName}, FieldBoxWidth(editEmployeeName) - editEmployeeName->Width());
}

std::string TfrmEmployee::RecordCaption() {
  return Text(tblEmployee, "EmployeeName");
}

void TfrmEmployee::RequiredChecks() {
  if (RecordCaption().empty()) RefuseEmpty(editEmployeeName, "Employee Name");
}

void TfrmEmployee::NumberNewRecord() {
  tblEmployee->FieldByName("EmployeeID")->SetAsInteger(NextEmployeeID());
}

void TfrmEmployee::MemberDataChange(TField*) {
  const std::pair<TButton*, const char*> buttons[] = {{btnBusinessPhone, "BusinessPhone"},
                                                      {btnBusinessPhone2, "BusinessPhone2"},
                                                      {btnHomePhone, "HomePhone"},
                                                      {btnCellular, "Cellular"},
                                                      {btnPager, "Pager"},
                                                      {btnEmail, "EMail"}};
  for (const auto& [button, field] : buttons) button->SetEnabled(!Text(tblEmployee, field).empty());
}

void TfrmEmployee::popWordWrapClick(TObject*) {
  ToggleWordWrap(popWordWrap, memoNotes);
}

void TfrmEmployee::btnEmailClick(TObject*) {
  OpenLink(MailToLink(Text(tblEmployee, "EMail")));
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
