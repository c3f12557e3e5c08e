// The dialogs service: every message box, question, login, folder and print
// dialog of the program goes through the one DialogService installed here.
// The windows layer installs the real one (Qt); tests install
// ScriptedDialogs, which records what was shown and answers as told.
//
// Texts are CP1252. Messages keep the line breaks the program writes: a
// carriage return alone ("\r") is a line break, two of them an empty line;
// the real service shows them as new lines.
//
// With no service installed, a message is written to stderr and answered
// with its default button, and every other dialog is cancelled, so that a
// program without windows (a tool, a server) never blocks on a dialog.
//
// Threads: the service is used from the main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace kt7 {

// The result of a modal window or dialog: which button ended it.
using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;
inline constexpr TModalResult mrAbort = 3;
inline constexpr TModalResult mrRetry = 4;
inline constexpr TModalResult mrIgnore = 5;
inline constexpr TModalResult mrYes = 6;
inline constexpr TModalResult mrNo = 7;

// The icon of a message box.
enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons of a message box, combinable into a TMsgDlgButtons set.
enum TMsgDlgBtn : uint32_t {
  mbNone = 0,
  mbYes = 1u << 0,
  mbNo = 1u << 1,
  mbOK = 1u << 2,
  mbCancel = 1u << 3,
  mbAbort = 1u << 4,
  mbRetry = 1u << 5,
  mbIgnore = 1u << 6,
};
using TMsgDlgButtons = uint32_t;
inline constexpr TMsgDlgButtons mbOKCancel = mbOK | mbCancel;
inline constexpr TMsgDlgButtons mbYesNo = mbYes | mbNo;
inline constexpr TMsgDlgButtons mbYesNoCancel = mbYes | mbNo | mbCancel;
inline constexpr TMsgDlgButtons mbRetryCancel = mbRetry | mbCancel;
inline constexpr TMsgDlgButtons mbAbortRetryIgnore = mbAbort | mbRetry | mbIgnore;

// The modal result a button gives.
TModalResult ButtonResult(TMsgDlgBtn button);
// The buttons of a set in the order they are shown (Yes, No, OK, Cancel,
// Abort, Retry, Ignore).
std::vector<TMsgDlgBtn> ButtonList(TMsgDlgButtons buttons);

struct MessageRequest {
  std::string caption;
  std::string text;
  TMsgDlgType type = TMsgDlgType::mtInformation;
  TMsgDlgButtons buttons = mbOK;
  // mbNone: the first button of the set.
  TMsgDlgBtn default_button = mbNone;
};

// The database login dialog: the user name is preset and comes back typed.
struct LoginRequest {
  std::string caption = "Database Login";
  std::string database;
  std::string user_name;
  std::string password;  // out; never logged or recorded
};

// The folder picker: file-system folders only.
struct FolderRequest {
  std::string caption;
  std::string start_folder;
  std::string folder;  // out: the chosen folder
};

// The save and open file dialogs. `filter` pairs a description with its
// patterns ("Excel files (*.xls)|*.xls|Text files (*.txt)|*.txt");
// `default_ext` (without the dot) is added to a typed name without one.
struct FileRequest {
  std::string caption;
  std::string filter;
  std::string default_ext;
  std::string initial_folder;
  std::string file_name;  // in: proposed name; out: the chosen path
};

// The input box: one line of text under a prompt, with OK and Cancel.
struct InputRequest {
  std::string caption;
  std::string prompt;
  std::string value;  // in: the text shown at first; out: the text typed
};

// The print dialog. The caller names the printers to offer (the report layer
// knows them); the dialog returns the choices in the same fields.
struct PrintRequest {
  std::vector<std::string> printers;
  std::string printer;            // in: preselected; out: chosen
  bool allow_page_range = false;  // the user may choose pages
  bool page_range = false;        // out: pages From..To rather than all
  int min_page = 1, max_page = 1;
  int from_page = 1, to_page = 1;
  int copies = 1;
  bool collate = false;
};

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Returns the modal result of the button chosen; closing the box without
  // a button gives Cancel when the set holds Cancel, else the default's.
  virtual TModalResult ShowMessage(const MessageRequest& request) = 0;
  // True when the user confirmed (OK); false when cancelled.
  virtual bool Login(LoginRequest& request) = 0;
  virtual bool SelectFolder(FolderRequest& request) = 0;
  virtual bool Print(PrintRequest& request) = 0;
  // True with the chosen path in request.file_name; false when cancelled.
  virtual bool SaveFile(FileRequest& request) = 0;
  virtual bool OpenFile(FileRequest& request) = 0;
  // True with the typed text in request.value; false when cancelled (the
  // answer of a program without windows).
  virtual bool InputQuery(InputRequest&) { return false; }
};

