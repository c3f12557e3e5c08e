// The filter dialogs driven against stand-in lists: what OK does to the
// list's table and Filter item, the outstanding view, the payment dialog's
// currency-only choice, Cancel and Reset.
#include "app/receivables/receivables_filters.h"

#include <gtest/gtest.h>

#include "app/shell/module_windows.h"
#include "app/shell/setup_support.h"
#include "stand_in_list.h"

namespace kt7 {
namespace {

class ReceivablesFiltersTest : public shelltest::SetupListTest {
 protected:
  template <class T>
  T* Dialog(const char* name) {
    return FoundOrMade<T>(name);
  }
};

TEST_F(ReceivablesFiltersTest, InvoiceDialogFiltersTheListAndKeepsTheOutstandingView) {
  // The list has to be there under this name before OK is pressed. It is handed to owner_ and not
  // deleted here.
  auto* list = new StandInList(owner_.get(), kARInvoicesWindow, "ARInv.DAT");
  auto* dialog = Dialog<TfrmARInvoicesFilter>(kARInvoicesFilterWindow);
  EXPECT_EQ(dialog->Caption(), "AR Invoices Filter");
  EXPECT_TRUE(dialog->optPostedAll->Checked());

  dialog->SetCustomerID(12);
  dialog->optPostedNo->SetChecked(true);
  // The outstanding view is a mark on the list and not a control of the dialog; OK reads it and
  // adds its condition last.
  list->outstanding->SetChecked(true);
  dialog->btnOKClick(dialog);
  EXPECT_EQ(list->table->Filter(), "(CustomerID = 12) AND (Posted <> true) AND (Owing <> 0)");
  EXPECT_TRUE(list->table->Filtered());
  EXPECT_TRUE(list->filter->Checked());
  EXPECT_EQ(list->shows, 1);
  EXPECT_EQ(dialog->GetCustomerID(), 12);

  // Nothing chosen with the outstanding view: that view stays, Filter off.
  dialog->btnResetClick(dialog);
  EXPECT_EQ(dialog->GetCustomerID(), 0);
  EXPECT_TRUE(dialog->optPostedAll->Checked());
  dialog->btnOKClick(dialog);
  // Standing alone, the outstanding condition has no brackets. The table is filtered, but the
  // Filter mark stays off because the dialog contributed nothing.
  EXPECT_EQ(list->table->Filter(), "Owing <> 0");
  EXPECT_TRUE(list->table->Filtered());
  EXPECT_FALSE(list->filter->Checked());

  list->outstanding->SetChecked(false);
  dialog->btnOKClick(dialog);
  EXPECT_FALSE(list->table->Filtered());
  // Each of the three OK presses has shown the list once, including those that chose nothing.
  EXPECT_EQ(list->shows, 3);
}

TEST_F(ReceivablesFiltersTest, CustomerDialogAndCancelRestoringTheShownChoices) {
  auto* list = new StandInList(owner_.get(), "frmCustomers", "Customer.DAT");
  auto* dialog = Dialog<TfrmCustomersFilter>(kCustomersFilterWindow);
  // The combos hold record ids as key values, and these go into the filter as they are. The
  // salesman is left empty and adds no condition.
  dialog->cboCustomerType->SetKeyValue(3);
  dialog->cboCurrency->SetKeyValue(2);
  dialog->btnOKClick(dialog);
  EXPECT_EQ(list->table->Filter(), "(CustomerTypeID = 3) AND (CurrencyID = 2)");
  EXPECT_TRUE(list->filter->Checked());

  // Shown, every choice changed, then cancelled: the old choices come back
  // and the list is untouched.
  dialog->FormShow(dialog);
  dialog->cboSalesman->SetKeyValue(5);
  dialog->cboCustomerType->SetKeyValue(Variant::Null());
  dialog->cboCurrency->SetKeyValue(9);
  dialog->optSuspendedNo->SetChecked(true);
  dialog->btnCancelClick(dialog);
  // An empty combo reads as id 0, which stands for no choice.
  EXPECT_EQ(dialog->GetSalesmanID(), 0);
  EXPECT_EQ(dialog->GetCustomerTypeID(), 3);
  EXPECT_EQ(dialog->GetCurrencyID(), 2);
  EXPECT_TRUE(dialog->optSuspendedAll->Checked());
  EXPECT_EQ(list->table->Filter(), "(CustomerTypeID = 3) AND (CurrencyID = 2)");
  // Still 1 from the first OK: Cancel neither shows the list nor touches its filter.
  EXPECT_EQ(list->shows, 1);

  dialog->btnResetClick(dialog);
  dialog->optSuspendedNo->SetChecked(true);
  dialog->btnOKClick(dialog);
  // The Reset before this cleared customer type and currency, so only the suspended choice is
  // left.
  EXPECT_EQ(list->table->Filter(), "(Suspended = false)");
  dialog->btnResetClick(dialog);
  dialog->btnOKClick(dialog);
  EXPECT_FALSE(list->table->Filtered());
  EXPECT_FALSE(list->filter->Checked());
}

TEST_F(ReceivablesFiltersTest, PaymentDialogCountsACurrencyAloneAsAFilter) {
  auto* list = new StandInList(owner_.get(), kARPaymentsWindow, "ARPmt.DAT");
  auto* dialog = Dialog<TfrmARPaymentsFilter>(kARPaymentsFilterWindow);
  dialog->cboCurrency->SetKeyValue(2);
  dialog->btnOKClick(dialog);
  // A currency adds nothing to the filter text, so both marks have to follow the choice itself;
  // going by the empty text would leave them off.
  EXPECT_TRUE(list->filter->Checked());
  EXPECT_TRUE(list->table->Filtered());
  EXPECT_EQ(list->table->Filter(), "");

  dialog->SetCustomerID(7);
  list->outstanding->SetChecked(true);
  dialog->btnOKClick(dialog);
  // Currency 2 is still chosen but again absent from the text. For payments the outstanding view
  // means those not reconciled.
  EXPECT_EQ(list->table->Filter(), "(CustomerID = 7) AND (Reconciled <> true)");
}

TEST_F(ReceivablesFiltersTest, DeleteEmptiesACombo) {
  auto* dialog = Dialog<TfrmARInvoicesFilter>(kARInvoicesFilterWindow);
  dialog->SetCustomerID(12);
  TKey key = VK_DELETE;
  // Calls the key handler directly with no shift keys held. The emptied combo then reads as 0, the
  // same as when no customer was chosen.
  dialog->cboCustomer->OnKeyDown(dialog->cboCustomer, key, {});
  EXPECT_EQ(dialog->GetCustomerID(), 0);
}

}  // namespace
}  // namespace kt7
