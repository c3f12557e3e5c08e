// Every lookup box of the editors on the sample company, typed into at full
// speed as a user who knows the codes types: a code that exists, Enter
// (which the box's search takes: it chooses the code) and then Enter or Tab.
// The key behind the search's Enter was queued before the search closed; it
// must still be acted on, exactly as when the same keys are typed slowly,
// each after the one before has been answered.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../shell/shell_window_support.h"
#include "app/inventory/receipt_editor.h"
#include "app/payables/ap_cheque_window.h"
#include "app/payables/ap_invoice_window.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/receivables/ar_payment_window.h"
#include "app/receivables/job_editor.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/main_window.h"
#include "app/shell/program_start.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "platform/ui/application.h"
#include "sample_start_support.h"

namespace kt7 {
namespace {

// An editor opened afresh on a new document, the lookup box to type into,
// and its Cancel.
struct OpenedEditor {
  TForm* form;
  TWinControl* box;
  std::function<void()> cancel;
};

struct LookupBox {
  const char* name;
  const char* table;  // where the codes come from
  const char* code_field;
  std::function<OpenedEditor()> open;
  // The control that Enter goes to from the box holding a code; nullptr
  // where the editor leaves Enter to the box.
  const char* after_enter = nullptr;
};

template <class T>
OpenedEditor Opened(T* editor, TWinControl* box) {
  return {editor, box, [editor] { editor->btnCancelClick(nullptr); }};
}

const std::vector<LookupBox>& Boxes() {
  static const std::vector<LookupBox> boxes = {
      {"payable invoice vendor", "Vendor", "VendorNo",
       [] {
         auto* e = CreateForm<TfrmAPInvoice>(Application);
         e->NewInvoice();
         e->Show();
         return Opened(e, e->editVendorNo);
       },
       "editInvoiceNo"},
      {"cheque vendor", "Vendor", "VendorNo",
       [] {
         auto* e = CreateForm<TfrmAPCheque>(Application);
         e->NewCheque();
         e->Show();
         return Opened(e, e->editVendorNo);
       },
       "editChequeNo"},
      {"stock receipt vendor", "Vendor", "VendorNo",
       [] {
         auto* e = NewStockEditor(TStockDocument::Receipts);
         e->NewDocument();
         e->Show();
         return Opened(e, e->editVendorNo);
       },
       "cboWarehouse"},
      {"receivable invoice customer", "Customer", "CustomerNo",
       [] {
         TfrmARInvoice* e = NewARInvoiceEditor();
         e->NewInvoice();
         e->Show();
         return Opened(e, e->editCustomerNo);
       },
       "editInvoiceDate"},
      {"payment customer", "Customer", "CustomerNo",
       [] {
         TfrmARPayment* e = NewARPaymentEditor();
         e->NewPayment();
         e->Show();
         return Opened(e, e->editCustomerNo);
       },
       "editChequeNo"},
      {"job customer", "Customer", "CustomerNo",
       [] {
         TfrmJob* e = OpenNewJob();
         return Opened(e, e->editCustomerNo);
       },
       "editRequestedBy"},
  };
  return boxes;
}

// The code of the first row of `table` that is not suspended.
std::string FirstCode(const char* table, const char* field) {
  TMOVARITable t;
  t.SetSessionName(kCompanySessionName);
  t.SetDatabaseName(kCompanyDatabaseName);
  t.SetTableName(table);
  t.Open();
  std::string code;
  for (t.First(); !t.Eof() && code.empty(); t.Next()) {
    const TField* suspended = t.FindField("Suspended");
    if (suspended != nullptr && !suspended->IsNull() && suspended->AsBoolean()) continue;
    code = t.FieldByName(field)->AsString();
  }
  t.Close();
  return code;
}

int QtKeyOf(QChar c) {
  if (c == QLatin1Char('\r')) return Qt::Key_Return;
  if (c == QLatin1Char('\t')) return Qt::Key_Tab;
  if (c.isLetter() && c.unicode() < 128) return c.toUpper().unicode();
  return c.unicode();
}

// Types each key into whatever has the focus then, a few milliseconds after
// the one before (a search it opened runs meanwhile and takes the next).
void TypeSlowly(const QString& text) {
  auto keys = std::make_shared<std::deque<QChar>>(text.begin(), text.end());
  auto step = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> next = step;
  *step = [keys, next] {
    if (keys->empty()) return;
    // Scheduled first: a key that opens a search returns only once the
    // search has closed, and the search takes the next keys.
    QTimer::singleShot(20, [next] {
      if (auto s = next.lock()) (*s)();
    });
    // A user waits for the window a closed search gives the focus back to
    // before typing on; a key sent to no window would be lost.
    QWidget* target = uitest::KeyTarget();
    if (target == nullptr) return;
    const QChar c = keys->front();
    keys->pop_front();
    QPointer<QWidget> alive = target;
    QKeyEvent press(QEvent::KeyPress, QtKeyOf(c), Qt::NoModifier, QString(c));
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, QtKeyOf(c), Qt::NoModifier, QString(c));
    if (alive) QApplication::sendEvent(alive, &release);
  };
  // A search left open by a fault ends instead of hanging the test.
  const uitest::ModalGuard guard;
  QTimer::singleShot(20, [next] {
    if (auto s = next.lock()) (*s)();
  });
  QElapsedTimer waited;
  waited.start();
  while ((!keys->empty() || QApplication::activeModalWidget() != nullptr) &&
         waited.elapsed() < 6000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // The last key's answer.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 40) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  uitest::ProcessEvents();
}

// What the keys left: the box's text and the control with the focus.
struct Outcome {
  std::string box_text;
  std::string focus;
  bool moved = false;  // the focus left the box
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "box \"" << o.box_text << "\", focus on " << o.focus;
}

Outcome TypeInto(const LookupBox& box, const QString& keys, bool slowly) {
  const OpenedEditor e = box.open();
  uitest::Activate(e.form);
  e.form->FocusControl(e.box);
  uitest::ProcessEvents();
  EXPECT_EQ(e.form->ActiveControl(), e.box);
  if (slowly)
    TypeSlowly(keys);
  else
    uitest::TypeAtFullSpeed(e.box->Widget(), keys);
  // Keys held behind a closing search go out one per turn of the loop.
  for (qsizetype i = 0; i <= keys.size(); ++i) uitest::ProcessEvents();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  Outcome outcome;
  if (auto* edit = dynamic_cast<TEdit*>(e.box)) outcome.box_text = edit->Text();
  TWinControl* focus = e.form->ActiveControl();
  outcome.focus = focus != nullptr ? focus->Name() : "";
  outcome.moved = focus != nullptr && focus != e.box;
  e.cancel();
  uitest::ProcessEvents();
  return outcome;
}

class LookupBoxesTypedTest : public shelltest::ShellWindowTest {
 protected:
  void TearDown() override {
    FreeEngineComponent();
    ShellWindowTest::TearDown();
  }
};

TEST_F(LookupBoxesTypedTest, TheKeyBehindTheSearchsEnterActsAsWhenTypedSlowly) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  InstallSampleDataHook();
  testsupport::MakeSampleAtWelcome();
  int walked = 0;
  testsupport::WhenMainWindowReady([&](TfrmKT7*) {
    for (const LookupBox& box : Boxes()) {
      const std::string code = FirstCode(box.table, box.code_field);
      EXPECT_FALSE(code.empty()) << box.name;
      if (code.empty()) continue;
      for (const char* behind : {"\r", "\t"}) {
        SCOPED_TRACE(std::string(box.name) + ", " + code + " Enter " +
                     (behind[0] == '\r' ? "Enter" : "Tab"));
        const QString keys = QString::fromStdString(code) + "\r" + behind;
        const Outcome slow = TypeInto(box, keys, true);
        // Typed slowly the code is chosen, and Tab behind it leaves the
        // box; Enter does too where the editor moves on with it, to the
        // control it names.
        EXPECT_EQ(slow.box_text, code);
        if (behind[0] == '\t') {
          EXPECT_TRUE(slow.moved) << slow.focus;
        } else if (box.after_enter != nullptr) {
          EXPECT_EQ(slow.focus, box.after_enter);
        }
        const Outcome fast = TypeInto(box, keys, false);
        EXPECT_EQ(fast, slow);
        ++walked;
      }
    }
  });
  EXPECT_EQ(RunKT7(), 0);
  EXPECT_EQ(walked, static_cast<int>(Boxes().size()) * 2);
  EXPECT_TRUE(dialogs_.Messages().empty()) << dialogs_.Messages().front().text;
  shelltest::RestartMessageLoop();
}

}  // namespace
}  // namespace kt7
