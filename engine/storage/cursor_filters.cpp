// The filter list of a cursor: expression and callback filters, adding,
// dropping, activating and populating them, the sorted key list of a small
// filtered result, the column loader that filter evaluation reads records
// through, and Locate by a temporary filter when no index serves the fields.
//
// Relies on: the expression parser, verifier and filter compiler (a filter
// text becomes a compiled tree), the optimiser (filter_optimizer.h) for the
// analysis and population of bitmaps, and the visibility core
// (cursor_filter_core.cpp) that combines the bitmaps.
// Must never: leave a filter in the list whose bitmap was not rebuilt after
// the records it covers changed, or keep a key list for another index.
#include "engine/storage/cursor_filters.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <span>

#include "engine/core/data_engine.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/filter_compiler.h"
#include "engine/storage/cursor_access.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_file_format.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

// The most filters a cursor holds.
constexpr size_t kMaxFilters = 64;
constexpr int kStaleRetries = 8;
// A key list of at most this many records reads them through the cache.
constexpr int32_t kDirectKeyListRecords = 4;

// The names a filter's parse or check error carries, looked up only then.
void FilterErrorNames(const void* object, std::string& database, std::string& table) {
  const auto* cursor = static_cast<const TDataCursor*>(object);
  database = cursor->GetDatabaseName();
  table = cursor->GetDisplayTableName();
}

}  // namespace

// ---- Full-text search for the evaluator ----------------------------------------------------------

bool TCursorExpressionServices::TextSearch(void* source, const TExpToken& column,
                                           std::string_view column_text,
                                           std::string_view search_words) {
  return static_cast<TDataCursor*>(source)->TextSearch(column.Name, column_text, search_words);
}

int32_t TCursorExpressionServices::TextOccurs(void* source, const TExpToken& column,
                                              std::string_view column_text,
                                              std::string_view search_words) {
  return static_cast<TDataCursor*>(source)->TextOccurs(column.Name, column_text, search_words);
}

void TCursorExpressionServices::InstallDefault() {
  static TCursorExpressionServices services;
  SetDefaultExpressionServices(&services);
}

// ---- TFilter --------------------------------------------------------------------------------------

TFilter::TFilter(TDataCursor& cursor, TFilterCallbackRoutine routine, void* callback_object,
                 bool owns_tree, TExpToken* tree, bool after_earlier, bool with_estimates)
    : cursor_(cursor),
      tree_(routine != nullptr ? nullptr : tree),
      callback_object_(callback_object),
      routine_(routine),
      after_earlier_(after_earlier),
      with_estimates_(with_estimates) {
  if (owns_tree) owned_tree_.reset(tree);
  analysed_ = routine_ != nullptr || tree_ == nullptr;
}

TFilter::~TFilter() = default;

void TFilter::AnalyseNow(bool in_read_step) const {
  // Outside a read step a lock taken on a cache miss is given back here, as
  // a step would give it back at its end.
  const bool release = !in_read_step && !cursor_.TableReadLockHeld();
  TFilterOptimizer& optimizer = cursor_.FilterOptimizer();
  try {
    uint8_t level = optimizer.AnalyzeCondition(tree_, with_estimates_);
    const bool reordered = optimizer.ReorderAndChain(tree_, with_estimates_);
    if (reordered) level = optimizer.AnalyzeCondition(tree_, with_estimates_);
    level_ = level;
    reanalysed_ = reordered;
    analysed_ = true;
  } catch (...) {
    if (release) {
      try {
        cursor_.ReadUnlockTable();
      } catch (...) {
      }
    }
    throw;
  }
  if (release) cursor_.ReadUnlockTable();
}

bool TFilter::RetestRecord(int32_t record, const uint8_t* image) {
  Analyse();
  const int32_t physical = cursor_.GetPhysicalRecordCount();
  if (bitmap_.Size() < std::max(physical, record)) bitmap_.SetSize(std::max(physical, record));
  bitmap_.SetBit(record);
  bool pass = false;
  if (image != nullptr && !IsDeletedRecord(image)) {
    pass = cursor_.FilterOptimizer().TestFilterRecord(image, record, routine_, callback_object_,
                                                      tree_, nullptr);
  }
  if (!pass) bitmap_.ClearBit(record);
  return pass;
}

