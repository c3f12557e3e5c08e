// The bank book and bank reconciliation windows driven as a user would, on
// a bank whose account holds a deposit of 1,000.00 and a cheque of 400.00.
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QTableWidget>
#include <QWidget>
#include <algorithm>

#include "app/common/drilldown.h"
#include "app/payables/bank_book_window.h"
#include "app/payables/bank_rec_window.h"
#include "app/payables/banks.h"
#include "app/shell/lookups.h"
#include "app/shell/window_registry.h"
#include "payables_fixture.h"
#include "platform/ui/application.h"
#include "platform/ui/grids.h"
#include "window_fit.h"

namespace kt7 {
namespace {

// Bank 1 is tied to the history through ledger account 10. The GLActual row holds 600, which
// equals 1000 - 400, so with nothing ticked the outstanding amount matches the balance and the
// adjusted balance starts at zero.
class BankWindowsTest : public payablestest::PayablesTest {
 protected:
  void SetUp() override {
    PayablesTest::SetUp();
    AppendRow(Open("Company"), {{"FiscalYear", 2026}, {"DefaultCurrencyID", 1}});
    AppendRow(Open("Currency"), {{"CurrencyID", 1}, {"CurrencyName", "Dollar"}});
    AppendRow(Open("Bank"),
              {{"BankID", 1}, {"BankName", "Main"}, {"CurrencyID", 1}, {"BankGLAccountID", 10}});
    AppendRow(Open("Vendor"),
              {{"VendorID", 7}, {"VendorNo", "1001"}, {"VendorName", "Acme Supply"}});
    history_ = Open("GLHist");
    AddHistory(EncodeDate(2026, 3, 1), 1000, "AR", "Pmt", "AR Payment 1");
    AddHistory(EncodeDate(2026, 3, 2), -400, "AP", "Chq", "AP Cheque 501", 7);
    AppendRow(Open("GLActual"), {{"GLAccountID", 10},
                                 {"SubAccount1ID", 0},
                                 {"SubAccount2ID", 0},
                                 {"SubAccount3ID", 0},
                                 {"GLYear", 2026},
                                 {"ActualBudget", "A"},
                                 {"OpeningBal", 0},
                                 {"Amount3", 600.0}});
    RegisterBankWindows();
  }
  // The window classes are unregistered before the base fixture goes, so that the next SetUp can
  // register them afresh.
  void TearDown() override {
    UnregisterWindowClass(kBankBookWindow);
    UnregisterWindowClass(kBankRecWindow);
    PayablesTest::TearDown();
  }
  // The voucher number 1005, cheque id 501 and period 3 are the same in each row, whatever its
  // date. The drill-down tests below rely on them.
  void AddHistory(TDateTime date, double amount, const char* source, const char* type,
                  const char* description, int vendor = 0) {
    const std::pair<const char*, Variant> values[] = {
        {"GLAccountID", 10},   {"GLYear", 2026},    {"GLPeriod", 3},
        {"JVNumber", 1005},    {"TransDate", date}, {"Amount", amount},
        {"Source", source},    {"TransType", type}, {"TransDescription", description},
        {"VendorID", vendor},  {"ChequeID", 501},   {"Reconciled", false},
        {"Reconciling", false}};
    history_->Append();
    for (const auto& [name, value] : values) history_->FieldByName(name)->SetValue(value);
    history_->Post();
  }
  // The default bank is set before the window is shown, so it opens with that bank's rows. A test
  // for a window without a bank has to create it by hand.
  template <class T>
  T* OpenWindow(const char* name) {
    auto* form = dynamic_cast<T*>(FindOrCreateWindow(name));
    form->SetDefaultBankID();
    form->Show();
    return form;
  }
  TMOVARITable* history_ = nullptr;
};

// Row 0 holds the titles, so two transactions make three rows. The window opens on the last row,
// the newest one, whose balance is 1000 - 400 = 600.
TEST_F(BankWindowsTest, BankBookShowsTheRegisterOfTheDefaultBank) {
  auto* book = OpenWindow<TfrmBankBook>(kBankBookWindow);
  EXPECT_EQ(book->cboBank->Text(), "Main");
  TStringGrid* grid = book->StringGrid1;
  ASSERT_EQ(grid->RowCount(), 3);
  EXPECT_EQ(grid->Cells(1, 0), "Chq/Deposit");
  EXPECT_EQ(grid->Cells(1, 1), "Deposit");
  EXPECT_EQ(grid->Cells(1, 2), "501");
  EXPECT_EQ(grid->Cells(2, 2), "Acme Supply (1001)");
  EXPECT_EQ(grid->Cells(4, 2), "600.00");
  EXPECT_EQ(grid->Row(), 2);
  book->Close();
}

// A date of any month, an amount and a balance at their widest, and a
// source, show whole in both windows at this desktop's font.
TEST_F(BankWindowsTest, DatesAmountsAndSourcesShowWhole) {
  // Month names differ in width, so each month gets a row. Their amount is 0, which keeps them
  // from changing the balance.
  for (int month = 1; month <= 12; ++month)
    AddHistory(EncodeDate(2026, month, 28), 0, "GL", "JVR", "Month");
  // The amount prints as "(999,999,999.99)". Added to the 600 before it, it also makes the balance
  // (999,999,399.99), so both columns are tried at the same width.
  AddHistory(EncodeDate(2026, 3, 3), -999999999.99, "AP", "Chq", "AP Cheque 502", 7);
  auto* book = OpenWindow<TfrmBankBook>(kBankBookWindow);
  TStringGrid* grid = book->StringGrid1;
  const QFontMetrics metrics = grid->Table()->fontMetrics();
  std::vector<std::string> cut, amounts;
  for (int row = 1; row < grid->RowCount(); ++row) {
    amounts.push_back(grid->Cells(3, row));
    // Columns 0, 3 and 4 hold the date, amount and balance. Four pixels are added to the text
    // width as room for the cell's margins, and a text that does not fit is collected so that a
    // failure names it.
    for (int col : {0, 3, 4})
      if (metrics.horizontalAdvance(QString::fromStdString(grid->Cells(col, row))) + 4 >
          grid->ColWidths(col))
        cut.push_back(grid->Cells(col, row));
  }
  EXPECT_EQ(cut, std::vector<std::string>{});
  // Proves that the wide amount did reach the grid; without it the width check could pass on
  // narrow texts alone.
  EXPECT_EQ(std::count(amounts.begin(), amounts.end(), "(999,999,999.99)"), 1);
  book->Close();
  auto* rec = OpenWindow<TfrmBankRec>(kBankRecWindow);
  EXPECT_EQ(testsupport::WindowFitFaults("frmBankRec", rec->Widget()), std::vector<std::string>{});
  EXPECT_EQ(testsupport::GridCellFaults("frmBankRec", rec->Widget()), std::vector<std::string>{});
  QAbstractItemModel* model = rec->DBGrid1->View()->model();
  const QFontMetrics cells = rec->DBGrid1->View()->fontMetrics();
  // The source column is measured against its header section, with the grid's own font, since the
  // widths depend on the desktop.
  for (int row = 0; row < model->rowCount(); ++row) {
    const QString source = model->data(model->index(row, 3)).toString();
    EXPECT_LE(cells.horizontalAdvance(source) + 4,
              rec->DBGrid1->View()->horizontalHeader()->sectionSize(3))
        << source.toStdString();
  }
  rec->Close();
}

// Every column title of the bank book shows whole at this desktop's font.
TEST_F(BankWindowsTest, BankBookTitlesShowWhole) {
  auto* book = OpenWindow<TfrmBankBook>(kBankBookWindow);
  TStringGrid* grid = book->StringGrid1;
  const QFontMetrics metrics = grid->Table()->fontMetrics();
  std::vector<std::string> cut;
  // Measures the title row by the same rule as the cells, over all the columns.
  for (int col = 0; col < grid->ColCount(); ++col)
    if (metrics.horizontalAdvance(QString::fromStdString(grid->Cells(col, 0))) + 4 >
        grid->ColWidths(col))
      cut.push_back(grid->Cells(col, 0));
  EXPECT_EQ(cut, std::vector<std::string>{});
  book->Close();
}

// With no default currency there is no default bank, so the window opens with nothing chosen and
// its query closed.
TEST_F(BankWindowsTest, BankBookWithoutDefaultCurrencyOrAccount) {
  TMOVARITable* company = Open("Company");
  company->First();
  company->Edit();
  company->FieldByName("DefaultCurrencyID")->SetAsInteger(0);
  company->Post();
  // Bank 2 has no ledger account. Choosing it must leave the titles and one blank row, not rows
  // that belong to another bank.
  AppendRow(Open("Bank"),
            {{"BankID", 2}, {"BankName", "Spare"}, {"CurrencyID", 1}, {"BankGLAccountID", 0}});
  auto* book = OpenWindow<TfrmBankBook>(kBankBookWindow);
  EXPECT_TRUE(book->cboBank->KeyValue().IsNull() || book->cboBank->KeyValue().IsClear());
  EXPECT_FALSE(book->qryGLHist->Active());
  // Chosen from the bank list once the window shows.
  book->LocateKey(2);
  ASSERT_EQ(book->StringGrid1->RowCount(), 2);
  EXPECT_EQ(book->StringGrid1->Cells(2, 1), "");
  // Going back to bank 1 loads its two rows, so the empty bank before it leaves nothing behind.
  book->LocateKey(1);
  EXPECT_EQ(book->StringGrid1->RowCount(), 3);
  book->Close();
}

// Follows a whole reconciliation through the window: tick the cheque, reconcile, refuse and then
// accept unreconciling, and select all. The ledger balance stays at 600 throughout, and only the
// outstanding and adjusted amounts move.
TEST_F(BankWindowsTest, ReconciliationTicksReconcilesAndUnreconciles) {
  auto* rec = OpenWindow<TfrmBankRec>(kBankRecWindow);
  EXPECT_EQ(rec->lblBalance->Caption(),
            "Balance: 600.00       Outstanding: 600.00       Adjusted Balance: 0.00");
  ASSERT_TRUE(rec->tblGLHist->Locate("Amount", -400.0, {}));
  // The fixture never stores ChequeDeposit, so the window has to derive it from the row. The
  // description is replaced for display by the vendor's name and number, while the stored text
  // stays "AP Cheque 501".
  EXPECT_EQ(rec->tblGLHist->FieldByName("ChequeDeposit")->AsString(), "501");
  EXPECT_EQ(rec->tblGLHist->FieldByName("TransDescription")->DisplayText(), "Acme Supply (1001)");
  rec->ToggleCurrent();
  EXPECT_EQ(rec->lblBalance->Caption(),
            "Balance: 600.00       Outstanding: 1,000.00       Adjusted Balance: (400.00)");
  rec->DBGrid1->SetSelectedIndex(0);
  char y = 'y';
  rec->GridKeyPress(rec->DBGrid1, y);  // already ticked: nothing
  EXPECT_EQ(rec->Outstanding(), Currency::FromInt(1000));

  // A picture is saved only when the variable names a folder, so an ordinary run writes no file.
  if (const char* dir = std::getenv("KT7_SCREENSHOT_DIR")) {
    const QImage image = rec->Widget()->grab().toImage();
    EXPECT_TRUE(image.save(QString::fromLocal8Bit(dir) + "/bank-reconciliation.png", "PNG"));
  }

  // The ticked cheque leaves the list and the deposit of 1000 remains outstanding. The refresh
  // that follows must give the same figures, which shows that they do not depend on what the
  // window kept in memory.
  rec->btnReconcileClick(rec);
  EXPECT_EQ(rec->tblGLHist->RecordCount(), 1);
  EXPECT_EQ(rec->Outstanding(), Currency::FromInt(1000));
  rec->mnuRefreshClick(rec);
  EXPECT_EQ(rec->lblBalance->Caption(),
            "Balance: 600.00       Outstanding: 1,000.00       Adjusted Balance: (400.00)");

  // The answer is set before the click because the question is asked inside the handler. No leaves
  // the cheque reconciled and out of the list.
  dialogs_.AnswerMessage(mrNo);
  rec->mnuUnreconcileAllClick(rec);
  EXPECT_EQ(rec->tblGLHist->RecordCount(), 1);
  // After Yes the cheque is listed again with its tick, so both the count and the tick are
  // checked.
  dialogs_.AnswerMessage(mrYes);
  rec->mnuUnreconcileAllClick(rec);
  EXPECT_EQ(MessageTexts().back(),
            "Unreconcile all previously reconciled transactions for this bank account?");
  EXPECT_EQ(rec->tblGLHist->RecordCount(), 2);
  ASSERT_TRUE(rec->tblGLHist->Locate("Amount", -400.0, {}));
  EXPECT_TRUE(rec->tblGLHist->FieldByName("Reconciling")->AsBoolean());

  // The cheque is still ticked, so this adds just the deposit. With nothing left outstanding, the
  // adjusted balance equals the balance of 600.
  rec->btnSelectAllClick(rec);
  EXPECT_EQ(rec->lblBalance->Caption(),
            "Balance: 600.00       Outstanding: 0.00       Adjusted Balance: 600.00");
  rec->Close();
}

// The window is shown without SetDefaultBankID, so its table stays closed and the label is blank.
TEST_F(BankWindowsTest, ReconciliationWithoutABankIsEmpty) {
  auto* rec = dynamic_cast<TfrmBankRec*>(FindOrCreateWindow(kBankRecWindow));
  rec->Show();
  EXPECT_FALSE(rec->tblGLHist->Active());
  EXPECT_EQ(rec->lblBalance->Caption(), "");
  // A voucher that is not there.
  rec->SetBankID(1);
  rec->mnuRefreshClick(rec);
  std::vector<int32_t> asked;
  // The opener notes the id it is asked for and returns false, as if the voucher could not be
  // opened. It stays uncalled here, because no voucher 1005 is found to give it an id.
  RegisterVoucherOpener([&](int32_t id) {
    asked.push_back(id);
    return false;
  });
  dialogs_.AnswerMessage(mrOk);
  rec->mnuJVClick(rec);
  // An empty opener replaces the one above, which holds a reference to a local of this test and
  // must not outlive it.
  RegisterVoucherOpener({});
  EXPECT_EQ(asked, (std::vector<int32_t>{}));  // no voucher 1005 in 3/2026
  EXPECT_EQ(MessageTexts().back(),
            "JV '1005' not found...\rIt may have been unposted and deleted.");
  // A cheque that is gone.
  ASSERT_TRUE(rec->tblGLHist->Locate("Amount", -400.0, {}));
  // Openers for documents are chosen by source and type, here AP and Chq, which match the cheque's
  // row. The opener is given the id 501, and its false makes the window report the source as not
  // found.
  RegisterDocumentOpener("AP", "Chq", [&](int32_t id) {
    asked.push_back(id);
    return false;
  });
  dialogs_.AnswerMessage(mrOk);
  rec->mnuSourceClick(rec);
  RegisterDocumentOpener("AP", "Chq", {});
  EXPECT_EQ(asked, (std::vector<int32_t>{501}));
  EXPECT_EQ(MessageTexts().back(),
            "Source not found for 'AP Cheque 501'...\rIt may have been purged.");
  rec->Close();
}

}  // namespace
}  // namespace kt7
