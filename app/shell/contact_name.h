// The name a person is shown by, built from the first and last name the
// records keep apart: a customer's or vendor's contact, and a salesman.
//
// Plain C++ (no Qt), so that the modules' rule code may use it without the
// windowing layer. Threads: any; no state.
#pragma once

#include <string>
#include <string_view>

namespace kt7 {

// "First Last" when both are present; otherwise whichever is present, or
// empty.
std::string ContactFullName(std::string_view first_name, std::string_view last_name);

}  // namespace kt7
