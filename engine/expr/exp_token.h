// TExpToken: the node of every expression tree (filters, default and computed
// field expressions, SQL conditions and columns), with the one definition of
// the node kinds, operator codes, function codes and value data types.
//
// Ownership: a node owns its value buffer, its operands (Left, Right) and its
// arguments; freeing the root frees the whole tree. Parent and Origin are plain
// references. Source and Query belong to the statement that owns the tree.
// A tree is used by one thread at a time.
//
// Node image (one node, 19 items; each item is a little-endian 32-bit length
// followed by that many bytes):
//
//   #  item              length     #  item              length
//   1  Text              n          11 CaseInsensitive   1
//   2  Kind              1          12 Reserved          1
//   3  Code              1          13 DataType          1
//   4  OptimizeLevel     1          14 SubType           1
//   5  Name              0..255     15 Scale             1
//   6  FieldNo           2          16 LeftImagePos      4
//   7  DataSize          4          17 RightImagePos     4
//   8  value             DataSize   18 argument count    4
//   9  IsNull            1          19 ArgsImagePos      4
//   10 PrefixLength      4
//
// An image is therefore 111 bytes plus the lengths of Text, Name and value.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kt7 {

class TDataQuery;
class TExpToken;

using TExpTokenPtr = std::unique_ptr<TExpToken>;

// --- Node kinds ---------------------------------------------------------------
inline constexpr uint8_t kExpUnary = 1;          // Left
inline constexpr uint8_t kExpBinary = 2;         // Left, Right
inline constexpr uint8_t kExpPrefixCompare = 3;  // Left, Right (constant); codes 3 and 4
inline constexpr uint8_t kExpPredicate = 4;      // Arguments (LIKE, BETWEEN, IN)
inline constexpr uint8_t kExpColumn = 5;         // also the holder of an IN sub-query
inline constexpr uint8_t kExpConstant = 6;       // also NULL and a parameter marker
inline constexpr uint8_t kExpFunction = 8;       // Arguments (functions, aggregates, CASE)

// --- Operator codes (kinds 1 to 4) ------------------------------------------
inline constexpr uint8_t kOpEqual = 3;
inline constexpr uint8_t kOpNotEqual = 4;
inline constexpr uint8_t kOpGreater = 5;
inline constexpr uint8_t kOpLess = 6;
inline constexpr uint8_t kOpGreaterEqual = 7;
inline constexpr uint8_t kOpLessEqual = 8;
inline constexpr uint8_t kOpNot = 9;
inline constexpr uint8_t kOpAnd = 10;
inline constexpr uint8_t kOpOr = 11;
inline constexpr uint8_t kOpNegate = 15;
inline constexpr uint8_t kOpUnaryPlus = 16;
inline constexpr uint8_t kOpAdd = 17;  // also string concatenation
inline constexpr uint8_t kOpSubtract = 18;
inline constexpr uint8_t kOpMultiply = 19;
inline constexpr uint8_t kOpDivide = 20;
inline constexpr uint8_t kOpLike = 28;
inline constexpr uint8_t kOpIn = 29;
inline constexpr uint8_t kOpInSubQuery = 30;
inline constexpr uint8_t kOpBetween = 33;
inline constexpr uint8_t kOpNotBetween = 34;
inline constexpr uint8_t kOpNotLike = 35;
inline constexpr uint8_t kOpNotIn = 36;
inline constexpr uint8_t kOpNotInSubQuery = 37;
inline constexpr uint8_t kOpMod = 72;  // same number as the MOD function

