// TfrmCustomerSearch ("frmCustomerSearch"): the modal pick-list through
// which windows choose a customer. Typing a customer number or a name moves
// to the first customer that begins with the text (a key that matches none
// beeps and is dropped); a customer type narrows the rows on top of the
// caller's base filter. Made once with the application as owner and kept;
// each caller prepares it (filter off, base filter, index, AllowSuspended,
// SetCustomer, ReplayKey) before showing it modally, then reads
// GetCustomerID after OK.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

inline constexpr char kCustomerSearchWindow[] = "frmCustomerSearch";

class TfrmCustomerSearch : public TForm {
 public:
  explicit TfrmCustomerSearch(TComponent* owner);
  ~TfrmCustomerSearch() override;
  std::string ClassName() const override { return "TfrmCustomerSearch"; }

  TMOVARITable* tblCustomer;
  TDataSource* dsCustomer;
  TEdit* editFindCustomerNo;
  TEdit* editFindCustomerName;
  TDBLookupComboBox* cboCustomerType;
  TDBGrid* DBGrid1;
  TButton* btnOK;
  TButton* btnCancel;

  // Set by callers before each showing.
  bool AllowSuspended = false;  // a suspended customer may be picked
  char ReplayKey = 0;           // the key that opened the search; 0: none
  std::string BaseFilter;       // combined with the type choice

  void FormCreate(TObject* Sender);
  // Clears the boxes and the type, focuses the box of the current index and
  // replays ReplayKey into it (a small letter as its capital).
  void FormShow(TObject* Sender);
  void editFindCustomerNoKeyPress(TObject* Sender, char& Key);
  void editFindCustomerNameKeyPress(TObject* Sender, char& Key);
  // A type chosen or cleared: the table's filter on top of BaseFilter.
  void cboCustomerTypeChange(TObject* Sender);
  // A suspended customer when not allowed is refused and the window stays.
  void btnOKClick(TObject* Sender);

  // Goes to the customer with this identifier; 0 or one not found: the
  // first row.
  void SetCustomer(int customer_id);
  int GetCustomerID() const;
  void LocateCustomer(int customer_id) { SetCustomer(customer_id); }
  int SelectedCustomerID() const { return GetCustomerID(); }

  // Keys dropped because no customer matched (the beeps given).
  int Beeps() const { return beeps_; }

 private:
  // Moves to the first customer whose `field` begins with the box's text
  // followed by `key`; false (a beep) when there is none.
  bool Seek(TEdit* box, const char* index, const char* field, char key, bool ignore_case);
  void TypeKey(TEdit* box, char key);

  int beeps_ = 0;
};

// The search window, found or made (owned by the application).
TfrmCustomerSearch* CustomerSearch();

}  // namespace kt7
