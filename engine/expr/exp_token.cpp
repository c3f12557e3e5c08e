// Expression tree nodes: value buffers, copying, comparison and the node image
// that carries a node to a database server and back.
//
// Relies on: the support library's name and byte comparisons, and the engine
// error routine for refusing malformed images.
// Must never: read outside an image handed to ReadImage, whatever its bytes
// claim (images come from other processes), or recurse over a whole tree.
#include "engine/expr/exp_token.h"

#include <algorithm>

#include "engine/support/engine_error.h"
#include "engine/support/locales.h"
#include "engine/support/text_helpers.h"

namespace kt7 {

namespace {

constexpr size_t kMaxImageName = 255;

[[noreturn]] void RaiseBadImage() {
  RaiseError(MOVARI_REMOTEINVREQUEST);
}

// --- Image writing ------------------------------------------------------------

class ImageWriter {
 public:
  ImageWriter(std::vector<uint8_t>& buffer, size_t position) : buffer_(buffer), pos_(position) {}

  void Item(const void* data, size_t length) {
    const size_t end = pos_ + 4 + length;
    if (buffer_.size() < end) buffer_.resize(end);
    const uint32_t len = static_cast<uint32_t>(length);
    uint8_t* p = buffer_.data() + pos_;
    p[0] = static_cast<uint8_t>(len);
    p[1] = static_cast<uint8_t>(len >> 8);
    p[2] = static_cast<uint8_t>(len >> 16);
    p[3] = static_cast<uint8_t>(len >> 24);
    if (length > 0) std::memcpy(p + 4, data, length);
    pos_ = end;
  }
  void Byte(uint8_t v) { Item(&v, 1); }
  void Int16(int16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v),
                          static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8)};
    Item(b, 2);
  }
  void Int32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                          static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
    Item(b, 4);
  }
  size_t Position() const { return pos_; }

 private:
  std::vector<uint8_t>& buffer_;
  size_t pos_;
};

// --- Image reading ------------------------------------------------------------

class ImageReader {
 public:
  ImageReader(const uint8_t* image, size_t size, size_t position)
      : image_(image), size_(size), pos_(position) {
    if (image_ == nullptr || pos_ > size_) RaiseBadImage();
  }

  // Reads one item's length and returns its bytes; the length must not run
  // past the image.
  const uint8_t* Item(size_t& length) {
    if (size_ - pos_ < 4) RaiseBadImage();
    const uint8_t* p = image_ + pos_;
    length = static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8 |
             static_cast<size_t>(p[2]) << 16 | static_cast<size_t>(p[3]) << 24;
    pos_ += 4;
    if (size_ - pos_ < length) RaiseBadImage();
    const uint8_t* data = image_ + pos_;
    pos_ += length;
    return data;
  }
  const uint8_t* Fixed(size_t width) {
    size_t length = 0;
    const uint8_t* data = Item(length);
    if (length != width) RaiseBadImage();
    return data;
  }
  uint8_t Byte() { return *Fixed(1); }
  int16_t Int16() {
    const uint8_t* p = Fixed(2);
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
  }
  int32_t Int32() {
    const uint8_t* p = Fixed(4);
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
  }
  size_t Position() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }

 private:
  const uint8_t* image_;
  size_t size_;
  size_t pos_;
};

// --- Kept node memory ---------------------------------------------------------

// A sanitizer build keeps nothing, so that it still sees a freed node used.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kKeptPerThread = 0;
#else
constexpr int kKeptPerThread = 32;
#endif

// Freed nodes' memory and their standard value buffers, for the thread's next
// nodes. Bounded, so a thread that freed a large tree keeps only a few.
struct KeptNodes {
  void* memory[kKeptPerThread + 1];
  int memory_count = 0;
  std::vector<uint8_t> values[kKeptPerThread + 1];
  int value_count = 0;

  ~KeptNodes();
};

// Set once the thread's store is gone: a node freed later in the thread's
// exit (by another thread-local's destructor) goes straight to the heap.
thread_local bool t_kept_closed = false;

thread_local uint64_t t_nodes_made = 0;

