// Every box of a new document, on the sample company, typed through a real
// X server at 11 ms a key as a bookkeeper goes down the window: the boxes
// are reached one after the other with Tab from the one the window opens
// in, and each box that holds a text, a number or a date of the document
// is typed over with a value other than the one it proposes and left at
// once with Tab. The box holds what was typed, nothing is said or left
// open, and the Tab moves on. The boxes that open a search on their first
// key (a vendor's or customer's number) and the boxes with a list are
// passed with Tab; their own tests type into them. The walk ends at the
// lines' grid or the OK, Cancel and Help buttons.
#include <QApplication>
#include <QPointer>
#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../app/sampledata/every_window.h"
#include "../app/sampledata/sample_start_support.h"
#include "../app/shell/shell_window_support.h"
#include "app/inventory/receipt_editor.h"
#include "app/ledger/jv_window.h"
#include "app/payables/ap_cheque_window.h"
#include "app/payables/ap_invoice_window.h"
#include "app/receivables/ar_invoice_editor.h"
#include "app/receivables/ar_payment_window.h"
#include "app/receivables/job_editor.h"
#include "app/receivables/time_sheet_editor.h"
#include "app/receivables/time_sheet_rules.h"
#include "app/receivables/time_sheets.h"
#include "app/sampledata/sample_data_hook.h"
#include "app/sampledata/sample_variant.h"
#include "app/shell/window_registry.h"
#include "engine/components/movari_engine.h"
#include "platform/core/clock.h"
#include "platform/data/field.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/std_controls.h"
#include "x_program.h"
#include "x_typing.h"

namespace kt7 {
namespace {

// The xdotool key of a character typed into a box.
std::string KeyOf(char c) {
  switch (c) {
    case ' ':
      return "space";
    case '/':
      return "slash";
    case '.':
      return "period";
    case '-':
      return "minus";
    case ',':
      return "comma";
    case ':':
      return "colon";
    default:
      return std::string(1, c);
  }
}

// `shown` (a date as the box shows it for editing: "03/10/27") with each
// run of digits that is the day, month or year of `was` replaced by that of
// `now`, at its width.
std::string DateTextLike(const std::string& shown, double was, double now) {
  int wy = 0, wm = 0, wd = 0, ny = 0, nm = 0, nd = 0;
  DecodeDate(was, wy, wm, wd);
  DecodeDate(now, ny, nm, nd);
  std::string out;
  for (size_t i = 0; i < shown.size();) {
    if (!std::isdigit(static_cast<unsigned char>(shown[i]))) {
      out += shown[i++];
      continue;
    }
    size_t j = i;
    while (j < shown.size() && std::isdigit(static_cast<unsigned char>(shown[j]))) ++j;
    const int v = std::stoi(shown.substr(i, j - i));
    const size_t width = j - i;
    int n = v;
    if (v == wd)
      n = nd;
    else if (v == wm)
      n = nm;
    else if (v == wy)
      n = ny;
    else if (v == wy % 100)
      n = ny % 100;
    std::string text = std::to_string(width <= 2 && n >= 100 ? n % 100 : n);
    while (text.size() < width) text = "0" + text;
    out += text;
    i = j;
  }
  return out;
}

// What to type into `box` and the field value it must then hold, as text
// (AsString); empty when the box is not one this walk types into.
std::pair<std::string, std::string> WhatToType(TDBEdit* box) {
  TField* f = box->Field();
  if (f == nullptr || f->FieldKind() != TFieldKind::fkData || box->ReadOnly() || f->ReadOnly ||
      !box->Enabled())
    return {};
  const bool masked = box->IsMasked() || !f->EditMask.empty();
  auto keys_of = [masked](const std::string& text) {
    std::string typed;
    for (const char c : text)
      if (!masked || std::isdigit(static_cast<unsigned char>(c))) typed += c;
    return typed;
  };
  switch (f->DataType()) {
    case ftString: {
      // Two words, capitals and a digit, as long as the field holds.
      std::string text = "Blue Heron 7";
      if (f->Size() > 0 && text.size() > static_cast<size_t>(f->Size())) text.resize(f->Size());
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return {text, text};
    }
    case ftSmallint:
    case ftInteger:
    case ftWord: {
      const std::string name = f->FieldName();
      int value = f->IsNull() ? 7 : f->AsInteger() + 1;
      if (name.find("Period") != std::string::npos)
        value = f->IsNull() ? 4 : f->AsInteger() % 12 + 1;
      if (name.find("Year") != std::string::npos && !f->IsNull()) value = f->AsInteger();
      return {std::to_string(value), std::to_string(value)};
    }
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return {"12", f->IsNull() || f->AsFloat() != 12 ? "12" : ""};
    case ftDate:
    case ftDateTime: {
      const double was = f->IsNull() ? ClockToday() : f->AsDateTime();
      const double now = was + 1;
      const std::string shown = box->Text();
      if (f->IsNull() || shown.empty()) return {};
      const std::string text = DateTextLike(shown, was, now);
      return {keys_of(text), FormatDateTime("yyyy-mm-dd", now)};
    }
    default:
      return {};
  }
}

std::string Held(TField* f) {
  switch (f->DataType()) {
    case ftDate:
    case ftDateTime:
      return f->IsNull() ? "" : FormatDateTime("yyyy-mm-dd", f->AsDateTime());
    case ftFloat:
    case ftCurrency:
    case ftBCD:
      return f->IsNull() ? "" : std::to_string(static_cast<int>(f->AsFloat()));
    default:
      return f->AsString();
  }
}

struct TNewDocument {
  const char* name;
  std::function<TForm*()> open;  // made, a new document started, not shown
};

const TNewDocument kDocuments[] = {
    {"journal voucher",
     [] {
       auto* e = CreateForm<TfrmJV>(Application);
       e->NewVoucher();
       return static_cast<TForm*>(e);
     }},
    {"payable invoice",
     [] {
       auto* e = CreateForm<TfrmAPInvoice>(Application);
       e->NewInvoice();
       return static_cast<TForm*>(e);
     }},
    {"cheque",
     [] {
       auto* e = CreateForm<TfrmAPCheque>(Application);
       e->NewCheque();
       return static_cast<TForm*>(e);
     }},
    {"receivable invoice",
     [] {
       TfrmARInvoice* e = NewARInvoiceEditor();
       e->NewInvoice();
       return static_cast<TForm*>(e);
     }},
    {"payment",
     [] {
       TfrmARPayment* e = NewARPaymentEditor();
       e->NewPayment();
       return static_cast<TForm*>(e);
     }},
    {"stock receipt",
     [] {
       auto* e = CreateForm<TfrmInvReceipt>(Application);
       e->NewReceipt();
       return static_cast<TForm*>(e);
     }},
    {"stock adjustment",
     [] {
       auto* e = CreateForm<TfrmInvAdjustment>(Application);
       e->NewDocument();
       return static_cast<TForm*>(e);
     }},
    {"job", [] { return static_cast<TForm*>(OpenNewJob()); }},
    {"time sheet",
     []() -> TForm* {
       auto* list = dynamic_cast<TfrmTimeSheets*>(FindOrCreateWindow(kTimeSheetsWindow));
       list->Show();
       list->mnuNewClick(list);
       return Application->FindForm("frmTimeSheet");
     }},
};

class XNewDocumentBoxes : public OnX<shelltest::ShellWindowTest> {
 protected:
  void TearDown() override {
    if (!IsSkipped()) FreeEngineComponent();
    OnX::TearDown();
  }
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : dialogs_.Messages()) texts.push_back(m.text);
    return texts;
  }
};

