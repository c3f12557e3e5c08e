/*
 * Drives the company settings window against a real Company table holding one row, and checks what
 * it accepts, refuses and saves. The fixture stores the row first, then a test opens the window
 * and changes values through the window's own dataset or its controls. Refusals come back either
 * as exceptions from setting a field or as messages in the dialog log. Saved values are read
 * through the fixture's separate table, which must be refreshed after the window posts. The
 * year-end test registers a window class of its own, and the fixture removes that registration
 * afterwards.
 */
#include "app/shell/company_settings.h"

#include <QTimer>

#include "app/shell/window_registry.h"
#include "platform/core/exceptions.h"
#include "setup_support.h"
#include "window_fit.h"

namespace kt7 {
namespace {

// The ledger's year-end window as the settings window sees it: answers as
// told as soon as it is up, and keeps the year it was given.
class TestYearEnd : public TForm, public TYearEndWindow {
 public:
  // The settings window creates this form through the registered factory, so a test has no pointer
  // to it. Static members let the test choose the answer beforehand and read the results after the
  // form is gone.
  static inline TModalResult answer = mrOk;
  static inline int year_given = 0;
  static inline int shown = 0;
  // The result is set by a zero-delay timer, so it arrives from the event loop after the show
  // handler has returned, and the modal window closes without any input.
  explicit TestYearEnd(TComponent* owner) : TForm(owner) {
    SetName("frmYearEnd");
    OnShow = [this](TObject*) {
      ++shown;
      QTimer::singleShot(0, [this] { SetModalResult(answer); });
    };
  }
  void SetFiscalYear(int fiscal_year) override { year_given = fiscal_year; }
};

class CompanySettingsTest : public shelltest::SetupListTest {
 protected:
  // The row must be stored before a window opens on it, which is why this happens here and not in
  // Open. The static members are reset because they outlive the fixture and would carry one test's
  // answer into the next.
  void SetUp() override {
    SetupListTest::SetUp();
    company_table_ = Table("Company");
    company_table_->Open();
    AppendRow(company_table_, {{"CompanyNo", 1}, {"CompanyName", "Acme"}, {"FiscalYear", 2008}});
    TestYearEnd::answer = mrOk;
    TestYearEnd::year_given = 0;
    TestYearEnd::shown = 0;
  }
  // The registration does not belong to the fixture and would outlast it. The year-end test
  // expects a disabled button before it registers the class, so nothing may be left behind; tests
  // that registered nothing pass through here too.
  void TearDown() override {
    UnregisterWindowClass(kYearEndWindow);
    SetupListTest::TearDown();
  }

  TfrmCompany* Open() {
    TfrmCompany* form = ShowCompanySettings();
    uitest::Activate(form);
    return form;
  }
  // Goes to the window's own dataset and not to company_table_, so a change meets the checks the
  // window attaches to its fields.
  static TField* F(TfrmCompany* form, const char* name) {
    return form->tblCompany->FieldByName(name);
  }
  // The message a failing action raised.
  static std::string Failure(const std::function<void()>& action) {
    try {
      action();
    } catch (const std::exception& e) {
      return e.what();
    }
    // No exception gives an empty string, so a test that expects a message also fails when the
    // action is wrongly accepted.
    return {};
  }

