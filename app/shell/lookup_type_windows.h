// The list and editor of a lookup type table, one type name a row (vendor
// types, customer types), on the set-up list pattern. Each kind gives its
// names and sizes, its delete check and its printed list.
//
// Threads: the main thread only.
#pragma once

#include <string>

#include "app/shell/setup_editor.h"
#include "app/shell/setup_list_window.h"
#include "platform/ui/db_controls.h"

namespace kt7 {

// The list, ordered by TypeName. `component` names its table "tbl" +
// component and its data source "ds" + component.
class TLookupTypeListForm : public TSetupListForm {
 protected:
  TLookupTypeListForm(TComponent* owner, const Settings& settings, const std::string& component);
  std::string RecordName() override;
  // The type's id, for the delete check.
  Variant TypeID() const;
};

// The editor of one type: the one box "Name:" over TypeName.
class TLookupTypeEditorForm : public TSetupEditorForm {
 public:
  struct Layout {
    int client_height;  // 130
    int edit_top;       // 70
    int edit_width;     // 230
  };

  TDBEdit* editTypeName;

 protected:
  TLookupTypeEditorForm(TComponent* owner, const Settings& settings, const std::string& component,
                        const Layout& layout);
  TWinControl* FirstControl() const override { return editTypeName; }
  std::string RecordCaption() override;
  void RequiredChecks() override;
};

}  // namespace kt7
