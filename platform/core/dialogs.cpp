// The dialogs service seam: the installed service, the headless fallback and
// the scripted stand-in for tests.
//
// Plain C++ on purpose: the engine and the dataset framework raise messages
// through the application's handler, which reaches this seam, and tests of
// windows script it. No window toolkit may be included here. A password
// typed into a login never reaches a log, a record or stderr.
#include "platform/core/dialogs.h"

#include <cstdio>

namespace kt7 {
namespace {

// Decides which object answers a dialog request and supplies two that can. Callers go through
// MessageBox or Dialogs(), which uses the service held in g_service, or the headless one while
// that pointer is null. ScriptedDialogs puts itself into the pointer when constructed and puts the
// earlier value back when destroyed. Its dialog methods share one path: describe the request in a
// Shown, pass it to Record, then take the front answer of the queue for that kind, or count the
// call in unscripted_ and fall back. Answers must therefore be queued in the order their dialogs
// appear.
constexpr TMsgDlgBtn kButtonOrder[] = {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore};

// A requested default counts only if it is also in the button set; otherwise the first button in
// display order is taken. With mbYesNo and a default of mbOK the result is mbYes. An empty set
// gives mbOK, so there is a button to answer with.
TMsgDlgBtn DefaultButton(const MessageRequest& request) {
  if (request.default_button != mbNone && (request.buttons & request.default_button) != 0) {
    return request.default_button;
  }
  std::vector<TMsgDlgBtn> list = ButtonList(request.buttons);
  return list.empty() ? mbOK : list.front();
}

// Without windows: the message goes to stderr and takes its default button.
class HeadlessDialogs : public DialogService {
 public:
  TModalResult ShowMessage(const MessageRequest& request) override {
    std::string text = request.text;
    // On a terminal a lone carriage return goes back to the start of the line, and the next part
    // of the message would overwrite the previous one.
    for (char& c : text) {
      if (c == '\r') c = '\n';
    }
    // Caption and text are passed as arguments to a fixed format, so a percent sign in a message
    // prints as it is.
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), text.c_str());
    return ButtonResult(DefaultButton(request));
  }
  // Cancelling leaves the request untouched, so the caller's preset fields keep their values. The
  // other overrides below do the same.
  bool Login(LoginRequest&) override { return false; }
  bool SelectFolder(FolderRequest&) override { return false; }
  bool Print(PrintRequest&) override { return false; }
  bool SaveFile(FileRequest&) override { return false; }
  bool OpenFile(FileRequest&) override { return false; }
};

HeadlessDialogs g_headless;
// Not owned: nothing here deletes the service, so it must stay alive for as long as it is
// installed.
DialogService* g_service = nullptr;

}  // namespace

// The switch names each enumerator and has no default, which lets a compiler warn when a button is
// added without a result. mbNone, or a value combining several buttons, ends at mrNone.
TModalResult ButtonResult(TMsgDlgBtn button) {
  switch (button) {
    case mbYes:
      return mrYes;
    case mbNo:
      return mrNo;
    case mbOK:
      return mrOk;
    case mbCancel:
      return mrCancel;
    case mbAbort:
      return mrAbort;
    case mbRetry:
      return mrRetry;
    case mbIgnore:
      return mrIgnore;
    case mbNone:
      break;
  }
  return mrNone;
}

// Bits that are not in kButtonOrder are ignored, and an empty set gives an empty list, a case
// DefaultButton has to handle.
std::vector<TMsgDlgBtn> ButtonList(TMsgDlgButtons buttons) {
  std::vector<TMsgDlgBtn> list;
  for (TMsgDlgBtn b : kButtonOrder) {
    if ((buttons & b) != 0) list.push_back(b);
  }
  return list;
}

DialogService& Dialogs() {
  return g_service != nullptr ? *g_service : g_headless;
}

// The caller keeps the returned pointer if it wants to restore the earlier service later;
// ownership does not change hands either way.
DialogService* InstallDialogService(DialogService* service) {
  DialogService* previous = g_service;
  g_service = service;
  return previous;
}

TModalResult MessageBox(const std::string& caption, const std::string& text, TMsgDlgType type,
                        TMsgDlgButtons buttons, TMsgDlgBtn default_button) {
  MessageRequest request;
  request.caption = caption;
  request.text = text;
  request.type = type;
  request.buttons = buttons;
  request.default_button = default_button;
  return Dialogs().ShowMessage(request);
}

// ---- ScriptedDialogs ----

ScriptedDialogs::ScriptedDialogs() : previous_(InstallDialogService(this)) {}

// Puts back what was installed at construction without looking at what is installed now. Nested
// instances must therefore end in the reverse order of their creation.
ScriptedDialogs::~ScriptedDialogs() {
  InstallDialogService(previous_);
}

void ScriptedDialogs::AnswerLogin(bool ok, std::string user_name, std::string password) {
  logins_.push_back({ok, std::move(user_name), std::move(password)});
}

void ScriptedDialogs::AnswerFolder(bool ok, std::string folder) {
  folders_.push_back({ok, std::move(folder)});
}