TEST_F(XNewDocumentBoxes, EveryBoxTypedOverAndLeftWithTabHoldsWhatWasTyped) {
  FixedClock clock(EncodeDate(2027, 3, 10) + 0.5);
  FixedSampleCountry country("United States");
  testsupport::RegisterEveryWindow();
  InstallSampleDataHook();
  testsupport::MakeSampleAtWelcome();
  xtest::RunOnMainWindow(200, [&](TfrmKT7*) {
    for (const TNewDocument& document : kDocuments) {
      SCOPED_TRACE(document.name);
      TForm* e = document.open();
      ASSERT_NE(e, nullptr);
      e->Show();
      ASSERT_TRUE(xtest::FocusWindow(e));
      xtest::Run(50);
      dialogs_.ClearLog();
      int typed = 0;
      std::set<TWinControl*> passed;
      for (int step = 0; step < 30; ++step) {
        TWinControl* at = e->ActiveControl();
        if (at == nullptr || dynamic_cast<TDBGrid*>(at) != nullptr || !passed.insert(at).second)
          break;
        if (dynamic_cast<TButton*>(at) != nullptr &&
            (at->Name() == "btnOK" || at->Name() == "btnCancel" || at->Name() == "btnHelp"))
          break;
        auto* box = dynamic_cast<TDBEdit*>(at);
        const auto [keys, expected] =
            box != nullptr ? WhatToType(box) : std::pair<std::string, std::string>{};
        if (keys.empty() || expected.empty()) {
          // Passed over: the Tab moves on and nothing is said.
          SCOPED_TRACE("Tab in " + at->Name());
          xtest::Keys("Tab");
          EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
          EXPECT_NE(e->ActiveControl(), at) << "the Tab did not move on";
          dialogs_.ClearLog();
          continue;
        }
        SCOPED_TRACE(box->Name() + " (" + box->Field()->FieldName() + ") typed " + keys);
        std::string script = "xdotool key --delay 11";
        for (const char c : keys) script += " " + KeyOf(c);
        xtest::RunXdoScript(script + " Tab");
        ++typed;
        EXPECT_EQ(Held(box->Field()), expected);
        EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_NE(e->ActiveControl(), box) << "the Tab did not move on";
        dialogs_.ClearLog();
      }
      EXPECT_GE(typed, 1) << "boxes typed into";
      QPointer<QWidget> w = e->Widget();
      dialogs_.AnswerMessage(mrNo);
      for (int i = 0; i < e->ComponentCount(); ++i)
        if (auto* b = dynamic_cast<TButton*>(e->Components(i));
            b != nullptr && b->Name() == "btnCancel") {
          b->Click();
          break;
        }
      xtest::Run(50);
      if (w != nullptr && Application->FindForm(e->Name()) == e) delete e;
      xtest::Run(20);
      dialogs_.ClearLog();
    }
  });
  shelltest::RestartMessageLoop();
}

}  // namespace
}  // namespace kt7
