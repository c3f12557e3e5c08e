// The logon name of the user running the program, as the login dialog
// presets it.
//
// Threads: any thread.
#pragma once

#include <string>

namespace kt7 {

// The name of the effective user from the password database, in CP1252.
// Empty when the lookup fails or the name holds a character CP1252 lacks.
std::string LogonName();

}  // namespace kt7