void ScriptedDialogs::AnswerFile(bool ok, std::string file_name) {
  files_.push_back({ok, std::move(file_name)});
}

void ScriptedDialogs::AnswerInput(bool ok, std::string value) {
  inputs_.push_back({ok, std::move(value)});
}

void ScriptedDialogs::AnswerPrint(bool ok, PrintRequest settings) {
  prints_.push_back({ok, std::move(settings)});
}

std::vector<ScriptedDialogs::Shown> ScriptedDialogs::Messages() const {
  std::vector<Shown> messages;
  for (const Shown& s : log_) {
    if (s.kind == Kind::kMessage) messages.push_back(s);
  }
  return messages;
}

size_t ScriptedDialogs::PendingAnswers() const {
  return messages_.size() + logins_.size() + folders_.size() + prints_.size() + files_.size() +
         inputs_.size();
}

// Callers look at their answer queue only after this returns, so an OnShow callback may still
// queue the answer to the very dialog it is being told about.
void ScriptedDialogs::Record(const Shown& shown) {
  log_.push_back(shown);
  if (OnShow) OnShow(log_.back());
}

TModalResult ScriptedDialogs::ShowMessage(const MessageRequest& request) {
  Shown shown;
  shown.kind = Kind::kMessage;
  shown.caption = request.caption;
  shown.text = request.text;
  shown.type = request.type;
  shown.buttons = request.buttons;
  // The log holds the resolved button, not the raw request: mbYesNo with mbNone is logged as
  // mbYes. The same button answers an unscripted message.
  shown.default_button = DefaultButton(request);
  Record(shown);
  if (messages_.empty()) {
    ++unscripted_;
    return ButtonResult(shown.default_button);
  }
  TModalResult result = messages_.front();
  messages_.pop_front();
  return result;
}

// The password is not copied into the Shown, which keeps it out of the log and away from OnShow.
bool ScriptedDialogs::Login(LoginRequest& request) {
  Shown shown;
  shown.kind = Kind::kLogin;
  shown.caption = request.caption;
  shown.text = request.database;
  shown.user_name = request.user_name;
  Record(shown);
  if (logins_.empty()) {
    ++unscripted_;
    return false;
  }
  LoginAnswer answer = std::move(logins_.front());
  logins_.pop_front();
  // A scripted cancel changes nothing in the request, even if the queued answer carries a name or
  // password.
  if (answer.ok) {
    request.user_name = std::move(answer.user_name);
    request.password = std::move(answer.password);
  }
  return answer.ok;
}

bool ScriptedDialogs::SelectFolder(FolderRequest& request) {
  Shown shown;
  shown.kind = Kind::kFolder;
  shown.caption = request.caption;
  shown.text = request.start_folder;
  Record(shown);
  if (folders_.empty()) {
    ++unscripted_;
    return false;
  }
  FolderAnswer answer = std::move(folders_.front());
  folders_.pop_front();
  if (answer.ok) request.folder = std::move(answer.folder);
  return answer.ok;
}

bool ScriptedDialogs::SaveFile(FileRequest& request) {
  return FileDialog(Kind::kSaveFile, request);
}

bool ScriptedDialogs::OpenFile(FileRequest& request) {
  return FileDialog(Kind::kOpenFile, request);
}

bool ScriptedDialogs::FileDialog(Kind kind, FileRequest& request) {
  Shown shown;
  shown.kind = kind;
  shown.caption = request.caption;
  shown.text = request.file_name;
  shown.file = request;
  Record(shown);
  if (files_.empty()) {
    ++unscripted_;
    return false;
  }
  // FolderAnswer is reused for files and input boxes; here its folder member holds the chosen
  // path.
  FolderAnswer answer = std::move(files_.front());
  files_.pop_front();
  if (answer.ok) request.file_name = std::move(answer.folder);
  return answer.ok;
}

bool ScriptedDialogs::InputQuery(InputRequest& request) {
  Shown shown;
  shown.kind = Kind::kInput;
  shown.caption = request.caption;
  shown.text = request.prompt;
  shown.value = request.value;
  Record(shown);
  if (inputs_.empty()) {
    ++unscripted_;
    return false;
  }
  FolderAnswer answer = std::move(inputs_.front());
  inputs_.pop_front();
  if (answer.ok) request.value = std::move(answer.folder);
  return answer.ok;
}

bool ScriptedDialogs::Print(PrintRequest& request) {
  Shown shown;
  shown.kind = Kind::kPrint;
  shown.caption = "Print";
  shown.text = request.printer;
  shown.print = request;
  Record(shown);
  if (prints_.empty()) {
    ++unscripted_;
    return false;
  }
  PrintAnswer answer = std::move(prints_.front());
  prints_.pop_front();
  if (answer.ok) {
    // The assignment below replaces the whole request, so the caller's printer list is set aside
    // first and put back afterwards. Record has already copied the request by then, so the log
    // keeps its own list.
    std::vector<std::string> printers = std::move(request.printers);
    request = std::move(answer.settings);
    request.printers = std::move(printers);
  }
  return answer.ok;
}

}  // namespace kt7
