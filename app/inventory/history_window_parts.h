// What the inventory history and sales history windows build the same way:
// their menus (File: Print, Export, Exit; View: Filter, the row's source,
// Refresh on F5; Help), the grid that opens a row's source on a
// double-click or Enter, the export's file question, and the lookup rows of
// their filter dialogs. Each window keeps its columns, its source document
// and its filter.
//
// Threads: the main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "app/shell/named_window.h"
#include "platform/data/data_source.h"
#include "platform/ui/application.h"
#include "platform/ui/db_controls.h"
#include "platform/ui/db_grid.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"
#include "platform/ui/std_controls.h"

namespace kt7 {

// The window's members that take the menus it is given.
struct THistoryMenus {
  TMainMenu*& main;
  TMenuItem*& print;
  TMenuItem*& export_list;
  TMenuItem*& filter;
  TMenuItem*& source;  // the View item that opens the row's source
  TMenuItem*& refresh;
};

// The menus, set as `form`'s menu and stored in `into`: File ("&Print...",
// "&Export...", "E&xit", which closes the form), View ("&Filter...", the
// source item `source_name` with `source_caption`, "&Refresh" on F5) and
// Help (the item `help_caption`, opening `help_context`).
void AddHistoryMenus(TForm* form, const char* source_name, const char* source_caption,
                     const char* help_caption, int help_context, const THistoryMenus& into);

// The pop-up menu "PopupMenu1" of `form`, holding the one item `item_name`
// with `item_caption` (returned), and the tool bar "Panel1" at the top with
// the button "Filter"; stored in `popup`, `bar` and `filter`.
TMenuItem* AddHistoryBar(TForm* form, const char* item_name, const char* item_caption,
                         TPopupMenu*& popup, TPanel*& bar, TSpeedButton*& filter);

// A double-click on `grid`, or Enter in it, runs `open_source`.
void OpenSourceFromGrid(TDBGrid* grid, const TNotifyEvent& open_source);

// Asks where to export the list, offering `default_name`; the chosen file
// with the export's extension, or empty when the question is cancelled.
std::string AskExportFile(const char* default_name);

// A label at the left of `form` and a lookup box over `list` at `top`,
// emptied by the Delete key; the label is named after the box ("cboItem":
// "lblItem").
TDBLookupComboBox* AddFilterLookup(TForm* form, const char* name, const char* label, int top,
                                   TDataSource* list, const char* key, const char* shown);
// The chosen identifier, 0 for none.
int32_t LookupKeyOf(const TDBLookupComboBox* box);

}  // namespace kt7
