// Numbering, retried posting and two-digit years of the set-up lists and the
// company settings. Relies on the dataset framework and on the engine error's
// code and index name; knows nothing of windows.
#include "app/shell/setup_rules.h"

#include "engine/storage/index_keys.h"
#include "engine/support/engine_error.h"
#include "engine/support/error_codes.h"
#include "platform/core/exceptions.h"
#include "platform/core/format.h"
#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {

std::string MarkedListCaption(std::string_view title, bool outstanding, bool filtered) {
  std::string caption(title);
  if (outstanding && filtered) return caption + " (Outstanding, Filtered)";
  if (outstanding) return caption + " (Outstanding)";
  if (filtered) return caption + " (Filtered)";
  return caption;
}

int NextIdentifier(const Variant& max_value) {
  return max_value.IsNull() ? 1 : max_value.AsInteger() + 1;
}

int NextIdentifierFrom(TDataSet* last_id) {
  last_id->Close();
  last_id->Open();
  return NextIdentifier(last_id->Fields()[0]->Value());
}

void PostWithNewIdentifier(TDataSet* table, const std::string& unique_message) {
  const bool inserting = table->State() == TDataSetState::dsInsert;
  for (int attempt = 0;; ++attempt) {
    try {
      table->Post();
      return;
    } catch (const EMOVARIEngineError& e) {
      if (e.ErrorCode != MOVARI_KEYVIOL) throw;
      // Only the identifier clash is another workstation's doing; a name
      // clash is the user's to mend.
      const bool identifier = inserting && e.ErrorIndexName == kPrimaryIndexName;
      if (!identifier || attempt == kIdentifierRetries) throw Exception(unique_message);
    }
  }
}

std::optional<int> TwoDigitYear(std::string_view text, const std::string& message) {
  if (text.empty()) return std::nullopt;
  const int n = StrToInt(text);
  if (n < 0 || n > 99) throw Exception(message);
  return n < 50 ? 2000 + n : 1900 + n;
}

std::string TwoDigitYearText(int year) {
  const std::string text = std::to_string(year);
  return text.size() >= 4 ? text.substr(2, 2) : text;
}

}  // namespace kt7
