/*
 * Checks how pixel sizes grow with the screen's resolution, first for the rounding alone and then
 * for a whole toolbar. A probe form reads the scale when it is made and creates its controls; a
 * separate call then sets captions, widths and positions and fits the window around them. The
 * resolution belongs to the shared screen object, so each geometry test sets it before making its
 * form, and the fixture resets it afterwards.
 */
#include "platform/ui/screen.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/ui/application.h"
#include "platform/ui/std_controls.h"
#include "ui_driver.h"

namespace kt7 {
namespace {

TEST(ScreenScale, SizesRoundHalfToEven) {
  struct Case {
    int pixels;
    double scale;
    int expected;
  } cases[] = {
      {26, 1.25, 32},                                   // 32.5
      {22, 1.25, 28},                                   // 27.5
      {236, 1.25, 295}, {93, 1.25, 116},                // 116.25
      {63, 1.25, 79},                                   // 78.75
      {26, 1.0, 26},    {4, 1.25, 5},    {2, 1.25, 2},  // 2.5
      {30, 1.5, 45},    {3, 1.5, 4},                    // 4.5
  };
  for (const Case& c : cases) EXPECT_EQ(ScaleRound(c.pixels, c.scale), c.expected) << c.pixels;
  // The rule holds below zero too: of -3 and -2, the even one is -2.
  EXPECT_EQ(RoundHalfEven(-2.5), -2);
}

// The main window's toolbar as the program lays it out: a selector at left
// 4 (width 120) and, per system, three buttons and Reports behind them.
class TfrmToolbarProbe : public TForm {
 public:
  explicit TfrmToolbarProbe(TComponent* owner) : TForm(owner) {
    // Read once, so the pixels per inch must be set before the form is made; the layout uses this
    // value from then on.
    scale = Screen()->Scale();
    // Made before the toolbar panel and aligned to the top as well, so the panel comes to lie
    // below its 2 pixels.
    Bevel1 = new TBevel(this);
    Bevel1->SetParent(this);
    Bevel1->SetShape(TBevelShape::bsTopLine);
    Bevel1->SetHeight(2);
    Bevel1->SetAlign(TAlign::alTop);
    panelToolbar = new TPanel(this);
    panelToolbar->SetParent(this);
    panelToolbar->SetBevelOuter(TPanelBevel::bvNone);
    panelToolbar->SetHeight(26);
    panelToolbar->SetAlign(TAlign::alTop);
    cboSystem = new TComboBox(this);
    cboSystem->SetParent(panelToolbar);
    cboSystem->SetStyle(TComboBoxStyle::csDropDownList);
    cboSystem->SetBounds(ScaleRound(4, scale), 2, ScaleRound(120, scale), 22);
    const std::pair<const char*, const char*> buttons[] = {{"btnVendors", "Vendors"},
                                                           {"btnAPInvoices", "Invoices"},
                                                           {"btnCheques", "Cheques"},
                                                           {"btnCustomers", "Customers"},
                                                           {"btnARInvoices", "Invoices"},
                                                           {"btnPayments", "Payments"},
                                                           {"btnAccounts", "Accounts"},
                                                           {"btnJVs", "JVs"},
                                                           {"btnBudget", "Budget"},
                                                           {"btnItems", "Items"},
                                                           {"btnReceipts", "Receipts"},
                                                           {"btnAdjustments", "Adjustments"},
                                                           {"btnJobs", "Jobs"},
                                                           {"btnTimeSheets", "Time Sheets"},
                                                           {"btnSalesHistory", "Sales History"},
                                                           {"btnReports", "Reports"}};
    // The hint also serves as the caption when the toolbar shows text. Left and width given here
    // are only placeholders until ArrangeToolbar sets them; the height of 26 stays unscaled.
    for (const auto& [name, hint] : buttons) {
      auto* b = new TSpeedButton(this);
      b->SetName(name);
      b->SetParent(panelToolbar);
      b->SetFlat(true);
      b->SetHint(hint);
      b->SetShowHint(true);
      b->SetBounds(0, 0, 26, 26);
      button[name] = b;
    }
    panelCompanyName = new TPanel(this);
    panelCompanyName->SetParent(this);
    // Takes what the bevel and the toolbar leave: 50 - 2 - 26 = 22 at 96 dpi.
    panelCompanyName->SetAlign(TAlign::alClient);
  }

