// The record editor of the set-up lists: layout, Enter as Tab, the caption
// rule, numbering on post, the name clash message and the save question.
// Relies on setup_rules.h for numbering and retries, on the edit-error
// handler and on the member class for its controls and checks.
#include "app/shell/setup_editor.h"

#include <cmath>
#include <map>
#include <utility>

#include "app/common/company_names.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/edit_error.h"
#include "app/shell/list_refresh.h"
#include "app/shell/lookups.h"
#include "app/shell/setup_list_window.h"
#include "app/shell/setup_rules.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/menus.h"

namespace kt7 {
namespace {

// The client size of the last editor made, per editor class.
std::map<std::string, std::pair<int, int>>& RememberedSizes() {
  // One map for the whole program, made on first use. FormCreate writes it and Panel2DblClick
  // reads it, both by ClassName().
  static std::map<std::string, std::pair<int, int>> sizes;
  return sizes;
}

int ScaleNearest(int pixels, double scale) {
  // Rounds where a plain cast would cut off: 350 at a scale of 1.25 is 437.5 and gives 438, not
  // 437.
  return static_cast<int>(std::lround(pixels * scale));
}

}  // namespace

void EnterMovesFocus(TForm* form, char& Key) {
  if (Key != '\r') return;
  TWinControl* control = form->ActiveControl();
  // A memo keeps Enter for a new line, and a lookup box with its list open keeps it for the
  // choice.
  if (dynamic_cast<TMemo*>(control) != nullptr) return;
  if (auto* lookup = dynamic_cast<TDBLookupComboBox*>(control))
    if (lookup->ListVisible()) return;
  // Clearing the key swallows it, so the focused control does not handle the same Enter as well.
  Key = 0;
  form->SelectNext(control, true, true);
}

TDBMemo* AddNotesMemo(TForm* form, TWinControl* parent, TDataSource* source, TPopupMenu** popup,
                      TMenuItem** word_wrap) {
  auto* memo = new TDBMemo(form);
  memo->SetName("memoNotes");
  memo->SetParent(parent);
  memo->SetAlign(TAlign::alClient);
  memo->SetDataSource(source);
  memo->SetDataField("Notes");
  // Starts wrapped with just a vertical bar, to agree with the ticked menu item; ToggleWordWrap
  // later derives both settings from the tick.
  memo->SetWordWrap(true);
  memo->SetScrollBars(TScrollStyle::ssVertical);
  *popup = new TPopupMenu(form);
  *word_wrap = new TMenuItem(form);
  (*word_wrap)->SetName("popWordWrap");
  (*word_wrap)->SetCaption("Word Wrap");
  (*word_wrap)->SetChecked(true);
  (*popup)->Items()->Add(*word_wrap);
  memo->SetPopupMenu(*popup);
  (*popup)->AttachTo(memo->Widget());
  return memo;
}

bool FocusedControlChanged(const TForm* form) {
  // Text typed into the focused box reaches its field only when the box is
  // left; it is a change all the same.
  TWinControl* control = form->ActiveControl();
  if (auto* edit = dynamic_cast<TDBEdit*>(control)) return edit->DataLink().IsModified();
  if (auto* memo = dynamic_cast<TDBMemo*>(control)) return memo->DataLink().IsModified();
  return false;
}

void AskSaveChanges(const std::function<void()>& save, const std::function<void()>& cancel,
                    TCloseAction& Action, TMsgDlgType icon) {
  switch (MessageBox(ApplicationTitle(), "Do you want to save changes?", icon, mbYesNoCancel)) {
    case mrYes:
      try {
        save();
      } catch (const std::exception& e) {
        // A failed save is reported here and not passed on, so caNone is what tells the caller to
        // keep the window open. After a good save or a No, Action stays as the caller set it.
        Action = TCloseAction::caNone;
        Application->HandleException(e);
      }
      return;
    case mrNo:
      cancel();
      return;
    default:
      Action = TCloseAction::caNone;
  }
}

void CloseEditedRecord(TDataSet* table, bool pending_text, const std::function<void()>& save,
                       TCloseAction& Action) {
  Action = TCloseAction::caFree;
  if (!table->Active()) return;
  const TDataSetState state = table->State();
  // A new record nobody touched is dropped without a question. Text still waiting in the focused
  // box counts as a change, so one typed letter is enough to bring the question up.
  if (state == dsInsert && !table->Modified() && !pending_text) {
    table->Cancel();
    return;
  }
  // A record that is just being browsed closes silently. This is also how OK and Cancel avoid the
  // question: both have ended the edit before they close.
  if (state != dsEdit && state != dsInsert) return;
  const TModalResult answer = MessageBox(ApplicationTitle(), "Do you want to save changes?",
                                         TMsgDlgType::mtConfirmation, mbYesNoCancel);
  if (answer == mrYes) {
    try {
      save();
    } catch (const std::exception& e) {
      // The window stays open with the failed record, so the entry can be corrected.
      Action = TCloseAction::caNone;
      Application->ShowException(e);
    }
  } else if (answer == mrNo) {
    table->Cancel();
  } else {
    Action = TCloseAction::caNone;
  }
}

void ToggleWordWrap(TMenuItem* item, TMemo* memo) {
  // Flipped first, because the two lines below read the new tick. Unwrapped text can run past the
  // right edge and needs the horizontal bar too.
  item->SetChecked(!item->Checked());
  memo->SetWordWrap(item->Checked());
  memo->SetScrollBars(item->Checked() ? TScrollStyle::ssVertical : TScrollStyle::ssBoth);
}

// Builds the frame the members share and leaves the table closed. FormCreate opens it, so a
// member's constructor can still add fields and controls.
TSetupEditorForm::TSetupEditorForm(TComponent* owner, const Settings& settings)
    : TForm(owner),
      id_field_(settings.id_field),
      new_caption_(settings.new_caption),
      unique_message_(settings.unique_message) {
  SetCaption(settings.caption);
  SetHelpContext(settings.help_context);
  // Lets the form see a key before the focused control does; FormKeyPress depends on it to turn
  // Enter into Tab.
  SetKeyPreview(true);
  SetClientSize(380, 300);

  table_ = new TMOVARITable(this);
  table_->SetSessionName(kCompanySessionName);
  table_->SetDatabaseName(kCompanyDatabaseName);
  table_->SetTableName(std::string(settings.table_name) + ".DAT");
  source_ = new TDataSource(this);
  source_->SetDataSet(table_);
  qryLastID = new TMOVARIQuery(this);
  qryLastID->SetName("qryLastID");
  qryLastID->SetSessionName(kCompanySessionName);
  qryLastID->SetDatabaseName(kCompanyDatabaseName);
  // For the salesman editor this reads SELECT max(SalesmanID) FROM Salesman. It is only prepared
  // as text here and is run when a new record is numbered.
  qryLastID->SQL().SetText("SELECT max(" + id_field_ + ") FROM " + settings.table_name);

  Panel2 = new TPanel(this);
  Panel2->SetName("Panel2");
  Panel2->SetParent(this);
  Panel2->SetAlign(TAlign::alBottom);
  Panel2->SetBevelOuter(TPanelBevel::bvNone);
  Panel2->SetHeight(40);
  btnOK = new TButton(this);
  btnOK->SetName("btnOK");
  btnOK->SetParent(Panel2);
  btnOK->SetCaption("&OK");
  btnOK->SetBounds(210, 8, 75, 25);
  btnCancel = new TButton(this);
  btnCancel->SetName("btnCancel");
  btnCancel->SetParent(Panel2);
  btnCancel->SetCaption("&Cancel");
  btnCancel->SetBounds(294, 8, 75, 25);

  PageControl1 = new TPageControl(this);
  PageControl1->SetName("PageControl1");
  PageControl1->SetParent(this);
  PageControl1->SetAlign(TAlign::alClient);
  TabSheet1 = new TTabSheet(this);
  TabSheet1->SetName("TabSheet1");
  TabSheet1->SetCaption("General");
  TabSheet1->SetPageControl(PageControl1);

  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnShow = [this](TObject* s) { FormShow(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnKeyPress = [this](TObject* s, char& k) { FormKeyPress(s, k); };
  Panel2->OnDblClick = [this](TObject* s) { Panel2DblClick(s); };
  btnOK->OnClick = [this](TObject* s) { btnOKClick(s); };
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };
  source_->OnDataChange = [this](TObject* s, TField* f) { DataChange(s, f); };
  source_->OnUpdateData = [this](TObject* s) { UpdateData(s); };
  table_->BeforePost = [this](TDataSet* d) { BeforePost(d); };
}

TSetupEditorForm::~TSetupEditorForm() {
  // The controls' links go before the table they show.
  source_->OnDataChange = nullptr;
  // By now the derived part of the object is gone, so no handler may fire during Close and reach
  // into it.
  source_->OnUpdateData = nullptr;
  table_->BeforePost = nullptr;
  table_->OnCalcFields = nullptr;
  table_->Close();
}

TDBEdit* TSetupEditorForm::AddEdit(TWinControl* parent, const char* name, const char* label,
                                   const char* field, int top, int label_width, int width) {
  auto* caption = new TLabel(this);
  caption->SetParent(parent);
  caption->SetCaption(label);
  caption->SetBounds(8, top + 4, label_width, 16);
  auto* edit = new TDBEdit(this);
  edit->SetName(name);
  edit->SetParent(parent);
  // With a label width of 80 the label ends at 88 and the box starts at 92.
  edit->SetBounds(12 + label_width, top, width, 22);
  edit->SetDataSource(source_);
  edit->SetDataField(field);
  caption->SetFocusControl(edit);
  return edit;
}

TButton* TSetupEditorForm::AddButtonBeside(TWinControl* parent, const char* name, TDBEdit* beside) {
  auto* button = new TButton(this);
  button->SetName(name);
  button->SetParent(parent);
  button->SetCaption("...");
  // Placed from the box's bounds at this moment, so a box must get its final width before its
  // button is added.
  button->SetBounds(beside->Left() + beside->Width() + 2, beside->Top(), 22, 22);
  return button;
}

TDBEdit* TSetupEditorForm::AddExtensionBeside(TWinControl* parent, const char* name,
                                              const char* field, TDBEdit* beside) {
  auto* label = new TLabel(this);
  label->SetParent(parent);
  label->SetCaption("Ext:");
  label->SetBounds(beside->Left() + beside->Width() + 28, beside->Top() + 4, 28, 16);
  auto* edit = new TDBEdit(this);
  edit->SetName(name);
  edit->SetParent(parent);
  // Leaves room for the button in between. For a box at 92 that is 140 wide, the button takes 234
  // to 256, the label 260 to 288 and this box 290 to 350.
  edit->SetBounds(beside->Left() + beside->Width() + 58, beside->Top(), 60, 22);
  edit->SetDataSource(source_);
  edit->SetDataField(field);
  label->SetFocusControl(edit);
  return edit;
}

void TSetupEditorForm::FormCreate(TObject*) {
  // The member's hook runs while the table is still closed.
  MemberCreate();
  table_->Open();
  table_->OnEditError = EditError;
  // Without strict change detection the rows are read again explicitly, first the editor's table
  // and then the member's own.
  if (!table_->Database()->Session()->StrictChangeDetection()) {
    table_->Refresh();
    MemberRefresh();
  }
  UseDesktopFont();
  // Captions whole and every page's rows shown at the desktop's font.
  FitCaptions(this);
  const double scale = ProgramScreenScale();
  if (scale != 1.0) {
    SetClientSize(ScaleNearest(ClientWidth(), scale), ScaleNearest(ClientHeight(), scale));
    PageControl1->SetTabWidth(ScaleNearest(PageControl1->TabWidth(), scale));
  }
  // Taken after fitting and scaling, so a double click on the bottom panel brings back the size as
  // it was first shown. A later editor of the same class overwrites it.
  RememberedSizes()[ClassName()] = {ClientWidth(), ClientHeight()};
  // Called by hand so that caption and buttons suit the first record before any change is
  // reported.
  DataChange(source_, nullptr);
}

void TSetupEditorForm::FormShow(TObject*) {
  PageControl1->SetActivePageIndex(0);
  SetActiveControl(FirstControl());
}

void TSetupEditorForm::FormKeyPress(TObject*, char& Key) {
  EnterMovesFocus(this, Key);
}

void TSetupEditorForm::Panel2DblClick(TObject*) {
  const auto it = RememberedSizes().find(ClassName());
  if (it != RememberedSizes().end()) SetClientSize(it->second.first, it->second.second);
}

bool TSetupEditorForm::Editing() const {
  return table_->Active() && (table_->State() == dsEdit || table_->State() == dsInsert);
}

void TSetupEditorForm::Save() {
  // With no edit in progress there is nothing to post, and lists are not told of a change.
  if (!Editing()) return;
  try {
    PostWithNewIdentifier(table_, unique_message_);
  } catch (const Exception& e) {
    // The name clash is recognised by its message text, so PostWithNewIdentifier must throw
    // exactly unique_message_. Just that case leads back to the name box; other errors leave the
    // focus alone.
    if (e.Message() == unique_message_) {
      PageControl1->SetActivePageIndex(0);
      if (FirstControl()->CanFocus()) FirstControl()->SetFocus();
    }
    // Passed on so that btnOKClick never reaches Close and the window stays open.
    throw;
  }
  table_->FlushBuffers();
  if (list_ != nullptr) {
    try {
      list_->Refresh();
      // The refreshed list is put on the saved record by its identifier, which for a new record
      // was assigned during the post.
      list_->Locate(id_field_, table_->FieldByName(id_field_)->Value(), {});
    } catch (...) {
      // The list only follows the saved record; it is saved whatever happens here.
    }
  }
  // Every other list and choice box over the table shows the saved record.
  NotifyTablesChanged({table_->TableName()});
  MemberSaved();
}

void TSetupEditorForm::btnOKClick(TObject*) {
  // Save comes first: if it throws, Close is skipped; if it succeeds, the table is no longer
  // editing and FormClose has nothing to ask.
  Save();
  Close();
}

void TSetupEditorForm::btnCancelClick(TObject*) {
  // Ends the edit before closing; otherwise FormClose would ask whether to save what was just
  // cancelled.
  table_->Cancel();
  Close();
}

void TSetupEditorForm::FormClose(TObject*, TCloseAction& Action) {
  // Save is handed over whole, so a Yes on closing gets the same clash handling and list update as
  // OK.
  CloseEditedRecord(
      table_, FocusedControlChanged(this), [this] { Save(); }, Action);
}

void TSetupEditorForm::DataChange(TObject*, TField* Field) {
  if (!table_->Active()) return;
  const std::string name = RecordCaption();
  // A record not yet named is titled by what it is ("New Vendor"): an
  // empty title would show the program's name instead.
  const bool is_new =
      table_->FieldByName(id_field_)->IsNull() || table_->State() == TDataSetState::dsInsert;
  // A saved record without a name matches neither branch and keeps the caption already shown.
  if (!name.empty())
    SetCaption(name);
  else if (is_new)
    SetCaption(new_caption_);
  MemberDataChange(Field);
}

void TSetupEditorForm::UpdateData(TObject*) {
  // Runs when the record is about to be updated for a post; a check that throws stops the post.
  RequiredChecks();
}

void TSetupEditorForm::BeforePost(TDataSet*) {
  MemberBeforePost();
  // An edited record keeps its identifier. The number is drawn at the post, so a new record that
  // is cancelled uses none, and a repeated post draws again.
  if (table_->State() == dsInsert) NumberNewRecord();
}

void TSetupEditorForm::NumberNewRecord() {
  table_->FieldByName(id_field_)->SetAsInteger(NextIdentifierFrom(qryLastID));
}

void TSetupEditorForm::Refuse(TWinControl* control, const std::string& message) {
  // Climbs to the nearest tab sheet and shows it, since a control on a hidden page cannot take the
  // focus. From the salesman's first name the way is grpName, then TabSheet1.
  for (TWinControl* parent = control->Parent(); parent != nullptr; parent = parent->Parent())
    if (auto* page = dynamic_cast<TTabSheet*>(parent)) {
      if (page->PageControl() != nullptr) page->PageControl()->SetActivePage(page);
      break;
    }
  if (control->CanFocus()) control->SetFocus();
  // Refuse never returns normally, so code after a call to it does not run.
  throw Exception(message);
}

void TSetupEditorForm::RefuseEmpty(TWinControl* control, const std::string& label) {
  Refuse(control, "Field '" + label + "' must have a value");
}

}  // namespace kt7
