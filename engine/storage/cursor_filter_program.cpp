// The raw-record form of a filter condition (cursor_filter_program.h).
//
// A program is a list of instructions run by one loop over a single boolean
// (the last test's answer):
//
//   kTest         compare one field of the record with a constant
//   kJumpIfFalse  AND: a false left side decides, the right one is skipped
//   kJumpIfTrue   OR (and IN): a true side decides
//   kNot          NOT (and NOT BETWEEN, NOT IN)
//
// A field's slot in the record is one presence byte (0: NULL) followed by the
// value in the engine's little-endian host layout, the bytes the column
// loader copies into a node and the operators read back.
//
// Relies on: the operators' NULL rules and orders (operators.cpp), which this
// file restates for the types it takes; the evaluator stays the reference and
// the tests compare the two over generated records and conditions.
// Must never: take a tree whose answer it cannot give exactly; such a tree
// is left to the evaluator.
#include "engine/storage/cursor_filter_program.h"

#include <cstring>

#include "engine/expr/operators.h"
#include "engine/expr/value_conversion.h"

namespace kt7 {

namespace {

template <class T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}

template <class T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool IsWholeType(uint8_t t) {
  return t == kExpTypeSmallInt || t == kExpTypeInteger || t == kExpTypeWord ||
         t == kExpTypeLargeInt;
}

// Bytes of a value of the type; 0 for a type the program does not read.
size_t WidthOf(uint8_t t) {
  switch (t) {
    case kExpTypeSmallInt:
    case kExpTypeWord:
      return 2;
    case kExpTypeInteger:
    case kExpTypeDate:
    case kExpTypeTime:
      return 4;
    case kExpTypeLargeInt:
    case kExpTypeFloat:
    case kExpTypeTimestamp:
      return 8;
    default:
      return 0;
  }
}

// A whole number, a date or a time as the operators read it.
int64_t WholeValue(uint8_t type, const uint8_t* p) {
  switch (type) {
    case kExpTypeSmallInt:
      return Load<int16_t>(p);
    case kExpTypeWord:
      return Load<uint16_t>(p);
    case kExpTypeLargeInt:
      return Load<int64_t>(p);
    default:
      return Load<int32_t>(p);
  }
}

// The value in the long double the operators compare mixed pairs in: a
// number across whole and float, or a date (its midnight) against a timestamp
// in milliseconds.
long double WideValue(uint8_t type, const uint8_t* p) {
  switch (type) {
    case kExpTypeFloat:
    case kExpTypeTimestamp:
      return static_cast<long double>(Load<double>(p));
    case kExpTypeDate:
      return static_cast<long double>(Load<int32_t>(p)) * kMSecsPerDay64;
    default:
      return static_cast<long double>(WholeValue(type, p));
  }
}

}  // namespace

bool TFilterRecordProgram::Compile(const TExpToken& tree, std::span<const TFieldDescriptor> fields,
                                   int32_t record_size) {
  code_.clear();
  fields_ = fields;
  record_size_ = record_size;
  if (!Emit(tree) || code_.size() > UINT32_MAX) {
    code_.clear();
    return false;
  }
  return true;
}

bool TFilterRecordProgram::Emit(const TExpToken& node) {
  switch (node.Kind) {
    case kExpBinary: {
      if (node.Left == nullptr || node.Right == nullptr) return false;
      if (node.Code == kOpAnd || node.Code == kOpOr) {
        if (!Emit(*node.Left)) return false;
        const size_t jump = code_.size();
        code_.push_back({.op = node.Code == kOpAnd ? Op::kJumpIfFalse : Op::kJumpIfTrue});
        if (!Emit(*node.Right)) return false;
        code_[jump].target = static_cast<uint32_t>(code_.size());
        return true;
      }
      if (node.Code < kOpEqual || node.Code > kOpLessEqual) return false;
      return EmitComparison(node.Code, node.Left.get(), node.Right.get());
    }
    case kExpUnary:
      if (node.Code != kOpNot || node.Left == nullptr || !Emit(*node.Left)) return false;
      code_.push_back({.op = Op::kNot});
      return true;
    case kExpPredicate: {
      const bool negated = node.Code == kOpNotBetween || node.Code == kOpNotIn;
      const TExpToken* value = node.GetArgument(0);
      if (value == nullptr) return false;
      if (node.Code == kOpBetween || node.Code == kOpNotBetween) {
        // value >= low, and only then value <= high.
        if (node.Arguments.size() != 3 ||
            !EmitComparison(kOpGreaterEqual, value, node.GetArgument(1)))
          return false;
        const size_t jump = code_.size();
        code_.push_back({.op = Op::kJumpIfFalse});
        if (!EmitComparison(kOpLessEqual, value, node.GetArgument(2))) return false;
        code_[jump].target = static_cast<uint32_t>(code_.size());
      } else if (node.Code == kOpIn || node.Code == kOpNotIn) {
        // = with each item in turn, up to the first that holds.
        if (node.Arguments.size() < 2) return false;
        std::vector<size_t> jumps;
        for (size_t i = 1; i < node.Arguments.size(); ++i) {
          if (!EmitComparison(kOpEqual, value, node.GetArgument(i))) return false;
          if (i + 1 == node.Arguments.size()) break;
          jumps.push_back(code_.size());
          code_.push_back({.op = Op::kJumpIfTrue});
        }
        for (size_t at : jumps) code_[at].target = static_cast<uint32_t>(code_.size());
      } else {
        return false;
      }
      if (negated) code_.push_back({.op = Op::kNot});
      return true;
    }
    default:
      return false;
  }
}