void TFilter::Populate(int mode) {
  Analyse();
  TFilterOptimizer& optimizer = cursor_.FilterOptimizer();
  // Every record is a candidate at first: record tests drop deleted ones,
  // served parts yield only records with keys. A condition sizes and sets
  // the candidates itself, and sets none when one key range answers it.
  const bool every_record = mode != kPopulateSetBits;
  if (tree_ != nullptr && routine_ == nullptr) {
    if (!every_record) bitmap_.SetSize(cursor_.GetPhysicalRecordCount());
    optimizer.FillCondition(*tree_, bitmap_, every_record);
    return;
  }
  bitmap_.SetSize(cursor_.GetPhysicalRecordCount());
  if (every_record) bitmap_.SetAll();
  if (routine_ != nullptr)
    optimizer.EvaluateFilterRecords(bitmap_, nullptr, routine_, callback_object_, kPopulateSetBits);
}

void TFilter::RefreshValues(void* context, void* resolver_object, TColumnResolverRoutine resolver) {
  if (tree_ == nullptr) return;
  // The first analysis reorders the chains as the values made them.
  Analyse();
  const LocaleID locale = cursor_.GetLocaleID();
  std::vector<TExpToken*> pending{tree_};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node->Kind == kExpConstant && node->Origin != nullptr) {
      EvaluateExpression(*node->Origin, context, resolver_object, resolver, locale);
      node->AssignValue(*node->Origin);
      continue;
    }
    if (node->Left) pending.push_back(node->Left.get());
    if (node->Right) pending.push_back(node->Right.get());
    for (const TExpTokenPtr& argument : node->Arguments)
      if (argument) pending.push_back(argument.get());
  }
  // Analysed as when it was made: a filter made without estimates (a join
  // that does not weigh costs) counts no key ranges per outer row. Only a
  // local cursor refreshes values (RefreshFilterValues refuses a remote one).
  level_ = cursor_.FilterOptimizer().AnalyzeCondition(tree_, with_estimates_);
}

// ---- Ownership ------------------------------------------------------------------------------------

void TDataCursor::FilterDeleter::operator()(TFilter* filter) const {
  delete filter;
}

void TDataCursor::OptimizerDeleter::operator()(TFilterOptimizer* optimizer) const {
  delete optimizer;
}

TFilterOptimizer& TDataCursor::FilterOptimizer() {
  if (!optimizer_) optimizer_.reset(new TFilterOptimizer(*this));
  return *optimizer_;
}

uint8_t TDataCursor::AnalyzeCondition(TExpToken* node, bool with_estimates) {
  return FilterOptimizer().AnalyzeCondition(node, with_estimates);
}

bool TDataCursor::CollectKeyRangeRecords(TExpToken& node, size_t most,
                                         std::vector<int32_t>& records) {
  records.clear();
  return open_ && access_->CollectKeyRangeRecords(node, most, records);
}

bool TLocalCursorAccess::CollectKeyRangeRecords(TExpToken& node, size_t most,
                                                std::vector<int32_t>& records) {
  return cursor_.LocalCollectKeyRangeRecords(node, most, records);
}

bool TDataCursor::LocalCollectKeyRangeRecords(TExpToken& node, size_t most,
                                              std::vector<int32_t>& records) {
  ReadStep step(*this);
  CheckForChanges();
  if (!FilterOptimizer().CollectKeyRange(node, records) || records.size() > most) {
    records.clear();
    return false;
  }
  // A range of a table appended in key order lists its records in order.
  if (!std::is_sorted(records.begin(), records.end())) std::sort(records.begin(), records.end());
  return true;
}

int32_t TDataCursor::CountTextMatches(int field_no, std::string_view search) {
  const TFieldDescriptor* field =
      Table() != nullptr ? Table()->GetFieldDescriptor(field_no) : nullptr;
  if (field == nullptr) return 0;
  ReadStep step(*this);
  return FilterOptimizer().CountTextMatches(field_no, field->Name.View(), search);
}

void TDataCursor::DiscardFilters() {
  filter_.Filters.clear();
  filter_list_.clear();
  ClearKeyList();
  optimizer_.reset();
}

int TDataCursor::FindFilter(const TFilter* filter) const {
  for (size_t i = 0; i < filter_list_.size(); ++i) {
    if (filter_list_[i].get() == filter) return static_cast<int>(i);
  }
  return -1;
}

TFilter* TDataCursor::GetFilter(int index) const {
  if (index < 0 || index >= GetFilterCount()) return nullptr;
  return filter_list_[static_cast<size_t>(index)].get();
}

// ---- Filter texts ---------------------------------------------------------------------------------

TExpTokenPtr TDataCursor::ParseFilterText(std::string_view text) {
  TExpressionParser parser(this);
  parser.ErrorCode = MOVARI_INVALIDFILTER;
  parser.ErrorNamesObject = this;
  parser.OnErrorNames = FilterErrorNames;
  parser.OnFindCustomFunction = FindEngineCustomFunction;
  // The text outlives the parser: it is read where it stands.
  parser.SetTextInPlace(text, 1, 1);
  parser.NextToken();
  TExpTokenPtr tree = parser.ParseExpression(poPredicates);
  if (!parser.IsToken(kTokenEnd)) parser.ErrorExpected("end of expression");
  return tree;
}

