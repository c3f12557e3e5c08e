// Shared keyboard rules of the document editors' line grids (see
// document_editor.h).
#include "app/shell/document_editor.h"

namespace kt7 {

void EditLine(TDataSet* lines) {
  if (lines->State() != dsBrowse) return;
  if (lines->IsEmpty())
    lines->Append();
  else
    lines->Edit();
}

bool OnFirstLine(const TDBGrid* grid, TDataSet* lines) {
  return grid->Row() == 1 && (lines->IsEmpty() || lines->Bof() || lines->RecNo() <= 1);
}

}  // namespace kt7
