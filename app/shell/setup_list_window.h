// TSetupListForm: the list window every set-up list and module list builds
// on: a button bar (New, Edit, Delete), a read-only row-selecting grid, the
// menus File (Print, Exit), Records (New, Edit, Delete), View (Refresh, F5)
// and Help, and a pop-up menu on the grid (New, Edit, Delete). A list the
// user comes back to reads its rows again when its table changed meanwhile,
// whoever changed it (FollowOtherPrograms, list_refresh.h).
//
// The member class names its table, columns and captions, makes its editor,
// names the record in messages, checks references before a delete and
// prints its report. The base sizes the window to the grid, shows 12 grid
// rows (or the member's own count) on the first show, opens editors for New and Edit, asks before a
// delete and refuses one that the member finds a reference for.
//
// Made once by its command, hidden when closed and found again by its
// component name. Threads: the main thread only.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/window_registry.h"
#include "engine/components/movari_table.h"
#include "platform/data/data_source.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

class TSetupEditorForm;

// A menu item named `name` added at the end of `parent`, owned by `owner`.
TMenuItem* NewItem(TComponent* owner, TMenuItem* parent, const char* name, const char* caption);

// A flat 50 x 24 button at `left` on the button bar `bar`, owned by `owner`.
TSpeedButton* NewToolButton(TComponent* owner, TPanel* bar, const char* name, const char* caption,
                            int left);

// The bar of tool buttons across the top of a list window: a panel named
// "Panel1" aligned to the top of `form`, `height` high.
TPanel* NewToolBarPanel(TForm* form, int height = 28);

// The pop-up of a document's lines grid: "New" (Ctrl+Ins) and "Delete"
// (Ctrl+Del), opened on `grid`. The caller wires the items.
struct TLinesPopup {
  TPopupMenu* Menu;
  TMenuItem* New;
  TMenuItem* Delete;
};
TLinesPopup NewLinesPopup(TForm* form, TDBGrid* grid, const char* new_name = "mnuNew",
                          const char* delete_name = "mnuDelete");

// The client width of a list window that fits its grid: the number of
// columns, round(16 * scale) and 4, plus each column width times `scale`
// rounded as the screen rounds (halves to even).
int ListClientWidth(const std::vector<int>& column_widths, double scale);

// Scales the grid's columns by the program's screen scale and gives `form`
// the client width that fits them (ListClientWidth, or more when this
// desktop's grid needs it) so that no column is cut; what the texts shown
// need beyond the columns as designed takes it no wider than the screen,
// where the grid scrolls instead.
void FitListToGrid(TForm* form, TDBGrid* grid);

// Widens `form` so that every column of `grid` shows beside the grid's
// frame and scroll bar, where the grid widened its columns once their
// fields were known; never narrows it, and keeps it on the screen.
void FitWindowToColumns(TForm* form, TDBGrid* grid);

// Widens each column of `grid` whose title, or whose widest text
// `samples[i]` (when given and not empty), needs more room on this desktop's
// fonts than the column has, so that nothing is cut; returns the width added.
int WidenColumnsToFit(TDBGrid* grid, const std::vector<std::string>& samples = {});

// The widest date the lists show as "dd mmm yy" in `grid`'s font.
std::string WidestShownDate(TDBGrid* grid);

// The read-only grid "DBGrid1" filling a list window, a whole row selected
// at a time, showing `source`, with `popup` (when given) as its menu.
TDBGrid* NewBrowseGrid(TForm* form, TDataSource* source, TPopupMenu* popup = nullptr);

// Gives `table` a persistent field for every column of the company table
// `schema_table` ("Salesman"), and a calculated text field per entry of
// `calculated` (name, size); the fields belong to the table's owner.
void AddSchemaFields(TDataSet* table, const char* schema_table,
                     std::initializer_list<std::pair<const char*, int>> calculated = {});

// Detaches a document's line table handlers (before insert, edit, delete
// and post, after post and delete, new record) for its lifetime, so that
// an editor's Cancel can write back the saved lines without counting them
// or putting the header into edit; they are attached again whatever
// happens.
class DetachedLineHandlers {
 public:
  explicit DetachedLineHandlers(TDataSet* t)
      : t_(t),
        before_insert_(t->BeforeInsert),
        before_delete_(t->BeforeDelete),
        before_post_(t->BeforePost),
        before_edit_(t->BeforeEdit),
        after_post_(t->AfterPost),
        after_delete_(t->AfterDelete),
        new_record_(t->OnNewRecord) {
    t->BeforeInsert = t->BeforeDelete = t->BeforePost = t->BeforeEdit = nullptr;
    t->AfterPost = t->AfterDelete = t->OnNewRecord = nullptr;
  }
  ~DetachedLineHandlers() {
    t_->BeforeInsert = before_insert_;
    t_->BeforeDelete = before_delete_;
    t_->BeforePost = before_post_;
    t_->BeforeEdit = before_edit_;
    t_->AfterPost = after_post_;
    t_->AfterDelete = after_delete_;
    t_->OnNewRecord = new_record_;
  }
  DetachedLineHandlers(const DetachedLineHandlers&) = delete;
  DetachedLineHandlers& operator=(const DetachedLineHandlers&) = delete;

 private:
  TDataSet* t_;
  TDataSetNotifyEvent before_insert_, before_delete_, before_post_, before_edit_, after_post_,
      after_delete_, new_record_;
};

