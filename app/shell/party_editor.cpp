// The party editor base (see party_editor.h): the contacts and notes of a
// customer or vendor, over the contacts page and the set-up editor.
#include "app/shell/party_editor.h"

#include "app/common/company_names.h"
#include "app/shell/contact_name.h"
#include "app/shell/contacts_page.h"
#include "app/shell/edit_error.h"
#include "app/shell/link_opener.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "engine/components/movari_table.h"
#include "platform/core/dialogs.h"
#include "platform/ui/application.h"

namespace kt7 {

// ---- TPartyEditorForm -----------------------------------------------------------------------------

TPartyEditorForm::TPartyEditorForm(TComponent* owner, const Settings& settings,
                                   const TPartyContacts& contacts)
    : TSetupEditorForm(owner, settings), contacts_(contacts) {}

// Both pointers stay null when AddContacts was never called. The member class's part of the object
// is already destroyed when this body runs, so OnDataChange is cleared before the close below can
// notify the source and reach a handler that uses that part.
TPartyEditorForm::~TPartyEditorForm() {
  if (contacts_source_ != nullptr) contacts_source_->OnDataChange = nullptr;
  if (contacts_table_ == nullptr) return;
  // An exception leaving a destructor would end the program, so a failed close is swallowed here.
  try {
    contacts_table_->Close();
  } catch (...) {
    // closing on the way out; nothing to keep
  }
}

// Builds the chain in the order its links need: the table, the source over it, then the page whose
// grid shows that source. Table and source are owned by the form.
void TPartyEditorForm::AddContacts(TTabSheet* page, const char* table, const char* source,
                                   int grid_width, int grid_height) {
  contacts_table_ = new TMOVARITable(this);
  contacts_table_->SetName(table);
  contacts_table_->SetSessionName(kCompanySessionName);
  contacts_table_->SetDatabaseName(kCompanyDatabaseName);
  contacts_table_->SetTableName(contacts_.table_name);
  contacts_table_->SetIndexName(contacts_.index_name);
  AddSchemaFields(contacts_table_, contacts_.schema_table, {{"FullName", 60}});
  // This link ties the contacts to the party record under Source(), so they follow it without a
  // filter of their own.
  contacts_table_->SetMasterSource(Source());
  contacts_table_->SetMasterFields(contacts_.party_key);
  // Works only on the data set it is handed and captures nothing, so it does not depend on the
  // state of the editor.
  contacts_table_->OnCalcFields = [](TDataSet* d) {
    d->FieldByName("FullName")
        ->SetAsString(ContactFullName(d->FieldByName("FirstName")->AsString(),
                                      d->FieldByName("LastName")->AsString()));
  };
  contacts_table_->OnDeleteError = EditError;
  contacts_source_ = new TDataSource(this);
  contacts_source_->SetName(source);
  contacts_source_->SetDataSet(contacts_table_);
  const TContactsPage made = AddContactsPage(
      this, page, contacts_source_, grid_width, grid_height,
      {[this](TObject* s) { btnNewClick(s); }, [this](TObject* s) { btnEditClick(s); },
       [this](TObject* s) { btnDeleteClick(s); }, [this](TObject* s) { popPhoneClick(s); },
       [this](TObject* s) { popEMailClick(s); }});
  DBGrid1 = made.grid;
  btnNew = made.btnNew;
  btnEdit = made.btnEdit;
  btnDelete = made.btnDelete;
  popContacts = made.popup;
  popPhone = made.popPhone;
  popEMail = made.popEMail;
}

// The memo is bound to the party's own Source(), so notes are edited as part of the party record.
// The pop-up goes to the caller's pointer, while its Word Wrap item is kept here for the handler.
void TPartyEditorForm::AddNotes(TTabSheet* page, TPopupMenu** popup) {
  memoNotes = AddNotesMemo(this, page, Source(), popup, &popWordWrap);
  popWordWrap->OnClick = [this](TObject*) { ToggleWordWrap(popWordWrap, memoNotes); };
}

// Name and identifier come from the party's current record, so a new party has to be saved before
// this is called. They must be set before the contact's record is started, because its OnNewRecord
// copies PartyID.
TPartyContactForm* TPartyEditorForm::ContactEditor() {
  HourglassCursor wait;
  TPartyContactForm* contact = NewContactEditor();
  contact->PartyName = Table()->FieldByName(contacts_.party_name)->AsString();
  contact->PartyID = Table()->FieldByName(contacts_.party_key)->AsInteger();
  return contact;
}

void TPartyEditorForm::btnNewClick(TObject*) {
  if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
  // Only a party still being inserted needs saving first: one being edited is already stored under
  // its key. An answer other than Yes leaves without a contact, and if Save raises, no contact
  // editor is made.
  if (Table()->State() == dsInsert) {
    if (MessageBox(ApplicationTitle(), contacts_.unsaved_question, TMsgDlgType::mtConfirmation,
                   mbYesNo) != mrYes)
      return;
    Save();
  }
  ShowNewContact(ContactEditor());
}

void TPartyEditorForm::btnEditClick(TObject* Sender) {
  // The emptiness test needs an open table. Without a contact, Edit becomes New, including its
  // question about an unsaved party.
  if (!contacts_table_->Active()) contacts_table_->Open();
  if (contacts_table_->IsEmpty()) {
    btnNewClick(Sender);
    return;
  }
  if (DBGrid1->CanFocus()) DBGrid1->SetFocus();
  ShowCurrentContact(ContactEditor(), contacts_table_, contacts_.party_key);
}

void TPartyEditorForm::btnDeleteClick(TObject*) {
  DeleteCurrentContact(contacts_table_);
}

void TPartyEditorForm::popPhoneClick(TObject*) {
  DialPhone(contacts_table_->FieldByName("FullName")->AsString(),
            contacts_table_->FieldByName("BusinessPhone")->AsString());
}

void TPartyEditorForm::popEMailClick(TObject*) {
  MailContact(contacts_table_->FieldByName("EMail")->AsString());
}

void TPartyEditorForm::MailContact(const std::string& address) {
  OpenLink(MailToLink(address));
}

// ---- TPartyContactForm ----------------------------------------------------------------------------

TPartyContactForm::TPartyContactForm(TComponent* owner, const Settings& settings,
                                     const std::vector<const char*>& other_numbers,
                                     const TPartyContacts& contacts)
    : TPersonEditorForm(owner, settings, contacts.schema_table, other_numbers),
      contacts_(contacts) {
  // PartyID is read when a record is started, not here: the opener fills it only after this
  // constructor has returned.
  Table()->OnNewRecord = [this](TDataSet*) {
    Table()->FieldByName(contacts_.party_key)->SetAsInteger(PartyID);
  };
  // AfterPost runs only once the record has been stored, so a refused save moves no grid.
  Table()->AfterPost = [this](TDataSet*) { FollowInPartyEditors(); };
}

// Searches the application's open forms, so it reaches several editors of the same party and does
// nothing when none is open.
void TPartyContactForm::FollowInPartyEditors() {
  const Variant party = Table()->FieldByName(contacts_.party_key)->Value();
  const Variant contact = Table()->FieldByName("ContactID")->Value();
  const std::string name = contacts_.editor_name;
  for (int i = 0; i < Application->FormCount(); ++i) {
    TForm* form = Application->Forms(i);
    const std::string& form_name = form->Name();
    // Accepts the base name or the base name with an underscore suffix: for "frmVendor", both
    // "frmVendor" and "frmVendor_1" pass, but "frmVendorList" does not. Searching from position 0
    // makes rfind a plain prefix test.
    if (form_name != name && form_name.rfind(name + "_", 0) != 0) continue;
    auto* editor = dynamic_cast<TPartyEditorForm*>(form);
    // The name only narrows the search; the type and the party key decide, so editors showing
    // another party keep their place.
    if (editor != nullptr && editor->Table()->FieldByName(contacts_.party_key)->Value() == party)
      FollowSavedContact(editor->ContactsTable(), contact);
  }
}

std::string TPartyContactForm::RecordCaption() {
  return ContactEditorCaption(FullName(), Table()->FieldByName("ContactID")->IsNull(), PartyName);
}

// The test is on the full name, not on the first name box alone, although that box is the one
// handed to RefuseEmpty.
void TPartyContactForm::RequiredChecks() {
  if (FullName().empty()) RefuseEmpty(editFirstName, "Contact Name");
}

}  // namespace kt7
