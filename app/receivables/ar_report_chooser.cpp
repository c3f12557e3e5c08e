/*
 * Builds the report list and lookup boxes for chooser pages and reads a box's choice back as an
 * integer.
 */
#include "app/receivables/ar_report_chooser.h"

#include "app/shell/dialog_fit.h"

namespace kt7 {

TStringGrid* NewReportList(TForm* form, TWinControl* page, const std::vector<const char*>& names) {
  PageLabel(form, page, "lblChoose", "Choose a report.", 20, 16, 300);
  return NewChoiceList(form, page, "lboReports", 20, 40, 300, 110, {names.begin(), names.end()});
}

TDBLookupComboBox* NewChooserLookup(TForm* form, TWinControl* page, const char* name, int left,
                                    int width, TDataSource* list, const char* key,
                                    const char* shown) {
  // A list without a dataset is left alone, and one already open is not reread.
  if (list->DataSet() != nullptr && !list->DataSet()->Active()) list->DataSet()->Open();
  return NewLookupBox(form, page, name, list, key, shown, left, 0, width);
}

int ChooserLookupId(const TDBLookupComboBox* box) {
  // Null becomes 0, which the report queries take as not chosen.
  return box->KeyValue().IsNull() ? 0 : box->KeyValue().AsInteger();
}

}  // namespace kt7
