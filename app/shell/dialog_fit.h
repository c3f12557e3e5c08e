// Keeps the captions of a dialog built with fixed positions whole when the
// desktop font is wider than the one the positions were made for.
//
// Threads: the main thread only.
#pragma once

namespace kt7 {

class TForm;

// Widens each button and label of `form` whose caption needs more room than
// it has, moves the controls to its right on the same row along by as much,
// and widens the window when they no longer fit. Call after the font is set.
void FitCaptions(TForm* form);

}  // namespace kt7