// --- Function codes (kind 8) -------------------------------------------------
inline constexpr uint8_t kFnSum = 21;
inline constexpr uint8_t kFnRunSum = 22;
inline constexpr uint8_t kFnCount = 23;
inline constexpr uint8_t kFnMin = 24;
inline constexpr uint8_t kFnMax = 25;
inline constexpr uint8_t kFnAvg = 26;
inline constexpr uint8_t kFnStdDev = 27;
inline constexpr uint8_t kFnUpper = 31;
inline constexpr uint8_t kFnLower = 32;
inline constexpr uint8_t kFnSubstring = 38;
inline constexpr uint8_t kFnReplace = 39;
inline constexpr uint8_t kFnPos = 40;
inline constexpr uint8_t kFnOccurs = 41;
inline constexpr uint8_t kFnLTrim = 42;    // TRIM(LEADING ...)
inline constexpr uint8_t kFnRTrim = 43;    // TRIM(TRAILING ...)
inline constexpr uint8_t kFnAllTrim = 44;  // TRIM(BOTH ...)
inline constexpr uint8_t kFnLength = 45;
inline constexpr uint8_t kFnLeft = 46;
inline constexpr uint8_t kFnRight = 47;
inline constexpr uint8_t kFnRepeat = 48;
inline constexpr uint8_t kFnConcat = 49;
inline constexpr uint8_t kFnCast = 50;
inline constexpr uint8_t kFnExtractYear = 51;  // 51..60: YEAR .. MSECOND
inline constexpr uint8_t kFnExtractMSecond = 60;
inline constexpr uint8_t kFnYearsFromMSecs = 61;  // 61..66
inline constexpr uint8_t kFnMSecsFromMSecs = 66;
inline constexpr uint8_t kFnIf = 67;
inline constexpr uint8_t kFnCoalesce = 68;
inline constexpr uint8_t kFnIfNull = 69;
inline constexpr uint8_t kFnAbs = 70;
inline constexpr uint8_t kFnRound = 71;
inline constexpr uint8_t kFnMod = 72;
inline constexpr uint8_t kFnACos = 73;
inline constexpr uint8_t kFnASin = 74;
inline constexpr uint8_t kFnATan = 75;
inline constexpr uint8_t kFnATan2 = 76;
inline constexpr uint8_t kFnCeiling = 77;
inline constexpr uint8_t kFnCos = 78;
inline constexpr uint8_t kFnCot = 79;
inline constexpr uint8_t kFnDegrees = 80;
inline constexpr uint8_t kFnExp = 81;
inline constexpr uint8_t kFnFloor = 82;
inline constexpr uint8_t kFnLog = 83;
inline constexpr uint8_t kFnLog10 = 84;
inline constexpr uint8_t kFnPi = 85;
inline constexpr uint8_t kFnPower = 86;
inline constexpr uint8_t kFnRadians = 87;
inline constexpr uint8_t kFnRand = 88;
inline constexpr uint8_t kFnSign = 89;
inline constexpr uint8_t kFnSin = 90;
inline constexpr uint8_t kFnSqrt = 91;
inline constexpr uint8_t kFnTan = 92;
inline constexpr uint8_t kFnTruncate = 93;
inline constexpr uint8_t kFnTextSearch = 94;
inline constexpr uint8_t kFnTextOccurs = 95;
inline constexpr uint8_t kFnLastAutoInc = 96;
inline constexpr uint8_t kFnIdentCurrent = 97;
inline constexpr uint8_t kFnCustom = 98;  // registered with the engine; Text holds its name
inline constexpr uint8_t kFnCurrentDate = 99;
inline constexpr uint8_t kFnCurrentTime = 100;
inline constexpr uint8_t kFnCurrentTimestamp = 101;
inline constexpr uint8_t kFnCurrentGuid = 102;
inline constexpr uint8_t kFnNullIf = 105;
inline constexpr uint8_t kFnCase = 106;
inline constexpr uint8_t kFnCaseConditions = 107;
inline constexpr uint8_t kFnCaseResults = 108;

// --- Data types of values (the engine's field data type codes) ---------------
inline constexpr uint8_t kExpTypeNone = 0;  // NULL literal, parameter before it is typed
inline constexpr uint8_t kExpTypeString = 1;
inline constexpr uint8_t kExpTypeDate = 2;
inline constexpr uint8_t kExpTypeBlob = 3;
inline constexpr uint8_t kExpTypeBoolean = 4;
inline constexpr uint8_t kExpTypeSmallInt = 5;
inline constexpr uint8_t kExpTypeInteger = 6;
inline constexpr uint8_t kExpTypeFloat = 7;
inline constexpr uint8_t kExpTypeBcd = 8;
inline constexpr uint8_t kExpTypeBytes = 9;
inline constexpr uint8_t kExpTypeTime = 10;
inline constexpr uint8_t kExpTypeTimestamp = 11;
inline constexpr uint8_t kExpTypeWord = 12;
inline constexpr uint8_t kExpTypeVarBytes = 15;
inline constexpr uint8_t kExpTypeLargeInt = 18;