// The service in use (the stderr fallback when none is installed).
DialogService& Dialogs();
// Installs a service (nullptr: the fallback) and returns the previous one.
DialogService* InstallDialogService(DialogService* service);

// Shorthand for Dialogs().ShowMessage.
TModalResult MessageBox(const std::string& caption, const std::string& text, TMsgDlgType type,
                        TMsgDlgButtons buttons, TMsgDlgBtn default_button = mbNone);

// A stand-in that records every dialog and answers from per-kind queues.
// Unscripted answers: a message takes its default button, every other
// dialog is cancelled; both count in Unscripted(). Installed for its
// lifetime, the previous service is restored after it.
class ScriptedDialogs : public DialogService {
 public:
  enum class Kind { kMessage, kLogin, kFolder, kPrint, kSaveFile, kOpenFile, kInput };
  // What was shown. For a login, `text` holds the database and `user_name`
  // the preset name; for a folder, `text` the start folder; for a print
  // dialog, `print` the request as the dialog received it; for an input box,
  // `text` the prompt and `value` the text shown at first.
  struct Shown {
    Kind kind = Kind::kMessage;
    std::string caption;
    std::string text;
    TMsgDlgType type = TMsgDlgType::mtInformation;
    TMsgDlgButtons buttons = mbNone;
    TMsgDlgBtn default_button = mbNone;
    std::string user_name;
    PrintRequest print;
    FileRequest file;
    std::string value;
  };

  ScriptedDialogs();
  ~ScriptedDialogs() override;
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  void AnswerMessage(TModalResult result) { messages_.push_back(result); }
  void AnswerLogin(bool ok, std::string user_name = {}, std::string password = {});
  void AnswerFolder(bool ok, std::string folder = {});
  // ok with the settings to return (their printers list is ignored).
  void AnswerPrint(bool ok, PrintRequest settings = {});
  // One queue serves both file dialogs, in the order they come.
  void AnswerFile(bool ok, std::string file_name = {});
  void AnswerInput(bool ok, std::string value = {});

  const std::vector<Shown>& Log() const { return log_; }
  // Only the messages (message boxes and questions), in order.
  std::vector<Shown> Messages() const;
  void ClearLog() { log_.clear(); }
  int Unscripted() const { return unscripted_; }
  // Answers still queued (a test expected a dialog that never came).
  size_t PendingAnswers() const;

  // Runs while a dialog is "on screen", before it is answered.
  std::function<void(const Shown&)> OnShow;

  TModalResult ShowMessage(const MessageRequest& request) override;
  bool Login(LoginRequest& request) override;
  bool SelectFolder(FolderRequest& request) override;
  bool Print(PrintRequest& request) override;
  bool SaveFile(FileRequest& request) override;
  bool OpenFile(FileRequest& request) override;
  bool InputQuery(InputRequest& request) override;

 private:
  bool FileDialog(Kind kind, FileRequest& request);
  struct LoginAnswer {
    bool ok;
    std::string user_name, password;
  };
  struct FolderAnswer {
    bool ok;
    std::string folder;
  };
  struct PrintAnswer {
    bool ok;
    PrintRequest settings;
  };
  void Record(const Shown& shown);

  DialogService* previous_;
  std::vector<Shown> log_;
  std::deque<TModalResult> messages_;
  std::deque<LoginAnswer> logins_;
  std::deque<FolderAnswer> folders_;
  std::deque<PrintAnswer> prints_;
  std::deque<FolderAnswer> files_;
  std::deque<FolderAnswer> inputs_;
  int unscripted_ = 0;
};

}  // namespace kt7