KeptNodes* Kept() {
  if (kKeptPerThread == 0 || t_kept_closed) return nullptr;
  thread_local KeptNodes kept;
  return &kept;
}

KeptNodes::~KeptNodes() {
  t_kept_closed = true;
  for (int i = 0; i < memory_count; ++i) ::operator delete(memory[i]);
}

void DetachOperands(TExpToken& node, std::vector<TExpTokenPtr>& pending) {
  if (node.Left) pending.push_back(std::move(node.Left));
  if (node.Right) pending.push_back(std::move(node.Right));
  for (TExpTokenPtr& arg : node.Arguments) {
    if (arg) pending.push_back(std::move(arg));
  }
  node.Arguments.clear();
}

}  // namespace

int32_t ExpFixedTypeSize(uint8_t data_type) {
  switch (data_type) {
    case kExpTypeDate:
      return 4;
    case kExpTypeBoolean:
      return 2;
    case kExpTypeSmallInt:
      return 2;
    case kExpTypeInteger:
      return 4;
    case kExpTypeFloat:
      return 8;
    case kExpTypeBcd:
      return 34;
    case kExpTypeTime:
      return 4;
    case kExpTypeTimestamp:
      return 8;
    case kExpTypeWord:
      return 2;
    case kExpTypeLargeInt:
      return 8;
    default:
      return 0;
  }
}

int32_t ExpMaxTypeSize(uint8_t data_type, uint8_t sub_type) {
  constexpr int32_t kMaxVariableSize = 513;
  switch (data_type) {
    case kExpTypeString:
      if (sub_type == kExpSubWideChar) return 256;
      if (sub_type == kExpSubGuid) return 39;
      return kMaxVariableSize;
    case kExpTypeBlob:
    case kExpTypeBytes:
    case kExpTypeVarBytes:
      return kMaxVariableSize;
    default:
      return ExpFixedTypeSize(data_type);
  }
}

void* TExpToken::operator new(size_t size) {
  if (size == sizeof(TExpToken)) {
    if (KeptNodes* kept = Kept(); kept != nullptr && kept->memory_count > 0) {
      return kept->memory[--kept->memory_count];
    }
  }
  return ::operator new(size);
}

void TExpToken::operator delete(void* memory, size_t size) noexcept {
  if (memory == nullptr) return;
  if (size == sizeof(TExpToken)) {
    if (KeptNodes* kept = Kept(); kept != nullptr && kept->memory_count < kKeptPerThread) {
      kept->memory[kept->memory_count++] = memory;
      return;
    }
  }
  ::operator delete(memory);
}

uint64_t ExpTokensMadeOnThread() {
  return t_nodes_made;
}

TExpToken::TExpToken() {
  ++t_nodes_made;
  if (KeptNodes* kept = Kept(); kept != nullptr && kept->value_count > 0) {
    Value = std::move(kept->values[--kept->value_count]);
    // Whatever the buffer's last node wrote goes; its size is the standard one.
    std::memset(Value.data(), 0, Value.size());
  } else {
    Value.assign(kExpValueBufferSize, 0);
  }
}

TExpToken::~TExpToken() {
  // Only a buffer of exactly the standard size and capacity is kept, so that
  // a kept one is always what a new node would have allocated.
  if (Value.size() == static_cast<size_t>(kExpValueBufferSize) &&
      Value.capacity() == static_cast<size_t>(kExpValueBufferSize)) {
    if (KeptNodes* kept = Kept(); kept != nullptr && kept->value_count < kKeptPerThread) {
      kept->values[kept->value_count++] = std::move(Value);
    }
  }
  if (!Left && !Right && Arguments.empty()) return;
  // Operands that have none of their own are freed by the members, each
  // destructor shallow: no list is needed for them.
  const auto leaf = [](const TExpTokenPtr& node) {
    return !node || (!node->Left && !node->Right && node->Arguments.empty());
  };
  if (leaf(Left) && leaf(Right) && std::all_of(Arguments.begin(), Arguments.end(), leaf)) return;
  std::vector<TExpTokenPtr> pending;
  DetachOperands(*this, pending);
  while (!pending.empty()) {
    TExpTokenPtr node = std::move(pending.back());
    pending.pop_back();
    DetachOperands(*node, pending);
    // node is freed here with no operands left, so its destructor is shallow.
  }
}

