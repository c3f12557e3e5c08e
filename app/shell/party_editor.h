// TPartyEditorForm: what the customer and vendor editors do the same way:
// the Contacts page (the party's contact people, New, Edit and Delete, the
// contact's phone and e-mail) and the Notes page with its word wrap. And
// TPartyContactForm: the editor of one contact person of a party, which
// takes the party's identifier when new and, once saved, positions every
// open editor of that party on it.
//
// The member class builds its own pages (address, terms, sales...), names
// its contacts table and its contact editor, and keeps its own numbering,
// currency rule, phone and web buttons. Its editors are named after
// `editor_name` ("frmVendor", then "frmVendor_1"...). Modeless; each frees
// itself when closed. Threads: the main thread only.
#pragma once

#include <string>
#include <vector>

#include "app/shell/salesmen.h"
#include "app/shell/setup_editor.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/menus.h"

namespace kt7 {

// How a party keeps its contacts.
struct TPartyContacts {
  const char* editor_name;       // "frmVendor": the party editors' window names
  const char* party_key;         // "VendorID", in the party and its contacts
  const char* party_name;        // "VendorName"
  const char* table_name;        // "VContact.DAT"
  const char* index_name;        // "VendorIDFullName"
  const char* schema_table;      // "VContact"
  const char* unsaved_question;  // asked before a new party's first contact
};

class TPartyContactForm;

class TPartyEditorForm : public TSetupEditorForm {
 public:
  ~TPartyEditorForm() override;

  // Contacts
  TDBGrid* DBGrid1 = nullptr;
  TButton* btnNew = nullptr;
  TButton* btnEdit = nullptr;
  TButton* btnDelete = nullptr;
  TPopupMenu* popContacts = nullptr;
  TMenuItem* popPhone = nullptr;
  TMenuItem* popEMail = nullptr;
  // Notes
  TDBMemo* memoNotes = nullptr;
  TMenuItem* popWordWrap = nullptr;

  // A party not yet saved is saved first, after asking.
  void btnNewClick(TObject* Sender);
  // New when there is no contact; nothing but a refreshed grid when the
  // contact has gone meanwhile.
  void btnEditClick(TObject* Sender);
  void btnDeleteClick(TObject* Sender);
  // Dials the contact's name and business phone.
  void popPhoneClick(TObject* Sender);
  void popEMailClick(TObject* Sender);

  TMOVARITable* ContactsTable() const { return contacts_table_; }

 protected:
  TPartyEditorForm(TComponent* owner, const Settings& settings, const TPartyContacts& contacts);

  // The contacts table (`table`, over this party by its key, with the
  // calculated FullName) and its source (`source`), then the Contacts page
  // on `page`.
  void AddContacts(TTabSheet* page, const char* table, const char* source, int grid_width,
                   int grid_height);
  TDataSource* ContactsSource() const { return contacts_source_; }
  // The notes memo filling `page`, its pop-up in `popup`; Word Wrap toggles.
  void AddNotes(TTabSheet* page, TPopupMenu** popup);

  // A new contact editor of the member's kind, not shown.
  virtual TPartyContactForm* NewContactEditor() = 0;
  // Opens a contact's e-mail address; by default as a "mailto:" link.
  virtual void MailContact(const std::string& address);

 private:
  // A contact editor for this party, its name and identifier handed over.
  TPartyContactForm* ContactEditor();

  TPartyContacts contacts_;
  TMOVARITable* contacts_table_ = nullptr;
  TDataSource* contacts_source_ = nullptr;
};

class TPartyContactForm : public TPersonEditorForm {
 public:
  // The party the contact belongs to, handed over by the opener.
  std::string PartyName;
  int PartyID = 0;

 protected:
  TPartyContactForm(TComponent* owner, const Settings& settings,
                    const std::vector<const char*>& other_numbers, const TPartyContacts& contacts);

  std::string RecordCaption() override;
  void RequiredChecks() override;
  // The engine numbers contacts.
  void NumberNewRecord() override {}

 private:
  // Positions every open editor of the party on the saved contact.
  void FollowInPartyEditors();

  TPartyContacts contacts_;
};

}  // namespace kt7
