// The city line of a printed address (see city_line.h).
#include "app/common/city_line.h"

namespace kt7 {

std::string ChequeCityLine(const std::string& city, const std::string& state,
                           const std::string& zip) {
  std::string line = city;
  if (!state.empty()) line += ", " + state;
  if (!zip.empty()) line += "     " + zip;
  return line;
}

}  // namespace kt7
