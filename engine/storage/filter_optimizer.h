// TFilterOptimizer: how one local cursor answers filter conditions. It
// decides node by node which parts of a compiled condition an index can
// answer (level 0 none, 1 partly, 2 fully), estimates how many records each
// part selects and what finding them costs, moves the best condition of an
// AND chain to its front, fills the served parts of a condition into a record
// bitmap from key ranges, and evaluates the rest record by record.
//
// Contract with the cursor (TDataCursor):
//   - One optimizer per open local cursor (the filter unit makes it). It never
//     changes the cursor's active index, range or position: key ranges are
//     walked on a navigation state of its own over the cursor's index tree.
//   - Every operation runs under the table read lock taken by the caller's
//     change detection or by the record reads. EvaluateFilterRecords gives a
//     plain read lock that it found free when it began up after every
//     max(1, n div TableMaxReadLockCount) records; the next record read takes
//     it again.
//   - Column values reach the evaluator through TDataCursor::LoadColumnValue,
//     with the cursor as object and a table record image as context. A scan
//     over many records tests a condition that TFilterRecordProgram covers
//     on the record bytes instead, with the same answers.
//
// Exactness: a served part yields exactly the records for which evaluating
// the same compiled tree is true. A comparison is served only where the
// index order agrees with evaluation:
//   - the constant has the column's own type (a folded constant that was not
//     exact keeps its own type and is not served); a text constant fits the
//     field; BCD only at the column's scale;
//   - booleans only for = and <>; no wide strings, bytes, BLOBs, RecordID or
//     RecordHash;
//   - a case-insensitive comparison (UPPER or LOWER of the column, or the
//     filter's case-insensitive option) and a prefix comparison only on a
//     table of locale 0, where upper-casing a key and comparing bytes is what
//     evaluation does; LOWER only for equality;
//   - a NULL text counts as the empty text in > < >= <=, so text ranges keep
//     their NULL keys (which sort lowest); other types leave NULL keys out of
//     ordering ranges, and compare with a NULL constant only as = NULL.
// Strict bounds are the inclusive range minus the equal range, so locale
// collation and descending fields need no key arithmetic.
//
// Threads: one at a time, the cursor's.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expression_evaluator.h"
#include "engine/storage/index_btree.h"
#include "engine/support/field_descriptor.h"
#include "engine/support/records_bitmap.h"

namespace kt7 {

class TDataCursor;

// Optimisation levels of nodes and filters.
inline constexpr uint8_t kUnoptimized = 0;
inline constexpr uint8_t kPartiallyOptimized = 1;
inline constexpr uint8_t kOptimized = 2;

// Population modes: every record number, or only the set bits.
inline constexpr int kPopulateAllRecords = 0;
inline constexpr int kPopulateSetBits = 10;

// A callback filter's routine: true when the record passes.
using TFilterCallbackRoutine = bool (*)(void* dataset, int32_t record_size, const uint8_t* record,
                                        int32_t record_number);

// 2 when both are 2, 0 when both are 0, else 1.
uint8_t CombineAndOptimization(uint8_t left, uint8_t right);
// 2 when both are 2, 1 when both are 1 or 2, else 0.
uint8_t CombineOrOptimization(uint8_t left, uint8_t right);

class TFilterOptimizer {
 public:
  // Requires: an open local cursor; the optimizer must not outlive it.
  explicit TFilterOptimizer(TDataCursor& cursor);
  TFilterOptimizer(const TFilterOptimizer&) = delete;
  TFilterOptimizer& operator=(const TFilterOptimizer&) = delete;

  // ---- Analysis
  // Analyses the tree in place (OptimizeLevel, and with estimates
  // EstimatedCount and EstimatedCost) and returns the root's level.
  uint8_t AnalyzeCondition(TExpToken* node, bool with_estimates);
  // Moves the best condition of every AND chain to the chain's front; true
  // when the tree changed (the caller then analyses it again).
  bool ReorderAndChain(TExpToken* node, bool with_estimates);
  static TExpToken* BetterCondition(TExpToken* a, TExpToken* b, bool with_estimates);
  // The index whose first field is field_no (its case-insensitive flag equal
  // to case_insensitive unless any_case or not a string) with the smallest
  // key, ties to the lower number; it becomes the optimizer's index. -1 when
  // none qualifies.
  int SelectIndexForField(int field_no, bool case_insensitive, bool any_case);
  // Keys of the optimizer's index between low and high (inclusive); given
  // records, a range inside one leaf also hands back its records, and *kept
  // tells whether it did.
  int32_t CountKeysInRange(const uint8_t* low, const uint8_t* high,
                           std::vector<int32_t>* records = nullptr, bool* kept = nullptr);
  // Clears bitmap (sized to the physical record count), then sets the
  // records of the keys between low and high.
  void MarkRangeInBitmap(const uint8_t* low, const uint8_t* high, TRecordsBitmap& bitmap);
  // The fewest "Sys Text" keys that one word of the search text has in the
  // field (a word ending in "*": the keys beginning with the rest); stop
  // words are not counted; 0 when no word is counted.
  int32_t CountTextMatches(int field_no, std::string_view field_name, std::string_view search);

