// Opening and closing a company. A company is one database: a folder of
// table files (local session) or a database name on a server (remote
// session). At most one is open at a time, through the main window's
// session "mySession" and database "myDatabase", and while it is open the
// main window keeps its company table open.
//
// OpenCompany refuses folders without a database (or with one whose
// creation did not end) and databases of a
// previous version, and repairs a company table whose header is damaged.
// CloseCompany shuts every function window (the company dialogs, the
// calendar, the dialer and the preview stay) and then the session.
//
// The main window's pieces come in through TCompanyLinks, so that these
// routines need nothing else of it. Threads: the main thread only.
#pragma once

#include <functional>
#include <string>

#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"

namespace kt7 {

// The data version of a company this program opens.
inline constexpr char kApplicationVersion[] = "2008.5";

// What opening and closing need of the main window. Every pointer is
// required; YourCompany may be empty.
struct TCompanyLinks {
  TMOVARISession* Session = nullptr;       // "mySession"
  TMOVARIDatabase* Database = nullptr;     // "myDatabase"
  TMOVARITable* CompanyTable = nullptr;    // the main window's "tblCompany"
  std::string* CurrentDatabase = nullptr;  // set before the company table opens
  // The "Your Company" command with its access check: finds or makes the
  // window "frmCompany" and shows it. Empty: ShowCompanySettings without a
  // check.
  std::function<void()> YourCompany;
};

// The main window's company table component "tblCompany" on "Company.DAT",
// owned by `owner`; closed.
TMOVARITable* CreateCompanyTableComponent(TComponent* owner);

// Opens the company in `folder` (a remote database name in a remote
// session); `name` may be empty and only words the messages. Every refusal
// and failure is shown in a message box and gives false; true when the
// company table is open (also after a repair). An exception of
// CloseCompany, when another company was open, passes on.
bool OpenCompany(const TCompanyLinks& links, const std::string& name, const std::string& folder);

// Closes every window but the main window and the company dialogs, releases
// them (the calendar, dialer and preview are kept), closes the datasets of
// the session's first database and deactivates the session. Raises
// Exception "All forms must be closed before changing to another company"
// while a window stays open; the session then stays open.
void CloseCompany(const TCompanyLinks& links);

}  // namespace kt7
