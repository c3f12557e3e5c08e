// A routine's fields of one dataset, found by name once per field list.
//
// Posting routines write the same few fields row after row; looking each up
// by name on every row costs more than the write. A slot is looked up on its
// first use under the list's generation and kept while the generation stays:
// the generation moves on at every change of the list's members, order or
// names, and no two lists share one, so a kept pointer is always the field
// FieldByName would return. A missing field fails where and as FieldByName
// fails. Not shared between threads: keep one per thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/data/dataset.h"
#include "platform/data/field.h"

namespace kt7 {

template <size_t N>
class TFieldCache {
 public:
  explicit constexpr TFieldCache(const std::array<const char*, N>& names) : names_(names) {}

  // The field names_[index] of `dataset`; raises "Field '%s' not found".
  TField* Get(const TDataSet& dataset, size_t index) {
    const uint64_t generation = dataset.Fields().Generation();
    if (generation != generation_) {
      fields_.fill(nullptr);
      generation_ = generation;
    }
    TField*& field = fields_[index];
    if (field == nullptr) field = dataset.FieldByName(names_[index]);
    return field;
  }

 private:
  std::array<const char*, N> names_;
  std::array<TField*, N> fields_{};
  uint64_t generation_ = 0;  // never a list's: generations start at 1
};

}  // namespace kt7
