// The dialogs service on Qt: message boxes, the database login dialog, the
// folder picker, the file dialogs, the input box and the print dialog.
//
// Captions and texts arrive in CP1252; a "\r" line break shows as a new
// line. Text typed into the login dialog or a folder chosen in the picker
// that CP1252 cannot hold is refused with a message, never altered.
#pragma once

#include "platform/core/dialogs.h"

namespace kt7 {

class QtDialogService : public DialogService {
 public:
  TModalResult ShowMessage(const MessageRequest& request) override;
  bool Login(LoginRequest& request) override;
  bool SelectFolder(FolderRequest& request) override;
  bool Print(PrintRequest& request) override;
  bool SaveFile(FileRequest& request) override;
  bool OpenFile(FileRequest& request) override;
  bool InputQuery(InputRequest& request) override;
};

}  // namespace kt7