void TDataCursor::VerifyFilterTree(TExpToken* tree) {
  TExpressionVerifier verifier(this);
  verifier.ErrorCode = MOVARI_INVALIDFILTER;
  verifier.ErrorNamesObject = this;
  verifier.OnErrorNames = FilterErrorNames;
  verifier.OnFindCustomFunction = FindEngineCustomFunction;
  verifier.SetColumnResolver(this, &TDataCursor::ResolveFilterColumn);
  verifier.Verify(tree, true, true);
  if (tree == nullptr || tree->DataType != kExpTypeBoolean) {
    RaiseError(MOVARI_INVALIDFILTER,
               ErrorContext{.database_name = GetDatabaseName(),
                            .table_name = GetDisplayTableName(),
                            .message = "filter expression must be a boolean expression",
                            .line = tree != nullptr ? tree->Line : 1,
                            .column = tree != nullptr ? tree->Column : 1});
  }
}

bool TDataCursor::ResolveFilterColumn(void* object, TExpToken& node) {
  auto* cursor = static_cast<TDataCursor*>(object);
  const TFieldDescriptor* desc = cursor->FindTableFieldDesc(node.Name);
  if (desc == nullptr || desc->FieldNumber == 0) return false;
  node.FieldNo = desc->FieldNumber;
  DescribeColumn(*desc, node);
  return true;
}

// A wide string column evaluates as the CP1252 text of its characters
// (LoadColumnValue converts), so it compares with any other text.
void TDataCursor::DescribeColumn(const TFieldDescriptor& desc, TExpToken& node) {
  node.DataType = desc.DataType;
  node.SubType = desc.SubType;
  node.SetDataSize(desc.DataSize);
  node.Scale = desc.Scale;
  if (desc.DataType == kFieldString && desc.SubType == kSubTypeWideChar) {
    node.SubType = 0;
    node.SetDataSize(desc.DataSize / 2 + 1);
  }
}

void TDataCursor::NormalizeComparisonSides(TExpToken* tree) {
  TExpToken* node = tree;
  if (node != nullptr && node->Kind == kExpUnary) node = node->Left.get();
  if (node == nullptr || (node->Kind != kExpBinary && node->Kind != kExpPrefixCompare)) return;
  if (node->Code < kOpEqual || node->Code > kOpLessEqual) return;
  if (TokenHasColumnReference(node->Right.get()) && !TokenHasColumnReference(node->Left.get())) {
    MirrorComparison(node);
  }
}

void TDataCursor::LoadColumnValue(void* object, void* context, TExpToken& node) {
  auto* cursor = static_cast<TDataCursor*>(object);
  const auto* record = static_cast<const uint8_t*>(context);
  if (record == nullptr || cursor == nullptr) {
    node.IsNull = 1;
    return;
  }
  // Bound on first use: full-text search on the column reaches this cursor.
  if (node.Source == nullptr) node.Source = cursor;
  const int field = node.FieldNo;
  if (field == -1 || field == -2) {
    if (node.Value.size() < 32) node.SetBufferSize(32);
    bool is_null = false;
    cursor->GetTableField(field, record, is_null, node.ValueData());
    node.IsNull = 0;
    return;
  }
  // Field n is the table's n-th descriptor: found without a call per value
  // (a number outside them raises as the look-up does).
  const TFieldDescriptor* found = nullptr;
  if (cursor->table_ != nullptr) {
    const std::span<const TFieldDescriptor> fields = cursor->table_->DataFile().Image().Fields();
    if (field >= 1 && static_cast<size_t>(field) <= fields.size())
      found = &fields[static_cast<size_t>(field) - 1];
  }
  const TFieldDescriptor& d = found != nullptr ? *found : cursor->GetTableFieldDesc(field);
  const uint8_t* slot = record + d.Offset;
  const bool null = slot[0] == 0;
  node.IsNull = null ? 1 : 0;
  if (d.DataType == kFieldBlob) {
    const bool memo = d.SubType == kSubTypeMemo;
    int32_t size = 0;
    if (!null) {
      // The BLOB is opened on a copy: opening stores a buffer reference in
      // the record, and the image here may be a cached record. The read lock
      // is taken here without refreshing the cursor: a refresh would populate
      // the filters again from inside their own evaluation.
      std::vector<uint8_t>& copy = cursor->blob_record_copy_;
      copy.assign(record, record + cursor->Table()->GetRecordSize());
      copy.resize(std::max<size_t>(copy.size(), static_cast<size_t>(cursor->GetRecordSize())));
      const bool lock = !cursor->LocksOff() && !cursor->TableLockHeld();
      if (lock) cursor->table_->ReadLockAndRefresh();
      bool opened = false;
      try {
        size = cursor->OpenBlob(field, copy.data(), true, true, false, 1);
        opened = true;
        node.SetBufferSize(size + 1);
        cursor->ReadBlob(field, copy.data(), true, size, node.ValueData(), 0);
      } catch (...) {
        if (opened) cursor->FreeBlob(field, copy.data(), true);
        if (lock) cursor->table_->ReadUnlock();
        throw;
      }
      cursor->FreeBlob(field, copy.data(), true);
      if (lock) cursor->table_->ReadUnlock();
    }
    if (node.Value.empty()) node.SetBufferSize(1);
    node.ValueData()[size] = 0;
    node.DataSize = memo ? size + 1 : size;
    return;
  }
  const size_t size = d.DataSize;
  if (node.Value.size() < size + 1) node.SetBufferSize(static_cast<int32_t>(size + 1));
  uint8_t* value = node.ValueData();
  if (d.DataType == kFieldString && d.SubType == kSubTypeWideChar) {
    thread_local std::string text;
    WideValueToText(slot + 1, size, text);
    std::memcpy(value, text.data(), text.size());
    value[text.size()] = 0;
    node.DataSize = static_cast<int32_t>(text.size()) + 1;
    return;
  }
  std::memcpy(value, slot + 1, size);
  if (d.DataType == kFieldString) {
    value[size] = 0;
    node.DataSize = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(value), size)) + 1;
  }
}

