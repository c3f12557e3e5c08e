// A bookkeeper's sequences on the sample company, typed through a real X
// server at 11 ms a key and clicked with its pointer: a list open beside
// the window that changes its rows shows them as they are now, without F5,
// and Cancel closes a window whatever its boxes hold.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QScrollBar>
#include <QTableView>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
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
#include "app/receivables/customer_list.h"
#include "app/receivables/time_sheet_editor.h"
#include "app/receivables/time_sheets.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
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

// The outstanding invoice a payment pays, as a second instance is told it.
struct TInvoiceOwing {
  std::string number, customer_no;
  int id = 0;
  Currency owing;

  std::string Encoded() const {
    return number + " " + customer_no + " " + std::to_string(id) + " " +
           std::to_string(owing.value);
  }
  static TInvoiceOwing Decoded(const std::string& text) {
    TInvoiceOwing i;
    std::istringstream in(text);
    int64_t raw = 0;
    in >> i.number >> i.customer_no >> i.id >> raw;
    i.owing = Currency::FromRaw(raw);
    return i;
  }
};

TInvoiceOwing InvoiceAt(TDataSet* rows) {
  return {rows->FieldByName("InvoiceNo")->AsString(), rows->FieldByName("CustomerNo")->AsString(),
          rows->FieldByName("ARInvoiceID")->AsInteger(), rows->FieldByName("Owing")->AsCurrency()};
}

constexpr char kFirstHome[] = "KT7_XFIRST_HOME";
constexpr char kPaidInvoice[] = "KT7_XPAID_INVOICE";

// Activates `list` as a user's click on the free end of its tool bar does,
// through the X server's pointer. A pointer already there would never be
// seen to move, so it is aimed a pixel aside then.
void ClickToActivate(TSetupListForm* list) {
  QWidget* bar = list->Panel1->Widget();
  QPoint at = bar->mapToGlobal(QPoint(bar->width() - 4, bar->height() / 2));
  if (QCursor::pos() == at) at.rx() -= 1;
  xtest::RunXdoScript("xdotool mousemove --sync " + std::to_string(at.x()) + " " +
                      std::to_string(at.y()) + " click 1");
  xtest::Run(100);
}