// Subtypes.
inline constexpr uint8_t kExpSubNone = 0;
inline constexpr uint8_t kExpSubCurrency = 21;   // float
inline constexpr uint8_t kExpSubMemo = 22;       // BLOB
inline constexpr uint8_t kExpSubGraphic = 26;    // BLOB
inline constexpr uint8_t kExpSubAutoInc = 29;    // integer
inline constexpr uint8_t kExpSubFixedChar = 31;  // string
inline constexpr uint8_t kExpSubWideChar = 32;   // string
inline constexpr uint8_t kExpSubGuid = 50;       // string

// --- Parse options ----------------------------------------------------------
inline constexpr uint8_t poAggregates = 1;
inline constexpr uint8_t poStar = 2;
inline constexpr uint8_t poPredicates = 4;
inline constexpr uint8_t poParameters = 8;
inline constexpr uint8_t poSubQueries = 16;
inline constexpr uint8_t poQualifiedNames = 32;

// Size of the value buffer a new node gets, and the size small buffers keep.
inline constexpr int32_t kExpValueBufferSize = 1024;
// Size of the fixed items of a node image.
inline constexpr int32_t kExpImageFixedSize = 111;
// Deepest tree the parser builds and the image reader accepts. The walks over
// trees are recursive; this keeps them far from the end of a thread's stack.
inline constexpr int kMaxExpressionDepth = 1024;
// Longest string value handed to a field as a string; longer ones go as memos.
inline constexpr int32_t kExpMaxFieldStringLength = 512;

// Declaration of a function registered with the engine: its result type and
// the type of each argument, in order.
struct TExpFunctionDecl {
  uint8_t ResultType = 0;
  uint8_t ResultSubType = 0;
  std::vector<std::pair<uint8_t, uint8_t>> Params;  // data type, subtype
};

// Finds a registered function by name, ignoring case; false when there is none.
using TExpFunctionFinder = std::function<bool(std::string_view name, TExpFunctionDecl& decl)>;

class TExpToken {
 public:
  // A new node: kind 0, code 0, empty texts, no operands, no arguments, a
  // zero-filled value buffer of kExpValueBufferSize bytes, DataSize 0.
  TExpToken();
  // Frees the subtree below the node without recursion, so that the depth of
  // a tree never decides whether it can be freed.
  ~TExpToken();

  // Nodes are made and freed by the dozen for every filter and statement:
  // each thread keeps a few freed nodes' memory and value buffers for the
  // next ones (a kept buffer is zeroed again before a new node has it).
  static void* operator new(size_t size);
  static void operator delete(void* memory, size_t size) noexcept;

  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;

  // Sizes the value buffer: 0 frees it; 1..1024 makes it exactly 1024 bytes;
  // more grows it to `size` (never shrinks). Added bytes are zero, existing
  // bytes keep their values. DataSize is not changed.
  void SetBufferSize(int32_t size);
  // When size differs from DataSize: sizes the buffer for it and stores it.
  void SetDataSize(int32_t size);

  // Copies every field of `source` except Line, Column, Origin, the image
  // positions and the operands: operands and arguments are owned, so a copy
  // never shares them (CopyExpressionTree copies them, TakeOperands moves
  // them). The value buffer takes the source's capacity and contents.
  void Assign(const TExpToken& source);
  // Moves Left, Right and the arguments of `source` to this node (which must
  // have none) and fixes their Parent references.
  void TakeOperands(TExpToken& source);
  // Copies only the value: buffer, IsNull, DataType, SubType, DataSize, Scale.
  void AssignValue(const TExpToken& source);

  // The argument at index; nullptr when index is not below the count.
  TExpToken* GetArgument(size_t index) const {
    return index < Arguments.size() ? Arguments[index].get() : nullptr;
  }
  // Stores node at index, extending the list with empty entries first.
  void SetArgument(size_t index, TExpTokenPtr node);
  // Appends an argument.
  void AddArgument(TExpTokenPtr node) { Arguments.push_back(std::move(node)); }
  size_t ArgumentCount() const { return Arguments.size(); }

  // The node's value as a record field value. Strings longer than 512
  // characters and BLOB values go as memo BLOBs: type 3, subtype 22, size 8,
  // value the 32-bit length and four zero bytes; the bytes themselves stay
  // in the node and are reached through GetFieldBlobData.
  uint8_t GetFieldDataType() const;
  uint8_t GetFieldSubType() const;
  int32_t GetFieldDataSize() const;
  // Writes GetFieldDataSize() bytes at out.
  void GetFieldValue(uint8_t* out) const;
  // The bytes of a value handed over as a memo BLOB (nullptr otherwise).
  const uint8_t* GetFieldBlobData() const;
  bool IsFieldBlob() const;

