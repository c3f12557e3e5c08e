// What the document editors with ledger lines share (journal vouchers,
// payable invoices, ...): each line carries a posting key (an account and
// up to three subaccounts) shown by number and name, checked before it is
// saved, and chosen through the account and subaccount search pop-ups; and
// Cancel writes the saved lines back with the line table's handlers
// detached.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <functional>
#include "platform/core/variant.h"
#include "platform/data/dataset.h"
#include "platform/ui/form.h"

namespace kt7 {

class TfrmGLAccountSearch;
class TfrmGLAccountSubSearch;
class TMOVARITable;

// Detaches the line table's handlers for its lifetime, so that writing back
// the saved lines neither counts them nor asks for the header's edit.
class TDetachedLineHandlers {
 public:
  explicit TDetachedLineHandlers(TDataSet* lines);
  ~TDetachedLineHandlers();
  TDetachedLineHandlers(const TDetachedLineHandlers&) = delete;
  TDetachedLineHandlers& operator=(const TDetachedLineHandlers&) = delete;

 private:
  TDataSet* t_;
  TDataSetNotifyEvent before_insert_, before_delete_, before_post_, before_edit_, after_post_,
      after_delete_, new_record_;
};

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

// Closing a document editor by other means than OK or Cancel: with nothing
// in edit it just closes; a new document not changed yet is dropped
// (`cancel`) silently; otherwise "Do you want to save changes?" asks: Yes
// runs `save` (a failure is shown and keeps the window open), No runs
// `cancel`, Cancel keeps the window open. Sets `action`.
void CloseDocumentEditor(bool changing, bool new_unchanged, const std::function<void()>& save,
                         const std::function<void()>& cancel, TCloseAction& action);

}  // namespace kt7
