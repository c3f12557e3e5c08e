// The vendor search pop-up TfrmVendorSearch ("frmVendorSearch"): a small
// modal pick list over the vendors. Typing in the number box locates the
// first vendor whose number starts with the box's text (exact case), in the
// name box the first whose name does (any case); a character that matches
// nothing beeps and is dropped. A vendor type narrows the list on top of
// the caller's filter. A suspended vendor is refused unless the caller
// allows it.
//
// Made once (VendorSearch()), hidden when closed and reused, so every
// caller sets filter, index, AllowSuspended, opening key and position before
// showing it. ChooseVendor does all that for a vendor number box of a
// document editor (invoices, cheques, inventory receipts). Threads: the
// main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kVendorSearchWindow[] = "frmVendorSearch";

// Beeps for a dropped character; tests replace it to count.
extern std::function<void()> VendorSearchBeep;

class TfrmVendorSearch : public TForm {
 public:
  explicit TfrmVendorSearch(TComponent* owner);
  std::string ClassName() const override { return "TfrmVendorSearch"; }

  TMOVARITable* tblVendor;  // read-only, index "VendorName1" at creation
  TDataSource* dsVendor;
  TEdit* editVendorNo;
  TEdit* editVendorName;
  TDBLookupComboBox* cboVendorType;
  TDBGrid* DBGrid1;
  TButton* btnOK;
  TButton* btnCancel;

  bool AllowSuspended = true;
  char OpeningKey = 0;  // the key that opened the pop-up, or 0

  // The caller's list filter (empty: none); the table takes it and its
  // state at once.
  void SetListFilter(const std::string& filter);
  const std::string& ListFilter() const { return list_filter_; }
  // Positions on the vendor; 0 or one not in the (filtered) table: first.
  void LocateVendor(int32_t vendor_id);
  int32_t SelectedVendorID();

  void FormShow(TObject* Sender);
  // OK and a grid click: a suspended vendor stays unchosen unless allowed.
  void btnOKClick(TObject* Sender);
  void cboVendorTypeChange(TObject* Sender);
  // The incremental search for one typed character; false: beeped, dropped.
  bool SearchKey(TEdit* box, char key);

 private:
  void ApplyTypeFilter(int type_id);
  std::string list_filter_;
};

// The pop-up, found by component name or made once with the application as
// owner.
TfrmVendorSearch* VendorSearch();

// The vendor search of the vendor number `box` on `form`: just below the
// box, unfiltered, by number while the box has the focus (else by name), on
// `vendor_id`, opened by `key` (0: a click or Ctrl+Enter), under the lookup
// rules of app/shell/lookup_search.h; a typed key naming no vendor is
// refused with "Vendor not found". The chosen vendor, or nothing.
std::optional<int32_t> ChooseVendor(TForm* form, TEdit* box, int32_t vendor_id,
                                    bool allow_suspended, char key);

}  // namespace kt7