  // Whether the two nodes are alike as single nodes (operands not compared).
  bool SameAs(const TExpToken& other) const;

  // Size of the node image: 111 bytes plus Text, Name and the value.
  int32_t GetImageSize() const;
  // Writes the node image at `position` of buffer (grown to cover it, never
  // shrunk; added bytes zero); returns the position after the image.
  size_t WriteImage(std::vector<uint8_t>& buffer, size_t position) const;
  // Fills the node from the image at `position` of the `size` bytes at image;
  // returns the position after it. The argument list gets the transmitted
  // number of empty entries. An image that runs past `size`, whose items do
  // not have their fixed widths, whose name is longer than 255 characters,
  // whose value item is not DataSize bytes or whose argument count cannot fit
  // in the bytes left raises engine error 11308.
  size_t ReadImage(const uint8_t* image, size_t size, size_t position);

  int32_t ValueCapacity() const { return static_cast<int32_t>(Value.size()); }
  uint8_t* ValueData() { return Value.data(); }
  const uint8_t* ValueData() const { return Value.data(); }

  // Typed access to the start of the value buffer (little-endian host).
  template <class T>
  T GetValueAs() const {
    T v{};
    if (Value.size() >= sizeof(T)) std::memcpy(&v, Value.data(), sizeof(T));
    return v;
  }
  template <class T>
  void SetValueAs(T v) {
    if (Value.size() < sizeof(T)) SetBufferSize(static_cast<int32_t>(sizeof(T)));
    std::memcpy(Value.data(), &v, sizeof(T));
  }
  // The value as a zero-terminated text (strings and memos).
  const char* ValueText() const {
    return Value.empty() ? "" : reinterpret_cast<const char*>(Value.data());
  }

  std::string Text;             // source text, used in messages and renderings
  uint8_t Kind = 0;             // node kind
  uint8_t Code = 0;             // operator or function code; 0 for columns and constants
  uint8_t OptimizeLevel = 0;    // filter optimiser: 0 un-, 1 partially, 2 optimised
  int32_t EstimatedCount = 0;   // filter optimiser: records satisfying the node
  int64_t EstimatedCost = 0;    // filter optimiser: bytes to read
  int32_t EvalOrder = 0;        // filter optimiser: depth in an AND chain
  std::string Name;             // column name ("*" for a star); at most 255 characters
  int16_t FieldNo = 0;          // field number of a bound column
  std::string TableName;        // qualifier of a column (t in t.col)
  void* Source = nullptr;       // binding of a column (statement-owned)
  TDataQuery* Query = nullptr;  // owning statement; the sub-query in an IN holder
  std::vector<uint8_t> Value;   // value buffer; its size is the capacity
  uint8_t IsNull = 0;
  int32_t PrefixLength = 0;     // prefix comparison: leading characters compared
  uint8_t CaseInsensitive = 0;  // comparison ignores case
  uint8_t Reserved = 0;         // always 0; carried in images
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  int32_t DataSize = 0;  // value size in bytes (strings: maximum length + 1)
  uint8_t Scale = 0;     // BCD digits after the point (0..4)
  int32_t Line = 0;      // position of the node's token in its text
  int32_t Column = 0;
  TExpToken* Parent = nullptr;          // set by the verifier and the rearranging walks
  TExpTokenPtr Left;                    // operand of a unary, left of a binary node
  TExpTokenPtr Right;                   // right operand of a binary node
  TExpToken* Origin = nullptr;          // subtree a folded join constant is refreshed from
  std::vector<TExpTokenPtr> Arguments;  // predicate and function arguments
  int32_t LeftImagePos = 0;             // tree image positions (filled while writing)
  int32_t RightImagePos = 0;
  int32_t ArgsImagePos = 0;
  int32_t WritePos = 0;
  int32_t ReadPos = 0;
};

// Fixed value size of a data type (strings, BLOBs and byte types: 0).
int32_t ExpFixedTypeSize(uint8_t data_type);
// Largest value size a type allows, as a table field of that type holds it:
// string 513 (256 wide, 39 GUID); BLOB, bytes, varbytes 513; any other type
// its fixed size (0 for an unknown type).
int32_t ExpMaxTypeSize(uint8_t data_type, uint8_t sub_type);

// How many nodes the calling thread has made so far. A tree whose nodes were
// all made between two readings has at most their difference in nodes, and
// so in height.
uint64_t ExpTokensMadeOnThread();

}  // namespace kt7