// ---- The filter list ----------------------------------------------------------------------------

TFilter* TDataCursor::AddFilter(void* callback_object, std::string_view text,
                                bool no_partial_compare, bool case_insensitive, bool with_estimates,
                                bool after_earlier, TFilterCallbackRoutine routine, bool owns_tree,
                                TExpToken* tree) {
  if (filter_list_.size() >= kMaxFilters) RaiseErrorCode(MOVARI_INTERNALLIMIT, {});
  TCursorExpressionServices::InstallDefault();
  std::unique_ptr<TFilter, FilterDeleter> filter;
  if (!text.empty() || tree != nullptr) {
    TExpTokenPtr compiled;
    TExpToken* condition = tree;
    bool owned = owns_tree;
    // Parsing and verifying read field descriptors: one step holds whatever
    // read lock they take until the filter is made. The analysis that counts
    // keys comes later, under the lock of whoever first needs it.
    ReadStep step(*this);
    if (!text.empty()) {
      TExpTokenPtr parsed = ParseFilterText(text);
      VerifyFilterTree(parsed.get());
      NormalizeComparisonSides(parsed.get());
      // The parsed tree is not needed once compiled: its nodes are reused.
      compiled =
          CompileFilterExpressionInPlace(std::move(parsed), this, &TDataCursor::LoadColumnValue,
                                         GetLocaleID(), case_insensitive, no_partial_compare);
      condition = compiled.release();
      owned = true;
    }
    filter.reset(
        new TFilter(*this, nullptr, nullptr, owned, condition, after_earlier, with_estimates));
  } else if (routine != nullptr) {
    filter.reset(
        new TFilter(*this, routine, callback_object, false, nullptr, after_earlier, false));
  } else {
    RaiseError(MOVARI_INVALIDFILTER, ErrorContext{.database_name = GetDatabaseName(),
                                                  .table_name = GetDisplayTableName(),
                                                  .message = "invalid filter specified",
                                                  .line = 1,
                                                  .column = 1});
  }
  access_->FilterAdded(*filter, with_estimates, after_earlier, owns_tree);
  // The component's filter text stays ahead of callback and statement
  // filters: a filter without after_earlier goes before the first with it.
  size_t at = filter_list_.size();
  if (!after_earlier) {
    for (size_t i = 0; i < filter_list_.size(); ++i) {
      if (filter_list_[i]->AfterEarlier()) {
        at = i;
        break;
      }
    }
  }
  TFilter* result = filter.get();
  filter_.Filters.insert(filter_.Filters.begin() + static_cast<std::ptrdiff_t>(at), result);
  filter_list_.insert(filter_list_.begin() + static_cast<std::ptrdiff_t>(at), std::move(filter));
  return result;
}

// A filter that is not fully served and comes after earlier ones was
// populated only over the records those passed; once one of them is gone or
// inactive, it must see the others again.
void TDataCursor::RepopulateRestrictedFilters(size_t from) {
  if (!filter_.Filtered || table_ == nullptr || GetTableRecordCount() <= 0) return;
  for (size_t i = from; i < filter_list_.size(); ++i) {
    TFilter* f = filter_list_[i].get();
    if (f->IsActive() && f->AfterEarlier() && f->OptimizeLevel() < kOptimized) PopulateFilter(f);
  }
}

