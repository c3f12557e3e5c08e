// The city line of a printed address, as the cheque and the receivable
// invoice forms print it.
//
// Plain C++; no Qt. Threads: the caller's.
#pragma once

#include <string>

namespace kt7 {

// "<city>, <state>     <zip>" as the form prints the city line.
std::string ChequeCityLine(const std::string& city, const std::string& state,
                           const std::string& zip);

}  // namespace kt7
