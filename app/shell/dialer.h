// TfrmDialer: dials a contact's telephone number through a modem on a serial
// port. Made once at start-up and kept until the program ends; callers set
// ContactName and PhoneNumber and show it modally. OK dials on the port that
// "DialerPort" in "KT7.ini" names ("com1" .. "com4"), asks the user to pick
// up the phone, then hangs up the modem; Setup... opens TfrmDialerSetup.
//
// The number goes to the modem as it is, except that a number holding a
// control character (a line break would start a further modem command) is
// refused and nothing is sent.
#pragma once

#include <string>

#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TfrmDialer : public TForm {
 public:
  explicit TfrmDialer(TComponent* owner);
  ~TfrmDialer() override;
  std::string ClassName() const override { return "TfrmDialer"; }

  std::string ContactName;
  std::string PhoneNumber;
  // The port of the last dial, 0..3 for COM1..COM4.
  int PortIndex() const { return port_index_; }

  TLabel* Label1;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnSetup;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void btnOKClick(TObject* Sender);
  void btnSetupClick(TObject* Sender);

 private:
  int port_index_ = 0;
};

extern TfrmDialer* frmDialer;

}  // namespace kt7