void TDataCursor::FreeAllFilters() {
  filter_.Filters.clear();
  filter_list_.clear();
  ClearKeyList();
}

void TDataCursor::DropFilter(TFilter* filter, bool server_already_dropped) {
  bool found = true;
  size_t dropped_at = filter_list_.size();
  uint32_t server_handle = 0;
  if (filter == nullptr) {
    FreeAllFilters();
  } else {
    const int at = FindFilter(filter);
    found = at >= 0;
    if (found) {
      server_handle = filter_list_[static_cast<size_t>(at)]->ServerHandle;
      filter_.Filters.erase(filter_.Filters.begin() + at);
      filter_list_.erase(filter_list_.begin() + at);
      dropped_at = static_cast<size_t>(at);
    }
  }
  UpdateFilteredFlag();
  if (!found) RaiseErrorCode(MOVARI_NOSUCHFILTER, {});
  if (open_) access_->FilterDropped(dropped_at, server_handle, server_already_dropped);
}

void TLocalCursorAccess::FilterDropped(size_t dropped_at, uint32_t /*server_handle*/,
                                       bool /*server_already_dropped*/) {
  cursor_.RefilterFrom(dropped_at);
}

// The filter (null: every filter) on or off in the list; false when the
// cursor is closed and nothing further is due.
bool TDataCursor::SwitchFilters(TFilter* filter, bool active) {
  if (filter != nullptr && FindFilter(filter) < 0) {
    UpdateFilteredFlag();
    RaiseErrorCode(MOVARI_NOSUCHFILTER, {});
  }
  for (auto& f : filter_list_) {
    if (filter != nullptr && f.get() != filter) continue;
    if (active) {
      f->Activate();
    } else {
      f->Deactivate();
    }
  }
  UpdateFilteredFlag();
  return open_;
}

// Once a filter is gone or inactive: the range applied again, and the
// filters from position `from` on that were restricted by it repopulated.
void TDataCursor::RefilterFrom(size_t from) {
  ReadStep step(*this);
  // An owed resync on the same edge is made anew below.
  DetectChanges();
  ComputeRangeBounds();
  if (filter_.Filtered) {
    BuildRangeBitmap();
    RepopulateRestrictedFilters(from);
    CombineFilterBitmaps();
  }
  BuildFilterKeyList();
  ResyncOrDefer();
}

void TDataCursor::ActivateFilter(TFilter* filter) {
  if (SwitchFilters(filter, true)) access_->ActivateFilter(filter);
}

void TLocalCursorAccess::ActivateFilter(TFilter* filter) {
  cursor_.LocalActivateFilter(filter);
}

void TDataCursor::LocalActivateFilter(TFilter* filter) {
  ReadStep step(*this);
  // An owed resync on the same edge is made anew below.
  DetectChanges();
  ComputeRangeBounds();
  const uint32_t started = GetTickCountMs();
  if (filter == nullptr) {
    PopulateAllFilters();
  } else {
    PopulateFilter(filter);
  }
  const uint32_t elapsed = GetTickCountMs() - started;
  last_filter_seconds_ = elapsed > 0 ? elapsed / 1000.0 : 0.0;
  CombineFilterBitmaps();
  BuildFilterKeyList();
  ResyncOrDefer();
}

void TDataCursor::DeactivateFilter(TFilter* filter) {
  if (SwitchFilters(filter, false)) access_->DeactivateFilter(filter);
}

void TLocalCursorAccess::DeactivateFilter(TFilter* filter) {
  TDataCursor& c = cursor_;
  c.RefilterFrom(filter == nullptr ? c.filter_list_.size()
                                   : static_cast<size_t>(c.FindFilter(filter)));
}

void TDataCursor::RefreshFilterValues(TFilter* filter, void* context, void* resolver_object,
                                      TColumnResolverRoutine resolver,
                                      TFilterRefreshPosition position) {
  if (filter == nullptr || FindFilter(filter) < 0) RaiseErrorCode(MOVARI_NOSUCHFILTER, {});
  access_->RefreshFilterValues(filter, context, resolver_object, resolver, position);
}

void TLocalCursorAccess::RefreshFilterValues(TFilter* filter, void* context, void* resolver_object,
                                             TColumnResolverRoutine resolver,
                                             TFilterRefreshPosition position) {
  cursor_.LocalRefreshFilterValues(filter, context, resolver_object, resolver, position);
}

