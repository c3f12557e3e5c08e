// The document list base (see document_list_window.h).
#include "app/shell/document_list_window.h"

#include <filesystem>
#include <system_error>

#include "app/shell/dialog_fit.h"
#include "app/shell/link_opener.h"
#include "app/shell/salesmen.h"
#include "app/shell/setup_rules.h"
#include "platform/core/clock.h"
#include "platform/core/dialogs.h"
#include "platform/core/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/keys.h"

namespace kt7 {

// Builds the menu items and tool buttons that document lists share and runs the commands behind
// them. The Add helpers create an item, keep it in a member and route its click either to a
// virtual command of the derived class or to a handler here. The ticks on mnuOutstanding and
// mnuFilter are the view's state: SetCaptionFromMarks and ApplyFilter both read them, so a tick
// has to change before either runs. ExportList walks the same table that the filter and sort order
// act on.
TDocumentListForm::TDocumentListForm(TComponent* owner, const Settings& settings,
                                     const DocumentSettings& document)
    : TSetupListForm(owner, settings), document_(document) {}

TMenuItem* TDocumentListForm::AddFindItem() {
  mnuFind = NewItem(this, mnuRecords, "mnuFind", "&Find...");
  mnuFind->SetShortCut(ShortCut('F', TShiftState{ssCtrl}));
  mnuFind->OnClick = [this](TObject* s) { btnFindClick(s); };
  return mnuFind;
}

TMenuItem* TDocumentListForm::AddPostItem() {
  mnuPost = NewItem(this, mnuRecords, "mnuPost", "&Post...");
  mnuPost->OnClick = [this](TObject* s) { mnuPostClick(s); };
  return mnuPost;
}

TMenuItem* TDocumentListForm::AddOutstandingItem() {
  mnuOutstanding = NewItem(this, mnuView, "mnuOutstanding", "&Outstanding");
  mnuOutstanding->SetShortCut(ShortCut('O', TShiftState{ssCtrl}));
  mnuOutstanding->OnClick = [this](TObject* s) { mnuOutstandingClick(s); };
  return mnuOutstanding;
}

TMenuItem* TDocumentListForm::AddFilterItem(TMenuItem* parent) {
  mnuFilter = NewItem(this, parent, "mnuFilter", "&Filter...");
  mnuFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  return mnuFilter;
}

TMenuItem* TDocumentListForm::AddSortMenu() {
  mnuSortBy = NewItem(this, mnuView, "mnuSortBy", "&Sort by");
  return mnuSortBy;
}

TMenuItem* TDocumentListForm::AddSortItem(TMenuItem* parent, const char* name, const char* caption,
                                          const char* index) {
  TMenuItem* item = NewItem(this, parent, name, caption);
  // The handler keeps the index pointer, not a copy of its text, so the caller must pass a string
  // that outlives the menu item, such as a literal.
  item->OnClick = [this, item, index](TObject*) { SortBy(item, index); };
  sort_items_.push_back(item);
  return item;
}

TSpeedButton* TDocumentListForm::AddFilterButton(int left) {
  btnFilter = AddToolButton("btnFilter", "Filter", left);
  btnFilter->OnClick = [this](TObject* s) { mnuFilterClick(s); };
  return btnFilter;
}

TSpeedButton* TDocumentListForm::AddFindButton(int left) {
  btnFind = AddToolButton("btnFind", "Find", left);
  btnFind->OnClick = [this](TObject* s) { btnFindClick(s); };
  return btnFind;
}

void TDocumentListForm::AddPartyItems() {
  popPhone = AddPopupItem("popPhone", "Phone");
  popEMail = AddPopupItem("popEMail", "E-Mail");
  popPhone->OnClick = [this](TObject* s) { popPhoneClick(s); };
  popEMail->OnClick = [this](TObject* s) { popEMailClick(s); };
}

std::string TDocumentListForm::RowText(const char* field) const {
  // A field the table lacks reads as empty text, just like a null one, so UpdatePartyItems
  // disables the item instead of failing.
  const TField* f = Table()->FindField(field);
  return f == nullptr || f->IsNull() ? std::string() : f->AsString();
}

bool TDocumentListForm::HasCurrent() const {
  // The order matters: the row and its key are looked at only once the table is known to be open
  // and not empty.
  return Table()->Active() && !Table()->IsEmpty() && !Table()->FieldByName(IdField())->IsNull();
}

void TDocumentListForm::UpdatePartyItems() {
  // AddPartyItems creates both items together, so this one test covers popEMail too.
  if (popPhone == nullptr) return;
  const bool row = HasCurrent();
  popPhone->SetEnabled(row && !RowText("Phone").empty());
  popEMail->SetEnabled(row && !RowText("EMail").empty());
}

void TDocumentListForm::popPhoneClick(TObject*) {
  DialPhone(RowText(document_.party_name_field), RowText("Phone"));
}

void TDocumentListForm::popEMailClick(TObject*) {
  MailParty(RowText("EMail"));
}

void TDocumentListForm::MailParty(const std::string& address) {
  OpenLink(MailToLink(address));
}

void TDocumentListForm::SetCaptionFromMarks() {
  // mnuOutstanding may be absent and then counts as unticked; mnuFilter is read untested, so a
  // list must have called AddFilterItem before its first show.
  SetCaption(MarkedListCaption(CaptionTitle(),
                               mnuOutstanding != nullptr && mnuOutstanding->Checked(),
                               mnuFilter->Checked()));
}

void TDocumentListForm::DocumentsFormShow() {
  if (Table()->Active()) Table()->First();
  SetCaptionFromMarks();
}

void TDocumentListForm::ApplyFilter() {
  const bool outstanding = mnuOutstanding != nullptr && mnuOutstanding->Checked();
  if (mnuFilter->Checked()) {
    // The table holds one filter text, so this one replaces the outstanding filter; passing the
    // flag lets the derived class work that condition into its own text.
    Table()->SetFilterText(FilterText(outstanding));
    Table()->SetFiltered(true);
  } else if (outstanding) {
    Table()->SetFilterText(document_.outstanding_filter);
    Table()->SetFiltered(true);
  } else {
    Table()->SetFiltered(false);
  }
}

void TDocumentListForm::mnuOutstandingClick(TObject*) {
  HourglassCursor wait;
  // The tick flips first because the caption and the filter are both derived from it.
  mnuOutstanding->SetChecked(!mnuOutstanding->Checked());
  SetCaptionFromMarks();
  ApplyFilter();
  if (Table()->Active()) Table()->First();
}

void TDocumentListForm::SortBy(TMenuItem* item, const char* index) {
  HourglassCursor wait;
  // One pass ticks the chosen item and clears the others, whichever parent menu they sit under.
  for (TMenuItem* i : sort_items_) i->SetChecked(i == item);
  Table()->SetIndexName(index);
  Table()->First();
}

void TDocumentListForm::ShowOver(TForm* dialog) {
  PlaceOver(dialog, this);
  dialog->ShowModal();
}

void TDocumentListForm::ExportList(
    const char* file_name, const std::vector<std::string>& columns,
    const std::function<void(TListExportWriter&, TDateTime today)>& row) {
  FileRequest request;
  request.caption = "Export";
  request.filter = kExportFileTypes;
  request.default_ext = kExportDefaultExt;
  request.file_name = file_name;
  if (!Dialogs().SaveFile(request)) return;
  // The final name is settled first, since the separator is chosen from it.
  const std::string target = ExportFileName(request.file_name);
  TListExportWriter writer(ExportSeparator(target));
  writer.Header(columns);
  {
    HourglassCursor wait;
    // Read once, so that every row is written against the same date even if the export runs past
    // midnight.
    const TDateTime today = ClockToday();
    ExportRows(*Table(), [&] { row(writer, today); });
  }
  // The temporary file sits in the target's own folder, which keeps the rename within one file
  // system.
  const std::string temporary = target + ".tmp";
  try {
    writer.SaveToFile(temporary);
    std::filesystem::rename(temporary, target);
  } catch (const std::filesystem::filesystem_error& e) {
    std::error_code ignored;
    // The error_code form does not throw, so a failed clean-up cannot hide the error being
    // reported.
    std::filesystem::remove(temporary, ignored);
    throw Exception("Unable to write '" + target + "': " + e.code().message());
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace kt7
