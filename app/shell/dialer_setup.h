// TfrmDialerSetup: chooses the dialer's serial port ("COM1" .. "COM4") and
// stores it as "DialerPort" ("com1" .. "com4") in "KT7.ini". Made for each
// use, shown modally, freed when it closes; Cancel writes nothing.
#pragma once

#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmDialerSetup : public TForm {
 public:
  explicit TfrmDialerSetup(TComponent* owner);
  std::string ClassName() const override { return "TfrmDialerSetup"; }

  TPageControl* PageControl1;
  TTabSheet* TabSheet1;
  TRadioGroup* radioPort;
  TPanel* Panel1;
  TButton* btnOK;
  TButton* btnCancel;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnOKClick(TObject* Sender);
};

}  // namespace kt7
