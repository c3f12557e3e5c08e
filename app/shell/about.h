// TfrmAbout: Help > About. Made without an owner for each use, shown
// modally; it frees itself when it closes.
#pragma once

#include "app/shell/program_icon.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmAbout : public TForm {
 public:
  explicit TfrmAbout(TComponent* owner);
  std::string ClassName() const override { return "TfrmAbout"; }

  TImage* imgIcon;
  TLabel* lblProduct;
  TLabel* lblVersion;
  TLabel* lblDescription;
  TButton* btnOK;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
};

}  // namespace kt7
