// The period column ("Periodppyyyy", "12/2026") of the document lists and
// browsers: its field is a short text, so only the window knows how wide a
// period prints.
#pragma once

namespace kt7 {

class TForm;
class TDBGrid;

// Widens `grid`'s period columns to show any period whole on this desktop's
// fonts, and `form` by what they grew while it stays on the screen (the
// grid scrolls).
void WidenPeriodColumn(TForm* form, TDBGrid* grid);

}  // namespace kt7
