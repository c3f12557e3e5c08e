// The item editor TfrmItem ("Item", help 710) over the Item table: pages
// "General", "GL Accounts" and "Notes". A new item takes its number and
// identity from ItemCtl (item_rules.h) and the company's default accounts;
// the save checks of item_rules.h run in their order, each bringing its
// control's page forward.
//
// The item list window ("frmItems") makes one editor per New, Edit or Copy;
// after a save that list, when it exists, is positioned on the saved item.
// Each editor frees itself when it closes. Threads: the main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "app/shell/account_entry.h"
#include "app/shell/setup_editor.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

inline constexpr char kItemsWindow[] = "frmItems";

class TfrmItem : public TSetupEditorForm {
 public:
  explicit TfrmItem(TComponent* owner);
  ~TfrmItem() override;
  std::string ClassName() const override { return "TfrmItem"; }

  TMOVARITable* tblItem;
  TDataSource* dsItem;
  TTabSheet* tabGLAccounts;
  TTabSheet* tabNotes;
  TDBEdit* editItemNo;
  TDBEdit* editItemDescription;
  TDBEdit* editUnitPrice;
  TDBEdit* editTaxCodes;
  TDBLookupComboBox* cboItemType;
  TButton* btnItemType;
  TDBEdit* editWgtAvgCost;
  TDBEdit* editStandardCost;
  TDBCheckBox* chkSuspended;
  TCheckBox* chkReadOnly;
  TDBMemo* memoNotes;
  TPopupMenu* popNotes;
  TMenuItem* popWordWrap;

  // Sales, cost of goods sold and inventory, each with its three
  // subaccount drop-downs.
  std::unique_ptr<TGLAccountEntry> SalesGLAccount;
  std::unique_ptr<TGLAccountEntry> COGSGLAccount;
  std::unique_ptr<TGLAccountEntry> InventoryGLAccount;
  std::array<std::array<TDBLookupComboBox*, 3>, 3> cboSubAccounts{};

  // Numbers the new item and fills its defaults.
  void tblItemNewRecord(TDataSet* DataSet);
  void chkReadOnlyClick(TObject* Sender);
  void btnItemTypeClick(TObject* Sender);
  // Delete empties the identity the drop-down shows.
  void cboKeyDown(TObject* Sender, TKey& Key, TShiftState Shift);

 protected:
  void MemberCreate() override;
  void MemberRefresh() override;
  TWinControl* FirstControl() const override { return editItemNo; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
  void MemberBeforePost() override;
  void NumberNewRecord() override;
  void MemberDataChange(TField* Field) override;
  void MemberSaved() override;

 private:
  TDBLookupComboBox* AddLookup(TWinControl* parent, const std::string& name, const char* field,
                               TDataSource* list, const char* key, const char* list_field, int left,
                               int top, int width);
  [[noreturn]] void RefuseFailure(const struct TItemCheckFailure& failure);
};

}  // namespace kt7
