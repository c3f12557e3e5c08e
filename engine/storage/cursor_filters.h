// TFilter: one filter of a cursor's filter list. An expression filter holds
// a compiled condition tree (analysed against the table's indexes when the
// cursor is local); a callback filter holds a routine of the dataset that
// accepts or rejects one record. A local filter keeps a bitmap over the
// physical record numbers: set = the record passes.
//
// The filter list itself, the key list and Locate by a temporary filter are
// TDataCursor operations (cursor_filters.cpp); the visibility state they feed
// is cursor_filter_core.h's.
//
// Ownership: the cursor owns its filters; a filter owns its tree when told so
// (a tree compiled from a filter text always). Threads: the cursor's.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/storage/cursor_filter_core.h"
#include "engine/storage/filter_optimizer.h"
#include "engine/support/records_bitmap.h"

namespace kt7 {

class TDataCursor;

// The evaluator's full-text search on a cursor: a column that a cursor's
// filter loads is bound to that cursor (its Source), and TEXTSEARCH and
// TEXTOCCURS on it split texts with that table's own parameters. The other
// services stay the statement layer's (they raise until it installs services
// of its own, derived from these).
class TCursorExpressionServices : public TExpressionServices {
 public:
  bool TextSearch(void* source, const TExpToken& column, std::string_view column_text,
                  std::string_view search_words) override;
  int32_t TextOccurs(void* source, const TExpToken& column, std::string_view column_text,
                     std::string_view search_words) override;

  // Installs the process's cursor services unless services are installed.
  static void InstallDefault();
};

class TFilter final : public TFilterBitmapSource {
 public:
  // A callback filter when routine is given, else an expression filter over
  // tree. A local expression filter is analysed (with estimates when asked)
  // and its AND chains reordered on first need: its level, its tree or its
  // population, whichever comes first; a callback filter has level 0.
  // The filter starts inactive.
  TFilter(TDataCursor& cursor, TFilterCallbackRoutine routine, void* callback_object,
          bool owns_tree, TExpToken* tree, bool after_earlier, bool with_estimates);
  ~TFilter() override;
  TFilter(const TFilter&) = delete;
  TFilter& operator=(const TFilter&) = delete;

  // ---- TFilterBitmapSource
  bool IsActive() const override { return active_; }
  bool IsCallbackFilter() const override { return routine_ != nullptr; }
  TRecordsBitmap& RecordBitmap() override { return bitmap_; }
  bool RetestRecord(int32_t record, const uint8_t* image) override;

  // Analyses a local condition not analysed yet. The analysis waits until
  // something needs it, so that a filter added and activated at once reads
  // the table's indexes under the activation's lock: inside a read step of
  // the cursor the read lock the analysis takes stays for the step;
  // elsewhere one it took is given back at once.
  void Analyse(bool in_read_step = false) const {
    if (!analysed_) AnalyseNow(in_read_step);
  }
  // A remote cursor's server analyses the condition: this side never does.
  // Before anything asks for the analysis.
  void LeaveAnalysisToServer() { analysed_ = true; }

  void Activate() { active_ = true; }
  void Deactivate() { active_ = false; }
  // Fills the bitmap: mode 10 narrows the records already set in it, any
  // other mode starts from every live record.
  void Populate(int mode);
  void ClearRecord(int32_t record) { bitmap_.ClearBit(record); }
  // Every constant of the tree that has an Origin takes that subtree's
  // current value (evaluated with the given resolver); the tree is then
  // analysed again (with estimates when the filter was made with them), as
  // the new values may be served differently.
  void RefreshValues(void* context, void* resolver_object, TColumnResolverRoutine resolver);

  TDataCursor& Cursor() const { return cursor_; }
  TExpToken* Tree() const {
    Analyse();
    return tree_;
  }
  uint8_t OptimizeLevel() const {
    Analyse();
    return level_;
  }
  bool AfterEarlier() const { return after_earlier_; }
  bool Reanalysed() const {
    Analyse();
    return reanalysed_;
  }
  uint32_t ServerHandle = 0;  // a remote cursor's filter on its server

 private:
  void AnalyseNow(bool in_read_step) const;

  TDataCursor& cursor_;
  TExpTokenPtr owned_tree_;  // set when the filter owns the tree
  TExpToken* tree_;
  void* callback_object_;
  TFilterCallbackRoutine routine_;
  TRecordsBitmap bitmap_;
  bool active_ = false;
  mutable uint8_t level_ = kUnoptimized;
  bool after_earlier_;
  bool with_estimates_;              // the analyses weigh counts and costs
  mutable bool analysed_ = true;     // false until a local condition's first analysis
  mutable bool reanalysed_ = false;  // the analysis reordered the tree and ran again
};

}  // namespace kt7