  // ---- Key ranges
  // The records of an analysed, fully served condition that key ranges of
  // one index yield without a bitmap: a comparison of the column with a
  // constant (a strict bound or <> as its range minus the equal keys) or a
  // BETWEEN, in key order. False for any other condition.
  bool CollectKeyRange(TExpToken& node, std::vector<int32_t>& records);

  // The key list entries (key of index `layout_number`, then the record
  // number, host order) of the visible records, in key order, read from the
  // keys of the range the last count kept inside one leaf: no record is
  // read. False, with entries unspecified, unless that range is of this
  // index, the table has not changed since the count, and its keys lead to
  // exactly visible_count visible records.
  bool ListKeptRangeEntries(int layout_number, const TRecordsBitmap& visible, int32_t visible_count,
                            std::vector<uint8_t>& entries);

  // ---- Population
  // The live records of the table, from the primary index alone (sized to
  // the physical record count).
  void MarkLiveRecords(TRecordsBitmap& bitmap);
  // Narrows `bits` (candidate records) to the live records among them that
  // pass the analysed node: served parts from the indexes, the rest record
  // by record over the bits still set. every_record: every record is a
  // candidate and `bits` is neither sized nor filled yet; it is sized to the
  // physical record count and set whole only where a part needs the
  // candidates, so that a condition served by one key range writes its
  // records straight into it.
  void FillCondition(TExpToken& node, TRecordsBitmap& bits, bool every_record = false);
  // Mode 10 visits the set bits; any other mode first sets every bit and
  // visits them all. A deleted or failing record's bit is cleared; 8708
  // while testing a record clears its bit. With a routine it decides, else
  // the tree.
  void EvaluateFilterRecords(TRecordsBitmap& bitmap, TExpToken* tree,
                             TFilterCallbackRoutine routine, void* dataset, int mode);
  // Whether the (live) record passes; a failing record's bit is cleared
  // when a bitmap is given.
  bool TestFilterRecord(const uint8_t* record, int32_t record_number,
                        TFilterCallbackRoutine routine, void* dataset, TExpToken* tree,
                        TRecordsBitmap* bitmap);
  // Clears the bits of deleted records (reads each set record).
  void ClearDeletedBits(TRecordsBitmap& bitmap);

  // Statistics for tests and plans.
  int64_t RecordsRead() const { return records_read_; }
  // Batch ends of record-by-record evaluation, where a held read lock is
  // given up.
  int64_t ReadLockYields() const { return read_lock_yields_; }

 private:
  // The column side of a comparison and how it compares.
  struct Target {
    const TFieldDescriptor* field = nullptr;
    int16_t field_no = 0;
    bool case_function = false;  // UPPER or LOWER of the column
    bool lower = false;          // LOWER
  };
  // How a comparison is served: the records of the `include` shapes minus
  // those of the `exclude` shape.
  enum class Shape : uint8_t { kNone, kAll, kEqual, kAtLeast, kAtMost, kPrefix };
  struct Plan {
    Shape include = Shape::kNone;
    Shape exclude = Shape::kNone;
    const TExpToken* constant = nullptr;
    int32_t prefix_length = 0;
  };

  int64_t RecordCount() const;
  int64_t RecordSize() const;
  int64_t IndexCost(int64_t count) const;
  void SetEstimate(TExpToken& node, int64_t count, int64_t cost) const;

  bool ColumnTarget(const TExpToken* node, bool comparison_ci, Target& target) const;
  bool ServableConstant(const Target& target, uint8_t code, const TExpToken* constant,
                        bool prefix) const;
  // Chooses the index for a served comparison; false when none serves it.
  bool SelectFor(const Target& target, bool case_insensitive);
  bool MakePlan(uint8_t code, const Target& target, const TExpToken* constant,
                int32_t prefix_length, Plan& plan) const;
  bool ComparisonParts(const TExpToken& node, Target& target, bool& case_insensitive,
                       int32_t& prefix_length) const;
  // The plan of a comparison on the index chosen to serve it; false when
  // none serves it.
  bool PlanComparison(const TExpToken& node, int32_t& prefix_length, Plan& plan);
  bool PredicateTarget(const TExpToken& node, Target& target) const;

