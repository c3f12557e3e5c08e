// The lookup type list and editor (see lookup_type_windows.h).
#include "app/shell/lookup_type_windows.h"

namespace kt7 {

// Supplies what lookup type windows add to the general setup list and editor: the name column, the
// name box, the component names and the check for an empty name. Both forms work on the TypeName
// field of the table their base class provides.
TLookupTypeListForm::TLookupTypeListForm(TComponent* owner, const Settings& settings,
                                         const std::string& component)
    : TSetupListForm(owner, settings) {
  Table()->SetName("tbl" + component);
  Source()->SetName("ds" + component);
  AddColumn("TypeName", "Name", 234);
}

std::string TLookupTypeListForm::RecordName() {
  return Table()->FieldByName("TypeName")->AsString();
}

Variant TLookupTypeListForm::TypeID() const {
  // The id field's name comes from IdField(), and the value is that of the table's current row.
  return Table()->FieldByName(IdField())->Value();
}

TLookupTypeEditorForm::TLookupTypeEditorForm(TComponent* owner, const Settings& settings,
                                             const std::string& component, const Layout& layout)
    : TSetupEditorForm(owner, settings) {
  Table()->SetName("tbl" + component);
  Source()->SetName("ds" + component);
  SetClientSize(330, layout.client_height);
  editTypeName = AddEdit(TabSheet1, "editTypeName", "Name:", "TypeName", 12, layout.edit_top,
                         layout.edit_width);
}

std::string TLookupTypeEditorForm::RecordCaption() {
  return Table()->FieldByName("TypeName")->AsString();
}

void TLookupTypeEditorForm::RequiredChecks() {
  // The caption is the stored name itself, so an empty caption means the required name is missing.
  if (RecordCaption().empty()) RefuseEmpty(editTypeName, "Type Name");
}

}  // namespace kt7
