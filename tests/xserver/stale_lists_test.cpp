// A bookkeeper's sequences on the sample company, typed through a real X
// server at 11 ms a key and clicked with its pointer: a list open beside
// the window that changes its rows shows them as they are now, without F5,
// and Cancel closes a window whatever its boxes hold.
#include <QApplication>
#include <QPointer>
#include <QTableView>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../app/sampledata/every_window.h"
#include "../app/sampledata/sample_start_support.h"
#include "../app/shell/shell_window_support.h"
#include "app/inventory/item.h"
#include "app/inventory/item_list.h"
#include "app/inventory/item_types.h"
#include "app/receivables/ar_invoice_list_window.h"
#include "app/receivables/ar_payment_window.h"
#include "app/receivables/ar_payments_window.h"
#include "app/receivables/time_sheet_editor.h"
#include "app/receivables/time_sheets.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "engine/access/components/movari_engine.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "platform/ui/menus.h"
#include "x_program.h"
#include "x_typing.h"

namespace kt7 {
namespace {

// The visible window of class T opened last, or null.
template <class T>
T* Shown() {
  for (int i = Application->FormCount() - 1; i >= 0; --i) {
    auto* f = dynamic_cast<T*>(Application->Forms(i));
    if (f != nullptr && f->Widget()->isVisible()) return f;
  }
  return nullptr;
}

template <class T>
T* OpenFromMenu(TfrmKT7* main, const char* item_name) {
  auto* item = dynamic_cast<TMenuItem*>(main->FindComponent(item_name));
  EXPECT_NE(item, nullptr) << item_name;
  if (item == nullptr) return nullptr;
  item->Click();
  xtest::Run(200);
  return Shown<T>();
}

// Whether a row the grid draws holds `text` in one of its cells.
bool GridShows(QTableView* view, const std::string& text) {
  const QAbstractItemModel* m = view->model();
  for (int r = 0; r < m->rowCount(); ++r)
    for (int c = 0; c < m->columnCount(); ++c)
      if (m->index(r, c).data().toString().toStdString() == text) return true;
  return false;
}

class XStaleLists : public OnX<shelltest::ShellWindowTest> {
 protected:
  void TearDown() override {
    if (!IsSkipped()) FreeEngineComponent();
    OnX::TearDown();
  }