  // Widths are set before positions, because each button starts where the one before it ends. It
  // can be called again on the same form to switch between text and icons.
  void ArrangeToolbar(bool text) {
    const std::map<std::string, int> text_widths = {
        {"btnAccounts", 93},    {"btnJVs", 64},           {"btnBudget", 83},
        {"btnReports", 80},     {"btnCustomers", 84},     {"btnARInvoices", 76},
        {"btnPayments", 80},    {"btnVendors", 80},       {"btnAPInvoices", 80},
        {"btnCheques", 80},     {"btnItems", 65},         {"btnReceipts", 79},
        {"btnAdjustments", 96}, {"btnSalesHistory", 115}, {"btnJobs", 63},
        {"btnTimeSheets", 93}};
    for (auto& [name, b] : button) {
      b->SetCaption(text ? b->Hint() : "");
      b->SetShowHint(!text);
      // at() throws for a name without a text width, so a new button needs an entry in the table
      // above.
      b->SetWidth(ScaleRound(text ? text_widths.at(name) : 26, scale));
    }
    const std::vector<std::vector<std::string>> groups = {
        {"btnAccounts", "btnJVs", "btnBudget", "btnReports"},
        {"btnCustomers", "btnARInvoices", "btnPayments"},
        {"btnVendors", "btnAPInvoices", "btnCheques"},
        {"btnItems", "btnReceipts", "btnAdjustments"},
        {"btnCustomers", "btnJobs", "btnTimeSheets"}};
    // Every group starts at the same left, so groups overlap, and Customers, first in two of them,
    // gets the same place twice. With text at scale 1 the selector ends at 124 and the first
    // button starts at 128; widths 93, 64 and 83 then put Reports at 368. The names must match
    // those of the constructor, as operator[] would add a null pointer for an unknown one.
    for (const auto& group : groups) {
      int left = cboSystem->BoundsRight() + ScaleRound(4, scale);
      for (const std::string& name : group) {
        button[name]->SetLeft(left);
        left = button[name]->BoundsRight();
      }
    }
    TSpeedButton* reports = button["btnReports"];
    // Sales History is in no group and is placed backwards from Reports, so it has to come after
    // the loop: 368 - 115 = 253.
    button["btnSalesHistory"]->SetLeft(reports->Left() - button["btnSalesHistory"]->Width());
    // With text the window ends 4 scaled pixels behind Reports, 448 + 4 = 452 at scale 1. Without
    // text the width is 236 scaled as a whole: at 1.25 that is 295, though the buttons end at 288
    // and a margin of 5 would give 293.
    SetClientWidth(text ? ScaleRound(4, scale) + reports->BoundsRight() : ScaleRound(236, scale));
    // The cast cuts the fraction off, where ScaleRound would turn 27.5 into 28. The panel and the
    // bevel add their unscaled heights.
    SetClientHeight(panelToolbar->Height() + Bevel1->Height() + static_cast<int>(scale * 22));
  }

  double scale;
  TBevel* Bevel1;
  TPanel* panelToolbar;
  TComboBox* cboSystem;
  TPanel* panelCompanyName;
  std::map<std::string, TSpeedButton*> button;
};

class ToolbarGeometry : public ::testing::Test {
 protected:
  void SetUp() override { uitest::EnsureApplication(); }
  // The screen object outlives the test, so a resolution left set would reach the next one.
  void TearDown() override { Screen()->SetPixelsPerInch(0); }
};

TEST_F(ToolbarGeometry, At96DpiTheWindowIs452By50WithTextAnd236Without) {
  Screen()->SetPixelsPerInch(96);
  std::unique_ptr<TfrmToolbarProbe> f(CreateForm<TfrmToolbarProbe>(nullptr));
  f->ArrangeToolbar(true);
  EXPECT_EQ(f->ClientWidth(), 452);
  EXPECT_EQ(f->ClientHeight(), 50);
  EXPECT_EQ(f->button["btnReports"]->Left(), 368);
  EXPECT_EQ(f->button["btnSalesHistory"]->Left(), 368 - 115);  // ends where Reports begins
  EXPECT_EQ(f->button["btnVendors"]->Caption(), "Vendors");
  EXPECT_TRUE(f->button["btnVendors"]->Widget()->toolTip().isEmpty());  // hint not shown
  EXPECT_EQ(f->panelToolbar->Top(), 2);                                 // under the bevel
  EXPECT_EQ(f->panelCompanyName->Height(), 22);
  f->ArrangeToolbar(false);
  EXPECT_EQ(f->ClientWidth(), 236);
  EXPECT_EQ(f->button["btnJVs"]->Width(), 26);
  EXPECT_EQ(f->button["btnJVs"]->Caption(), "");
  EXPECT_EQ(f->button["btnJVs"]->Widget()->toolTip(), "JVs");
}

TEST_F(ToolbarGeometry, At120DpiButtonsAre32WideAndTheWindow295) {
  Screen()->SetPixelsPerInch(120);
  std::unique_ptr<TfrmToolbarProbe> f(CreateForm<TfrmToolbarProbe>(nullptr));
  EXPECT_DOUBLE_EQ(f->scale, 1.25);
  f->ArrangeToolbar(false);
  EXPECT_EQ(f->button["btnReports"]->Width(), 32);
  EXPECT_EQ(f->ClientWidth(), 295);
  f->ArrangeToolbar(true);
  // The first button starts at 160, and widths of 116, 80, 104 and 100 bring the right edge of
  // Reports to 560.
  EXPECT_EQ(f->ClientWidth(), 5 + f->button["btnReports"]->BoundsRight());
  EXPECT_EQ(f->button["btnTimeSheets"]->Width(), 116);
  EXPECT_EQ(f->button["btnJobs"]->Width(), 79);
  EXPECT_EQ(f->ClientHeight(), 26 + 2 + 27);  // the whole part of 27.5
}

}  // namespace
}  // namespace kt7