  // A second view of the same row, apart from the window's dataset. It shows what was really
  // stored, but only after Refresh.
  TMOVARITable* company_table_ = nullptr;
};

TEST_F(CompanySettingsTest, YearsAreTypedAsTwoDigits) {
  TfrmCompany* form = Open();
  EXPECT_EQ(form->Caption(), "Your Company");
  EXPECT_EQ(form->PageControl1->ActivePage(), form->tabGeneral);
  EXPECT_TRUE(form->editCompanyName->Focused());
  EXPECT_EQ(form->editFiscalYear->Text(), "2008");
  form->editFiscalYear->SetFocus();
  // Lets the focus change take effect; the box then shows the two digits to type instead of the
  // full year.
  uitest::ProcessEvents();
  EXPECT_EQ(form->editFiscalYear->Text(), "08");

  form->tblCompany->Edit();
  const struct {
    const char* field;
    const char* text;
    // Zero can mark an empty result because typing "0" gives 2000, never year 0. The rows pin both
    // sides of the split: 49 becomes 2049 and 50 becomes 1950.
    int year;  // 0: empty
  } good[] = {{"FiscalYear", "89", 1989},     {"FiscalYear", "08", 2008},
              {"WPeriodToYYYY", "49", 2049},  {"WPeriodToYYYY", "50", 1950},
              {"EPeriodFromYYYY", "0", 2000}, {"EPeriodFromYYYY", "", 0}};
  for (const auto& c : good) {
    F(form, c.field)->SetText(c.text);
    if (c.year == 0)
      EXPECT_TRUE(F(form, c.field)->IsNull()) << c.field << " " << c.text;
    else
      EXPECT_EQ(F(form, c.field)->AsInteger(), c.year) << c.field << " " << c.text;
  }
  const std::pair<const char*, const char*> bad[] = {
      {"FiscalYear", "Current Fiscal Year invalid...\rEnter year as 2 digits"},
      {"DefaultPeriodYYYY", "Default Period invalid...\rEnter year as 2 digits"},
      {"WPeriodFromYYYY", "Warn Before Period invalid...\rEnter year as 2 digits"},
      {"WPeriodToYYYY", "Warn After Period invalid...\rEnter year as 2 digits"},
      {"EPeriodFromYYYY", "Error Before Period invalid...\rEnter year as 2 digits"},
      {"EPeriodToYYYY", "Error After Period invalid...\rEnter year as 2 digits"}};
  for (const auto& [field, message] : bad)
    EXPECT_EQ(Failure([&] { F(form, field)->SetText("100"); }), message) << field;
  // The period goes in as a number, so this is the field's range check and not the year parser.
  // The message uses the display name, not the field name.
  EXPECT_EQ(Failure([&] { F(form, "DefaultPeriodPP")->SetAsInteger(13); }),
            "13 is not a valid value for field 'Default Period'. The allowed range is 1 to 12");
}

// The name, address, tax number and phone boxes show the longest value
// their fields hold whole, at the desktop's font, without the window's
// controls coming over each other.
TEST_F(CompanySettingsTest, BoxesShowTheLongestValuesTheirFieldsHold) {
  company_table_->Edit();
  for (const char* field :
       {"CompanyName", "AddressLine1", "AddressLine2", "AddressLine3", "TaxNo", "Phone"}) {
    TField* f = company_table_->FieldByName(field);
    std::string value;
    // Fills the value to the field's full size with repeating digits, 0123456789012 and so on, so
    // a character cut off at the end would be missed.
    for (int i = 0; i < f->Size(); ++i) value += static_cast<char>('0' + i % 10);
    f->SetAsString(value);
  }
  company_table_->Post();
  TfrmCompany* form = Open();
  EXPECT_EQ(form->editAddressLine1->Text().size(), 35u);
  EXPECT_EQ(testsupport::WindowFitFaults("frmCompany", form->Widget()), std::vector<std::string>());
}

TEST_F(CompanySettingsTest, ChecksBeforeSaving) {
  TfrmCompany* form = Open();
  form->tblCompany->Edit();
  // Typing 50 is a valid year entry but means 1950, which is below the lower limit of 1989, so it
  // is refused only on saving.
  F(form, "FiscalYear")->SetText("50");
  // Leaves the page with the faulty box, so that OK has to bring the General page back before it
  // can focus the year.
  form->PageControl1->SetActivePage(form->tabNotes);
  uitest::Click(form->btnOK);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Fiscal Year must be between 1989 and 2050"});
  EXPECT_EQ(form->PageControl1->ActivePage(), form->tabGeneral);
  EXPECT_TRUE(form->editFiscalYear->Focused());
  F(form, "FiscalYear")->SetText("89");
  F(form, "CompanyName")->SetAsString("");
  uitest::Click(form->btnOK);
  EXPECT_EQ(MessageTexts().back(), "Field 'Company Name' must have a value");
  F(form, "CompanyName")->SetAsString("Acme Ltd");
  uitest::Click(form->btnOK);
  // Still the two earlier messages, so the third OK saved without complaint. It also shows that
  // 1989, the lower limit itself, is accepted.
  EXPECT_EQ(dialogs_.Messages().size(), 2u);
  company_table_->Refresh();
  EXPECT_EQ(company_table_->FieldByName("FiscalYear")->AsInteger(), 1989);
  EXPECT_EQ(company_table_->FieldByName("CompanyName")->AsString(), "Acme Ltd");
}

TEST_F(CompanySettingsTest, FiscalYearMovesForwardOnlyWithoutTransactions) {
  TMOVARITable* invoices = Table("ARInv");
  invoices->Open();
  // One invoice, even with no values filled in, is enough to block the year from moving forward.
  AppendRow(invoices, {});
  TfrmCompany* form = Open();
  form->tblCompany->Edit();
  const std::string forward = "Fiscal Year cannot be changed forward by typing here...\r";
  const std::string rest = "\rPress Esc to undo.\rUse the Year-End button to move the year forward";
  EXPECT_EQ(Failure([&] { F(form, "FiscalYear")->SetAsInteger(2009); }),
            forward + "AR Invoice(s) exist." + rest);
  EXPECT_EQ(F(form, "FiscalYear")->AsInteger(), 2008);
  F(form, "FiscalYear")->SetAsInteger(2007);  // back is accepted
  EXPECT_EQ(F(form, "FiscalYear")->AsInteger(), 2007);
  // Cancelling drops the unsaved 2007, so the next window starts from the stored 2008 again.
  // Events must run before the window is really gone.
  form->btnCancel->Click();
  uitest::ProcessEvents();
  ASSERT_EQ(Application->FindForm("frmCompany"), nullptr);

  // Vouchers are named first.
  TMOVARITable* vouchers = Table("JV");
  vouchers->Open();
  // The invoice from above is still there, so both kinds exist and the message shows which is
  // looked for first.
  AppendRow(vouchers, {});
  vouchers->Close();
  form = Open();
  form->tblCompany->Edit();
  EXPECT_EQ(Failure([&] { F(form, "FiscalYear")->SetAsInteger(2009); }),
            forward + "Journal Voucher(s) exist." + rest);
}

TEST_F(CompanySettingsTest, YearEndMovesTheYearAndPeriodWindowsOn) {
  TfrmCompany* form = Open();
  EXPECT_FALSE(form->btnYearEnd->Enabled());  // no year-end window registered
  // Registered while the window is already open, so the button's state has to be worked out again
  // later and not just once at opening.
  RegisterWindowClass(kYearEndWindow,
                      [](TComponent* owner) { return CreateForm<TestYearEnd>(owner); });
  form->tblCompany->Edit();
  // Only the default period and the start of the warning window get values; the other three limits
  // stay empty, to show later that year-end fills them as well.
  F(form, "DefaultPeriodYYYY")->SetAsInteger(2008);
  F(form, "DefaultPeriodPP")->SetAsInteger(5);
  F(form, "WPeriodFromYYYY")->SetAsInteger(2007);
  F(form, "WPeriodFromPP")->SetAsInteger(3);
  EXPECT_TRUE(form->btnYearEnd->Enabled());

  // A pending edit is saved first; No ends silently.
  dialogs_.AnswerMessage(mrNo);
  form->btnYearEnd->Click();
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{
                                "Changes must be saved before year-end can proceed...\rSave now?"});
  EXPECT_EQ(TestYearEnd::shown, 0);

