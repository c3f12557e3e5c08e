// TFilterRecordProgram: a filter condition tested straight on a table record
// image. A filter that no index serves tests every record; the evaluator
// does that by loading each column into its node and walking the tree. The
// program is the same condition flattened into a short list of instructions
// that read fixed-size fields where the record holds them and compare them
// with constants read once, when the program is made.
//
// It covers the conditions that are most of what record tests see: a
// comparison (= <> > < >= <=) of a numeric, date, time or timestamp column
// with a constant, BETWEEN two constants, IN a list of constants, and AND,
// OR and NOT of those. Anything else (texts, BCD, booleans, functions,
// arithmetic) makes Compile answer false, and the caller evaluates the tree.
// Where it compiles, the answer is the evaluator's for every record: the same
// NULL rules, the same order of whole numbers, floats, dates and timestamps,
// and comparisons across number types in the evaluator's long double.
//
// Threads: a program is read-only once made; Passes may run on any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/support/field_descriptor.h"

namespace kt7 {

class TFilterRecordProgram {
 public:
  // Makes the program of the compiled condition `tree` over records of
  // record_size bytes laid out as `fields` (field n is fields[n - 1]). False,
  // leaving the program empty, when some part of the tree has no raw form.
  // Constants are read now: a tree whose constants change later (a refresh
  // of a filter's values) needs a new program.
  bool Compile(const TExpToken& tree, std::span<const TFieldDescriptor> fields,
               int32_t record_size);
  // Whether the record passes the condition, as evaluating the tree says.
  // Requires: a compiled program; record holds record_size bytes.
  bool Passes(const uint8_t* record) const;
  bool Empty() const { return code_.empty(); }
  void Clear() { code_.clear(); }

 private:
  enum class Op : uint8_t { kTest, kJumpIfFalse, kJumpIfTrue, kNot };
  // In which domain the two values order.
  enum class Domain : uint8_t { kWhole, kFloat, kWide };
  struct Instruction {
    Op op = Op::kTest;
    uint8_t code = 0;  // the comparison operator
    uint8_t type = 0;  // the column's value type: how its bytes are read
    Domain domain = Domain::kWhole;
    bool column_left = true;  // the column is the left operand
    bool constant_null = false;
    uint32_t offset = 0;  // the field's slot: a presence byte, then the value
    uint32_t target = 0;  // where a jump goes
    int64_t whole = 0;    // the constant, in its domain
    double real = 0;
    long double wide = 0;
  };

  bool Emit(const TExpToken& node);
  bool EmitComparison(uint8_t code, const TExpToken* left, const TExpToken* right);
  static bool Test(const Instruction& i, const uint8_t* record);

  std::span<const TFieldDescriptor> fields_;
  int32_t record_size_ = 0;
  std::vector<Instruction> code_;
};

}  // namespace kt7
