// The Contacts page of the customer and vendor editors: a read-only grid of
// the contact people (last and first name, job title, business phone), the
// New, Edit and Delete buttons under it, and the grid's pop-up menu (New,
// Edit, Delete, Phone, E-Mail). Phone and E-Mail are enabled only while the
// current contact has a business phone or an e-mail address.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/setup_editor.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"

namespace kt7 {

struct TContactsPage {
  TDBGrid* grid;
  TButton* btnNew;
  TButton* btnEdit;
  TButton* btnDelete;
  TPopupMenu* popup;
  TMenuItem* popPhone;
  TMenuItem* popEMail;
};

struct TContactsPageHandlers {
  TNotifyEvent new_contact;
  // Also runs on a double-click and on Enter in the grid.
  TNotifyEvent edit_contact;
  TNotifyEvent delete_contact;
  TNotifyEvent phone;
  TNotifyEvent email;
};

// Builds the page's controls on `page` (the grid `grid_height` pixels high,
// the buttons below it) over `contacts` and wires them to `handlers`. The
// caller clears `contacts`' OnDataChange before the contacts are freed.
TContactsPage AddContactsPage(TForm* owner, TTabSheet* page, TDataSource* contacts, int grid_width,
                              int grid_height, const TContactsPageHandlers& handlers);

// Puts `contact` (a contact editor just made and handed its owner) on a new
// record and shows it; frees it when the insert fails.
void ShowNewContact(TSetupEditorForm* contact);
// Puts `contact` on the current contact of `contacts` (by `owner_key` and
// "ContactID") and shows it; when that contact is gone meanwhile, frees it
// and refreshes `contacts` instead.
void ShowCurrentContact(TSetupEditorForm* contact, TMOVARITable* contacts, const char* owner_key);
// Asks "Delete '<full name>'?" and deletes and flushes the current contact.
void DeleteCurrentContact(TMOVARITable* contacts);
// Moves an open editor's `contacts` to the saved `contact`; errors are
// ignored, as this only follows the save.
void FollowSavedContact(TMOVARITable* contacts, const Variant& contact);
// A contact editor's caption: "<full name> at <owner>", or "New Contact at
// <owner>" while a new contact has no name yet.
std::string ContactEditorCaption(const std::string& full_name, bool is_new,
                                 const std::string& owner_name);

}  // namespace kt7
