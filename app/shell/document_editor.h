// The keyboard rules that every document editor's line grid shares (the
// voucher, payable invoice and cheque, receivable invoice and payment,
// stock receipt and adjustment, and the job's tasks), kept in one place so
// that a change reaches them all. The lookup cells' search pop-ups are in
// lookup_search.h; the closing question and the batch posting pattern in
// setup_editor.h and the ledger's batch posting.
//
// Relies on platform/ui grids and platform/data datasets. Threads: the main
// thread only.
#pragma once

#include "platform/data/dataset.h"
#include "platform/ui/db_grid.h"

namespace kt7 {

// A change typed into a line: an empty grid gets its first line, else the
// current line goes into edit. Nothing while the line is already changing.
void EditLine(TDataSet* lines);

// The cursor is on the grid's first line (or the grid has none), wherever
// it came from: Shift+Tab in the first column then goes back to the header.
bool OnFirstLine(const TDBGrid* grid, TDataSet* lines);

}  // namespace kt7
