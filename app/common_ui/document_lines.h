// What the document editors with ledger lines share (journal vouchers,
// payable invoices, ...): each line carries a posting key (an account and
// up to three subaccounts) shown by number and name, checked before it is
// saved, and chosen through the account and subaccount search pop-ups.
// (Cancel's write-back with the handlers detached and the close question
// are the shell's: DetachedLineHandlers, CloseDocumentEditor.)
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <functional>
#include "platform/core/variant.h"
#include "platform/data/dataset.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"

namespace kt7 {

class TfrmGLAccountSearch;
class TfrmGLAccountSubSearch;
class TMOVARITable;

// The calculated fields of a line: GLAccount, SubAccount1 to SubAccount3
// and AccountNamewSubs, from the open `accounts` (GLAccnt) and `subs`
// (GLAcSub1..3).
void FillLineKeyNames(TDataSet& line, TDataSet& accounts, TMOVARITable* const subs[3]);

// The first failing check of a line's posting key before it is saved: no
// account, an account or a subaccount not on file. `column` is the grid
// column to focus (1 the account, 2..4 the subaccounts).
struct TLineKeyFault {
  int column = 1;
  std::string message;
};
std::optional<TLineKeyFault> CheckLineKey(TDataSet& line, TDataSet& accounts,
                                          TMOVARITable* const subs[3]);

// The account pop-up made ready for a line: caption "GL Account", no
// filter, by number or (`by_name`) by name, on `account_id`, with the key
// that opened it (0: none).
TfrmGLAccountSearch* PrepareLineAccountSearch(int32_t account_id, char key, bool by_name);
// The subaccount pop-up of list 1..3 made ready on `sub`.
TfrmGLAccountSubSearch* PrepareLineSubAccountSearch(int list, const Variant& sub, char key);

// A line's account cell (the number or, `by_name`, the name column) or
// subaccount cell of list 1..3: the pop-up opened by `key` (0: none) just
// below the grid's current line at the current column, under the lookup
// rules of app/shell/lookup_search.h. A choice goes into the line's
// `id_field` (the line put into edit) and true is returned; a Tab typed
// ahead then moves on. A typed key that names nothing raises `refusal`.
bool ChooseLineAccount(TDBGrid* grid, TDataSet* lines, const std::string& id_field, char key,
                       bool by_name, const std::string& refusal);
bool ChooseLineSubAccount(TDBGrid* grid, TDataSet* lines, int list, const std::string& id_field,
                          char key, const std::string& refusal);
// The refusals of the line checks, for the cells of editors that use them.
inline constexpr char kLineAccountNotFound[] =
    "GL Account not found...\rMake changes or press Esc to undo";
std::string LineSubAccountNotFound(int list);

}  // namespace kt7
