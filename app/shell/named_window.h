// The one window of a name that a module keeps while the program runs (a
// list, its filter and find dialogs, a search pop-up): found when it is
// open, else made.
//
// Threads: the main thread only.
#pragma once

#include "platform/ui/application.h"
#include "platform/ui/form.h"

namespace kt7 {

// The window named `name` when it exists, else a new one of class T owned
// by the application (not shown).
template <class T>
T* FoundOrMade(const char* name) {
  if (TForm* form = Application->FindForm(name)) return dynamic_cast<T*>(form);
  return CreateForm<T>(Application);
}

}  // namespace kt7
