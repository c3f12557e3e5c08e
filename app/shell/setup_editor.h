// TSetupEditorForm: the record editor every set-up list and module list
// builds on: a page control whose first page is "General", a bottom panel
// with "&OK" and "&Cancel", its own table component on the list's table and
// the query qryLastID ("SELECT max(<id>) FROM <table>") that numbers a new
// record when it is posted.
//
// The member class adds its controls, names its first control, its caption
// and its required checks; the base does Enter-as-Tab, the caption rule,
// numbering (with retries when another workstation took the identifier,
// setup_rules.h), the "must be unique" message of a name clash, the save
// question on closing, and positions the list on the saved record.
//
// Modeless; made for each New or Edit and freed when closed. Threads: the
// main thread only.
#pragma once

#include <functional>
#include <string>

#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/com_controls.h"
#include "platform/ui/form.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TDBLookupComboBox;
class TMemo;
class TMenuItem;

// The editors' shared rules, for the windows that edit one record without
// the set-up list pattern (the company settings) as well.

// Enter moves the focus on as Tab does (the key is swallowed), except in a
// memo and in a lookup list whose drop-down is open.
void EnterMovesFocus(TForm* form, char& Key);

// Asks "Do you want to save changes?" (Yes, No, Cancel) as a changed
// editor closes: Yes runs `save` (a failure is shown and keeps the window),
// No runs `cancel`, Cancel keeps the window. Sets `Action` to caNone when
// the window stays.
void AskSaveChanges(const std::function<void()>& save, const std::function<void()>& cancel,
                    TCloseAction& Action, TMsgDlgType icon = TMsgDlgType::mtConfirmation);

// Closing a window that edits `table`: browse state closes; edit state, or
// insert state with a changed value (`pending_text`: the focused box holds
// typing its field has not taken), asks "Do you want to save changes?":
// Yes runs `save` (a failure is shown and keeps the window), No cancels,
// Cancel keeps the window. Insert state without a change is cancelled
// silently. Sets `Action` to caFree or caNone.
void CloseEditedRecord(TDataSet* table, bool pending_text, const std::function<void()>& save,
                       TCloseAction& Action);

// Toggles the "Word Wrap" item and the memo: wrapping with a vertical scroll
// bar, or not wrapping with both.
void ToggleWordWrap(TMenuItem* item, TMemo* memo);

// The notes memo "memoNotes" on the field "Notes", filling `parent`, with its
// pop-up menu holding "Word Wrap" ("popWordWrap", checked: wrapping).
class TDBMemo* AddNotesMemo(TForm* form, TWinControl* parent, TDataSource* source,
                            class TPopupMenu** popup, TMenuItem** word_wrap);

// The focused data-aware box of `form` holds text its field has not taken.
bool FocusedControlChanged(const TForm* form);

class TSetupEditorForm : public TForm {
 public:
  struct Settings {
    const char* caption;         // "Salesman"
    int help_context;            // 240
    const char* table_name;      // "Salesman"
    const char* id_field;        // "SalesmanID"
    const char* new_caption;     // "New Salesman"
    const char* unique_message;  // "Salesman Name must be unique"
  };
  TSetupEditorForm(TComponent* owner, const Settings& settings);
  ~TSetupEditorForm() override;

  TMOVARITable* Table() const { return table_; }
  TDataSource* Source() const { return source_; }
  // The list whose table shows the saved record; nullptr: none.
  void SetListTable(TDataSet* list) { list_ = list; }

  TPageControl* PageControl1;
  TTabSheet* TabSheet1;
  TPanel* Panel2;
  TButton* btnOK;
  TButton* btnCancel;
  TMOVARIQuery* qryLastID;

  void FormCreate(TObject* Sender);
  void FormShow(TObject* Sender);
  void FormKeyPress(TObject* Sender, char& Key);
  void Panel2DblClick(TObject* Sender);
  // Unchanged: freed. Edit state, or insert state with a changed value:
  // "Do you want to save changes?" (Yes saves, No cancels, Cancel keeps the
  // window). Insert state without a change: dropped silently.
  void FormClose(TObject* Sender, TCloseAction& Action);
  // Posts (numbering a new record), flushes, shows it in the list, closes.
  void btnOKClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);
  void DataChange(TObject* Sender, TField* Field);
  void UpdateData(TObject* Sender);
  void BeforePost(TDataSet* DataSet);

  // Brings the page holding `control` forward, focuses it and raises
  // Exception(message).
  [[noreturn]] void Refuse(TWinControl* control, const std::string& message);
  // "Field '<label>' must have a value", as Refuse.
  [[noreturn]] void RefuseEmpty(TWinControl* control, const std::string& label);

 protected:
  // The member's work at creation before the table opens (the account
  // table of the lookups module).
  virtual void MemberCreate() {}
  // What the member refreshes besides its table when the session does not
  // detect changes strictly.
  virtual void MemberRefresh() {}
  // The control that takes the focus on showing, and the name's on a clash.
  virtual TWinControl* FirstControl() const = 0;
  // The record's name for the caption; empty for none.
  virtual std::string RecordCaption() = 0;
  // The member's checks before posting, in its order; each Refuse()s.
  virtual void RequiredChecks() = 0;
  // The member's checks that run before the numbering (accounts).
  virtual void MemberBeforePost() {}
  // Gives a new record its identifier just before it is written: by
  // default max + 1 from qryLastID.
  virtual void NumberNewRecord();
  // The member's work on every data change after the caption.
  virtual void MemberDataChange(TField*) {}
  // The member's work after a successful save (before the window closes).
  virtual void MemberSaved() {}

  bool Editing() const;
  // Posts a pending change (numbering a new record) and flushes the table;
  // on a name clash the first control is focused and the clash raised.
  void Save();
  // A label and a data-aware edit on `parent` at the given place.
  class TDBEdit* AddEdit(TWinControl* parent, const char* name, const char* label,
                         const char* field, int top, int label_width = 90, int width = 180);
  // A "..." button (dial, mail) on `parent` just right of `beside`.
  TButton* AddButtonBeside(TWinControl* parent, const char* name, class TDBEdit* beside);
  // An "Ext:" label and a narrow data-aware edit on `parent` right of
  // `beside`, past the button beside it.
  class TDBEdit* AddExtensionBeside(TWinControl* parent, const char* name, const char* field,
                                    class TDBEdit* beside);

 private:
  TMOVARITable* table_;
  TDataSource* source_;
  TDataSet* list_ = nullptr;
  std::string id_field_;
  std::string new_caption_;
  std::string unique_message_;
};

}  // namespace kt7
