// The phone dialer window and its dial run.
//
// Relies on the dialer port (serial device), the ini file for the chosen
// port and the dialogs service for the user's part. The number must reach
// the modem unchanged or not at all: it is never trimmed, and a number with
// a control character in it is refused before the port is touched.
#include "app/shell/dialer.h"

#include "app/shell/dialer_port.h"
#include "app/shell/dialer_setup.h"
#include "app/shell/dialog_fit.h"
#include "platform/core/app_paths.h"
#include "platform/core/ini_file.h"
#include "platform/ui/application.h"

namespace kt7 {

TfrmDialer* frmDialer = nullptr;

namespace {

bool HasControlCharacter(const std::string& text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return true;
  }
  return false;
}

}  // namespace

TfrmDialer::TfrmDialer(TComponent* owner) : TForm(owner) {
  SetUpDialog(this, "frmDialer", "Dialer", 265, 105);

  Label1 = new TLabel(this);
  Label1->SetName("Label1");
  Label1->SetParent(this);
  Label1->SetAutoSize(false);
  Label1->SetAlignment(TAlignment::taCenter);
  Label1->SetLayout(TTextLayout::tlCenter);
  Label1->SetWordWrap(true);
  Label1->SetBounds(8, 8, 249, 52);

  btnOK = NewButton(this, "btnOK", "OK", 8, 72, 75, 25);
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);

  btnCancel = NewButton(this, "btnCancel", "Cancel", 95, 72, 75, 25);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);

  btnSetup = NewButton(this, "btnSetup", "Setup...", 182, 72, 75, 25);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnSetup->OnClick = [this](TObject* s) { btnSetupClick(s); };
}

TfrmDialer::~TfrmDialer() {
  if (frmDialer == this) frmDialer = nullptr;
}

void TfrmDialer::FormCreate(TObject*) {
  UseDesktopFont();
}

void TfrmDialer::FormShow(TObject*) {
  Label1->SetCaption("Phone '" + ContactName + "'\r\nat " + PhoneNumber);
}

void TfrmDialer::FormClose(TObject*, TCloseAction&) {
  // The next show starts on OK.
  SetActiveControl(btnOK);
}

void TfrmDialer::btnSetupClick(TObject*) {
  TfrmDialerSetup* setup = CreateForm<TfrmDialerSetup>(Application);
  setup->ShowModal();
}

void TfrmDialer::btnOKClick(TObject*) {
  if (PhoneNumber.empty()) return;
  if (HasControlCharacter(PhoneNumber)) {
    MessageDlg("Unable to dial number.\rThe phone number holds a control character.",
               TMsgDlgType::mtError, mbOK);
    return;
  }
  IniFile ini(IniFileName());
  const std::string setting = ini.ReadString("General", "DialerPort", "com1");
  for (int i = 0; i < 4; ++i) {
    if (setting == "com" + std::to_string(i + 1)) port_index_ = i;
  }
  const std::string port_name = "COM" + std::to_string(port_index_ + 1);
  DialerPort port;
  if (!port.Open(DialerDevicePath(port_index_))) {
    MessageDlg("Unable to open " + port_name, TMsgDlgType::mtError, mbOK);
    return;
  }
  if (port.Write("ATDT" + PhoneNumber + "\r\n")) {
    Hide();
    MessageDlg("Pick up the phone.\rClick OK after dialing has completed.",
               TMsgDlgType::mtInformation, mbOK);
    port.Write("ATH\r\n");
  } else {
    MessageDlg("Unable to dial number.", TMsgDlgType::mtError, mbOK);
  }
  port.Close();
}

}  // namespace kt7
