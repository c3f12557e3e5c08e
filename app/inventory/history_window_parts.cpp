// The shared parts of the history windows (see history_window_parts.h).
#include "app/inventory/history_window_parts.h"

#include "app/common_ui/ledger_totals_controls.h"
#include "app/shell/dialog_fit.h"
#include "app/shell/list_export.h"
#include "app/shell/setup_list_window.h"
#include "platform/core/dialogs.h"
#include "platform/ui/keys.h"

namespace kt7 {

// Creates menus, a tool bar, an export question and lookup rows for a form the caller supplies,
// and hands the new controls back through references or return values. The caller attaches the
// actions that depend on its own data; closing, help and the grid's open gestures are wired here.
// Lookup boxes made for a filter dialog can later be read through LookupKeyOf.
TMenuItem* AddHistoryBar(TForm* form, const char* item_name, const char* item_caption,
                         TPopupMenu*& popup, TPanel*& bar, TSpeedButton*& filter) {
  popup = new TPopupMenu(form);
  popup->SetName("PopupMenu1");
  TMenuItem* item = AddMenuItem(form, popup->Items(), item_name, item_caption);
  bar = NewToolBarPanel(form);
  filter = NewToolButton(form, bar, "btnFilter", "Filter", 4);
  return item;
}

// The members of `made` are references to pointers, so assigning them fills the window's own
// fields although the struct is const. Print, export, filter, source and refresh come back without
// a click handler.
void AddHistoryMenus(TForm* form, const char* source_name, const char* source_caption,
                     const char* help_caption, int help_context, const THistoryMenus& made) {
  made.main = new TMainMenu(form);
  TMenuItem* bar = made.main->Items();
  TMenuItem* file = AddMenuItem(form, bar, "mnuFile", "&File");
  made.print = AddMenuItem(form, file, "mnuPrint", "&Print...");
  made.export_list = AddMenuItem(form, file, "mnuExport", "&Export...");
  TMenuItem* exit = AddMenuItem(form, file, "mnuExit", "E&xit");
  TMenuItem* view = AddMenuItem(form, bar, "mnuView", "&View");
  made.filter = AddMenuItem(form, view, "mnuFilter", "&Filter...");
  made.source = AddMenuItem(form, view, source_name, source_caption);
  made.refresh = AddMenuItem(form, view, "mnuRefresh", "&Refresh");
  made.refresh->SetShortCut(ShortCut(VK_F5, {}));
  TMenuItem* help = AddMenuItem(form, bar, "mnuHelp", "&Help");
  TMenuItem* help_item = AddMenuItem(form, help, "mnuHistoryHelp", help_caption);
  form->SetMenu(made.main);
  exit->OnClick = [form](TObject*) { form->Close(); };
  help_item->OnClick = [help_context](TObject*) { Application->HelpContext(help_context); };
}

void OpenSourceFromGrid(TDBGrid* grid, const TNotifyEvent& open_source) {
  grid->OnDblClick = open_source;
  grid->OnKeyPress = [open_source](TObject* s, char& key) {
    if (key == '\r') {
      // Enter is consumed before the source opens, so the grid does not process it as well.
      key = 0;
      open_source(s);
    }
  };
}

std::string AskExportFile(const char* default_name) {
  FileRequest request;
  request.file_name = default_name;
  request.default_ext = kExportDefaultExt;
  request.filter = kExportFileTypes;
  if (!Dialogs().SaveFile(request)) return {};
  return ExportFileName(request.file_name);
}

TDBLookupComboBox* AddFilterLookup(TForm* form, const char* name, const char* label, int top,
                                   TDataSource* list, const char* key, const char* shown) {
  // Skipping three characters drops the box's prefix, so `name` must have at least three. The
  // label spans 12 to 92, just short of the box at 96.
  NewLabel(form, (std::string("lbl") + (name + 3)).c_str(), label, 12, top + 4, 80, 16);
  return NewLookupBox(form, form, name, list, key, shown, 96, top, 220);
}

int32_t LookupKeyOf(const TDBLookupComboBox* box) {
  const Variant& key = box->KeyValue();
  // Null and empty both count as no choice.
  return key.IsNull() || key.IsEmpty() ? 0 : key.AsInteger();
}

}  // namespace kt7
