// TfrmWelcome: greets a user whose company list holds only the sample
// company. It offers to look at the sample company first or to set up the
// user's own company; OK returns when the user may go on, Cancel ends the
// program (the main window's first show decides).
//
// What it offers depends on the company hooks (company_hooks.h): a choice
// whose functions are not there is shown disabled, and OK is disabled when
// nothing can be chosen. Setting up a company needs OpenCompany and
// CreateAllTables; the sample company needs OpenCompany, and CreateAllTables
// with CreateSampleData while its folder holds no database.
#pragma once

#include <string>

#include "app/shell/program_icon.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmKT7;

class TfrmWelcome : public TForm {
 public:
  // `main_window` receives the rebuilt company menu after a new company.
  TfrmWelcome(TComponent* owner, TfrmKT7* main_window);
  std::string ClassName() const override { return "TfrmWelcome"; }

  TImage* imgIcon;
  TLabel* lblPublisher;
  TLabel* lblProduct;
  TLabel* lblVersion;
  TRadioButton* rbSample;
  TRadioButton* rbOwnCompany;
  TButton* btnOK;
  TButton* btnCancel;

  void FormCreate(TObject* Sender);
  void btnOKClick(TObject* Sender);

 private:
  void OfferWhatExists();
  bool LookAtSampleCompany();
  static std::string SampleFolder();

  TfrmKT7* main_window_;
};

}  // namespace kt7
