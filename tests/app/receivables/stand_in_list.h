// A list window as the filter dialogs and the customer list's drills see
// it: its table, Filter and Outstanding items and its show handler, which
// counts its runs and captions the window as an outstanding list does.
#pragma once

#include <string>

#include "app/common/company_names.h"
#include "app/shell/module_windows.h"
#include "engine/components/movari_table.h"
#include "platform/ui/form.h"
#include "platform/ui/menus.h"

namespace kt7 {

class StandInList : public TForm, public TOutstandingListWindow {
 public:
  StandInList(TComponent* owner, const char* name, const char* table_name,
              std::string title = "AR Invoices")
      : TForm(owner), title_(std::move(title)) {
    SetName(name);
    table = new TMOVARITable(this);
    table->SetSessionName(kCompanySessionName);
    table->SetDatabaseName(kCompanyDatabaseName);
    table->SetTableName(table_name);
    table->Open();
    filter = new TMenuItem(this);
    outstanding = new TMenuItem(this);
    OnShow = [this](TObject*) {
      ++shows;
      const bool out = outstanding->Checked(), filtered = filter->Checked();
      SetCaption(title_ + (out ? (filtered ? " (Outstanding, Filtered)" : " (Outstanding)")
                               : (filtered ? " (Filtered)" : "")));
    };
  }
  TDataSet* ListTable() override { return table; }
  TMenuItem* FilterItem() override { return filter; }
  TMenuItem* OutstandingItem() override { return outstanding; }

  TMOVARITable* table;
  TMenuItem* filter;
  TMenuItem* outstanding;
  int shows = 0;

 private:
  std::string title_;
};

}  // namespace kt7