  // Yes saves; the window says Cancel: no question.
  dialogs_.ClearLog();
  dialogs_.AnswerMessage(mrYes);
  TestYearEnd::answer = mrCancel;
  form->btnYearEnd->Click();
  EXPECT_EQ(TestYearEnd::shown, 1);
  // The one message is the question about saving. A cancelled year-end window must not lead to the
  // question about closing the year.
  EXPECT_EQ(dialogs_.Messages().size(), 1u);
  EXPECT_EQ(form->tblCompany->State(), dsBrowse);

  // OK, then No: the row is unchanged.
  TestYearEnd::answer = mrOk;
  dialogs_.ClearLog();
  dialogs_.AnswerMessage(mrNo);
  // Nothing is pending now, so the No goes to the question about closing the year.
  form->btnYearEnd->Click();
  EXPECT_EQ(F(form, "FiscalYear")->AsInteger(), 2008);
  EXPECT_EQ(form->tblCompany->State(), dsBrowse);

  // OK, then Yes.
  dialogs_.ClearLog();
  dialogs_.AnswerMessage(mrYes);
  form->btnYearEnd->Click();
  EXPECT_EQ(TestYearEnd::year_given, 2008);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{
                "Year End: Permanently close 2008?\r\rGL balances have been carried forward, etc. "
                "so you can now print financial statements for 2009.  You can leave 2008 open if "
                "there will be more transactions."});
  // Year-end changes the row but leaves it in edit, so the new year is stored only when OK is
  // clicked below.
  EXPECT_EQ(form->tblCompany->State(), dsEdit);
  EXPECT_EQ(F(form, "FiscalYear")->AsInteger(), 2009);
  EXPECT_EQ(F(form, "DefaultPeriodYYYY")->AsInteger(), 2009);
  EXPECT_EQ(F(form, "DefaultPeriodPP")->AsInteger(), 1);
  // All four limits move to period 1 of 2009, both the one that held 2007 period 3 and those that
  // were empty.
  for (const char* window : {"WPeriodFrom", "WPeriodTo", "EPeriodFrom", "EPeriodTo"}) {
    EXPECT_EQ(F(form, (std::string(window) + "YYYY").c_str())->AsInteger(), 2009) << window;
    EXPECT_EQ(F(form, (std::string(window) + "PP").c_str())->AsInteger(), 1) << window;
  }
  uitest::Click(form->btnOK);
  company_table_->Refresh();
  EXPECT_EQ(company_table_->FieldByName("FiscalYear")->AsInteger(), 2009);

