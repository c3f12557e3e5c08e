// The names of the session and database components every company table
// component is bound to: the company opens them once, and every window,
// report and posting run finds the company's tables through them.
//
// Constant data; any thread may read it.
#pragma once

namespace kt7 {

// The session and database component every company table names.
inline constexpr char kCompanySessionName[] = "mySession";
inline constexpr char kCompanyDatabaseName[] = "myDatabase";

}  // namespace kt7
