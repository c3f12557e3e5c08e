// The item search pop-up TfrmItemSearch ("frmItemSearch", caption "Item"):
// every item picker opens it. It shows the items the caller's filter lets
// through and moves, letter by letter, to the first item whose number
// (letter case significant) or description (any case) begins with what the
// user typed; a click, Enter or OK accepts the row.
//
// Made once by its first caller, owned by the application and kept until
// the company closes. Each caller, before each use: sets BaseFilter and
// filters tblItem by it (or empties it and switches filtering off), picks
// the index "ItemNo" or "ItemDescription1", calls LocateItem, sets
// OpeningKey, shows it modally and on OK reads SelectedItemID.
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kItemSearchWindow[] = "frmItemSearch";

// The refusal of a typed character; tests count it instead of hearing it.
using TBeepHandler = std::function<void()>;
void SetItemSearchBeep(TBeepHandler beep);  // empty: the system's beep

class TfrmItemSearch : public TForm {
 public:
  explicit TfrmItemSearch(TComponent* owner);
  ~TfrmItemSearch() override;
  std::string ClassName() const override { return "TfrmItemSearch"; }

  TMOVARITable* tblItem;
  TDataSource* dsItem;
  TEdit* editFindItemNo;
  TEdit* editFindItemDescription;
  TDBLookupComboBox* cboItemType;
  TDBGrid* DBGrid1;
  TButton* btnOK;
  TButton* btnCancel;

  std::string BaseFilter;  // the caller's filter on Item; empty: all items
  char OpeningKey = 0;     // the character that opened the pop-up; 0: none

  // Positions tblItem on the item, or on the first row when it is 0 or not
  // shown.
  void LocateItem(int32_t item_id);
  // The ItemID of the current row.
  int32_t SelectedItemID() const;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void editFindItemNoKeyPress(TObject* Sender, char& Key);
  void editFindItemDescriptionKeyPress(TObject* Sender, char& Key);
  // Up and Down move the grid's row.
  void editKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void editFindItemNoEnter(TObject* Sender);
  void editFindItemDescriptionEnter(TObject* Sender);
  void cboItemTypeEnter(TObject* Sender);
  void cboItemTypeCloseUp(TObject* Sender);
  void cboItemTypeKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);
  void DBGrid1CellClick(TObject* Sender, TColumn* Column);

 private:
  // Adds `Key` to the box's text when some item's `field` begins with it.
  void IncrementalSearch(TEdit* box, const char* index, const char* field, bool any_case,
                         char& Key);
  // Sizes columns, boxes and the client area for the screen scale.
  void Layout(double scale);
  void UseIndex(const char* index);
  void ApplyTypeFilter();
  void ReplayOpeningKey();
};

}  // namespace kt7
