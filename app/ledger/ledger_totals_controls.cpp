// Shared ledger browser controls (see ledger_totals_controls.h).
#include "app/ledger/ledger_totals_controls.h"

#include "app/shell/list_export.h"
#include "platform/core/dialogs.h"

namespace kt7 {

// Creates the menu items, browse grid and dialog buttons that the ledger windows have in common,
// and asks for an export file name. The controls belong to the owner or form passed in, which
// frees them, so callers may keep the plain pointers. Handlers are left for the caller to attach.
TMenuItem* AddMenuItem(TComponent* owner, TMenuItem* parent, const char* name,
                       const char* caption) {
  auto* item = new TMenuItem(owner);
  item->SetName(name);
  item->SetCaption(caption);
  parent->Add(item);
  return item;
}

TDBGrid* AddBrowseGrid(TForm* form, TDataSource* source) {
  auto* grid = new TDBGrid(form);
  grid->SetName("DBGrid1");
  grid->SetParent(form);
  grid->SetAlign(TAlign::alClient);
  TDBGridOptions options = grid->Options();
  // The grid's other default options stay; these make it a list of whole rows that is not edited
  // in place.
  options.Include(dgRowSelect).Include(dgAlwaysShowSelection).Exclude(dgEditing);
  grid->SetOptions(options);
  grid->SetDataSource(source);
  return grid;
}

std::string ChooseExportFile(const char* name) {
  FileRequest request;
  request.caption = "Export";
  request.filter = kExportFileTypes;
  request.default_ext = kExportDefaultExt;
  request.file_name = name;
  // An empty name means that the user cancelled, and callers must test for it.
  if (!Dialogs().SaveFile(request)) return {};
  return ExportFileName(request.file_name);
}

TDialogButtons AddDialogButtons(TForm* dialog, int top) {
  auto button = [&](const char* name, const char* caption, int left) {
    auto* b = new TButton(dialog);
    b->SetName(name);
    b->SetParent(dialog);
    b->SetCaption(caption);
    b->SetBounds(left, top, 75, 25);
    return b;
  };
  // Buttons 75 wide at 80 apart leave gaps of 5.
  TDialogButtons buttons{button("btnOK", "OK", 12), button("btnCancel", "Cancel", 92),
                         button("btnReset", "&Reset", 172)};
  buttons.OK->SetDefault(true);
  buttons.Cancel->SetCancel(true);
  return buttons;
}

}  // namespace kt7
