// Why the focus change a form handles now happened. A control's focus-in
// sets it (a click, a letter of a button's caption, Tab) around the form's
// handling; a change the program makes itself reads Qt::OtherFocusReason.
// The form lets a button that was clicked act although the box being left
// refused its value (form.cpp).
//
// Threads: the main thread only.
#pragma once

#include <Qt>

namespace kt7 {

Qt::FocusReason& FocusChangeReason();

}  // namespace kt7
