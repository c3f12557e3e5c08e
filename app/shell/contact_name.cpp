// A person's shown name from the two name fields.
#include "app/shell/contact_name.h"

namespace kt7 {

std::string ContactFullName(std::string_view first_name, std::string_view last_name) {
  std::string text(first_name);
  if (!first_name.empty() && !last_name.empty()) text += ' ';
  text += last_name;
  return text;
}

}  // namespace kt7
