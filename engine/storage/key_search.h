// Key searches of a cursor on its active index: find a key (exact, nearest,
// on leading fields or a leading part of a text), seek a key prefix, locate a
// record by field values through a fitting index, and limit the cursor to a
// key range.
//
// Contract with the cursor (TDataCursor):
//   - The cursor calls these on its local path with change detection done and
//     the table read lock held (released by the cursor afterwards whatever
//     happens); the remote requests 350, 360, 370 and 380 are the cursor's.
//   - The state is the cursor's TIndexNavState (index_btree.h); the tree is the
//     table's TIndexBTree; the cursor implements TKeySearchHost for what only
//     it can do: load and settle on a record, refresh filters, switch indexes.
//   - Keys passed with keys_given / key_given are in BuildKeyFromRecord form
//     and K bytes long.
//   - Locate through an index only: LocateByIndex answers kNoIndex when no
//     index serves the fields (or a range is active on another index); the
//     cursor then locates by a temporary filter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/storage/index_btree.h"
#include "engine/storage/index_keys.h"

namespace kt7 {

// What the searches ask of the cursor that owns the navigation state.
class TKeySearchHost {
 public:
  virtual ~TKeySearchHost() = default;
  // Reads the record under the position into the current-record buffer and
  // settles forward on a visible record (at the end, backward), as after
  // every move: the current record, or nullptr when there is none. A record
  // with status 1 (deleted) is never visible.
  virtual const uint8_t* LoadAndSettle() = 0;
  // Bytes copied into a record-out buffer.
  virtual size_t RecordSize() const = 0;
  // The record count of the table (data file header).
  virtual int32_t TableRecordCount() const = 0;
  // The range was set or removed and its counters refreshed: rebuild the
  // filters' bitmaps and re-establish the position.
  virtual void RangeChanged() = 0;
  // Makes index n the active one (reloading the state's layout) without
  // repositioning.
  virtual void SelectIndex(int number) = 0;
};

// Finds a key in the active index. value is a key (key_given) or a record
// whose key is built; none answers false. Leading fields are searched when
// 0 < field_count < key fields, when a partial_length is given (a prefix of
// the last searched field, a text) or when the index is not unique (field
// count 0 there: all key fields): the cursor then stands on the first key
// with that prefix, or the next one. Otherwise the whole key is searched,
// nearest when asked. The record is loaded and settled; without nearest a
// find is confirmed against the loaded record's key. record_out (optional)
// receives the current record.
bool FindKey(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host, bool key_given,
             const uint8_t* value, uint8_t* record_out, int partial_length, bool nearest,
             int field_count);

// Exact search of the key built from record; when found, the record is
// loaded and copied into record_out (optional).
bool FindRecordByKey(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host,
                     const uint8_t* record, uint8_t* record_out);

// Stands on the first record whose first field_count key fields are at least
// those of record (all key fields for 0 or more than there are); true when
// one with equal leading fields exists. The record is loaded and settled.
bool SeekKeyPrefix(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host,
                   const uint8_t* record, int field_count);

// Limits the cursor to the keys between start and end (keys when keys_given,
// else records whose keys are built). A bound covering fewer than all key
// fields, or any bound of an index that is not unique, is padded: the start
// low, the end high (field count 0 = all key fields). A missing bound is open:
// the lowest or highest possible key. Then the counters are refreshed and the
// host re-establishes the position.
void SetRange(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host, bool keys_given,
              const uint8_t* start, int start_field_count, const uint8_t* end, int end_field_count);

// Removes the range and lets the host re-establish the position.
void ResetRange(TIndexNavState& nav, TKeySearchHost& host);

enum class TLocateResult { kFound, kNotFound, kNoIndex };

// Locates the first record whose fields (table field numbers) hold the values
// of the values record, through the first index led by those fields (case
// sensitivity as asked; with partial_length > 0, the last field a text prefix
// of that length). The search runs on that index and, when it is not the
// active one, the found record is then found again in the active index;
// when nothing is found there the cursor returns to where it stood.
// record_out (optional) receives the record found.
TLocateResult LocateByIndex(TIndexBTree& tree, TIndexNavState& nav, TKeySearchHost& host,
                            const TIndexFileImage& index_file,
                            std::span<const TFieldDescriptor> fields,
                            std::span<const int16_t> field_numbers, const uint8_t* values,
                            uint8_t* record_out, int partial_length, bool case_insensitive);

// Lists the records whose keys in the layout's index lead with one value of
// the leading key field: value is that field's bytes as a record holds them
// behind its null flag (never NULL). scratch is a navigation state of the
// caller's with the layout loaded, not a cursor's own: its range and search
// keys are overwritten. Records come ascending by number. The caller has
// done change detection and holds the table's read lock.
void ListLeadingValueRecords(TIndexBTree& tree, TIndexNavState& scratch, const uint8_t* value,
                             std::vector<int32_t>& records);

}  // namespace kt7
