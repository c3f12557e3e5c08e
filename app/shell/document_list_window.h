// TDocumentListForm: what every document list (payable and receivable
// invoices, cheques, payments, vouchers) does the same way, on the set-up
// list base: the Find, Post, Outstanding and Filter items with their tool
// buttons, the Sort by items, the caption's marks, the Outstanding view and
// the filter text it combines with, the party's Phone and E-Mail on the
// pop-up menu and the Export command.
//
// The member class adds the items in its own menu order, names its
// outstanding filter, builds the filter dialog's text, gives its caption
// texts and keeps every command of its own (its editor, its delete, its
// posting). Made once and kept like every list. Threads: the main thread
// only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shell/list_export.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/application.h"

namespace kt7 {

class TDocumentListForm : public TSetupListForm {
 public:
  TMenuItem* mnuFind = nullptr;
  TMenuItem* mnuPost = nullptr;
  TMenuItem* mnuOutstanding = nullptr;  // none on a list without the view
  TMenuItem* mnuFilter = nullptr;
  TMenuItem* mnuSortBy = nullptr;
  TMenuItem* popPhone = nullptr;  // none on a list without a party
  TMenuItem* popEMail = nullptr;
  TSpeedButton* btnFilter = nullptr;
  TSpeedButton* btnFind = nullptr;

  // The caption after the Outstanding and Filter marks.
  void SetCaptionFromMarks();
  // Outstanding toggled: the caption, the filter and the first row.
  void mnuOutstandingClick(TObject* Sender);
  // The table's filter from the marks: with Filter ticked the member's
  // filter text (which keeps the Outstanding view in it), else the
  // outstanding filter alone when Outstanding is ticked, else none.
  void ApplyFilter();
  // The sort item `item` ticked (every other one cleared), the table in
  // `index` and on its first row.
  void SortBy(TMenuItem* item, const char* index);
  void popPhoneClick(TObject* Sender);
  void popEMailClick(TObject* Sender);
  // The member's commands behind the base's items.
  virtual void btnFindClick(TObject* Sender) = 0;
  virtual void mnuPostClick(TObject* Sender) = 0;
  virtual void mnuFilterClick(TObject* Sender) = 0;

 protected:
  struct DocumentSettings {
    const char* outstanding_filter;  // "Owing <> 0"; nullptr: no Outstanding view
    const char* party_name_field;    // "VendorName"; nullptr: no Phone and E-Mail
  };
  TDocumentListForm(TComponent* owner, const Settings& settings, const DocumentSettings& document);

  // The items, each added where the member calls for it so that every list
  // keeps its own menu order. Their handlers run the member's commands
  // (btnFindClick, mnuPostClick, mnuFilterClick) or the base's.
  TMenuItem* AddFindItem();                     // Records: "&Find...", Ctrl+F
  TMenuItem* AddPostItem();                     // Records: "&Post..."
  TMenuItem* AddOutstandingItem();              // View: "&Outstanding", Ctrl+O
  TMenuItem* AddFilterItem(TMenuItem* parent);  // "&Filter..."
  TMenuItem* AddSortMenu();                     // View: "&Sort by"
  // A sort item under `parent` that sorts on `index`.
  TMenuItem* AddSortItem(TMenuItem* parent, const char* name, const char* caption,
                         const char* index);
  TSpeedButton* AddFilterButton(int left);
  TSpeedButton* AddFindButton(int left);
  // The pop-up's "Phone" and "E-Mail", enabled on a row whose party has one.
  void AddPartyItems();

  // A row is current (the table open, not empty, its key set).
  bool HasCurrent() const;
  // Every show: first row, caption from the marks.
  void DocumentsFormShow();
  // `dialog` placed over the list and shown modally.
  void ShowOver(TForm* dialog);
  // The save dialog proposing `file_name`, then the rows of the table in its
  // view written as `row` writes each, under `columns`; written beside the
  // target and renamed at the end, so a failure leaves the old file.
  void ExportList(const char* file_name, const std::vector<std::string>& columns,
                  const std::function<void(TListExportWriter&, TDateTime today)>& row);
  // A new editor of class T, loaded by `load` under the hourglass, then
  // shown. One whose load fails (returns false or raises) is freed at once:
  // a hidden editor would block the posting run.
  template <class T, class Load>
  static void ShowLoadedEditor(Load load) {
    T* editor;
    {
      HourglassCursor wait;
      editor = CreateForm<T>(Application);
      bool loaded = false;
      try {
        loaded = load(editor);
      } catch (...) {
        editor->Release();
        throw;
      }
      if (!loaded) {
        editor->Release();
        return;
      }
    }
    editor->Show();
  }
  // The enabling of the pop-up's party items after a row change; members
  // that enable more call it from their own data-change handler.
  void UpdatePartyItems();

  // The caption's title ("AP Invoices").
  virtual std::string CaptionTitle() const = 0;
  // The filter text of the filter dialog's choices (or of none when it was
  // never made) with the Outstanding view.
  virtual std::string FilterText(bool outstanding) = 0;
  // The party's e-mail address opened; by default as a mail link.
  virtual void MailParty(const std::string& address);

 private:
  std::string RowText(const char* field) const;

  DocumentSettings document_;
  std::vector<TMenuItem*> sort_items_;
};

}  // namespace kt7