// The number of times `rows` is read again (refreshed) from now on.
std::shared_ptr<int> CountRereads(TDataSet* rows) {
  auto count = std::make_shared<int>(0);
  rows->AfterRefresh = [count](TDataSet*) { ++*count; };
  return count;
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

  // The invoice list on its outstanding invoices, standing on the first.
  TfrmARInvoices* OpenOutstandingInvoices(TfrmKT7* main) {
    auto* invoices = OpenFromMenu<TfrmARInvoices>(main, "mnuARInvoices");
    EXPECT_NE(invoices, nullptr);
    if (invoices == nullptr) return nullptr;
    if (!invoices->mnuOutstanding->Checked()) invoices->mnuOutstandingClick(invoices);
    invoices->tblARInv->First();
    EXPECT_FALSE(invoices->tblARInv->Eof()) << "the sample has no outstanding invoice";
    return invoices->tblARInv->Eof() ? nullptr : invoices;
  }

  // A cheque numbered `cheque` that pays `invoice` less `discount`, typed
  // into a new payment and posted from the payments window (the voucher run
  // after it cancelled), as the bookkeeper does. Nothing is said before the
  // run's count.
  void PostPayment(TfrmKT7* main, const TInvoiceOwing& invoice, const std::string& cheque,
                   Currency discount) {
    ASSERT_GT(invoice.owing, discount);
    auto* payments = OpenFromMenu<TfrmARPayments>(main, "mnuPayments");
    ASSERT_NE(payments, nullptr);
    TfrmARPayment* e = NewARPaymentEditor();
    e->NewPayment();
    e->Show();
    ASSERT_TRUE(xtest::FocusWindow(e));
    e->FocusControl(e->editCustomerNo);
    xtest::Run(50);
    xtest::Type(invoice.customer_no, "Return");
    ASSERT_EQ(MessageTexts(), std::vector<std::string>{});
    ASSERT_EQ(e->tblARPmt->FieldByName("CustomerNo")->AsString(), invoice.customer_no);
    const Currency paid = invoice.owing - discount;
    e->tblARInvPmt->Append();
    e->tblARInvPmt->FieldByName("ARInvoiceID")->SetAsInteger(invoice.id);
    e->tblARInvPmt->FieldByName("PaymentAmount")->SetAsCurrency(paid);
    if (discount.value != 0)
      e->tblARInvPmt->FieldByName("DiscTakenAmount")->SetAsCurrency(discount);
    e->tblARInvPmt->Post();
    e->FocusControl(e->editChequeNo);
    xtest::Run(50);
    xtest::Type(cheque, "Tab");
    e->FocusControl(e->editChequeAmount);
    xtest::Run(50);
    const int64_t cents = paid.value / 100;
    xtest::Type(std::to_string(cents / 100), "");
    xtest::Keys("period");
    xtest::Type(std::to_string(100 + cents % 100).substr(1), "Tab");
    QPointer<QWidget> editor = e->Widget();
    xtest::ClickOn(e->btnOK->Widget());
    ASSERT_EQ(MessageTexts(), std::vector<std::string>{});
    ASSERT_TRUE(editor == nullptr || !editor->isVisible()) << "the payment was not saved";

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
  }

  // A second instance of the program, a process of its own on this X
  // server and this company, pays `invoice` less a discount and ends.
  void PayFromASecondInstance(const TInvoiceOwing& invoice) {
    // The user's own books listed beside the sample and opened last, so the
    // second instance opens them without the newcomer's greeting.
    const std::string books = Ini().ReadString("Companies", "Sample Data", "");
    Ini().WriteString("Companies", "My Books", books);
    Ini().WriteString("General", "Database", books);
    const std::string log_file = home_ + "/second.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv(xtest::kSharedXVariable, "1", 1);
      ::setenv(kFirstHome, home_.c_str(), 1);
      ::setenv(kPaidInvoice, invoice.Encoded().c_str(), 1);
      const int out = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execl("/proc/self/exe", "test_xserver", "--gtest_also_run_disabled_tests",
              "--gtest_filter=XStaleLists.DISABLED_TheSecondInstancePays",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = -1;
    while (::waitpid(pid, &status, WNOHANG) == 0)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::ifstream in(log_file);
    const std::string log{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
    ASSERT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
  }
};

const Currency kDiscount = Currency::FromRaw(2305 * 100);

// The invoice list, open on its outstanding invoices, drops the invoice a
// posted payment paid in full.
TEST_F(XStaleLists, APaymentPostedInFullLeavesTheOpenInvoiceList) {
  OnSample([&](TfrmKT7* main) {
    auto* invoices = OpenOutstandingInvoices(main);
    ASSERT_NE(invoices, nullptr);
    TDataSet* rows = invoices->tblARInv;
    const TInvoiceOwing invoice = InvoiceAt(rows);
    SCOPED_TRACE("invoice " + invoice.number + " of customer " + invoice.customer_no);
    auto shown = [&] {
      std::vector<std::string> numbers;
      for (rows->First(); !rows->Eof(); rows->Next())
        numbers.push_back(rows->FieldByName("InvoiceNo")->AsString());
      return numbers;
    };
    // The grid draws the rows from the first as it is read; the paid
    // invoice is the first.
    ASSERT_TRUE(GridShows(invoices->DBGrid1->View(), invoice.number));
    const std::vector<std::string> before = shown();
    rows->First();

    ASSERT_NO_FATAL_FAILURE(PostPayment(main, invoice, "4711", Currency{}));
    dialogs_.ClearLog();  // the run's count
    // What the grid draws, untouched since the posting, then the rows.
    EXPECT_FALSE(GridShows(invoices->DBGrid1->View(), invoice.number));
    std::vector<std::string> expected = before;
    std::erase(expected, invoice.number);
    EXPECT_EQ(shown(), expected);
  });
}

// The outstanding invoice list left open, then a cheque that pays an
// invoice less a discount posted from the payments window. The list leaves
// the invoice at once, opened from the main window or by the customer's
// drill.
TEST_F(XStaleLists, APaymentLessADiscountLeavesTheOpenInvoiceListHoweverOpened) {
  OnSample([&](TfrmKT7* main) {
    for (const char* opened : {"main window", "customer"}) {
      SCOPED_TRACE(std::string("list opened from the ") + opened);
      dialogs_.ClearLog();
      auto* invoices = OpenOutstandingInvoices(main);
      ASSERT_NE(invoices, nullptr);
      TDataSet* rows = invoices->tblARInv;
      if (std::string(opened) == "customer") {
        const int customer_id = rows->FieldByName("CustomerID")->AsInteger();
        auto* customers = OpenFromMenu<TfrmCustomers>(main, "mnuCustomers");
        ASSERT_NE(customers, nullptr);
        ASSERT_TRUE(customers->tblCustomer->Locate("CustomerID", customer_id, {}));
        customers->mnuInvoicesClick(customers);
        xtest::Run(200);
        rows->First();
        ASSERT_FALSE(rows->Eof());
      }
      const TInvoiceOwing invoice = InvoiceAt(rows);
      SCOPED_TRACE("invoice " + invoice.number + " of customer " + invoice.customer_no);
      ASSERT_TRUE(GridShows(invoices->DBGrid1->View(), invoice.number));
      ASSERT_NO_FATAL_FAILURE(PostPayment(
          main, invoice, "4" + invoice.number.substr(invoice.number.size() - 3), kDiscount));
      ASSERT_EQ(MessageTexts(), std::vector<std::string>{"1 payment(s) posted."});
      dialogs_.ClearLog();
      EXPECT_FALSE(GridShows(invoices->DBGrid1->View(), invoice.number));
      bool listed = false;
      for (rows->First(); !rows->Eof(); rows->Next())
        listed = listed || rows->FieldByName("ARInvoiceID")->AsInteger() == invoice.id;
      EXPECT_FALSE(listed);
      xtest::CloseWindowsBeside(main);
      xtest::Run(100);
    }
  });
}

// Two instances of the program on one company: a payment less a discount
// posted in the second leaves the first's open invoice list once the user
// comes back to that list and clicks it, without F5. The list is read
// once, and the row the user stood on stays current.
TEST_F(XStaleLists, APaymentPostedByASecondInstanceLeavesTheListWhenItIsActivated) {
  OnSample([&](TfrmKT7* main) {
    auto* invoices = OpenOutstandingInvoices(main);
    ASSERT_NE(invoices, nullptr);
    TDataSet* rows = invoices->tblARInv;
    const TInvoiceOwing invoice = InvoiceAt(rows);
    SCOPED_TRACE("invoice " + invoice.number + " of customer " + invoice.customer_no);
    rows->Next();
    ASSERT_FALSE(rows->Eof()) << "the sample has one outstanding invoice only";
    const int stood_on = rows->FieldByName("ARInvoiceID")->AsInteger();
    ASSERT_TRUE(xtest::FocusWindow(main));
    const auto rereads = CountRereads(rows);
    ASSERT_NO_FATAL_FAILURE(PayFromASecondInstance(invoice));
    ClickToActivate(invoices);
    EXPECT_TRUE(invoices->Widget()->isActiveWindow());
    EXPECT_FALSE(GridShows(invoices->DBGrid1->View(), invoice.number));
    EXPECT_EQ(rows->FieldByName("ARInvoiceID")->AsInteger(), stood_on);
    EXPECT_EQ(*rereads, 1);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  });
}

// A list the user comes back to, with nothing changed since it read its
// rows, is not read again: the row the user stood on and the grid's scroll
// stay as they were. F5 still reads it, and an activation after that finds
// nothing new.
TEST_F(XStaleLists, AListActivatedWithNothingChangedIsNotReadAgain) {
  OnSample([&](TfrmKT7* main) {
    auto* invoices = OpenFromMenu<TfrmARInvoices>(main, "mnuARInvoices");
    ASSERT_NE(invoices, nullptr);
    // Every invoice, the longest list, stood on near its end.
    if (invoices->mnuOutstanding->Checked()) invoices->mnuOutstandingClick(invoices);
    TDataSet* rows = invoices->tblARInv;
    rows->Last();
    rows->MoveBy(-2);
    xtest::Run(50);
    const int stood_on = rows->FieldByName("ARInvoiceID")->AsInteger();
    const int scrolled = invoices->DBGrid1->View()->verticalScrollBar()->value();
    const auto rereads = CountRereads(rows);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(xtest::FocusWindow(main));
      ClickToActivate(invoices);
      ASSERT_TRUE(invoices->Widget()->isActiveWindow()) << "click " << i;
    }
    EXPECT_EQ(*rereads, 0);
    EXPECT_EQ(rows->FieldByName("ARInvoiceID")->AsInteger(), stood_on);
    EXPECT_EQ(invoices->DBGrid1->View()->verticalScrollBar()->value(), scrolled);
    invoices->mnuRefresh->Click();
    EXPECT_EQ(*rereads, 1);
    ASSERT_TRUE(xtest::FocusWindow(main));
    ClickToActivate(invoices);
    EXPECT_EQ(*rereads, 1);
    EXPECT_EQ(rows->FieldByName("ARInvoiceID")->AsInteger(), stood_on);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  });
}

// Every list window, whatever it is built on, follows a row written behind
// its back (as another instance of the program writes it: through a table of
// its own, with no notice to the window) when the user comes back to it, and
// is not read again when it is activated with nothing changed.
TEST_F(XStaleLists, EveryListFollowsARowWrittenBehindItsBackWhenActivated) {
  const char* const menus[] = {"mnuTimeSheets", "mnuJobs",     "mnuARInvoices", "mnuPayments",
                               "mnuAPInvoices", "mnuCheques",  "mnuBankBook",   "mnuGLHistory",
                               "mnuGLTotals",   "mnuReceipts", "mnuCustomers",  "mnuVendors",
                               "mnuItems"};
  OnSample([&](TfrmKT7* main) {
    size_t checked = 0;
    for (const char* menu : menus) {
      SCOPED_TRACE(menu);
      auto* item = dynamic_cast<TMenuItem*>(main->FindComponent(menu));
      ASSERT_NE(item, nullptr);
      item->Click();
      xtest::Run(200);
      TForm* list = nullptr;
      for (int i = Application->FormCount() - 1; i >= 0 && list == nullptr; --i)
        if (Application->Forms(i) != main && Application->Forms(i)->Widget()->isVisible())
          list = Application->Forms(i);
      ASSERT_NE(list, nullptr) << "no window opened";
      auto* refresh = dynamic_cast<TMenuItem*>(list->FindComponent("mnuRefresh"));
      ASSERT_NE(refresh, nullptr) << list->Name();
      auto refreshes = std::make_shared<int>(0);
      refresh->OnClick = [old = refresh->OnClick, refreshes](TObject* sender) {
        ++*refreshes;
        if (old) old(sender);
      };
      // The first table the list shows with a row in it, written again by a
      // table of the test's own (each field of the row given its own value).
      TMOVARITable* shown = nullptr;
      for (int i = 0; i < list->ComponentCount() && shown == nullptr; ++i) {
        auto* t = dynamic_cast<TMOVARITable*>(list->Components(i));
        if (t != nullptr && t->Active() && t->State() == dsBrowse && t->RecordCount() > 0)
          shown = t;
      }
      if (shown == nullptr) {  // nothing to write behind its back (the sample's payments)
        xtest::CloseWindowsBeside(main);
        xtest::Run(100);
        continue;
      }
      ++checked;
      SCOPED_TRACE(list->Name() + " over " + shown->TableName());
      ASSERT_TRUE(xtest::FocusWindow(main));
      ASSERT_TRUE(xtest::FocusWindow(list));
      EXPECT_EQ(*refreshes, 0) << "read again with nothing changed";
      {
        TMOVARITable other(nullptr);
        other.SetSessionName(shown->SessionName());
        other.SetDatabaseName(shown->DatabaseName());
        other.SetTableName(shown->TableName());
        other.Open();
        other.First();
        other.Edit();
        for (int f = 0; f < other.FieldCount(); ++f) {
          TField* field = other.Fields().Fields(f);
          if (field->CanModify() && field->DataType() == ftString)
            field->SetAsString(field->AsString());
        }
        other.Post();
        other.Close();
      }
      ASSERT_TRUE(xtest::FocusWindow(main));
      ASSERT_TRUE(xtest::FocusWindow(list));
      EXPECT_EQ(*refreshes, 1);
      ASSERT_TRUE(xtest::FocusWindow(main));
      ASSERT_TRUE(xtest::FocusWindow(list));
      EXPECT_EQ(*refreshes, 1) << "read again once more with nothing changed";
      xtest::CloseWindowsBeside(main);
      xtest::Run(100);
    }
    // The sample leaves a few lists without a row to write (its payments).
    EXPECT_GE(checked, 9u) << "too few lists had rows to write";
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
  });
}

// The second instance itself, run by the case above in a process of its own.
TEST_F(XStaleLists, DISABLED_TheSecondInstancePays) {
  const char* first_home = std::getenv(kFirstHome);
  const char* paid = std::getenv(kPaidInvoice);
  if (first_home == nullptr || paid == nullptr) GTEST_SKIP() << "runs only as the second instance";
  ::setenv("KT7_HOME", first_home, 1);
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  testsupport::RegisterEveryWindow();
  xtest::RunOnMainWindow(300, [&](TfrmKT7* main) {
    ASSERT_NO_FATAL_FAILURE(PostPayment(main, TInvoiceOwing::Decoded(paid), "4712", kDiscount));
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"1 payment(s) posted."});
    dialogs_.ClearLog();
  });
  // The first instance's home stays.
  ::setenv("KT7_HOME", home_.c_str(), 1);
  shelltest::RestartMessageLoop();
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
