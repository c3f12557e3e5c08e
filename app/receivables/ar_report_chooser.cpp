#include "app/receivables/ar_report_chooser.h"

#include "app/shell/dialog_fit.h"
#include "platform/ui/keys.h"

namespace kt7 {

TStringGrid* NewReportList(TForm* form, TWinControl* page, const std::vector<const char*>& names) {
  PageLabel(form, page, "lblChoose", "Choose a report.", 20, 16, 300);
  auto* list = PlaceOn(new TStringGrid(form), page, "lboReports", 20, 40, 300, 110);
  list->SetColCount(1);
  list->SetRowCount(static_cast<int>(names.size()));
  list->SetFixedCols(0);
  list->SetFixedRows(0);
  list->SetColWidths(0, 296);
  list->SetOptions({goRowSelect});
  for (size_t i = 0; i < names.size(); ++i) list->SetCells(0, static_cast<int>(i), names[i]);
  return list;
}

TDBLookupComboBox* NewChooserLookup(TForm* form, TWinControl* page, const char* name, int left,
                                    int width, TDataSource* list, const char* key,
                                    const char* shown) {
  auto* box = PlaceOn(new TDBLookupComboBox(form), page, name, left, 0, width, 22);
  if (list->DataSet() != nullptr && !list->DataSet()->Active()) list->DataSet()->Open();
  box->SetListSource(list);
  box->SetKeyField(key);
  box->SetListField(shown);
  box->OnKeyDown = [box](TObject*, TKey& k, TShiftState) {
    if (k == VK_DELETE) box->SetKeyValue(Variant::Null());
  };
  return box;
}

int ChooserLookupId(const TDBLookupComboBox* box) {
  return box->KeyValue().IsNull() ? 0 : box->KeyValue().AsInteger();
}

}  // namespace kt7
