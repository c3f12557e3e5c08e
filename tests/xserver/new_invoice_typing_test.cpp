// A new receivable invoice opened on the sample company, its number typed
// through the X server at 11 ms a key as soon as the window shows: the
// number typed replaces the proposed one, ended with Tab or Return.
#include <QPointer>
#include <functional>
#include <string>

#include "../app/sampledata/every_window.h"
#include "../app/sampledata/sample_start_support.h"
#include "../app/shell/shell_window_support.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "engine/components/movari_engine.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "platform/ui/std_controls.h"
#include "x_program.h"
#include "x_typing.h"

namespace kt7 {
namespace {

class XNewInvoice : public OnX<shelltest::ShellWindowTest> {
 protected:
  void TearDown() override {
    if (!IsSkipped()) FreeEngineComponent();
    OnX::TearDown();
  }

  void OnSample(const std::function<void(TfrmKT7*)>& body) {
    FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
    FixedSampleCountry country("United States");
    testsupport::RegisterEveryWindow();
    InstallSampleDataHook();
    testsupport::MakeSampleAtWelcome();
    xtest::RunOnMainWindow(200, body);
    shelltest::RestartMessageLoop();
  }
};

TEST_F(XNewInvoice, ANumberTypedOnOpeningReplacesTheProposedOne) {
  OnSample([&](TfrmKT7*) {
    for (const char* end : {"Tab", "Return"}) {
      SCOPED_TRACE(end);
      TfrmARInvoice* e = NewARInvoiceEditor();
      e->NewInvoice();
      const std::string proposed = e->tblARInv->FieldByName("InvoiceNo")->AsString();
      e->Show();
      ASSERT_TRUE(xtest::FocusWindow(e));
      xtest::Run(50);
      ASSERT_TRUE(e->editInvoiceNo->Focused());
      xtest::Type("100", end);
      xtest::Run(50);
      EXPECT_EQ(e->tblARInv->FieldByName("InvoiceNo")->AsString(), "100")
          << "proposed " << proposed;
      EXPECT_FALSE(e->editInvoiceNo->Focused());
      QPointer<QWidget> w = e->Widget();
      e->btnCancelClick(e);
      xtest::Run(50);
      if (w != nullptr && Application->FindForm(e->Name()) == e) delete e;
      xtest::Run(20);
      dialogs_.ClearLog();
    }
  });
}

}  // namespace
}  // namespace kt7