void TExpToken::SetBufferSize(int32_t size) {
  if (size <= 0) {
    std::vector<uint8_t>().swap(Value);
  } else if (size <= kExpValueBufferSize) {
    if (Value.size() != static_cast<size_t>(kExpValueBufferSize)) {
      Value.resize(kExpValueBufferSize, 0);
      Value.shrink_to_fit();
    }
  } else if (Value.size() < static_cast<size_t>(size)) {
    Value.resize(static_cast<size_t>(size), 0);
  }
}

void TExpToken::SetDataSize(int32_t size) {
  if (size == DataSize) return;
  SetBufferSize(size);
  DataSize = size;
}

void TExpToken::Assign(const TExpToken& source) {
  if (&source == this) return;
  Text = source.Text;
  Kind = source.Kind;
  Code = source.Code;
  OptimizeLevel = source.OptimizeLevel;
  EstimatedCount = source.EstimatedCount;
  EstimatedCost = source.EstimatedCost;
  EvalOrder = source.EvalOrder;
  Name = source.Name;
  FieldNo = source.FieldNo;
  TableName = source.TableName;
  Source = source.Source;
  Query = source.Query;
  Value = source.Value;
  IsNull = source.IsNull;
  PrefixLength = source.PrefixLength;
  CaseInsensitive = source.CaseInsensitive;
  Reserved = source.Reserved;
  DataType = source.DataType;
  SubType = source.SubType;
  DataSize = source.DataSize;
  Scale = source.Scale;
  Parent = source.Parent;
}

void TExpToken::TakeOperands(TExpToken& source) {
  Left = std::move(source.Left);
  Right = std::move(source.Right);
  Arguments = std::move(source.Arguments);
  source.Arguments.clear();
  if (Left) Left->Parent = this;
  if (Right) Right->Parent = this;
  for (TExpTokenPtr& arg : Arguments) {
    if (arg) arg->Parent = this;
  }
}

void TExpToken::AssignValue(const TExpToken& source) {
  if (&source == this) return;
  Value = source.Value;
  IsNull = source.IsNull;
  DataType = source.DataType;
  SubType = source.SubType;
  DataSize = source.DataSize;
  Scale = source.Scale;
}

void TExpToken::SetArgument(size_t index, TExpTokenPtr node) {
  if (index >= Arguments.size()) Arguments.resize(index + 1);
  Arguments[index] = std::move(node);
}

bool TExpToken::IsFieldBlob() const {
  return (DataType == kExpTypeString && DataSize - 1 > kExpMaxFieldStringLength) ||
         DataType == kExpTypeBlob;
}

uint8_t TExpToken::GetFieldDataType() const {
  return IsFieldBlob() ? kExpTypeBlob : DataType;
}

uint8_t TExpToken::GetFieldSubType() const {
  return IsFieldBlob() ? kExpSubMemo : SubType;
}

int32_t TExpToken::GetFieldDataSize() const {
  return IsFieldBlob() ? 8 : DataSize;
}

void TExpToken::GetFieldValue(uint8_t* out) const {
  if (IsFieldBlob()) {
    const uint32_t length = DataSize > 0 ? static_cast<uint32_t>(DataSize - 1) : 0;
    std::memcpy(out, &length, 4);
    std::memset(out + 4, 0, 4);
    return;
  }
  const size_t n = std::min(Value.size(), static_cast<size_t>(std::max(DataSize, 0)));
  if (n > 0) std::memcpy(out, Value.data(), n);
  if (static_cast<size_t>(std::max(DataSize, 0)) > n) std::memset(out + n, 0, DataSize - n);
}

const uint8_t* TExpToken::GetFieldBlobData() const {
  return IsFieldBlob() ? Value.data() : nullptr;
}