void TDataCursor::LocalRefreshFilterValues(TFilter* filter, void* context, void* resolver_object,
                                           TColumnResolverRoutine resolver,
                                           TFilterRefreshPosition position) {
  if (!open_) return;
  ReadStep step(*this);
  CheckForChanges();
  filter->RefreshValues(context, resolver_object, resolver);
  PopulateFilter(filter);
  RepopulateRestrictedFilters(static_cast<size_t>(FindFilter(filter)) + 1);
  CombineFilterBitmaps();
  BuildFilterKeyList();
  // Finding the old record again would read it only to leave it at once.
  switch (position) {
    case TFilterRefreshPosition::kBeginning:
      MoveToBeginning();
      break;
    case TFilterRefreshPosition::kEnd:
      MoveToEnd();
      break;
    case TFilterRefreshPosition::kResync:
      ResyncPosition();
      break;
  }
}

// ---- Population ---------------------------------------------------------------------------------

void TDataCursor::PopulateFilter(TFilter* filter) {
  if (filter == nullptr || !filter->IsActive() || table_ == nullptr || populating_) return;
  if (GetTableRecordCount() <= 0) {
    filter->RecordBitmap().SetSize(GetPhysicalRecordCount());
    filter->RecordBitmap().ClearAll();
    return;
  }
  filter->Analyse(read_steps_ > 0);
  const int32_t physical = GetPhysicalRecordCount();
  filter_.VisibleBitmap.SetSize(physical);
  TRecordsBitmap& bits = filter->RecordBitmap();
  int mode = kPopulateAllRecords;
  bool restricted = false;
  if (nav_.range.active && !IsPhysicalOrder()) {
    BuildRangeBitmap();
    bits.CopyFrom(filter_.RangeBitmap);
    bits.SetSize(physical);
    mode = kPopulateSetBits;
    restricted = true;
  }
  if (filter->OptimizeLevel() < kOptimized && filter->AfterEarlier()) {
    // Only the records every earlier active filter passes need a test.
    for (const auto& earlier : filter_list_) {
      if (earlier.get() == filter) break;
      if (!earlier->IsActive()) continue;
      if (!restricted) {
        bits.CopyFrom(earlier->RecordBitmap());
        bits.SetSize(physical);
        restricted = true;
      } else {
        bits.AndWith(earlier->RecordBitmap());
      }
      mode = kPopulateSetBits;
    }
  }
  populating_ = true;
  try {
    filter->Populate(mode);
  } catch (...) {
    populating_ = false;
    throw;
  }
  populating_ = false;
}

void TDataCursor::PopulateAllFilters() {
  if (!filter_.Filtered || table_ == nullptr || GetTableRecordCount() <= 0 || populating_) return;
  filter_.VisibleBitmap.SetSize(GetPhysicalRecordCount());
  BuildRangeBitmap();
  for (const auto& f : filter_list_) {
    if (f->IsActive()) PopulateFilter(f.get());
  }
}

// ---- The key list -------------------------------------------------------------------------------
//
// Entry layout (key_list_stride_ bytes): the record's key in the index the
// list was built for (key size), then its record number (int32, host order).

void TDataCursor::ClearKeyList() {
  filter_.KeyListUnread = false;
  key_list_.clear();
  key_list_count_ = 0;
  key_list_index_ = -1;
  KeyListPosition = 0;
}

const uint8_t* TDataCursor::GetKeyListKey(int32_t index) const {
  if (index < 0 || index >= key_list_count_) return nullptr;
  return key_list_.data() + static_cast<size_t>(index) * static_cast<size_t>(key_list_stride_);
}

int32_t TDataCursor::GetKeyListRecord(int32_t index) const {
  const uint8_t* entry = GetKeyListKey(index);
  if (entry == nullptr) return 0;
  int32_t record = 0;
  std::memcpy(&record, entry + key_list_stride_ - 4, 4);
  return record;
}

bool TDataCursor::FindInKeyList(const uint8_t* key, int32_t& index) const {
  int32_t low = 0;
  int32_t high = key_list_count_;
  const int k = nav_.layout.key_size;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    const int order = kt7::CompareKeys(nav_.layout, GetKeyListKey(mid), key, k);
    if (order == 0) {
      index = mid;
      return true;
    }
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  index = low;
  return false;
}

void TDataCursor::KeyListRemove(const uint8_t* key) {
  int32_t at = 0;
  if (FindInKeyList(key, at)) KeyListRemoveAt(at);
}

void TDataCursor::KeyListRemoveAt(int32_t at) {
  if (at < 0 || at >= key_list_count_) return;
  const auto stride = static_cast<std::ptrdiff_t>(key_list_stride_);
  key_list_.erase(key_list_.begin() + at * stride, key_list_.begin() + (at + 1) * stride);
  --key_list_count_;
}

