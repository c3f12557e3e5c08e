// The Organize Companies window: edits, deletes and adds the shortcuts of
// the company list.
//
// Relies on the ini file for the list, the dialogs service for the delete
// question and the company database window for editing and adding.
#include "app/shell/organize_companies.h"

#include <memory>

#include "app/shell/app_helpers.h"
#include "app/shell/company_database.h"
#include "app/shell/main_window.h"
#include "platform/core/app_paths.h"
#include "platform/core/ini_file.h"
#include "platform/ui/application.h"

namespace kt7 {

// Keeps the list box, the edit and the Edit and Delete buttons in step while the company list
// changes. Edit and New hand their work to the company database window, and ShowSavedCompany takes
// a saved name into the list; Delete removes the ini key and the row itself. Each change sets
// changed_, which is never cleared again, and FormClose turns it into the result the caller reads.
TfrmOrganizeCompanies::TfrmOrganizeCompanies(TComponent* owner, TfrmKT7* main_window)
    : TForm(owner), main_window_(main_window) {
  SetName("frmOrganizeCompanies");
  SetCaption("Organize Companies");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetPosition(TPosition::poScreenCenter);
  SetClientSize(306, 236);

  // Has to run before the handlers are set, since lboCompanies is dereferenced there.
  AddCompanyPicker(this, editCompany, lboCompanies, [this] { SelectionChanged(); });

  auto add_button = [this](const char* name, const char* caption, int top) {
    auto* button = new TButton(this);
    button->SetName(name);
    button->SetParent(this);
    button->SetCaption(caption);
    button->SetBounds(222, top, 75, 25);
    return button;
  };
  btnEdit = add_button("btnEdit", "&Edit", 8);
  btnEdit->SetDefault(true);
  btnDelete = add_button("btnDelete", "&Delete", 40);
  btnNew = add_button("btnNew", "&New", 72);
  btnClose = add_button("btnClose", "&Close", 203);
  btnClose->SetCancel(true);
  // The caller never sees mrCancel, because FormClose replaces it with mrYes or mrNo.
  btnClose->SetModalResult(mrCancel);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  btnEdit->OnClick = [this](TObject* s) { btnEditClick(s); };
  btnDelete->OnClick = [this](TObject* s) { btnDeleteClick(s); };
  btnNew->OnClick = [this](TObject* s) { btnNewClick(s); };
  lboCompanies->OnDblClick = [this](TObject* s) { btnEditClick(s); };
}

void TfrmOrganizeCompanies::FormCreate(TObject*) {
  UseDesktopFont();
  lboCompanies->SetItems(CompanyNames());
  const bool any = lboCompanies->Count() > 0;
  btnEdit->SetEnabled(any);
  btnDelete->SetEnabled(any);
  // SelectItem may switch Delete off again when the first row is the sample company.
  if (any) SelectItem(0);
  SetActiveControl(editCompany);
}

void TfrmOrganizeCompanies::FormClose(TObject*, TCloseAction&) {
  // However the window is closed, the caller learns whether to rebuild.
  SetModalResult(changed_ ? mrYes : mrNo);
}

void TfrmOrganizeCompanies::SelectionChanged() {
  const int index = lboCompanies->ItemIndex();
  // The index is tested first because -1, no selection, names no item.
  btnDelete->SetEnabled(index >= 0 && lboCompanies->Item(index) != kSampleCompany);
}

void TfrmOrganizeCompanies::SelectItem(int index) {
  lboCompanies->SetItemIndex(index);
  editCompany->SetText(index >= 0 ? lboCompanies->Item(index) : std::string());
  editCompany->SelectAll();
  SelectionChanged();
}

void TfrmOrganizeCompanies::ShowSavedCompany(const std::string& name, bool replace_selected) {
  if (replace_selected && lboCompanies->ItemIndex() >= 0) {
    // The old row goes before the lookup, because removing it shifts the rows after it. With Alpha
    // and Beta listed and Alpha renamed to Beta, Beta is found at 0; looked up earlier it would be
    // 1, past the end.
    lboCompanies->Delete(lboCompanies->ItemIndex());
  }
  // A rename onto a name already listed keeps one entry of it.
  int index = lboCompanies->IndexOf(name);
  if (index < 0) index = lboCompanies->Add(name);
  SelectItem(index);
  // Edit is off if the list started or became empty.
  btnEdit->SetEnabled(true);
}

void TfrmOrganizeCompanies::btnEditClick(TObject*) {
  const int index = lboCompanies->ItemIndex();
  if (index < 0) return;
  const std::string name = lboCompanies->Item(index);
  const std::string folder = CompanyFolder(name);
  std::unique_ptr<TfrmCompanyDatabase> form;
  {
    // The inner block ends the hourglass before the dialog is shown.
    HourglassCursor wait;
    form.reset(CreateForm<TfrmCompanyDatabase>(nullptr, main_window_));
  }
  form->SetCaption(kEditCompany);
  form->editCompanyName->SetText(name);
  form->editDatabase->SetText(folder);
  if (name == kSampleCompany) {
    form->FixCompanyName();
    const bool remote =
        main_window_ != nullptr && main_window_->mySession->SessionType() == stRemote;
    // In a session that is not remote, a sample company without its table turns the edit into
    // creating the sample data, with DataFolder() proposed instead of the listed folder.
    if (!remote && !CompanyTableExists(folder)) {
      form->SetCaption(kCreateSampleData);
      form->editDatabase->SetText(DataFolder());
    }
  }
  if (form->ShowModal() == mrOk) changed_ = true;
}

void TfrmOrganizeCompanies::btnDeleteClick(TObject*) {
  const int index = lboCompanies->ItemIndex();
  if (index < 0) return;
  const std::string name = lboCompanies->Item(index);
  if (name == kSampleCompany) return;  // the sample company stays listed
  if (MessageDlg("Delete shortcut to company '" + name + "'?", TMsgDlgType::mtConfirmation,
                 mbOKCancel) != mrOk) {
    return;
  }
  // The ini key goes first, so an exception here leaves the row and changed_ as they were.
  IniFile(IniFileName()).DeleteKey(kCompaniesSection, name);
  lboCompanies->Delete(index);
  const int count = lboCompanies->Count();
  // The next row moves up into the selection, or the new last one is taken: deleting index 2 of
  // three rows gives min(2, 1) = 1. An emptied list passes -1, which clears the edit and disables
  // Delete.
  SelectItem(count == 0 ? -1 : std::min(index, count - 1));
  btnEdit->SetEnabled(count > 0);
  changed_ = true;
}

void TfrmOrganizeCompanies::btnNewClick(TObject*) {
  // A cancelled dialog leaves changed_ as earlier steps set it.
  if (ShowCompanyDatabase(main_window_, kAddNewCompany) == mrOk) changed_ = true;
}

}  // namespace kt7