bool TExpToken::SameAs(const TExpToken& other) const {
  if (Kind != other.Kind || Code != other.Code) return false;
  if (PrefixLength != other.PrefixLength || CaseInsensitive != other.CaseInsensitive ||
      Reserved != other.Reserved || DataType != other.DataType || SubType != other.SubType ||
      DataSize != other.DataSize || Scale != other.Scale) {
    return false;
  }
  if (CompareNamesNoCase(Name, other.Name) != 0) return false;
  if (CompareNamesNoCase(TableName, other.TableName) != 0) return false;
  if (Kind == kExpConstant) {
    if (IsNull != other.IsNull) return false;
    const size_t n = static_cast<size_t>(std::max(DataSize, 0));
    // Both buffers hold at least DataSize bytes for any node built here; a
    // shorter one compares unequal rather than reading past it.
    if (Value.size() < n || other.Value.size() < n) return false;
    if (n > 0 && CompareBytes(Value.data(), other.Value.data(), n, false) != 0) return false;
  }
  return true;
}

int32_t TExpToken::GetImageSize() const {
  return kExpImageFixedSize + static_cast<int32_t>(Text.size()) +
         static_cast<int32_t>(std::min(Name.size(), kMaxImageName)) + std::max(DataSize, 0);
}

size_t TExpToken::WriteImage(std::vector<uint8_t>& buffer, size_t position) const {
  ImageWriter w(buffer, position);
  w.Item(Text.data(), Text.size());
  w.Byte(Kind);
  w.Byte(Code);
  w.Byte(OptimizeLevel);
  w.Item(Name.data(), std::min(Name.size(), kMaxImageName));
  w.Int16(FieldNo);
  w.Int32(DataSize);
  // The value item is DataSize bytes; a buffer shorter than that (never made
  // here) is padded with zeros rather than read past.
  const size_t size = static_cast<size_t>(std::max(DataSize, 0));
  if (Value.size() >= size) {
    w.Item(Value.data(), size);
  } else {
    std::vector<uint8_t> padded(size, 0);
    std::copy(Value.begin(), Value.end(), padded.begin());
    w.Item(padded.data(), size);
  }
  w.Byte(IsNull);
  w.Int32(PrefixLength);
  w.Byte(CaseInsensitive);
  w.Byte(Reserved);
  w.Byte(DataType);
  w.Byte(SubType);
  w.Byte(Scale);
  w.Int32(LeftImagePos);
  w.Int32(RightImagePos);
  w.Int32(static_cast<int32_t>(Arguments.size()));
  w.Int32(ArgsImagePos);
  return w.Position();
}

size_t TExpToken::ReadImage(const uint8_t* image, size_t size, size_t position) {
  ImageReader r(image, size, position);
  size_t length = 0;
  const uint8_t* data = r.Item(length);
  Text.assign(reinterpret_cast<const char*>(data), length);
  Kind = r.Byte();
  Code = r.Byte();
  OptimizeLevel = r.Byte();
  data = r.Item(length);
  if (length > kMaxImageName) RaiseBadImage();
  Name.assign(reinterpret_cast<const char*>(data), length);
  FieldNo = r.Int16();
  const int32_t data_size = r.Int32();
  if (data_size < 0) RaiseBadImage();
  data = r.Item(length);
  if (length != static_cast<size_t>(data_size)) RaiseBadImage();
  DataSize = data_size;
  SetBufferSize(data_size);
  if (length > 0) std::memcpy(Value.data(), data, length);
  IsNull = r.Byte();
  PrefixLength = r.Int32();
  CaseInsensitive = r.Byte();
  Reserved = r.Byte();
  DataType = r.Byte();
  SubType = r.Byte();
  Scale = r.Byte();
  LeftImagePos = r.Int32();
  RightImagePos = r.Int32();
  const int32_t count = r.Int32();
  ArgsImagePos = r.Int32();
  // Every argument is a node image of at least the fixed size that must
  // follow; a count that cannot fit is refused before it sizes anything.
  if (count < 0 || static_cast<size_t>(count) > r.Remaining() / kExpImageFixedSize) {
    RaiseBadImage();
  }
  Arguments.clear();
  Arguments.resize(static_cast<size_t>(count));
  ReadPos = static_cast<int32_t>(r.Position());
  return r.Position();
}

}  // namespace kt7
