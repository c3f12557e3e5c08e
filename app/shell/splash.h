// TfrmSplash: the borderless window shown while the program starts, from
// before the application is initialised until the main window's first
// show, which hides and frees it.
#pragma once

#include "app/shell/program_icon.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// The version the program's windows show (and the company table records).
inline constexpr char kProgramVersion[] = "2008.5";

class TfrmSplash : public TForm {
 public:
  explicit TfrmSplash(TComponent* owner);
  std::string ClassName() const override { return "TfrmSplash"; }

  TPanel* Panel1;
  TImage* imgIcon;
  TLabel* lblProduct;
  TLabel* lblVersion;
  TLabel* lblDescription;

  void FormCreate(TObject* Sender);
};

// The splash while it is up (nullptr otherwise).
extern TfrmSplash* frmSplash;

// Hides and frees the splash when it is up.
void CloseSplash();

}  // namespace kt7