  // An empty default period stays empty; an empty year disables the button.
  form = Open();
  form->tblCompany->Edit();
  F(form, "DefaultPeriodYYYY")->Clear();
  F(form, "DefaultPeriodPP")->Clear();
  // Posting first avoids the question about saving, which would otherwise take the Yes meant for
  // closing the year.
  form->tblCompany->Post();
  dialogs_.AnswerMessage(mrYes);
  form->btnYearEnd->Click();
  EXPECT_TRUE(F(form, "DefaultPeriodYYYY")->IsNull());
  EXPECT_TRUE(F(form, "DefaultPeriodPP")->IsNull());
  F(form, "FiscalYear")->Clear();
  EXPECT_FALSE(form->btnYearEnd->Enabled());
}

TEST_F(CompanySettingsTest, DefaultAccountsByNumberOrName) {
  TMOVARITable* accounts = Table("GLAccnt");
  accounts->Open();
  AppendRow(accounts,
            {{"GLAccountID", 7}, {"GLAccount", "5000"}, {"AccountName", "Cost of Sales"}});
  TfrmCompany* form = Open();
  form->PageControl1->SetActivePage(form->tabAROptions);
  // The number is typed, but the row stores the account's ID, 7. The dataset goes into edit by
  // itself, as the test never calls Edit.
  Enter(form->DfltCOGSGLAccount->Edit, "5000");
  EXPECT_EQ(F(form, "DfltCOGSGLAccountID")->AsInteger(), 7);
  EXPECT_EQ(form->tblCompany->State(), dsEdit);
  form->DfltCOGSGLAccount->Combo->SetFocus();
  uitest::PressKey(VK_DELETE);
  EXPECT_TRUE(F(form, "DfltCOGSGLAccountID")->IsNull());
  EXPECT_EQ(form->DfltCOGSGLAccount->Edit->Text(), "");
  // Setting an ID directly is checked too: 7 is the only account, so 99 is refused.
  EXPECT_EQ(Failure([&] { F(form, "DfltSalesGLAccountID")->SetAsInteger(99); }),
            "GL Account not found");
}

}  // namespace
}  // namespace kt7
