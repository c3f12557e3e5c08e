// Filter optimisation with indexes: the analysis of a compiled condition
// (levels, estimates, AND chains), the key ranges of served comparisons, and
// the population of a filter bitmap from those ranges and from record-by-record
// evaluation.
//
// Relies on: the cursor's index tree walks (range counters and range scans on
// a navigation state of our own), the index key layout and field key
// encoders, the expression evaluator with the cursor's column loader.
// Must never: serve a condition whose index range could differ from what
// evaluation accepts, change the cursor's active index or position, or read
// a record for a part the index answers.
#include "engine/storage/filter_optimizer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/expr/expression_evaluator.h"
#include "engine/expr/expression_functions.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/operators.h"
#include "engine/storage/cursor_filter_program.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_file_format.h"
#include "engine/storage/index_keys.h"
#include "engine/support/engine_error.h"
#include "engine/support/text_words.h"
#include "platform/core/bcd.h"
#include "platform/core/cp1252.h"

namespace kt7 {
namespace {

constexpr int kStaleRetries = 8;

bool IsComparison(uint8_t code) {
  return code >= kOpEqual && code <= kOpLessEqual;
}

bool IsOrdering(uint8_t code) {
  return code >= kOpGreater && code <= kOpLessEqual;
}

bool IsConstant(const TExpToken* node) {
  return node != nullptr && node->Kind == kExpConstant;
}

// Field types whose keys order as evaluation orders their values.
bool OrderedKeyType(const TFieldDescriptor& field) {
  switch (field.DataType) {
    case kFieldString:
      return field.SubType != kSubTypeWideChar;
    case kFieldDate:
    case kFieldSmallInt:
    case kFieldInteger:
    case kFieldFloat:
    case kFieldBcd:
    case kFieldTime:
    case kFieldTimestamp:
    case kFieldWord:
    case kFieldLargeInt:
    case kFieldBoolean:
      return true;
    default:
      return false;
  }
}

}  // namespace

uint8_t CombineAndOptimization(uint8_t left, uint8_t right) {
  if (left == kOptimized && right == kOptimized) return kOptimized;
  if (left == kUnoptimized && right == kUnoptimized) return kUnoptimized;
  return kPartiallyOptimized;
}

uint8_t CombineOrOptimization(uint8_t left, uint8_t right) {
  if (left == kOptimized && right == kOptimized) return kOptimized;
  if (left != kUnoptimized && right != kUnoptimized) return kPartiallyOptimized;
  return kUnoptimized;
}

TFilterOptimizer::TFilterOptimizer(TDataCursor& cursor)
    : cursor_(cursor), keys_(2 * static_cast<size_t>(kKeyBufferSize)) {}

int64_t TFilterOptimizer::RecordCount() const {
  return cursor_.GetPhysicalRecordCount();
}

int64_t TFilterOptimizer::RecordSize() const {
  return cursor_.Table() != nullptr ? cursor_.Table()->GetRecordSize() : 0;
}

int64_t TFilterOptimizer::IndexCost(int64_t count) const {
  const int64_t bytes = count * scratch_.layout.key_size;
  const double share = scratch_.layout.compression != 0 ? 0.3 : 0.4;
  return bytes + static_cast<int64_t>(static_cast<double>(bytes) * share);
}

void TFilterOptimizer::SetEstimate(TExpToken& node, int64_t count, int64_t cost) const {
  node.EstimatedCount = static_cast<int32_t>(std::clamp<int64_t>(count, 0, INT32_MAX));
  node.EstimatedCost = std::max<int64_t>(cost, 0);
}

// ---- Index choice -----------------------------------------------------------------------------

int TFilterOptimizer::SelectIndexForField(int field_no, bool case_insensitive, bool any_case) {
  TDataTable* table = cursor_.Table();
  if (table == nullptr || field_no <= 0) return -1;
  const int count = cursor_.GetIndexCount();
  const TFieldDescriptor* field = nullptr;
  for (const TFieldDescriptor& d : table->DataFile().Image().Fields()) {
    if (d.FieldNumber == field_no) field = &d;
  }
  if (field == nullptr) return -1;
  const bool text = field->DataType == kFieldString;
  int best = -1;
  int best_size = 0;
  for (int slot = 0; slot <= count; ++slot) {
    const TIndexDescriptor& d = cursor_.GetIndexDesc(slot);
    if (d.FieldCount == 0 || d.FieldNumbers[0] != field_no || d.TextIndex != 0) continue;
    if (text && !any_case && (d.CaseInsensitive != 0) != case_insensitive) continue;
    if (best < 0 || d.KeySize < best_size) {
      best = slot;
      best_size = d.KeySize;
    }
  }
  if (best < 0) return -1;
  if (scratch_.layout.number != best || scratch_.layout.key_size != best_size) {
    LoadIndexLayout(scratch_.layout, best, table->IndexFile().Image(),
                    table->DataFile().Image().Fields(), cursor_.GetLocaleID(),
                    cursor_.GetDisplayTableName());
  }
  scratch_.visible = nullptr;
  case_insensitive_index_ = scratch_.layout.case_insensitive;
  return best;
}

int32_t TFilterOptimizer::CountKeysInRange(const uint8_t* low, const uint8_t* high,
                                           std::vector<int32_t>* records, bool* kept) {
  const int k = scratch_.layout.key_size;
  if (k <= 0) return 0;
  std::memcpy(scratch_.range.start.data(), low, static_cast<size_t>(k));
  std::memcpy(scratch_.range.end.data(), high, static_cast<size_t>(k));
  scratch_.range.active = true;
  scratch_.visible = nullptr;
  const bool got =
      cursor_.Tree().RefreshRangeCounters(scratch_, cursor_.GetTableRecordCount(), records);
  if (kept != nullptr) *kept = got;
  const int32_t first = scratch_.range.first_ordinal;
  const int32_t last = scratch_.range.last_ordinal;
  return first > 0 && last >= first ? last - first + 1 : 0;
}

void TFilterOptimizer::MarkRangeInBitmap(const uint8_t* low, const uint8_t* high,
                                         TRecordsBitmap& bitmap) {
  bitmap.Reset(cursor_.GetPhysicalRecordCount());
  const int k = scratch_.layout.key_size;
  if (k <= 0) return;
  std::memcpy(scratch_.range.start.data(), low, static_cast<size_t>(k));
  std::memcpy(scratch_.range.end.data(), high, static_cast<size_t>(k));
  scratch_.range.active = true;
  cursor_.Tree().ScanRangeIntoBitmap(scratch_, bitmap);
}

void TFilterOptimizer::MarkLiveRecords(TRecordsBitmap& bitmap) {
  TDataTable* table = cursor_.Table();
  bitmap.SetSize(cursor_.GetPhysicalRecordCount());
  bitmap.ClearAll();
  if (table == nullptr || cursor_.GetTableRecordCount() <= 0) return;
  if (scratch_.layout.number != kPrimaryIndexSlot) {
    LoadIndexLayout(scratch_.layout, kPrimaryIndexSlot, table->IndexFile().Image(),
                    table->DataFile().Image().Fields(), cursor_.GetLocaleID(),
                    cursor_.GetDisplayTableName());
  }
  scratch_.visible = nullptr;
  scratch_.range.active = false;
  cursor_.Tree().ScanRangeIntoBitmap(scratch_, bitmap);
}

// ---- What a comparison compares -----------------------------------------------------------

bool TFilterOptimizer::ColumnTarget(const TExpToken* node, bool comparison_ci,
                                    Target& target) const {
  if (node == nullptr) return false;
  const TExpToken* column = node;
  target = Target{};
  if (node->Kind == kExpFunction) {
    if (!comparison_ci || !IsCaseFunctionOfColumn(node)) return false;
    column = node->GetArgument(0);
    target.case_function = true;
    target.lower = node->Code == kFnLower;
  }
  if (column == nullptr || column->Kind != kExpColumn || column->FieldNo <= 0) return false;
  TDataTable* table = cursor_.Table();
  if (table == nullptr) return false;
  for (const TFieldDescriptor& d : table->DataFile().Image().Fields()) {
    if (d.FieldNumber == column->FieldNo) target.field = &d;
  }
  if (target.field == nullptr || !OrderedKeyType(*target.field)) return false;
  if (target.case_function && target.field->DataType != kFieldString) return false;
  target.field_no = column->FieldNo;
  return true;
}

bool TFilterOptimizer::ServableConstant(const Target& target, uint8_t code,
                                        const TExpToken* constant, bool prefix) const {
  if (!IsConstant(constant)) return false;
  const TFieldDescriptor& f = *target.field;
  // Booleans compare for equality only.
  if (f.DataType == kFieldBoolean && IsOrdering(code)) return false;
  if (constant->IsNull != 0) return !prefix;
  if (f.DataType == kFieldString) {
    if (constant->DataType != kExpTypeString) return false;
    const size_t length = strnlen(constant->ValueText(), constant->Value.size());
    return length <= f.Size;
  }
  if (constant->DataType != f.DataType) return false;
  if (f.DataType == kFieldBcd) return constant->Scale == f.Scale;
  return true;
}

bool TFilterOptimizer::SelectFor(const Target& target, bool case_insensitive) {
  const bool text = target.field->DataType == kFieldString;
  if (case_insensitive && (!text || cursor_.GetLocaleID() != 0)) return false;
  return SelectIndexForField(target.field_no, case_insensitive, false) >= 0;
}

// The comparison's column side and how it compares; false when the node is
// no column-against-constant comparison that an index could serve.
bool TFilterOptimizer::ComparisonParts(const TExpToken& node, Target& target,
                                       bool& case_insensitive, int32_t& prefix_length) const {
  if (!IsComparison(node.Code) || !node.Left || !IsConstant(node.Right.get())) return false;
  const bool ci = node.CaseInsensitive != 0;
  if (!ColumnTarget(node.Left.get(), ci, target)) return false;
  prefix_length = 0;
  case_insensitive = target.case_function;
  if (node.Kind == kExpPrefixCompare) {
    // Only = and <> have a prefix form; texts only.
    if (node.Code != kOpEqual && node.Code != kOpNotEqual) return false;
    if (target.field->DataType != kFieldString) return false;
    case_insensitive = case_insensitive || ci;
    prefix_length = std::max(node.PrefixLength, 0);
    if (prefix_length > 0 && cursor_.GetLocaleID() != 0) return false;
    if (prefix_length > target.field->Size) return false;
  }
  if (target.lower && node.Code != kOpEqual && node.Code != kOpNotEqual) return false;
  return ServableConstant(target, node.Code, node.Right.get(), prefix_length > 0);
}

// Which shapes serve `column code constant` exactly.
bool TFilterOptimizer::MakePlan(uint8_t code, const Target& target, const TExpToken* constant,
                                int32_t prefix_length, Plan& plan) const {
  plan = Plan{};
  plan.constant = constant;
  plan.prefix_length = prefix_length;
  if (prefix_length > 0) {
    plan.include = code == kOpEqual ? Shape::kPrefix : Shape::kAll;
    plan.exclude = code == kOpEqual ? Shape::kNone : Shape::kPrefix;
    return true;
  }
  const bool text = target.field->DataType == kFieldString;
  const bool null = constant->IsNull != 0;
  switch (code) {
    case kOpEqual:
      plan.include = Shape::kEqual;
      return true;
    case kOpNotEqual:
      plan.include = Shape::kAll;
      plan.exclude = Shape::kEqual;
      return true;
    case kOpGreaterEqual:
    case kOpLessEqual:
      if (null && !text) {
        plan.include = Shape::kEqual;  // only NULL >= NULL holds
        return true;
      }
      plan.include = code == kOpGreaterEqual ? Shape::kAtLeast : Shape::kAtMost;
      return true;
    case kOpGreater:
    case kOpLess:
      if (null && !text) return true;  // nothing
      plan.include = code == kOpGreater ? Shape::kAtLeast : Shape::kAtMost;
      plan.exclude = Shape::kEqual;
      return true;
    default:
      return false;
  }
}

bool TFilterOptimizer::PredicateTarget(const TExpToken& node, Target& target) const {
  if (node.ArgumentCount() < 2) return false;
  return ColumnTarget(node.GetArgument(0), node.CaseInsensitive != 0, target);
}

// ---- Full-text search ----------------------------------------------------------------------------
//
// Evaluation finds a search word among the field's words ignoring case; the
// index holds every word that is not a stop word, upper-cased, cut to 60
// characters. With locale 0 both compare the upper-cased bytes, so a word's
// key range holds exactly the records that have the word, and a prefix's
// range those that have a word beginning with it, unless a stop word (which
// has no key) begins with it: such a search is not served. A term longer
// than a key's word yields a superset, which evaluation then narrows.

bool TFilterOptimizer::TextSearchTarget(const TExpToken& node, TextSearchParts& parts) {
  if (node.Kind != kExpBinary || (node.Code != kOpEqual && node.Code != kOpNotEqual)) return false;
  const TExpToken* search = node.Left.get();
  const TExpToken* truth = node.Right.get();
  if (!IsTextSearchToken(search) || !IsConstant(truth) || truth->IsNull != 0 ||
      truth->DataType != kExpTypeBoolean) {
    return false;
  }
  // Only the searches that hold: = TRUE, <> FALSE.
  if ((truth->GetValueAs<uint16_t>() != 0) != (node.Code == kOpEqual)) return false;
  const TExpToken* words = search->GetArgument(0);
  const TExpToken* column = search->GetArgument(1);
  if (!IsConstant(words) || (words->IsNull == 0 && words->DataType != kExpTypeString)) return false;
  if (column == nullptr || column->Kind != kExpColumn || column->FieldNo <= 0) return false;
  // A column bound elsewhere is another table's.
  if (column->Source != nullptr && column->Source != &cursor_) return false;
  if (cursor_.GetLocaleID() != 0 || !cursor_.IsTextIndexField(column->FieldNo)) return false;

  parts.field_no = column->FieldNo;
  parts.field_name = column->Name;
  parts.search = words->IsNull != 0 ? std::string_view() : std::string_view(TokenText(*words));
  parts.terms.clear();
  parts.exact = true;
  TTextIndexWordList sought = MakeTextWordList(0);
  cursor_.SplitWords(parts.field_name, true, false, sought, parts.search);
  TTextWordRules rules;
  rules.stop_words = &cursor_.GetTextIndexStopWords();
  constexpr size_t kKeyWord = kTextKeyWordBytes - 1;
  for (const TTextIndexWord& w : sought) {
    TextTerm term;
    if (!w.word.empty() && w.word.back() == '*') {
      term.word.assign(w.word, 0, w.word.size() - 1);
      term.prefix = true;
      for (const std::string& stop : *rules.stop_words) {
        if (stop.size() >= term.word.size() &&
            CompareCp1252NoCase(std::string_view(stop).substr(0, term.word.size()), term.word) ==
                0) {
          return false;
        }
      }
    } else {
      if (IsStopWord(rules, w.word)) continue;
      term.word = w.word;
    }
    if (term.word.size() > kKeyWord) parts.exact = false;
    parts.terms.push_back(std::move(term));
  }
  return true;
}

bool TFilterOptimizer::SelectTextIndex() {
  TDataTable* table = cursor_.Table();
  if (table == nullptr) return false;
  if (scratch_.layout.number != kTextIndexSlot || !scratch_.layout.text_index) {
    LoadIndexLayout(scratch_.layout, kTextIndexSlot, table->IndexFile().Image(),
                    table->DataFile().Image().Fields(), cursor_.GetLocaleID(),
                    cursor_.GetDisplayTableName());
  }
  scratch_.visible = nullptr;
  case_insensitive_index_ = false;
  return true;
}

// Keys of one term: presence byte, field number, the upper-cased word (cut
// to a key's word); a prefix is padded low and high, the record ID part too.
void TFilterOptimizer::TextTermKeys(int16_t field_no, const TextTerm& term, LocaleID locale,
                                    uint8_t* low, uint8_t* high) const {
  BuildTextKey(static_cast<uint16_t>(field_no), term.word, 0, locale, low);
  std::memcpy(high, low, kTextIndexKeySize);
  if (term.prefix) {
    const size_t from =
        kTextKeyWordOffset + std::min<size_t>(term.word.size(), kTextKeyWordBytes - 1);
    std::memset(high + from, 0xFF, kTextKeyRecordIDOffset - from);
  }
  std::memset(low + kTextKeyRecordIDOffset, 0x00, kTextIndexKeySize - kTextKeyRecordIDOffset);
  std::memset(high + kTextKeyRecordIDOffset, 0xFF, kTextIndexKeySize - kTextKeyRecordIDOffset);
}

int32_t TFilterOptimizer::CountTextMatches(int field_no, std::string_view field_name,
                                           std::string_view search) {
  if (!SelectTextIndex()) return 0;
  TTextIndexWordList sought = MakeTextWordList(cursor_.GetLocaleID());
  cursor_.SplitWords(field_name, true, false, sought, search);
  TTextWordRules rules;
  rules.locale = cursor_.GetLocaleID();
  rules.stop_words = &cursor_.GetTextIndexStopWords();
  uint8_t* low = keys_.data();
  uint8_t* high = low + kKeyBufferSize;
  int32_t fewest = -1;
  for (const TTextIndexWord& w : sought) {
    TextTerm term;
    term.prefix = !w.word.empty() && w.word.back() == '*';
    term.word.assign(w.word, 0, w.word.size() - (term.prefix ? 1 : 0));
    if (!term.prefix && IsStopWord(rules, term.word)) continue;
    TextTermKeys(static_cast<int16_t>(field_no), term, rules.locale, low, high);
    const int32_t count = CountKeysInRange(low, high);
    fewest = fewest < 0 ? count : std::min(fewest, count);
  }
  return std::max(fewest, 0);
}

uint8_t TFilterOptimizer::AnalyzeTextSearch(TExpToken& node, bool with_estimates) {
  TextSearchParts parts;
  if (!TextSearchTarget(node, parts) || !SelectTextIndex()) return kUnoptimized;
  const uint8_t level = parts.exact ? kOptimized : kPartiallyOptimized;
  if (with_estimates) {
    // A full-text index is taken to be selective enough to go first.
    const TIndexDescriptor& d = cursor_.GetIndexDesc(kTextIndexSlot);
    const int64_t count =
        d.TextIndex != 0 ? 0 : CountTextMatches(parts.field_no, parts.field_name, parts.search);
    int64_t cost = IndexCost(count);
    if (level == kPartiallyOptimized) cost += count * RecordSize();
    SetEstimate(node, count, cost);
  }
  return level;
}

bool TFilterOptimizer::FillTextSearch(TExpToken& node, TRecordsBitmap& bits) {
  TextSearchParts parts;
  if (!TextSearchTarget(node, parts)) return false;
  if (parts.terms.empty()) {
    // Nothing to look for: every record passes.
    bits.AndWith(LiveRecords());
    return true;
  }
  if (!SelectTextIndex()) return false;
  TRecordsBitmap& marks = work_[0];
  uint8_t* low = keys_.data();
  uint8_t* high = low + kKeyBufferSize;
  for (const TextTerm& term : parts.terms) {
    TextTermKeys(parts.field_no, term, 0, low, high);
    MarkRangeInBitmap(low, high, marks);
    bits.AndWith(marks);
  }
  if (!parts.exact) EvaluateFilterRecords(bits, &node, nullptr, nullptr, kPopulateSetBits);
  return true;
}

// ---- Keys of the shapes ------------------------------------------------------------------------
//
// In value order a NULL comes first (a text NULL is the empty text). An
// ascending first field keeps that order in the index, a descending one
// reverses it:
//
//   shape     ascending                        descending
//   kAll      lowest .. highest                lowest .. highest
//   kEqual    v low .. v high                  v low .. v high
//   kAtLeast  v low .. highest                 lowest .. v high
//   kAtMost   text: lowest .. v high            text: v low .. highest
//             else: first value .. v high       else: v low .. last value
//   kPrefix   p low .. p high (the first prefix_length bytes of the text)
//
// "v low/high": the constant's field bytes, the rest of the key padded low or
// high; "first/last value": presence byte 1, the rest padded (NULL keys
// stay outside).

int TFilterOptimizer::ConstantKey(const TExpToken* constant, int32_t prefix_length, bool high,
                                  uint8_t* key) const {
  const TIndexLayout& l = scratch_.layout;
  const TKeyField& f = l.fields[0];
  std::memset(key, 0, static_cast<size_t>(l.key_size));
  int from = f.key_offset + 1 + f.value_size;
  if (constant != nullptr && constant->IsNull == 0) {
    key[f.key_offset] = 1;
    EncodeFieldKey(*f.desc, constant->ValueData(), key + f.key_offset + 1, l.locale,
                   l.case_insensitive);
    if (prefix_length > 0) from = f.key_offset + 1 + prefix_length;
  }
  PadKey(l, key, from, high);
  return from;
}

void TFilterOptimizer::ShapeKeys(Shape shape, const TExpToken* constant, int32_t prefix_length,
                                 uint8_t* low, uint8_t* high) const {
  const TIndexLayout& l = scratch_.layout;
  const TKeyField& f = l.fields[0];
  const bool descending = f.descending;
  const bool text = f.desc->DataType == kFieldString;
  auto lowest = [&](uint8_t* key) { PadKey(l, key, 0, false); };
  auto highest = [&](uint8_t* key) { PadKey(l, key, 0, true); };
  switch (shape) {
    case Shape::kAll:
      lowest(low);
      highest(high);
      return;
    case Shape::kEqual:
    case Shape::kPrefix: {
      // Both ends hold the same encoded constant and differ only in the pad
      // after it: the constant is encoded once.
      const int from =
          ConstantKey(constant, shape == Shape::kPrefix ? prefix_length : 0, false, low);
      std::memcpy(high, low, static_cast<size_t>(std::clamp(from, 0, l.key_size)));
      PadKey(l, high, from, true);
      return;
    }
    case Shape::kAtLeast:
      if (descending) {
        lowest(low);
        ConstantKey(constant, 0, true, high);
      } else {
        ConstantKey(constant, 0, false, low);
        highest(high);
      }
      return;
    case Shape::kAtMost:
      if (descending) {
        ConstantKey(constant, 0, false, low);
        if (text) {
          highest(high);
        } else {
          high[f.key_offset] = 1;
          PadKey(l, high, f.key_offset + 1, true);
        }
      } else {
        if (text) {
          lowest(low);
        } else {
          low[f.key_offset] = 1;
          PadKey(l, low, f.key_offset + 1, false);
        }
        ConstantKey(constant, 0, true, high);
      }
      return;
    case Shape::kNone:
      return;
  }
}

int64_t TFilterOptimizer::CountShape(Shape shape, const TExpToken* constant,
                                     int32_t prefix_length) {
  if (shape == Shape::kNone) return 0;
  uint8_t* low = keys_.data();
  uint8_t* high = low + kKeyBufferSize;
  ShapeKeys(shape, constant, prefix_length, low, high);
  // A range inside one leaf comes with its records: the population that
  // usually follows the analysis takes them instead of descending again.
  // Only a key of a table field is encoded from a constant.
  const bool keep = scratch_.layout.fields[0].desc != nullptr;
  counted_.valid = false;
  const int32_t count =
      CountKeysInRange(low, high, keep ? &counted_.records : nullptr, &counted_.valid);
  if (counted_.valid) {
    const TIndexLayout& l = scratch_.layout;
    counted_.shape = shape;
    counted_.prefix_length = prefix_length;
    counted_.layout_number = l.number;
    counted_.key_size = l.key_size;
    counted_.case_insensitive = l.case_insensitive;
    counted_.locale = l.locale;
    counted_.stamp = cursor_.TableChangeStamp();
    counted_.physical_records = cursor_.GetPhysicalRecordCount();
    counted_.null_constant = constant != nullptr ? constant->IsNull : 1;
    const std::span<const uint8_t> bytes = ConstantBytes(constant);
    counted_.value.assign(bytes.begin(), bytes.end());
    counted_.low.assign(low, low + l.key_size);
    counted_.high.assign(high, high + l.key_size);
  }
  return count;
}

std::span<const uint8_t> TFilterOptimizer::ConstantBytes(const TExpToken* constant) const {
  if (constant == nullptr || constant->IsNull != 0) return {};
  // A text key reads up to the field's size, a BCD key a whole BCD value,
  // any other key at most eight bytes.
  const TFieldDescriptor& field = *scratch_.layout.fields[0].desc;
  const size_t most =
      std::max({static_cast<size_t>(std::max<int>(field.DataSize, 0)), sizeof(TBcd), size_t{8}});
  return {constant->ValueData(), std::min(most, static_cast<size_t>(constant->ValueCapacity()))};
}

bool TFilterOptimizer::HoldsCountedShape(Shape shape, const TExpToken* constant,
                                         int32_t prefix_length) {
  const TIndexLayout& l = scratch_.layout;
  if (!counted_.valid || l.fields[0].desc == nullptr || counted_.shape != shape ||
      counted_.prefix_length != prefix_length || counted_.layout_number != l.number ||
      counted_.key_size != l.key_size || counted_.case_insensitive != l.case_insensitive ||
      counted_.locale != l.locale) {
    return false;
  }
  if (counted_.null_constant != (constant != nullptr ? constant->IsNull : 1)) return false;
  const std::span<const uint8_t> bytes = ConstantBytes(constant);
  if (bytes.size() != counted_.value.size() ||
      !std::equal(bytes.begin(), bytes.end(), counted_.value.begin())) {
    return false;
  }
  return CountedStampHolds();
}

bool TFilterOptimizer::CountedStampHolds() const {
  // Every write of this process moves the stamp, and so does a refresh
  // that meets another process's writes: while it stands, the pages the
  // count read are what a walk would read again.
  return counted_.stamp == cursor_.TableChangeStamp() &&
         counted_.physical_records == cursor_.GetPhysicalRecordCount();
}

bool TFilterOptimizer::ListKeptRangeEntries(int layout_number, const TRecordsBitmap& visible,
                                            int32_t visible_count, std::vector<uint8_t>& entries) {
  const TIndexLayout& l = scratch_.layout;
  const int k = l.key_size;
  if (!counted_.valid || counted_.layout_number != layout_number || l.number != layout_number ||
      counted_.key_size != k || k <= 0 || visible_count <= 0 || !CountedStampHolds()) {
    return false;
  }
  // The walk stops at the range's end and passes the records the filters
  // hide; finding every visible record there proves the range held them all.
  std::memcpy(scratch_.range.start.data(), counted_.low.data(), static_cast<size_t>(k));
  std::memcpy(scratch_.range.end.data(), counted_.high.data(), static_cast<size_t>(k));
  scratch_.range.active = true;
  scratch_.visible = &visible;
  scratch_.visible_count = visible_count;
  const size_t stride = static_cast<size_t>(k) + 4;
  int32_t count = 0;
  bool complete = true;
  try {
    TIndexBTree& tree = cursor_.Tree();
    for (bool at = tree.GoToFirst(scratch_); at; at = tree.StepForward(scratch_)) {
      if (count == visible_count) {
        complete = false;
        break;
      }
      const int32_t record = scratch_.position.record;
      entries.resize(entries.size() + stride);
      uint8_t* entry = entries.data() + entries.size() - stride;
      std::memcpy(entry, scratch_.current_key.data(), static_cast<size_t>(k));
      std::memcpy(entry + k, &record, 4);
      ++count;
    }
  } catch (...) {
    scratch_.visible = nullptr;
    throw;
  }
  scratch_.visible = nullptr;
  return complete && count == visible_count;
}

int64_t TFilterOptimizer::CountPlan(const Plan& plan) {
  const int64_t in = CountShape(plan.include, plan.constant, plan.prefix_length);
  const int64_t out = CountShape(plan.exclude, plan.constant, plan.prefix_length);
  return std::max<int64_t>(in - out, 0);
}

void TFilterOptimizer::MarkShape(Shape shape, const TExpToken* constant, int32_t prefix_length,
                                 TRecordsBitmap& bitmap) {
  if (shape == Shape::kNone) {
    bitmap.Reset(cursor_.GetPhysicalRecordCount());
    return;
  }
  if (HoldsCountedShape(shape, constant, prefix_length)) {
    bitmap.Reset(cursor_.GetPhysicalRecordCount());
    for (const int32_t record : counted_.records) bitmap.SetBit(record);
    return;
  }
  uint8_t* low = keys_.data();
  uint8_t* high = low + kKeyBufferSize;
  ShapeKeys(shape, constant, prefix_length, low, high);
  MarkRangeInBitmap(low, high, bitmap);
}

void TFilterOptimizer::SubtractFrom(TRecordsBitmap& bits, const TRecordsBitmap& passing) {
  // bits AND NOT passing, a word at a time through an inverted copy.
  TRecordsBitmap& inverted = work_[1];
  inverted.CopyFrom(passing);
  inverted.SetSize(bits.Size());
  inverted.InvertAll();
  bits.AndWith(inverted);
}

bool TFilterOptimizer::MarkPlanIntersection(const Plan& a, const Plan& b, TRecordsBitmap& bitmap) {
  if (a.exclude != Shape::kNone || b.exclude != Shape::kNone) return false;
  if (a.include == Shape::kNone || b.include == Shape::kNone) {
    MarkShape(Shape::kNone, nullptr, 0, bitmap);
    return true;
  }
  // Each shape is one interval of keys and a record has one key in the
  // index: the records of both are those of the intervals' overlap.
  const int k = scratch_.layout.key_size;
  uint8_t* low = keys_.data();
  uint8_t* high = low + kKeyBufferSize;
  std::array<uint8_t, kKeyBufferSize> other_low;
  std::array<uint8_t, kKeyBufferSize> other_high;
  ShapeKeys(a.include, a.constant, a.prefix_length, low, high);
  ShapeKeys(b.include, b.constant, b.prefix_length, other_low.data(), other_high.data());
  if (CompareKeys(scratch_.layout, other_low.data(), low, k) > 0)
    std::memcpy(low, other_low.data(), static_cast<size_t>(k));
  if (CompareKeys(scratch_.layout, other_high.data(), high, k) < 0)
    std::memcpy(high, other_high.data(), static_cast<size_t>(k));
  if (CompareKeys(scratch_.layout, low, high, k) > 0) {
    MarkShape(Shape::kNone, nullptr, 0, bitmap);
  } else {
    MarkRangeInBitmap(low, high, bitmap);
  }
  return true;
}

void TFilterOptimizer::ApplyPlan(const Plan& plan, TRecordsBitmap& bits, Candidates candidates) {
  if (candidates == Candidates::kAllPending) {
    if (plan.exclude == Shape::kNone) {
      // Every record is still a candidate: the marks are the answer.
      MarkShape(plan.include, plan.constant, plan.prefix_length, bits);
      return;
    }
    SetEveryCandidate(bits);
  }
  TRecordsBitmap& marks = work_[0];
  MarkShape(plan.include, plan.constant, plan.prefix_length, marks);
  bits.AndWith(marks);
  if (plan.exclude != Shape::kNone) {
    MarkShape(plan.exclude, plan.constant, plan.prefix_length, marks);
    SubtractFrom(bits, marks);
  }
}

// ---- Key ranges ---------------------------------------------------------------------------------

void TFilterOptimizer::ListRange(const uint8_t* low, const uint8_t* high,
                                 std::vector<int32_t>& records) {
  records.clear();
  const int k = scratch_.layout.key_size;
  if (k <= 0) return;
  std::memcpy(scratch_.range.start.data(), low, static_cast<size_t>(k));
  std::memcpy(scratch_.range.end.data(), high, static_cast<size_t>(k));
  scratch_.range.active = true;
  scratch_.visible = nullptr;
  cursor_.Tree().ScanRangeIntoList(scratch_, records);
}

void TFilterOptimizer::ListPlan(const Plan& plan, std::vector<int32_t>& records) {
  records.clear();
  if (plan.include == Shape::kNone) return;
  uint8_t* low = keys_.data();
  uint8_t* high = low + kKeyBufferSize;
  ShapeKeys(plan.include, plan.constant, plan.prefix_length, low, high);
  ListRange(low, high, records);
  if (plan.exclude == Shape::kNone || records.empty()) return;
  std::vector<int32_t> excluded;
  ShapeKeys(plan.exclude, plan.constant, plan.prefix_length, low, high);
  ListRange(low, high, excluded);
  if (excluded.empty()) return;
  // A record has one key: the equal keys are a run of the listed ones.
  std::sort(excluded.begin(), excluded.end());
  std::erase_if(records, [&](int32_t record) {
    return std::binary_search(excluded.begin(), excluded.end(), record);
  });
}

bool TFilterOptimizer::PlanComparison(const TExpToken& node, int32_t& prefix_length, Plan& plan) {
  Target target;
  bool ci = false;
  return ComparisonParts(node, target, ci, prefix_length) && SelectFor(target, ci) &&
         MakePlan(node.Code, target, node.Right.get(), prefix_length, plan);
}

bool TFilterOptimizer::CollectKeyRange(TExpToken& node, std::vector<int32_t>& records) {
  records.clear();
  if (node.OptimizeLevel != kOptimized) return false;
  if ((node.Kind == kExpBinary || node.Kind == kExpPrefixCompare) && IsComparison(node.Code)) {
    if (IsTextSearchToken(node.Left.get())) return false;
    int32_t prefix = 0;
    Plan plan;
    if (!PlanComparison(node, prefix, plan)) return false;
    // <> reads nearly the whole index; a bitmap serves it better.
    if (plan.include == Shape::kAll) return false;
    ListPlan(plan, records);
    return true;
  }
  if (node.Kind != kExpPredicate || node.Code != kOpBetween) return false;
  Target target;
  if (!PredicateTarget(node, target) || !SelectFor(target, target.case_function)) return false;
  Plan low_plan;
  Plan high_plan;
  if (!MakePlan(kOpGreaterEqual, target, node.GetArgument(1), 0, low_plan) ||
      !MakePlan(kOpLessEqual, target, node.GetArgument(2), 0, high_plan)) {
    return false;
  }
  if (low_plan.exclude != Shape::kNone || high_plan.exclude != Shape::kNone) return false;
  if (low_plan.include == Shape::kNone || high_plan.include == Shape::kNone) return true;
  // The overlap of the two key intervals, as MarkPlanIntersection takes it.
  const int k = scratch_.layout.key_size;
  uint8_t* low = keys_.data();
  uint8_t* high = low + kKeyBufferSize;
  std::array<uint8_t, kKeyBufferSize> other_low;
  std::array<uint8_t, kKeyBufferSize> other_high;
  ShapeKeys(low_plan.include, low_plan.constant, 0, low, high);
  ShapeKeys(high_plan.include, high_plan.constant, 0, other_low.data(), other_high.data());
  if (CompareKeys(scratch_.layout, other_low.data(), low, k) > 0)
    std::memcpy(low, other_low.data(), static_cast<size_t>(k));
  if (CompareKeys(scratch_.layout, other_high.data(), high, k) < 0)
    std::memcpy(high, other_high.data(), static_cast<size_t>(k));
  if (CompareKeys(scratch_.layout, low, high, k) <= 0) ListRange(low, high, records);
  return true;
}

// ---- Analysis -----------------------------------------------------------------------------------

uint8_t TFilterOptimizer::AnalyzeComparison(TExpToken& node, bool with_estimates) {
  int32_t prefix = 0;
  Plan plan;
  if (!PlanComparison(node, prefix, plan)) return kUnoptimized;
  // A prefix <> still reads every record outside the prefix.
  const uint8_t level = prefix > 0 && node.Code == kOpNotEqual ? kPartiallyOptimized : kOptimized;
  if (with_estimates) {
    const int64_t count = CountPlan(plan);
    int64_t cost = IndexCost(count);
    if (level == kPartiallyOptimized) cost += count * RecordSize();
    SetEstimate(node, count, cost);
  }
  return level;
}

uint8_t TFilterOptimizer::AnalyzePredicate(TExpToken& node, bool with_estimates) {
  Target target;
  if (!PredicateTarget(node, target)) return kUnoptimized;
  switch (node.Code) {
    case kOpIn:
    case kOpNotIn: {
      for (size_t i = 1; i < node.ArgumentCount(); ++i) {
        if (!ServableConstant(target, kOpEqual, node.GetArgument(i), false)) return kUnoptimized;
      }
      if (!SelectFor(target, target.case_function)) return kUnoptimized;
      if (with_estimates) {
        int64_t count = 0;
        for (size_t i = 1; i < node.ArgumentCount(); ++i) {
          Plan plan;
          MakePlan(node.Code == kOpIn ? kOpEqual : kOpNotEqual, target, node.GetArgument(i), 0,
                   plan);
          count += CountPlan(plan);
        }
        SetEstimate(node, count, IndexCost(count));
      }
      return kOptimized;
    }
    case kOpBetween:
    case kOpNotBetween: {
      if (node.ArgumentCount() < 3 || target.lower) return kUnoptimized;
      if (!ServableConstant(target, kOpGreaterEqual, node.GetArgument(1), false) ||
          !ServableConstant(target, kOpLessEqual, node.GetArgument(2), false)) {
        return kUnoptimized;
      }
      if (!SelectFor(target, target.case_function)) return kUnoptimized;
      if (with_estimates) {
        Plan low;
        Plan high;
        MakePlan(kOpGreaterEqual, target, node.GetArgument(1), 0, low);
        MakePlan(kOpLessEqual, target, node.GetArgument(2), 0, high);
        const int64_t count = std::min(CountPlan(low), CountPlan(high));
        SetEstimate(node, count, IndexCost(count));
      }
      return kOptimized;
    }
    default:
      return kUnoptimized;
  }
}

uint8_t TFilterOptimizer::AnalyzeCondition(TExpToken* node, bool with_estimates) {
  if (node == nullptr) return kUnoptimized;
  const int64_t r = RecordCount();
  const int64_t s = RecordSize();
  if (!TokenHasColumnReference(node)) {
    if (with_estimates) SetEstimate(*node, r, r * s);
    node->OptimizeLevel = kOptimized;
    return kOptimized;
  }
  if (with_estimates) SetEstimate(*node, r, r * s);
  uint8_t level = kUnoptimized;
  switch (node->Kind) {
    case kExpUnary: {
      TExpToken* operand = node->Left.get();
      const uint8_t inner = AnalyzeCondition(operand, with_estimates);
      if (node->Code == kOpNot) {
        level = inner != kUnoptimized ? kPartiallyOptimized : kUnoptimized;
        if (with_estimates && operand != nullptr) {
          SetEstimate(*node, operand->EstimatedCount,
                      operand->EstimatedCost + int64_t{operand->EstimatedCount} * s);
        }
      } else {
        level = inner;
        if (with_estimates && operand != nullptr) {
          SetEstimate(*node, operand->EstimatedCount, operand->EstimatedCost);
        }
      }
      break;
    }
    case kExpBinary:
    case kExpPrefixCompare:
      if (node->Code == kOpAnd || node->Code == kOpOr) {
        TExpToken* left = node->Left.get();
        TExpToken* right = node->Right.get();
        if (left == nullptr || right == nullptr) break;
        AnalyzeCondition(left, with_estimates);
        AnalyzeCondition(right, with_estimates);
        if (node->Code == kOpAnd) {
          if (with_estimates) {
            if (left->EstimatedCost == right->EstimatedCost) {
              SetEstimate(*node, std::min(left->EstimatedCount, right->EstimatedCount),
                          left->EstimatedCost);
            } else {
              TExpToken* cheaper = left->EstimatedCost < right->EstimatedCost ? left : right;
              TExpToken* other = cheaper == left ? right : left;
              if (int64_t{cheaper->EstimatedCount} * s < other->EstimatedCost) {
                // Reading the cheaper side's records beats the other's index
                // work: the other is evaluated on those records.
                other->OptimizeLevel = kUnoptimized;
                SetEstimate(*other, cheaper->EstimatedCount, int64_t{cheaper->EstimatedCount} * s);
              }
              SetEstimate(*node, std::min(left->EstimatedCount, right->EstimatedCount),
                          left->EstimatedCost + right->EstimatedCost);
            }
          }
          level = CombineAndOptimization(left->OptimizeLevel, right->OptimizeLevel);
        } else {
          level = CombineOrOptimization(left->OptimizeLevel, right->OptimizeLevel);
          if (with_estimates && level != kUnoptimized) {
            SetEstimate(*node, int64_t{left->EstimatedCount} + right->EstimatedCount,
                        left->EstimatedCost + right->EstimatedCost);
          }
        }
      } else if (IsComparison(node->Code)) {
        level = IsTextSearchToken(node->Left.get()) ? AnalyzeTextSearch(*node, with_estimates)
                                                    : AnalyzeComparison(*node, with_estimates);
      }
      break;
    case kExpPredicate:
      level = AnalyzePredicate(*node, with_estimates);
      break;
    default:
      break;
  }
  node->OptimizeLevel = level;
  return level;
}

TExpToken* TFilterOptimizer::BetterCondition(TExpToken* a, TExpToken* b, bool with_estimates) {
  if (a == nullptr) return b;
  if (b == nullptr) return a;
  const uint8_t la = a->OptimizeLevel;
  const uint8_t lb = b->OptimizeLevel;
  if (with_estimates && a->EstimatedCost != b->EstimatedCost) {
    if (b->EstimatedCost < a->EstimatedCost) {
      if (lb != kUnoptimized || la == kUnoptimized) return b;
    }
    return a;
  }
  if ((la == kUnoptimized && lb != kUnoptimized) || (la == kPartiallyOptimized && lb == kOptimized))
    return b;
  return a;
}

// Walks the operands of an AND chain (nested ANDs included): `best` gets the
// best leaf, `first` the leftmost one.
bool TFilterOptimizer::BestOfChain(TExpToken* node, int order, bool with_estimates,
                                   TExpToken*& best, TExpToken*& first) {
  if (node == nullptr) return false;
  if (node->Kind == kExpBinary && node->Code == kOpAnd) {
    node->EvalOrder = order;
    BestOfChain(node->Left.get(), order + 1, with_estimates, best, first);
    BestOfChain(node->Right.get(), order + 1, with_estimates, best, first);
    return true;
  }
  node->EvalOrder = order;
  if (first == nullptr) first = node;
  best = BetterCondition(best, node, with_estimates);
  return true;
}

bool TFilterOptimizer::ReorderAndChain(TExpToken* node, bool with_estimates) {
  if (node == nullptr) return false;
  node->EvalOrder = 1;
  if (node->Kind != kExpBinary || node->Code != kOpAnd) {
    // Chains below an OR or NOT are ordered on their own.
    bool changed = false;
    if (node->Kind == kExpBinary && node->Code == kOpOr) {
      changed = ReorderAndChain(node->Left.get(), with_estimates);
      changed = ReorderAndChain(node->Right.get(), with_estimates) || changed;
    } else if (node->Kind == kExpUnary) {
      changed = ReorderAndChain(node->Left.get(), with_estimates);
    }
    return changed;
  }
  TExpToken* best = nullptr;
  TExpToken* first = nullptr;
  BestOfChain(node, 1, with_estimates, best, first);
  bool changed = false;
  if (best != nullptr && first != nullptr && best != first &&
      BetterCondition(first, best, with_estimates) == best) {
    // AND is commutative and never yields NULL: the best leaf is evaluated
    // (or served) first.
    if (best->Parent == first->Parent) {
      SwapOperands(best->Parent);
    } else {
      ExchangeTokens(first, best);
    }
    changed = true;
  }
  // The leaves below the chain (ORs and NOTs) have chains of their own.
  std::vector<TExpToken*> pending{node};
  while (!pending.empty()) {
    TExpToken* at = pending.back();
    pending.pop_back();
    if (at->Kind == kExpBinary && at->Code == kOpAnd) {
      if (at->Left) pending.push_back(at->Left.get());
      if (at->Right) pending.push_back(at->Right.get());
    } else if (at->Kind == kExpUnary || (at->Kind == kExpBinary && at->Code == kOpOr)) {
      const int32_t order = at->EvalOrder;
      changed = ReorderAndChain(at, with_estimates) || changed;
      at->EvalOrder = order;
    }
  }
  return changed;
}

// ---- Population ---------------------------------------------------------------------------------

// The candidates are pending until a part needs them in the bits; a part
// that is not served leaves them so (the caller then sets them).
bool TFilterOptimizer::FillComparison(TExpToken& node, TRecordsBitmap& bits,
                                      Candidates& candidates) {
  if (IsTextSearchToken(node.Left.get())) {
    if (candidates == Candidates::kAllPending) SetEveryCandidate(bits);
    candidates = Candidates::kInBits;
    return FillTextSearch(node, bits);
  }
  int32_t prefix = 0;
  Plan plan;
  if (!PlanComparison(node, prefix, plan)) return false;
  ApplyPlan(plan, bits, candidates);
  candidates = Candidates::kInBits;
  return true;
}

bool TFilterOptimizer::FillPredicate(TExpToken& node, TRecordsBitmap& bits) {
  Target target;
  if (!PredicateTarget(node, target) || !SelectFor(target, target.case_function)) return false;
  TRecordsBitmap& marks = work_[0];
  switch (node.Code) {
    case kOpIn:
    case kOpNotIn: {
      TRecordsBitmap any;
      any.SetSize(cursor_.GetPhysicalRecordCount());
      for (size_t i = 1; i < node.ArgumentCount(); ++i) {
        MarkShape(Shape::kEqual, node.GetArgument(i), 0, marks);
        any.OrWith(marks);
      }
      if (node.Code == kOpIn) {
        bits.AndWith(any);
      } else {
        MarkShape(Shape::kAll, nullptr, 0, marks);
        bits.AndWith(marks);
        SubtractFrom(bits, any);
      }
      return true;
    }
    case kOpBetween:
    case kOpNotBetween: {
      Plan low;
      Plan high;
      if (!MakePlan(kOpGreaterEqual, target, node.GetArgument(1), 0, low) ||
          !MakePlan(kOpLessEqual, target, node.GetArgument(2), 0, high)) {
        return false;
      }
      TRecordsBitmap inside;
      if (!MarkPlanIntersection(low, high, inside)) {
        MarkShape(Shape::kAll, nullptr, 0, inside);
        ApplyPlan(low, inside);
        ApplyPlan(high, inside);
      }
      if (node.Code == kOpBetween) {
        bits.AndWith(inside);
      } else {
        MarkShape(Shape::kAll, nullptr, 0, marks);
        bits.AndWith(marks);
        SubtractFrom(bits, inside);
      }
      return true;
    }
    default:
      return false;
  }
}

const TRecordsBitmap& TFilterOptimizer::LiveRecords() {
  if (!live_valid_) {
    MarkLiveRecords(live_);
    live_valid_ = true;
  }
  return live_;
}

void TFilterOptimizer::FillCondition(TExpToken& node, TRecordsBitmap& bits, bool every_record) {
  // The live records are listed once per population, and only when a
  // complement or a constant TRUE needs them.
  live_valid_ = false;
  FillNode(node, bits, every_record ? Candidates::kAllPending : Candidates::kInBits);
}

void TFilterOptimizer::SetEveryCandidate(TRecordsBitmap& bits) {
  bits.SetSize(cursor_.GetPhysicalRecordCount());
  bits.SetAll();
}

void TFilterOptimizer::FillNode(TExpToken& node, TRecordsBitmap& bits, Candidates candidates) {
  // Pending candidates are sized when they are set (or marked).
  if (candidates == Candidates::kInBits)
    bits.SetSize(std::max(bits.Size(), cursor_.GetPhysicalRecordCount()));
  // Every part but a comparison served alone works on the candidates in the
  // bits.
  auto set_candidates = [&] {
    if (candidates == Candidates::kAllPending) SetEveryCandidate(bits);
    candidates = Candidates::kInBits;
  };
  if (!TokenHasColumnReference(&node)) {
    set_candidates();
    // Evaluated once; no record is read.
    EvaluateExpression(node, nullptr, &cursor_, &TDataCursor::LoadColumnValue,
                       cursor_.GetLocaleID());
    // A NULL (a NULL literal or parameter as the condition) holds for no
    // record, whatever its value bytes.
    if (!ConditionHolds(node)) {
      bits.ClearAll();
    } else {
      bits.AndWith(LiveRecords());
    }
    return;
  }
  const uint8_t level = node.OptimizeLevel;
  switch (node.Kind) {
    case kExpUnary:
      if (node.Code == kOpNot && node.Left && node.Left->OptimizeLevel == kOptimized) {
        set_candidates();
        TRecordsBitmap operand;
        operand.CopyFrom(bits);
        FillNode(*node.Left, operand);
        SubtractFrom(bits, operand);
        bits.AndWith(LiveRecords());
        return;
      }
      break;
    case kExpBinary:
    case kExpPrefixCompare:
      if (node.Code == kOpAnd && level != kUnoptimized && node.Left && node.Right) {
        FillNode(*node.Left, bits, candidates);
        FillNode(*node.Right, bits);
        return;
      }
      if (node.Code == kOpOr && level != kUnoptimized && node.Left && node.Right) {
        set_candidates();
        TRecordsBitmap right;
        right.CopyFrom(bits);
        FillNode(*node.Left, bits);
        FillNode(*node.Right, right);
        bits.OrWith(right);
        return;
      }
      if (IsComparison(node.Code) && level != kUnoptimized &&
          FillComparison(node, bits, candidates))
        return;
      break;
    case kExpPredicate:
      set_candidates();
      if (level == kOptimized && FillPredicate(node, bits)) return;
      break;
    default:
      break;
  }
  set_candidates();
  EvaluateFilterRecords(bits, &node, nullptr, nullptr, kPopulateSetBits);
}

uint8_t TFilterOptimizer::LockFlags() const {
  TDataTable* table = cursor_.Table();
  const TDataTableLocks* slot = table != nullptr ? table->Slot() : nullptr;
  return slot != nullptr ? slot->Flags() : 0;
}

void TFilterOptimizer::MaybeReleaseReadLock(bool locked_before) {
  ++read_lock_yields_;
  // Only a plain read lock that the scan itself took is given up: a lock
  // held before it belongs to whoever took it, and a write or transaction
  // lock to the write that runs this evaluation.
  if (locked_before || LockFlags() != kReadLockHeld) return;
  cursor_.ReadUnlockTable();
}

bool TFilterOptimizer::TestFilterRecord(const uint8_t* record, int32_t record_number,
                                        TFilterCallbackRoutine routine, void* dataset,
                                        TExpToken* tree, TRecordsBitmap* bitmap) {
  bool pass;
  if (routine != nullptr) {
    // The routine gets a whole cursor record (computed fields included), so
    // that it may read the cursor's record size from it.
    const size_t table_size = static_cast<size_t>(cursor_.Table()->GetRecordSize());
    callback_record_.resize(std::max(table_size, static_cast<size_t>(cursor_.GetRecordSize())));
    std::memcpy(callback_record_.data(), record, table_size);
    pass = routine(dataset, cursor_.GetRecordSize(), callback_record_.data(), record_number);
  } else if (tree != nullptr) {
    EvaluateExpression(*tree, const_cast<uint8_t*>(record), &cursor_, &TDataCursor::LoadColumnValue,
                       cursor_.GetLocaleID());
    pass = ConditionHolds(*tree);
  } else {
    pass = true;
  }
  if (!pass && bitmap != nullptr) bitmap->ClearBit(record_number);
  return pass;
}

void TFilterOptimizer::EvaluateFilterRecords(TRecordsBitmap& bitmap, TExpToken* tree,
                                             TFilterCallbackRoutine routine, void* dataset,
                                             int mode) {
  const int32_t physical = cursor_.GetPhysicalRecordCount();
  if (mode != kPopulateSetBits) {
    bitmap.SetSize(physical);
    bitmap.SetAll();
  } else if (bitmap.Size() > physical) {
    bitmap.SetSize(physical);
  }
  const int32_t n = mode == kPopulateSetBits ? bitmap.CountSetBits() : bitmap.Size();
  // A condition the raw-record program covers is tested on the record bytes;
  // any other goes through the evaluator. The constants are read here, so a
  // refreshed filter's new values count; the program is this scan's own, so
  // a scan started from within this one cannot change it.
  TFilterRecordProgram program;
  if (routine == nullptr && tree != nullptr) {
    TDataTable* table = cursor_.Table();
    program.Compile(*tree, table->DataFile().Image().Fields(), table->GetRecordSize());
  }
  const int32_t per_lock = std::max<int32_t>(1, cursor_.Engine().TableMaxReadLockCount);
  const int32_t batch = std::max<int32_t>(1, n / per_lock);
  int32_t visited = 0;
  const bool locked_before = LockFlags() != 0;
  const TRecordScanGuard scan(cursor_);
  for (int32_t r = 0; bitmap.FindNextSetBit(r, 1);) {
    if (!program.Empty()) {
      // The program reads the bytes alone, so they are read where they lie.
      const uint8_t* image = nullptr;
      for (int tries = 0; !cursor_.GetScannedRecordImage(bitmap, r, image);) {
        if (++tries > kStaleRetries) cursor_.RaiseErrorCode(MOVARI_FILECORRUPT, {});
      }
      ++records_read_;
      if (IsDeletedRecord(image) || !program.Passes(image)) bitmap.ClearBit(r);
      if (++visited % batch == 0) MaybeReleaseReadLock(locked_before);
      continue;
    }
    // A callback or the evaluator may call into the table: a copy of its own.
    TRecord* buffer = nullptr;
    for (int tries = 0; !cursor_.GetScannedRecordBuffer(bitmap, r, buffer);) {
      if (++tries > kStaleRetries) cursor_.RaiseErrorCode(MOVARI_FILECORRUPT, {});
    }
    ++records_read_;
    bool pass = false;
    try {
      const uint8_t* data = buffer->Data();
      pass = !IsDeletedRecord(data) && TestFilterRecord(data, r, routine, dataset, tree, nullptr);
    } catch (const EMOVARIEngineError& e) {
      // A record changed under a callback's read is left out, not an error.
      if (e.ErrorCode != MOVARI_KEYORRECDELETED) {
        cursor_.ReleaseRecordBuffer(buffer);
        throw;
      }
    } catch (...) {
      cursor_.ReleaseRecordBuffer(buffer);
      throw;
    }
    cursor_.ReleaseRecordBuffer(buffer);
    if (!pass) bitmap.ClearBit(r);
    if (++visited % batch == 0) MaybeReleaseReadLock(locked_before);
  }
}

void TFilterOptimizer::ClearDeletedBits(TRecordsBitmap& bitmap) {
  const int32_t physical = cursor_.GetPhysicalRecordCount();
  if (bitmap.Size() > physical) bitmap.SetSize(physical);
  const TRecordScanGuard scan(cursor_);
  for (int32_t r = 0; bitmap.FindNextSetBit(r, 1);) {
    const uint8_t* image = nullptr;
    for (int tries = 0; !cursor_.GetScannedRecordImage(bitmap, r, image);) {
      if (++tries > kStaleRetries) cursor_.RaiseErrorCode(MOVARI_FILECORRUPT, {});
    }
    ++records_read_;
    if (IsDeletedRecord(image)) bitmap.ClearBit(r);
  }
}

}  // namespace kt7