void TDataCursor::KeyListInsert(const uint8_t* key, int32_t record) {
  int32_t at = 0;
  if (FindInKeyList(key, at)) return;
  const size_t stride = static_cast<size_t>(key_list_stride_);
  const size_t k = stride - 4;
  key_list_.insert(key_list_.begin() + static_cast<std::ptrdiff_t>(at * stride), stride, 0);
  uint8_t* entry = key_list_.data() + at * stride;
  std::memcpy(entry, key, k);
  std::memcpy(entry + k, &record, 4);
  ++key_list_count_;
}

void TDataCursor::BuildFilterKeyList() {
  ClearKeyList();
  if (!filter_.Filtered || table_ == nullptr || IsPhysicalOrder() || nav_.range.active) return;
  const int32_t records = GetTableRecordCount();
  const int32_t physical = GetPhysicalRecordCount();
  if (records <= 0 || physical <= 0 || filter_.VisibleCount <= 0 || !filter_.HasActiveFilter())
    return;
  const double share = static_cast<double>(filter_.VisibleCount) / physical * 100.0;
  if (share > static_cast<double>(Engine().TableFilterIndexThreshhold)) return;

  ReadStep step(*this);
  const int k = nav_.layout.key_size;
  key_list_stride_ = k + 4;
  const size_t stride = static_cast<size_t>(key_list_stride_);
  // The entries are read into the storage the last list kept; only a list
  // of more than one goes through a sorted copy.
  std::vector<uint8_t> entries;
  entries.swap(key_list_);
  entries.clear();
  entries.reserve(static_cast<size_t>(filter_.VisibleCount) * stride);
  int32_t count = 0;
  const TRecordScanGuard scan(*this);
  // A result the record cache can hold is kept there: the cursor goes on to
  // show its records (the activation loads one at once).
  TDataFile& data_file = table_->DataFile();
  const bool keep = filter_.VisibleCount <= data_file.CacheLimit();
  // A handful of records is read straight into the cache: a scan's run
  // ahead would hold no more than they are, and its area and copy would
  // cost more than the reads.
  const bool direct = keep && filter_.VisibleCount <= kDirectKeyListRecords;
  // A handful of records that the last count met inside one leaf of this
  // index take their keys from that leaf: a caller that only counts reads
  // no record; the resync reads them as the loop below would.
  if (direct && optimizer_ &&
      optimizer_->ListKeptRangeEntries(nav_.layout.number, filter_.VisibleBitmap,
                                       filter_.VisibleCount, entries)) {
    count = filter_.VisibleCount;
    filter_.KeyListUnread = true;
  } else {
    entries.clear();
  }
  // The visible count is the bitmap's set bits (no range is active): the
  // search ends at the last of them, not at the end of the table.
  int32_t left = count > 0 ? 0 : filter_.VisibleCount;
  for (int32_t r = 0; left > 0 && filter_.VisibleBitmap.FindNextSetBit(r, 1); --left) {
    TRecord* buffer = nullptr;
    for (int tries = 0; !(direct ? GetRecordBuffer(r, false, 0, buffer)
                                 : GetScannedRecordBuffer(filter_.VisibleBitmap, r, buffer));) {
      if (++tries > kStaleRetries) RaiseCursorError(MOVARI_FILECORRUPT);
    }
    if (keep && !direct) data_file.KeepScanned(static_cast<uint32_t>(r));
    if (!IsDeletedRecord(buffer->Data())) {
      entries.resize(entries.size() + stride);
      uint8_t* entry = entries.data() + static_cast<size_t>(count) * stride;
      kt7::BuildKeyFromRecord(nav_.layout, buffer->Data(), entry);
      std::memcpy(entry + k, &r, 4);
      ++count;
    }
    ReleaseRecordBuffer(buffer);
  }
  entries.resize(static_cast<size_t>(count) * stride);
  if (count > 1) {
    std::vector<int32_t> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      return kt7::CompareKeys(nav_.layout, entries.data() + static_cast<size_t>(a) * stride,
                              entries.data() + static_cast<size_t>(b) * stride, k) < 0;
    });
    std::vector<uint8_t> sorted(static_cast<size_t>(count) * stride);
    for (int32_t i = 0; i < count; ++i) {
      std::memcpy(sorted.data() + static_cast<size_t>(i) * stride,
                  entries.data() + static_cast<size_t>(order[static_cast<size_t>(i)]) * stride,
                  stride);
    }
    entries.swap(sorted);
  }
  key_list_.swap(entries);
  key_list_count_ = count;
  key_list_index_ = nav_.layout.number;
}

// ---- Locate -------------------------------------------------------------------------------------