bool TFilterRecordProgram::EmitComparison(uint8_t code, const TExpToken* left,
                                          const TExpToken* right) {
  if (left == nullptr || right == nullptr) return false;
  const bool column_left = left->Kind == kExpColumn;
  const TExpToken& column = column_left ? *left : *right;
  const TExpToken& constant = column_left ? *right : *left;
  if (column.Kind != kExpColumn || constant.Kind != kExpConstant || column.Query != nullptr)
    return false;
  // The column: a stored field of a type read here, of that type's width.
  if (column.FieldNo < 1 || static_cast<size_t>(column.FieldNo) > fields_.size()) return false;
  const TFieldDescriptor& d = fields_[static_cast<size_t>(column.FieldNo) - 1];
  const uint8_t column_type = column.DataType;
  const size_t width = WidthOf(column_type);
  if (width == 0 || d.DataType != column_type || d.Computed != 0 || d.DataSize != width ||
      static_cast<int64_t>(d.Offset) + 1 + static_cast<int64_t>(width) > record_size_) {
    return false;
  }
  Instruction test{.op = Op::kTest, .code = code, .column_left = column_left};
  test.offset = d.Offset;
  test.type = column_type;
  if (constant.IsNull != 0) {
    // Only the NULL rules decide; no value is read.
    test.constant_null = true;
    code_.push_back(test);
    return true;
  }
  const uint8_t constant_type = constant.DataType;
  const size_t constant_width = WidthOf(constant_type);
  if (constant_width == 0 || constant.Value.size() < constant_width) return false;
  const uint8_t* value = constant.ValueData();
  const bool column_whole = IsWholeType(column_type);
  const bool constant_whole = IsWholeType(constant_type);
  if ((column_whole && constant_whole) ||
      (column_type == constant_type &&
       (column_type == kExpTypeDate || column_type == kExpTypeTime))) {
    test.domain = Domain::kWhole;
    test.whole = WholeValue(constant_type, value);
  } else if (column_type == constant_type &&
             (column_type == kExpTypeFloat || column_type == kExpTypeTimestamp)) {
    test.domain = Domain::kFloat;
    test.real = Load<double>(value);
  } else if ((column_whole && constant_type == kExpTypeFloat) ||
             (constant_whole && column_type == kExpTypeFloat) ||
             (column_type == kExpTypeDate && constant_type == kExpTypeTimestamp) ||
             (column_type == kExpTypeTimestamp && constant_type == kExpTypeDate)) {
    test.domain = Domain::kWide;
    test.wide = WideValue(constant_type, value);
  } else {
    return false;
  }
  code_.push_back(test);
  return true;
}

inline bool TFilterRecordProgram::Test(const Instruction& i, const uint8_t* record) {
  const uint8_t* slot = record + i.offset;
  const bool column_null = slot[0] == 0;
  if (column_null || i.constant_null) {
    // Both NULL: = >= <= hold; one NULL: only <> holds.
    const bool both = column_null && i.constant_null;
    switch (i.code) {
      case kOpEqual:
      case kOpGreaterEqual:
      case kOpLessEqual:
        return both;
      case kOpNotEqual:
        return !both;
      default:
        return false;
    }
  }
  const uint8_t* value = slot + 1;
  const uint8_t type = i.type;
  int order = 0;
  switch (i.domain) {
    case Domain::kWhole: {
      const int64_t v = WholeValue(type, value);
      order = i.column_left ? Order(v, i.whole) : Order(i.whole, v);
      break;
    }
    case Domain::kFloat: {
      const double v = Load<double>(value);
      order = i.column_left ? Order(v, i.real) : Order(i.real, v);
      break;
    }
    case Domain::kWide: {
      const long double v = WideValue(type, value);
      order = i.column_left ? Order(v, i.wide) : Order(i.wide, v);
      break;
    }
  }
  return OrderSatisfies(i.code, order);
}

bool TFilterRecordProgram::Passes(const uint8_t* record) const {
  const Instruction* code = code_.data();
  const size_t n = code_.size();
  // One comparison, the commonest condition, needs no loop.
  if (n == 1) return Test(code[0], record);
  bool answer = false;
  for (size_t pc = 0; pc < n;) {
    const Instruction& i = code[pc];
    switch (i.op) {
      case Op::kTest:
        answer = Test(i, record);
        ++pc;
        break;
      case Op::kJumpIfFalse:
        pc = answer ? pc + 1 : i.target;
        break;
      case Op::kJumpIfTrue:
        pc = answer ? i.target : pc + 1;
        break;
      case Op::kNot:
        answer = !answer;
        ++pc;
        break;
    }
  }
  return answer;
}

}  // namespace kt7
