// The Welcome window and its two ways in: the sample company (opened when
// its folder holds a database, else created through the company database
// window) and the user's own company (the company database window).
//
// Relies on the company hooks for opening a company and the company
// database window for creating one; it never opens a table itself.
#include "app/shell/welcome.h"

#include "app/shell/app_helpers.h"
#include "app/shell/company_database.h"
#include "app/shell/company_hooks.h"
#include "app/shell/company_list.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/main_window.h"
#include "app/shell/splash.h"
#include "platform/core/app_paths.h"
#include "platform/core/ini_file.h"
#include "platform/ui/application.h"

namespace kt7 {

// Builds the Welcome dialog and carries out its one choice: look at the sample company or set up
// one's own. The constructor only lays out the controls and stores the handlers; FormCreate later
// fills in the title and lets OfferWhatExists enable what the installed hooks allow. A click on OK
// then opens or creates a company through other shell units. The dialog closes with mrOk only when
// that succeeded; otherwise it stays open for another try.
TfrmWelcome::TfrmWelcome(TComponent* owner, TfrmKT7* main_window)
    : TForm(owner), main_window_(main_window) {
  SetName("frmWelcome");
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetPosition(TPosition::poScreenCenter);
  SetClientSize(330, 212);

  imgIcon = new TImage(this);
  imgIcon->SetName("imgIcon");
  imgIcon->SetParent(this);
  imgIcon->SetBounds(16, 16, 48, 48);
  imgIcon->SetPicture(ProgramPixmap(48));

  lblPublisher = NewLabel(this, "lblPublisher", "Accounting and time billing for small firms", 80,
                          16, 240, 16);

  lblProduct = new TLabel(this);
  lblProduct->SetName("lblProduct");
  lblProduct->SetParent(this);
  lblProduct->SetBounds(80, 36, 240, 22);

  lblVersion = new TLabel(this);
  lblVersion->SetName("lblVersion");
  lblVersion->SetParent(this);
  lblVersion->SetCaption(std::string("Version ") + kProgramVersion);
  lblVersion->SetBounds(80, 60, 240, 16);

  rbSample = new TRadioButton(this);
  rbSample->SetName("rbSample");
  rbSample->SetParent(this);
  rbSample->SetCaption("Let's look at a sample company first");
  rbSample->SetBounds(24, 100, 290, 20);
  rbSample->SetChecked(true);

  rbOwnCompany = new TRadioButton(this);
  rbOwnCompany->SetName("rbOwnCompany");
  rbOwnCompany->SetParent(this);
  rbOwnCompany->SetCaption("Set up my own company");
  rbOwnCompany->SetBounds(24, 126, 290, 20);

  btnOK = NewButton(this, "btnOK", "OK", 160, 172, 75, 25);
  btnOK->SetDefault(true);

  btnCancel = NewButton(this, "btnCancel", "Cancel", 243, 172, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
}

void TfrmWelcome::FormCreate(TObject*) {
  UseDesktopFont();
  const std::string title = ApplicationTitle();
  SetCaption("Welcome to " + title);
  lblProduct->SetCaption(title);
  lblProduct->SetFontBold(true);
  // Comes after the product title and its bold font are set, so the fitting sees the final text.
  FitCaptions(this);
  OfferWhatExists();
}

void TfrmWelcome::OfferWhatExists() {
  const CompanyHooks& hooks = ShellCompanyHooks();
  const bool own = hooks.OpenCompany && hooks.CreateAllTables;
  // A sample folder that already holds a database needs OpenCompany alone; otherwise both creating
  // hooks are needed too. With only OpenCompany installed and the database present, sample is true
  // and own is false.
  const bool sample = hooks.OpenCompany && ((hooks.CreateAllTables && hooks.CreateSampleData) ||
                                            CompanyTableExists(SampleFolder()));
  rbSample->SetEnabled(sample);
  rbOwnCompany->SetEnabled(own);
  // The constructor checked rbSample, so the choice moves only when the sample is unavailable and
  // the own company is not. With neither available OK is disabled and the focus goes to Cancel.
  if (!sample && own) rbOwnCompany->SetChecked(true);
  btnOK->SetEnabled(sample || own);
  if (!btnOK->Enabled()) SetActiveControl(btnCancel);
}

std::string TfrmWelcome::SampleFolder() {
  return IniFile(IniFileName()).ReadString(kCompaniesSection, kSampleCompany, "");
}

bool TfrmWelcome::LookAtSampleCompany() {
  const std::string folder = SampleFolder();
  // The folder is read and tested again at the click, so a database that appeared or vanished
  // since FormCreate decides between opening and creating.
  if (CompanyTableExists(folder)) return OpenChosenCompany(nullptr, kSampleCompany, folder);
  return ShowCompanyDatabase(main_window_, kCreateSampleData) == mrOk;
}

void TfrmWelcome::btnOKClick(TObject*) {
  if (rbOwnCompany->Checked()) {
    if (!rbOwnCompany->Enabled()) return;
    // Without mrOk no modal result is set, so the dialog stays up and the other choice remains
    // open.
    if (ShowCompanyDatabase(main_window_, kAddNewCompany) != mrOk) return;
    if (main_window_ != nullptr) main_window_->BuildCompanyMenu();
    SetModalResult(mrOk);
    return;
  }
  if (!rbSample->Enabled()) return;
  if (LookAtSampleCompany()) SetModalResult(mrOk);
}

}  // namespace kt7