bool TDataCursor::Locate(std::span<const int16_t> field_numbers, uint8_t* record_out,
                         int partial_length, bool case_insensitive, const uint8_t* values) {
  // Nothing to look for: nothing found (and no request).
  if (!open_ || values == nullptr || field_numbers.empty()) return false;
  return access_->Locate(field_numbers, record_out, partial_length, case_insensitive, values);
}

bool TLocalCursorAccess::Locate(std::span<const int16_t> field_numbers, uint8_t* record_out,
                                int partial_length, bool case_insensitive, const uint8_t* values) {
  return cursor_.LocalLocate(field_numbers, record_out, partial_length, case_insensitive, values);
}

bool TDataCursor::LocalLocate(std::span<const int16_t> field_numbers, uint8_t* record_out,
                              int partial_length, bool case_insensitive, const uint8_t* values) {
  {
    ReadStep step(*this);
    CheckForChanges();
    if (!IsPhysicalOrder()) {
      const int32_t visible_count = filter_.VisibleCount;
      const TLocateResult result = LocateByIndex(
          *tree_, nav_, *this, table_->IndexFile().Image(), table_->DataFile().Image().Fields(),
          field_numbers, values, record_out, partial_length, case_insensitive);
      // A search through another index that meets no visible record loses
      // its position there, and with it the count of visible records; the
      // cursor's own position comes back, and so must the count, or the
      // filtered table looks empty from then on.
      if (result == TLocateResult::kNotFound && visible_count > 0 && filter_.VisibleCount == 0)
        CombineFilterBitmaps();
      if (result != TLocateResult::kNoIndex) return result == TLocateResult::kFound;
    }
  }
  return LocateByFilter(field_numbers, record_out, partial_length, case_insensitive, values);
}

// The AND of one equality per field, each against the field's value in the
// values record (a NULL value: = NULL), as a compiled tree; found records
// are those the temporary filter passes.
bool TDataCursor::LocateByFilter(std::span<const int16_t> field_numbers, uint8_t* record_out,
                                 int partial_length, bool case_insensitive, const uint8_t* values) {
  TExpTokenPtr tree;
  for (size_t i = 0; i < field_numbers.size(); ++i) {
    const TFieldDescriptor& d = GetTableFieldDesc(field_numbers[i]);
    auto column = std::make_unique<TExpToken>();
    column->Kind = kExpColumn;
    column->Name = std::string(d.Name.View());
    column->Text = column->Name;
    column->FieldNo = d.FieldNumber;
    DescribeColumn(d, *column);
    auto constant = std::make_unique<TExpToken>();
    constant->Kind = kExpConstant;
    DescribeColumn(d, *constant);
    constant->SetBufferSize(static_cast<int32_t>(d.DataSize) + 1);
    constant->FieldNo = d.FieldNumber;
    LoadColumnValue(this, const_cast<uint8_t*>(values), *constant);
    constant->FieldNo = 0;
    auto equal = std::make_unique<TExpToken>();
    equal->Kind = kExpBinary;
    equal->Code = kOpEqual;
    equal->Text.assign(1, '=');
    equal->DataType = kExpTypeBoolean;
    equal->SetDataSize(2);
    const bool text = d.DataType == kFieldString;
    const bool last = i + 1 == field_numbers.size();
    if (text && (case_insensitive || (last && partial_length > 0))) {
      equal->Kind = kExpPrefixCompare;
      equal->CaseInsensitive = case_insensitive ? 1 : 0;
      equal->PrefixLength = last && partial_length > 0 ? partial_length : 0;
    }
    column->Parent = equal.get();
    constant->Parent = equal.get();
    equal->Left = std::move(column);
    equal->Right = std::move(constant);
    AndCombineTokens(tree, std::move(equal));
  }

  std::vector<uint8_t> bookmark(static_cast<size_t>(GetBookmarkSize()));
  GetBookmark(bookmark);
  const bool had_record = !(AtBOF() && AtEOF());
  TFilter* filter = AddFilter(nullptr, {}, false, false, true, true, nullptr, true, tree.release());
  bool found = false;
  std::vector<uint8_t> record(static_cast<size_t>(record_size_));
  try {
    ActivateFilter(filter);
    if (GetRecordCount() > 0) {
      SetToBegin();
      found = GetNextRecord(record.data()) == kReadOK;
    }
  } catch (...) {
    try {
      DropFilter(filter);
    } catch (...) {
    }
    throw;
  }
  DropFilter(filter);
  if (found) {
    if (record_out != nullptr) std::memcpy(record_out, record.data(), record.size());
  } else if (had_record) {
    SetToBookmark(bookmark, true, false);
  }
  return found;
}

}  // namespace kt7