// The close of a document editor (voucher, invoice, payment): nothing in
// edit closes; a new document nobody touched is dropped as by Cancel;
// otherwise "Do you want to save changes?" (Yes, No, Cancel; with `icon`,
// the voucher editor's a question, the others' a warning): Yes runs
// `save` (its error keeps the window open and is shown), No runs
// `discard`, Cancel keeps the window open. Sets `Action` accordingly.
void CloseDocumentEditor(TCloseAction& Action, bool changing, bool untouched_new,
                         const std::function<void()>& save, const std::function<void()>& discard,
                         TMsgDlgType icon = TMsgDlgType::mtWarning);

// Closes a document editor without its close question and frees it once
// its events are done (OK and Cancel end this way).
void CloseEditorQuietly(TForm* editor);

// After a document was saved: its list window `list_window`, when open,
// moves to the document `key`; a failure there changes nothing here.
void ListFollowsDocument(const char* list_window, const Variant& key);

// The program's screen scale: the main window's, else the screen's.
double ProgramScreenScale();

// The message of a refused delete: `prefix` ("Unable to delete '"), the name,
// "'...", a carriage return and the reason.
std::string RefusedDeleteMessage(const std::string& prefix, const std::string& name,
                                 const std::string& reason);

class TSetupListForm : public TForm, public virtual TBrowseWindow {
 public:
  struct Settings {
    const char* name;        // component name ("frmSalesmen")
    const char* caption;     // "Salesmen"
    int help_context;        // 240
    const char* help_item;   // "Salesmen &Help"
    const char* table_name;  // "Salesman.DAT"
    const char* index_name;  // "FullName"
    const char* id_field;    // "SalesmanID"
  };
  TSetupListForm(TComponent* owner, const Settings& settings);
  ~TSetupListForm() override;

  TMOVARITable* Table() const { return table_; }
  TDataSource* Source() const { return source_; }
  const std::string& IdField() const { return id_field_; }

  TMainMenu* MainMenu1;
  TMenuItem* mnuFile;
  TMenuItem* mnuPrint;
  TMenuItem* mnuExit;
  TMenuItem* mnuRecords;
  TMenuItem* mnuNew;
  TMenuItem* mnuEdit;
  TMenuItem* mnuDelete;
  TMenuItem* mnuView;
  TMenuItem* mnuRefresh;
  TMenuItem* mnuHelp;
  TMenuItem* mnuListHelp;
  TPopupMenu* PopupMenu1;
  TMenuItem* popNew;
  TMenuItem* popEdit;
  TMenuItem* popDelete;
  TPanel* Panel1;
  TSpeedButton* btnNew;
  TSpeedButton* btnEdit;
  TSpeedButton* btnDelete;
  TDBGrid* DBGrid1;

  void FormCreate(TObject* Sender);
  // First show: the visible grid rows, the title row among them, size
  // remembered. Every show: first record.
  void FormShow(TObject* Sender);
  void Panel1DblClick(TObject* Sender);
  // Enter opens the editor as Edit does.
  void DBGrid1KeyPress(TObject* Sender, char& Key);
  void mnuNewClick(TObject* Sender);
  // On an empty list, New.
  void mnuEditClick(TObject* Sender);
  // Only with a current record: delete (BeforeDelete asks), flush.
  void mnuDeleteClick(TObject* Sender);
  void mnuExitClick(TObject* Sender);
  // The no-printer message, else the member's report previewed.
  void mnuPrintClick(TObject* Sender);
  void mnuRefreshClick(TObject* Sender);
  void mnuHelpClick(TObject* Sender);
  // "Delete '<name>'?" (OK, Cancel; else silent abort), then the member's
  // reference check.
  void TableBeforeDelete(TDataSet* DataSet);

  // Goes to the record with this identifier, else to the first (other
  // windows open the list positioned on their value).
  void LocateKey(const Variant& key) override;

  // The grid rows the first show sizes the window to (12 unless the member
  // asks for another count before the first show).
  void SetVisibleRows(int rows) { visible_rows_ = rows; }

 protected:
  void AddColumn(const char* field, const char* title, int width = 64,
                 TAlignment alignment = TAlignment::taLeftJustify);
  // A flat button on the tool bar at `left`.
  TSpeedButton* AddToolButton(const char* name, const char* caption, int left);
  // A pop-up item after the base's three.
  TMenuItem* AddPopupItem(const char* name, const char* caption);
  // A fresh editor of the member's class (OnCreate run).
  virtual TSetupEditorForm* CreateEditor() = 0;
  // The record's name in the questions and refusals.
  virtual std::string RecordName() = 0;
  // "Unable to delete '" or the member's own beginning.
  virtual std::string DeletePrefix() const { return "Unable to delete '"; }
  // The reason the current record cannot be deleted; empty when it can.
  virtual std::string DeleteRefusal() { return {}; }
  // Makes the member's report and previews it.
  virtual void PreviewReport() = 0;
  // Deletes the current record (BeforeDelete asks and checks); a member
  // whose record takes other rows with it deletes them here as well.
  virtual void DeleteCurrent();

 private:
  TMOVARITable* table_;
  TDataSource* source_;
  std::string id_field_;
  int help_context_;
  int remembered_width_ = 0;
  int remembered_height_ = 0;
  int visible_rows_ = 12;
};

}  // namespace kt7