  // Runs `body` on the sample company's main window, then ends the program;
  // nothing may be said that the body did not clear.
  void OnSample(const std::function<void(TfrmKT7*)>& body) {
    FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
    FixedSampleCountry country("United States");
    testsupport::RegisterEveryWindow();
    InstallSampleDataHook();
    testsupport::MakeSampleAtWelcome();
    xtest::RunOnMainWindow(200, body);
    shelltest::RestartMessageLoop();
  }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }
};

// The invoice list, open on its outstanding invoices, drops the invoice a
// posted payment paid in full.
TEST_F(XStaleLists, APaymentPostedInFullLeavesTheOpenInvoiceList) {
  OnSample([&](TfrmKT7* main) {
    auto* invoices = OpenFromMenu<TfrmARInvoices>(main, "mnuARInvoices");
    ASSERT_NE(invoices, nullptr);
    if (!invoices->mnuOutstanding->Checked()) invoices->mnuOutstandingClick(invoices);
    TDataSet* rows = invoices->tblARInv;
    rows->First();
    ASSERT_FALSE(rows->Eof()) << "the sample has no outstanding invoice";
    const std::string invoice_no = rows->FieldByName("InvoiceNo")->AsString();
    const std::string customer_no = rows->FieldByName("CustomerNo")->AsString();
    const int invoice_id = rows->FieldByName("ARInvoiceID")->AsInteger();
    const int customer_id = rows->FieldByName("CustomerID")->AsInteger();
    const Currency owing = rows->FieldByName("Owing")->AsCurrency();
    SCOPED_TRACE("invoice " + invoice_no + " of customer " + customer_no);
    auto shown = [&] {
      std::vector<std::string> numbers;
      for (rows->First(); !rows->Eof(); rows->Next())
        numbers.push_back(rows->FieldByName("InvoiceNo")->AsString());
      return numbers;
    };
    // The grid draws the rows from the first as it is read; the paid
    // invoice is the first.
    ASSERT_TRUE(GridShows(invoices->DBGrid1->View(), invoice_no));
    const std::vector<std::string> before = shown();
    rows->First();

    auto* payments = OpenFromMenu<TfrmARPayments>(main, "mnuPayments");
    ASSERT_NE(payments, nullptr);
    TfrmARPayment* e = NewARPaymentEditor();
    e->NewPayment();
    e->Show();
    ASSERT_TRUE(xtest::FocusWindow(e));
    e->FocusControl(e->editCustomerNo);
    xtest::Run(50);
    xtest::Type(customer_no, "Return");
    ASSERT_EQ(MessageTexts(), std::vector<std::string>{});
    ASSERT_EQ(e->tblARPmt->FieldByName("CustomerID")->AsInteger(), customer_id);
    // The invoice's line, paid in full; the cheque's amount typed.
    e->tblARInvPmt->Append();
    e->tblARInvPmt->FieldByName("ARInvoiceID")->SetAsInteger(invoice_id);
    e->tblARInvPmt->FieldByName("PaymentAmount")->SetAsCurrency(owing);
    e->tblARInvPmt->Post();
    e->FocusControl(e->editChequeNo);
    xtest::Run(50);
    xtest::Type("4711", "Tab");
    e->FocusControl(e->editChequeAmount);
    xtest::Run(50);
    const int64_t cents = owing.value / 100;
    const std::string hundredths = std::to_string(100 + cents % 100).substr(1);
    xtest::Type(std::to_string(cents / 100), "");
    xtest::Keys("period");
    xtest::Type(hundredths, "Tab");
    QPointer<QWidget> editor = e->Widget();
    xtest::ClickOn(e->btnOK->Widget());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    EXPECT_TRUE(editor == nullptr || !editor->isVisible());
    if (editor != nullptr && editor->isVisible()) return;

    auto posted = std::make_shared<bool>(false);
    shelltest::WhenModal(
        kARPaymentsPostWindow,
        [](TForm* f) {
          shelltest::WhenModal(
              "frmJVsPost", [](TForm* v) { v->SetModalResult(mrCancel); },
              std::make_shared<bool>(false));
          static_cast<TfrmARPaymentsPost*>(f)->btnOKClick(f);
        },
        posted);
    payments->mnuPostClick(payments);
    xtest::Run(300);
    ASSERT_TRUE(*posted);
    dialogs_.ClearLog();  // the run's count
    // What the grid draws, untouched since the posting, then the rows.
    EXPECT_FALSE(GridShows(invoices->DBGrid1->View(), invoice_no));
    std::vector<std::string> expected = before;
    std::erase(expected, invoice_no);
    EXPECT_EQ(shown(), expected);
  });
}

// A type made through the item editor's "..." button is offered by its type
// box at once.
TEST_F(XStaleLists, AnItemTypeMadeThroughTheTypeButtonIsListedAtOnce) {
  OnSample([&](TfrmKT7* main) {
    auto* items = OpenFromMenu<TfrmItems>(main, "mnuItems");
    ASSERT_NE(items, nullptr);
    items->mnuNewClick(items);
    xtest::Run(200);
    auto* editor = Shown<TfrmItem>();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(xtest::FocusWindow(editor));
    xtest::ClickOn(editor->btnItemType->Widget());
    auto* types = Shown<TfrmItemTypes>();
    ASSERT_NE(types, nullptr);
    types->mnuNewClick(types);
    xtest::Run(200);
    auto* type_editor = Shown<TfrmItemType>();
    ASSERT_NE(type_editor, nullptr);
    ASSERT_TRUE(xtest::FocusWindow(type_editor));
    type_editor->FocusControl(type_editor->editTypeName);
    xtest::Run(50);
    xtest::Type("Field Services", "");
    xtest::ClickOn(type_editor->btnOK->Widget());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    const std::vector<std::string> listed = editor->cboItemType->ListItems();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "Field Services"), 1);
    editor->btnCancelClick(editor);
  });
}

// A date the time sheet's box refuses does not hold Cancel up, clicked or
// chosen by its letter: the window closes, nothing is said, the row is as it
// was.
TEST_F(XStaleLists, CancelClosesTheTimeSheetWhateverItsDateBoxHolds) {
  OnSample([&](TfrmKT7* main) {
    auto* sheets = OpenFromMenu<TfrmTimeSheets>(main, "mnuTimeSheets");
    ASSERT_NE(sheets, nullptr);
    if (sheets->mnuOutstanding->Checked()) sheets->mnuOutstandingClick(sheets);
    TDataSet* rows = sheets->tblTimeSht;
    rows->First();
    ASSERT_FALSE(rows->Eof()) << "the sample has no time sheet";
    const int id = rows->FieldByName("TimeSheetID")->AsInteger();
    const double date = rows->FieldByName("WorkDate")->AsDateTime();
    for (const char* how : {"click", "alt+c"}) {
      SCOPED_TRACE(how);
      dialogs_.ClearLog();
      ASSERT_TRUE(rows->Locate("TimeSheetID", id, {}));
      sheets->mnuEditClick(sheets);
      xtest::Run(200);
      auto* editor = Shown<TfrmTimeSheet>();
      ASSERT_NE(editor, nullptr);
      ASSERT_TRUE(xtest::FocusWindow(editor));
      editor->FocusControl(editor->editWorkDate);
      xtest::Run(50);
      xtest::Keys("Home");
      xtest::Type("451324", "");
      QPointer<QWidget> window = editor->Widget();
      if (std::string(how) == "click")
        xtest::ClickOn(editor->btnCancel->Widget());
      else
        xtest::Keys(how);
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
      EXPECT_TRUE(window == nullptr || !window->isVisible());
      if (window != nullptr && window->isVisible()) editor->btnCancelClick(editor);
      xtest::Run(100);
    }
    rows->Refresh();
    ASSERT_TRUE(rows->Locate("TimeSheetID", id, {}));
    EXPECT_EQ(rows->FieldByName("WorkDate")->AsDateTime(), date);
  });
}

}  // namespace
}  // namespace kt7
