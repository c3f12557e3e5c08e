// What backup, pack and import each make sure of before they touch the
// company's files: that no other user has the company open (an exclusive
// open of the company table), that no other window of the program is open,
// and that the folder they are given is not the company's own.
//
// Threads: the main thread only.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "platform/ui/form.h"

namespace kt7 {

inline constexpr char kFormsMustBeClosed[] = "All forms must be closed before running this option";

// "No one else can be using " + the application title.
std::string NoOneElseMessage();

// Reopens `company` exclusively (closed first). When another user or program
// has it open: exclusive use off, the table opened again shared, and
// Exception NoOneElseMessage().
void OpenCompanyExclusively(TMOVARITable* company);

// OpenCompanyExclusively, then closed again with exclusive use off: the test
// that nobody else has the company open, held for no longer than that.
void TestCompanyExclusive(TMOVARITable* company);

// TestCompanyExclusive, except that a failure while a window of the program
// other than the main window and `self` is shown raises kFormsMustBeClosed:
// that window may be what holds the company table (the company settings
// window keeps a table of its own), and closing it is what the user can do.
void TestCompanyAlone(TMOVARITable* company, const TForm* self);

// Closes `company` and opens it again shared, exclusive use off.
void ReopenCompanyShared(TMOVARITable* company);

// Walks the application's windows from the last made to the first. With
// `refuse_visible`, a visible one other than the main window ("frmKT7") and
// `self` raises Exception kFormsMustBeClosed; the others are released
// unless named in `kept` (those before the visible one in the walk stay
// released).
void ReleaseOtherForms(const TForm* self, std::initializer_list<const char*> kept,
                       bool refuse_visible = true);

// Closes every dataset of the session's first database (when it has one)
// but `keep`.
void CloseDatabaseDatasets(TMOVARISession* session, const TDataSet* keep = nullptr);

// True when both name the same directory on disk: trailing separators,
// "." parts, relative paths and symbolic links do not make a difference,
// letter case does. False when either does not exist.
bool SameDirectory(std::string_view a, std::string_view b);

}  // namespace kt7