  // Full-text search. A served search is TEXTSEARCH(words IN column) = TRUE
  // (or <> FALSE) with constant words over a "Sys Text" field of a table of
  // locale 0, whose index words are the upper-cased words that evaluation
  // compares ignoring case.
  struct TextTerm {
    std::string word;  // as searched, "*" removed
    bool prefix = false;
  };
  struct TextSearchParts {
    int16_t field_no = 0;
    std::string_view field_name;
    std::string_view search;
    std::vector<TextTerm> terms;  // the index terms; none: every record passes
    bool exact = true;            // false: a term longer than a key's word holds
  };
  bool TextSearchTarget(const TExpToken& node, TextSearchParts& parts);
  bool SelectTextIndex();
  void TextTermKeys(int16_t field_no, const TextTerm& term, LocaleID locale, uint8_t* low,
                    uint8_t* high) const;
  uint8_t AnalyzeTextSearch(TExpToken& node, bool with_estimates);
  bool FillTextSearch(TExpToken& node, TRecordsBitmap& bits);
  uint8_t AnalyzeComparison(TExpToken& node, bool with_estimates);
  uint8_t AnalyzePredicate(TExpToken& node, bool with_estimates);
  bool BestOfChain(TExpToken* node, int order, bool with_estimates, TExpToken*& best,
                   TExpToken*& first);

  // Keys of the selected index for a shape: low and high (inclusive).
  void ShapeKeys(Shape shape, const TExpToken* constant, int32_t prefix_length, uint8_t* low,
                 uint8_t* high) const;
  // The constant's key padded towards the low or high end; returns the key
  // position the pad starts at (the bytes before it do not depend on high).
  int ConstantKey(const TExpToken* constant, int32_t prefix_length, bool high, uint8_t* key) const;
  int64_t CountShape(Shape shape, const TExpToken* constant, int32_t prefix_length);
  // The records of a shape counted inside one leaf, kept from the count for
  // a population that follows it while the table is unchanged.
  struct CountedShape {
    bool valid = false;
    Shape shape = Shape::kNone;
    int32_t prefix_length = 0;
    int layout_number = -1;
    int key_size = 0;
    bool case_insensitive = false;
    LocaleID locale = 0;
    std::array<uint32_t, 4> stamp{};
    int32_t physical_records = 0;
    uint8_t null_constant = 0;
    std::vector<uint8_t> value;    // the constant's bytes the keys are encoded from
    std::vector<int32_t> records;  // in key order
    std::vector<uint8_t> low;      // the range counted (key size each)
    std::vector<uint8_t> high;
  };
  // Whether the table stands as it stood when counted_ was counted.
  bool CountedStampHolds() const;
  // The constant's bytes that encoding its key may read.
  std::span<const uint8_t> ConstantBytes(const TExpToken* constant) const;
  // Whether `counted_` holds the records of the shape now: the same keys of
  // the same index, and the table's change stamp as it was at the count.
  bool HoldsCountedShape(Shape shape, const TExpToken* constant, int32_t prefix_length);
  int64_t CountPlan(const Plan& plan);
  void MarkShape(Shape shape, const TExpToken* constant, int32_t prefix_length,
                 TRecordsBitmap& bitmap);
  // The records of the keys between low and high (inclusive), in key order.
  void ListRange(const uint8_t* low, const uint8_t* high, std::vector<int32_t>& records);
  // The plan's records (include minus exclude) into records.
  void ListPlan(const Plan& plan, std::vector<int32_t>& records);
  // What `bits` holds when a part is filled: the candidates, or every
  // record as a candidate (kAllPending: not yet written into the bits).
  enum class Candidates : uint8_t { kInBits, kAllPending };
  // The plan's records, ANDed into bits (written into them when every
  // record is a pending candidate).
  void ApplyPlan(const Plan& plan, TRecordsBitmap& bits,
                 Candidates candidates = Candidates::kInBits);
  // The records both plans yield, in one scan of the keys the two have in
  // common, into bitmap; false (nothing done) when a plan excludes a shape.
  bool MarkPlanIntersection(const Plan& a, const Plan& b, TRecordsBitmap& bitmap);
  // Pending candidates set in the bits (sized to the physical record count).
  void SetEveryCandidate(TRecordsBitmap& bits);
  void FillNode(TExpToken& node, TRecordsBitmap& bits, Candidates candidates = Candidates::kInBits);
  const TRecordsBitmap& LiveRecords();
  bool FillComparison(TExpToken& node, TRecordsBitmap& bits, Candidates& candidates);
  bool FillPredicate(TExpToken& node, TRecordsBitmap& bits);
  void SubtractFrom(TRecordsBitmap& bits, const TRecordsBitmap& passing);

  uint8_t LockFlags() const;
  void MaybeReleaseReadLock(bool locked_before);

  TDataCursor& cursor_;
  TIndexNavState scratch_;                // the optimizer's index and range walks
  std::vector<uint8_t> keys_;             // low, high key buffers
  TRecordsBitmap work_[2];                // scratch bitmaps of a served comparison
  std::vector<uint8_t> callback_record_;  // the record a callback routine reads
  TRecordsBitmap live_;                   // the live records of one population
  CountedShape counted_;                  // the last shape counted inside a leaf
  bool live_valid_ = false;
  bool case_insensitive_index_ = false;
  int64_t records_read_ = 0;
  int64_t read_lock_yields_ = 0;
};

}  // namespace kt7
