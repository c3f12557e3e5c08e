// Helpers shared by the component tests: the message of the database error
// an action raises, as a user would read it.
#pragma once

#include <functional>
#include <string>

#include "platform/core/exceptions.h"

namespace kt7::test {

inline std::string RaisedMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

}  // namespace kt7::test
