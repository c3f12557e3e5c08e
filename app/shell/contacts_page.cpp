// The Contacts page shared by the customer and vendor editors.
#include "app/shell/contacts_page.h"

#include <tuple>

#include "engine/components/movari_table.h"
#include "platform/core/dialogs.h"
#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/ui/application.h"

namespace kt7 {

// Builds the contact list and wires it to the caller's handlers, then supplies the steps those
// handlers need around a separate editor form. A button and its matching menu item share one
// handler, so both routes behave alike. The list and the editor work through different tables:
// opening an editor positions the editor's own table by key, and after a save the list is
// refreshed and moved to the saved record. An editor form is released here when it cannot be put
// on a record.
TContactsPage AddContactsPage(TForm* owner, TTabSheet* page, TDataSource* contacts, int grid_width,
                              int grid_height, const TContactsPageHandlers& handlers) {
  TContactsPage made{};
  made.grid = new TDBGrid(owner);
  made.grid->SetName("DBGrid1");
  made.grid->SetParent(page);
  made.grid->SetBounds(4, 4, grid_width, grid_height);
  TDBGridOptions options = made.grid->Options();
  options.Include(dgRowSelect).Include(dgAlwaysShowSelection).Exclude(dgEditing);
  made.grid->SetOptions(options);
  made.grid->SetDataSource(contacts);
  for (const auto& [field, title, width] :
       {std::tuple{"LastName", "Last Name", 90}, std::tuple{"FirstName", "First Name", 90},
        std::tuple{"JobTitle", "Job Title", 132}, std::tuple{"BusinessPhone", "Phone", 90}}) {
    TColumn* column = made.grid->AddColumn();
    column->SetFieldName(field);
    column->SetTitleCaption(title);
    column->SetWidth(width);
  }
  // The grid starts at 4, so it ends at grid_height + 4 and leaves a gap of 6: a height of 200
  // puts the buttons at 210 to 235.
  const int buttons_top = grid_height + 10;
  auto button = [&](const char* name, const char* caption, int left, const TNotifyEvent& click) {
    auto* b = new TButton(owner);
    b->SetName(name);
    b->SetParent(page);
    b->SetCaption(caption);
    b->SetBounds(left, buttons_top, 75, 25);
    b->OnClick = click;
    return b;
  };
  made.btnNew = button("btnNew", "&New", 4, handlers.new_contact);
  made.btnEdit = button("btnEdit", "&Edit", 84, handlers.edit_contact);
  made.btnDelete = button("btnDelete", "&Delete", 164, handlers.delete_contact);
  made.popup = new TPopupMenu(owner);
  made.popup->SetName("popContacts");
  auto item = [&](const char* name, const char* caption, const TNotifyEvent& click) {
    auto* i = new TMenuItem(owner);
    i->SetName(name);
    i->SetCaption(caption);
    i->OnClick = click;
    made.popup->Items()->Add(i);
    return i;
  };
  item("popNew", "New", handlers.new_contact);
  item("popEdit", "Edit", handlers.edit_contact);
  item("popDelete", "Delete", handlers.delete_contact);
  made.popPhone = item("popPhone", "Phone", handlers.phone);
  made.popEMail = item("popEMail", "E-Mail", handlers.email);
  made.grid->SetPopupMenu(made.popup);
  made.popup->AttachTo(made.grid->Widget());
  made.grid->OnDblClick = handlers.edit_contact;
  // The handler is copied into the closure because the key event comes long after the handlers
  // reference has ended. Zeroing the key marks Enter as consumed before the editor opens.
  made.grid->OnKeyPress = [edit = handlers.edit_contact](TObject* s, char& key) {
    if (key != '\r') return;
    key = 0;
    edit(s);
  };
  // Captures the two menu items by pointer, not the local struct, which is returned by value.
  contacts->OnDataChange = [contacts, phone = made.popPhone, email = made.popEMail](TObject*,
                                                                                    TField*) {
    TDataSet* table = contacts->DataSet();
    // Guards the field reads below: with a closed or empty table both items are simply disabled.
    const bool row = table->Active() && !table->IsEmpty();
    phone->SetEnabled(row && !table->FieldByName("BusinessPhone")->AsString().empty());
    email->SetEnabled(row && !table->FieldByName("EMail")->AsString().empty());
  };
  return made;
}

void ShowNewContact(TSetupEditorForm* contact) {
  try {
    contact->Table()->Insert();
  } catch (...) {
    contact->Release();
    throw;
  }
  contact->Show();
}

void ShowCurrentContact(TSetupEditorForm* contact, TMOVARITable* contacts, const char* owner_key) {
  // The values must stand in the same order as the names in the key list, owner first. They come
  // from the list's current row, so the list has to be open and on a row.
  const bool found =
      contact->Table()->Locate(std::string(owner_key) + ";ContactID",
                               Variant::ArrayOf({contacts->FieldByName(owner_key)->Value(),
                                                 contacts->FieldByName("ContactID")->Value()}),
                               {});
  if (!found) {
    contact->Release();
    contacts->Refresh();
    return;
  }
  contact->Show();
}

void DeleteCurrentContact(TMOVARITable* contacts) {
  if (!contacts->Active() || contacts->IsEmpty()) return;
  if (MessageBox(ApplicationTitle(),
                 "Delete '" + contacts->FieldByName("FullName")->AsString() + "'?",
                 TMsgDlgType::mtConfirmation, mbOKCancel) != mrOk)
    return;
  contacts->Delete();
  contacts->FlushBuffers();
}

void FollowSavedContact(TMOVARITable* contacts, const Variant& contact) {
  try {
    if (!contacts->Active()) contacts->Open();
    // Refreshing comes first so that a newly inserted contact can be found; if it still is not,
    // the result is ignored.
    contacts->Refresh();
    contacts->Locate("ContactID", contact, {});
  } catch (...) {
    // positioning only follows the saved contact
  }
}

std::string ContactEditorCaption(const std::string& full_name, bool is_new,
                                 const std::string& owner_name) {
  // Once a new contact has a name it takes the ordinary form, so only an unnamed insert reads "New
  // Contact at North".
  if (full_name.empty() && is_new) return "New Contact at " + owner_name;
  return full_name + " at " + owner_name;
}

}  // namespace kt7
