// The Contacts page of the customer and vendor editors: a read-only grid of
// the contact people (last and first name, job title, business phone), the
// New, Edit and Delete buttons under it, and the grid's pop-up menu (New,
// Edit, Delete, Phone, E-Mail). Phone and E-Mail are enabled only while the
// current contact has a business phone or an e-mail address.
//
// Threads: the main thread only.
#pragma once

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

}  // namespace kt7
