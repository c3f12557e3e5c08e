// The salesman list and editor on the set-up list pattern. Relies on the
// lookups module's customer table for the delete check, on the dialer window
// and on the link opener for mail.
#include "app/shell/salesmen.h"

#include "app/shell/dialer.h"
#include "app/shell/link_opener.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_reports.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/menus.h"

namespace kt7 {
namespace {

// Two kinds of window work over a table of people: a list whose pop-up menu dials or mails the
// current row, and an editor that stacks its boxes from top to bottom. The base constructors add
// the table's fields, build the shared controls and wire the handlers; the derived ones then name
// the same table and source and add what is their own. Field values are read by name at the moment
// of use, so a click acts on the current record, and menu items and buttons are switched again
// whenever the data source reports a change.
std::string Text(TDataSet* table, const char* field) {
  return table->FieldByName(field)->AsString();
}

// Runs as an OnCalcFields handler, so the table must have a FullName field besides FirstName and
// LastName. The constructors that install it ask for that field as {"FullName", 60}.
void CalcFullName(TDataSet* table) {
  table->FieldByName("FullName")
      ->SetAsString(SalesmanFullName(Text(table, "FirstName"), Text(table, "LastName")));
}

}  // namespace

void DialPhone(const std::string& name, const std::string& phone) {
  // The program's one dialer: it keeps the port of the last dial. Where
  // start-up made none (a window used on its own), the first dial makes it
  // for the rest of the program.
  if (frmDialer == nullptr) frmDialer = CreateForm<TfrmDialer>(Application);
  // The dialer is reused between calls, so name and number are both set before each showing;
  // otherwise those of the previous call would still stand there.
  frmDialer->ContactName = name;
  frmDialer->PhoneNumber = phone;
  frmDialer->ShowModal();
}

// ---- TPersonListForm --------------------------------------------------------------------------

TPersonListForm::TPersonListForm(TComponent* owner, const Settings& settings, const Names& names,
                                 std::initializer_list<std::pair<const char*, int>> calculated)
    : TSetupListForm(owner, settings), name_field_(names.name_field) {
  Table()->SetName(names.table);
  Source()->SetName(names.source);
  AddSchemaFields(Table(), names.schema_table, calculated);
  popPhone = AddPopupItem("popPhone", "Phone");
  popEMail = AddPopupItem("popEMail", "E-Mail");
  // Wired after both menu items exist, because PersonDataChange uses them without a null test.
  Source()->OnDataChange = [this](TObject*, TField*) { PersonDataChange(); };
  popPhone->OnClick = [this](TObject* s) { popPhoneClick(s); };
  popEMail->OnClick = [this](TObject* s) { popEMailClick(s); };
}

void TPersonListForm::PersonDataChange() {
  // On a closed or empty table the && chains stop here, so no field is read and both items are
  // disabled.
  const bool row = Table()->Active() && !Table()->IsEmpty();
  popPhone->SetEnabled(row && !Text(Table(), "BusinessPhone").empty());
  popEMail->SetEnabled(row && !Text(Table(), "EMail").empty());
}

void TPersonListForm::popPhoneClick(TObject*) {
  // name_field_ is a bare pointer kept from the constructor's Names, so the text it points to must
  // outlive the window; a string literal does.
  DialPhone(Text(Table(), name_field_), Text(Table(), "BusinessPhone"));
}

void TPersonListForm::popEMailClick(TObject*) {
  OpenLink(MailToLink(Text(Table(), "EMail")));
}

std::string TPersonListForm::RecordName() {
  return Text(Table(), name_field_);
}

// ---- TfrmSalesmen -----------------------------------------------------------------------------

TfrmSalesmen::TfrmSalesmen(TComponent* owner)
    : TPersonListForm(owner,
                      {"frmSalesmen", "Salesmen", 240, "Salesmen &Help", "Salesman.DAT", "FullName",
                       "SalesmanID"},
                      {"tblSalesman", "dsSalesman", "Salesman", "FullName"}, {{"FullName", 60}}) {
  // These are second names for the base's table and source, not further components.
  tblSalesman = Table();
  dsSalesman = Source();
  AddColumn("LastName", "Last Name", 90);
  AddColumn("FirstName", "First Name", 80);
  AddColumn("JobTitle", "Job Title", 132);
  AddColumn("BusinessPhone", "Phone", 100);
  tblSalesman->OnCalcFields = [this](TDataSet* d) { tblSalesmanCalcFields(d); };
}

void TfrmSalesmen::tblSalesmanCalcFields(TDataSet* DataSet) {
  CalcFullName(DataSet);
}

TSetupEditorForm* TfrmSalesmen::CreateEditor() {
  return CreateForm<TfrmSalesman>(Application);
}

std::string TfrmSalesmen::DeleteRefusal() {
  TDataSet* customers = dmLookUps->tblCustomer;
  // Opened on demand, since Locate needs an open table, and left open afterwards.
  if (!customers->Active()) customers->Open();
  // The search is by identifier, not by name, so two salesmen of the same name are told apart.
  if (customers->Locate("SalesmanID", tblSalesman->FieldByName("SalesmanID")->Value(), {}))
    return "Customer(s) exist for this salesman";
  // An empty text means that nothing stands against the delete.
  return {};
}

void TfrmSalesmen::PreviewReport() {
  PreviewSetupReport<TrptSalesmen>();
}

// ---- TPersonEditorForm ------------------------------------------------------------------------

TPersonEditorForm::TPersonEditorForm(TComponent* owner, const Settings& settings,
                                     const char* schema_table,
                                     const std::vector<const char*>& other_numbers,
                                     const OneName& one_name)
    : TSetupEditorForm(owner, settings), one_name_field_(one_name.field) {
  // Running position of the next row; row() uses it and adds 26. With the single name box the name
  // stands at 10, the job title at 36 and the business numbers at 62 and 88.
  int top = 10;
  auto row = [&](const char* name, const char* label, const char* field) {
    TDBEdit* edit = AddEdit(TabSheet1, name, label, field, top, 80, 140);
    top += 26;
    return edit;
  };
  // A box name selects the layout with one name box, which asks for no calculated field. Without
  // it the group is built and FullName is added for CalcFullName to fill.
  if (one_name.box != nullptr) {
    AddSchemaFields(Table(), schema_table);
    SetClientSize(400, 350);
    one_name_box_ = row(one_name.box, "Name:", one_name.field);
    one_name_box_->SetWidth(230);
  } else {
    AddSchemaFields(Table(), schema_table, {{"FullName", 60}});
    SetClientSize(400, 380);
    grpName = new TGroupBox(this);
    grpName->SetName("grpName");
    grpName->SetParent(TabSheet1);
    grpName->SetCaption("Name");
    grpName->SetBounds(6, 4, 372, 74);
    editFirstName = AddEdit(grpName, "editFirstName", "First Name:", "FirstName", 18, 80, 200);
    editLastName = AddEdit(grpName, "editLastName", "Last:", "LastName", 44, 80, 200);
    // The group ends at 4 + 74 = 78, so the rows go on 8 below it. For a salesman that gives job
    // title 86, business numbers 112 and 138, the four other numbers 164 to 242 and e-mail 268.
    top = 86;
  }

  auto dial = [this](const char* name, TDBEdit* beside, const char* field) {
    TButton* button = AddButtonBeside(TabSheet1, name, beside);
    // A null field leaves the button without a handler; the mail button is made that way and gets
    // its own click further down. The lambda keeps the field pointer, so it must be a literal.
    if (field != nullptr)
      button->OnClick = [this, field](TObject*) { DialPhone(FullName(), Text(Table(), field)); };
    return button;
  };
  auto ext = [this](const char* name, const char* field, TDBEdit* beside) {
    return AddExtensionBeside(TabSheet1, name, field, beside);
  };
  editJobTitle = row("editJobTitle", "Job Title:", "JobTitle");
  editJobTitle->SetWidth(260);
  editBusinessPhone = row("editBusinessPhone", "Business 1:", "BusinessPhone");
  btnBusinessPhone = dial("btnBusinessPhone", editBusinessPhone, "BusinessPhone");
  editBusinessPhoneExt = ext("editBusinessPhoneExt", "BusinessPhoneExt", editBusinessPhone);
  editBusinessPhone2 = row("editBusinessPhone2", "Business 2:", "BusinessPhone2");
  btnBusinessPhone2 = dial("btnBusinessPhone2", editBusinessPhone2, "BusinessPhone2");
  editBusinessPhone2Ext = ext("editBusinessPhone2Ext", "BusinessPhone2Ext", editBusinessPhone2);
  for (const std::string_view field : other_numbers) {
    // The string_view loop variable makes == compare the text; two const char* would compare
    // addresses. A number the member does not list leaves its box and button null.
    if (field == "HomePhone") {
      editHomePhone = row("editHomePhone", "Home:", "HomePhone");
      btnHomePhone = dial("btnHomePhone", editHomePhone, "HomePhone");
    } else if (field == "Fax") {
      editFax = row("editFax", "Fax:", "Fax");
    } else if (field == "Cellular") {
      editCellular = row("editCellular", "Cellular:", "Cellular");
      btnCellular = dial("btnCellular", editCellular, "Cellular");
    } else if (field == "Pager") {
      editPager = row("editPager", "Pager:", "Pager");
      btnPager = dial("btnPager", editPager, "Pager");
    }
  }
  editEMail = row("editEMail", "E-Mail:", "EMail");
  // Widened before the button is made, because the button is placed from the box's current right
  // edge: 92 + 230 + 2 = 324.
  editEMail->SetWidth(230);
  btnEmail = dial("btnEmail", editEMail, nullptr);

  TabSheet2 = new TTabSheet(this);
  TabSheet2->SetName("TabSheet2");
  TabSheet2->SetCaption("Notes");
  TabSheet2->SetPageControl(PageControl1);
  // Fills PopupMenu1 and popWordWrap through the pointers, so it must come before popWordWrap gets
  // its click handler.
  memoNotes = AddNotesMemo(this, TabSheet2, Source(), &PopupMenu1, &popWordWrap);

  // Set for the group layout alone: with one name box this constructor adds no FullName field for
  // the handler to write.
  if (grpName != nullptr) Table()->OnCalcFields = [](TDataSet* d) { CalcFullName(d); };
  popWordWrap->OnClick = [this](TObject* s) { popWordWrapClick(s); };
  btnEmail->OnClick = [this](TObject* s) { btnEmailClick(s); };
}

std::string TPersonEditorForm::FullName() {
  // The box decides, not the field name, which is null in the group layout.
  if (one_name_box_ != nullptr) return Text(Table(), one_name_field_);
  return SalesmanFullName(Text(Table(), "FirstName"), Text(Table(), "LastName"));
}

void TPersonEditorForm::MemberDataChange(TField*) {
  const std::pair<TButton*, const char*> buttons[] = {{btnBusinessPhone, "BusinessPhone"},
                                                      {btnBusinessPhone2, "BusinessPhone2"},
                                                      {btnHomePhone, "HomePhone"},
                                                      {btnCellular, "Cellular"},
                                                      {btnPager, "Pager"},
                                                      {btnEmail, "EMail"}};
  // Buttons the member did not ask for are null and are skipped; their fields are then not read
  // either.
  for (const auto& [button, field] : buttons)
    if (button != nullptr) button->SetEnabled(!Text(Table(), field).empty());
}

void TPersonEditorForm::popWordWrapClick(TObject*) {
  ToggleWordWrap(popWordWrap, memoNotes);
}

void TPersonEditorForm::btnEmailClick(TObject*) {
  OpenLink(MailToLink(Text(Table(), "EMail")));
}

// ---- TfrmSalesman -----------------------------------------------------------------------------

TfrmSalesman::TfrmSalesman(TComponent* owner)
    : TPersonEditorForm(owner,
                        {"Salesman", 240, "Salesman", "SalesmanID", "New Salesman",
                         "Salesman Name must be unique"},
                        "Salesman", {"HomePhone", "Fax", "Cellular", "Pager"}) {
  tblSalesman = Table();
  tblSalesman->SetName("tblSalesman");
  dsSalesman = Source();
  dsSalesman->SetName("dsSalesman");
}

void TfrmSalesman::tblSalesmanCalcFields(TDataSet* DataSet) {
  CalcFullName(DataSet);
}

std::string TfrmSalesman::RecordCaption() {
  // Empty until a name is entered, and the base then shows "New Salesman" as the caption.
  return FullName();
}

void TfrmSalesman::RequiredChecks() {
  // Either name is enough, as the test is on the joined name. The refusal still puts the focus on
  // the first name, with "Field 'Salesman Name' must have a value".
  if (RecordCaption().empty()) RefuseEmpty(editFirstName, "Salesman Name");
}

}  // namespace kt7
