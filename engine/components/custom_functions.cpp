// Custom function declarations. This layer only describes functions: the
// engine component hands the descriptors to the core engine at start-up and
// calls the host's event for each evaluation. It relies on the field-type
// mapping of field_index_defs.h; it must never change a declaration while
// the engine runs, because the expression layer checks calls against the
// table it loaded at start-up.
#include "engine/components/custom_functions.h"

#include <algorithm>

#include "engine/components/component_messages.h"
#include "engine/components/field_index_defs.h"
#include "engine/components/movari_engine.h"
#include "platform/core/format.h"
#include "platform/data/db_errors.h"

namespace kt7 {

namespace msg = component_messages;

namespace {

// Taken from the descriptor's own array, so the clamp in BuildDescriptors follows that array if
// its length changes.
constexpr size_t kMaxDescriptorParams = std::size(TCustomFunctionDescriptor{}.params);

// A null collection, or one of another class, fails the cast and passes without a check, so a
// free-standing function can be edited at any time.
void CheckEngineOf(const TCollection* functions) {
  if (auto* list = dynamic_cast<const TMOVARIFunctions*>(functions)) list->CheckEngineInactive();
}

}  // namespace

// The subtype comes from the mapping even for BLOB types, so ftMemo gives kFieldBlob with
// kSubTypeMemo. A type the engine cannot hold, such as ftVariant, comes back as engine type 0,
// which BuildDescriptors turns into an error.
void FunctionTypeToEngineType(TFieldType type, uint8_t& engine_type, uint8_t& subtype) {
  const TEngineDataType mapped = FieldTypeToEngineType(type);
  engine_type = type >= ftBlob && type <= ftTypedBinary ? uint8_t{kFieldBlob} : mapped.Type;
  subtype = mapped.SubType;
}

// ---- TMOVARIFunctionParam -----------------------------------------------------------

void TMOVARIFunctionParam::SetDataType(TFieldType type) {
  // The check climbs from the parameter to its list, to the function and on to the engine. It
  // comes before the assignment, so a refusal leaves the old type in place.
  if (auto* params = dynamic_cast<TMOVARIFunctionParams*>(Collection()))
    params->Function()->CheckEngineInactive();
  data_type_ = type;
  Changed(false);
}

// Goes through SetDataType instead of copying the member, so the engine check and the change
// notification also happen here.
void TMOVARIFunctionParam::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TMOVARIFunctionParam*>(&source)) {
    SetDataType(other->data_type_);
    return;
  }
  TCollectionItem::Assign(source);
}

// ---- TMOVARIFunctionParams ----------------------------------------------------------

TMOVARIFunctionParams::TMOVARIFunctionParams(TMOVARIFunction* function)
    : TCollection([](TCollection* c) -> TCollectionItem* { return new TMOVARIFunctionParam(c); },
                  function),
      function_(function) {}

TMOVARIFunctionParam* TMOVARIFunctionParams::AddParam(TFieldType data_type) {
  // Checked before Add, so a refused call leaves no extra ftUnknown parameter behind.
  function_->CheckEngineInactive();
  auto* param = static_cast<TMOVARIFunctionParam*>(Add());
  param->SetDataType(data_type);
  return param;
}

void TMOVARIFunctionParams::Assign(const TPersistent& source) {
  // Checked before the base class touches the items, so a refusal keeps the present parameters.
  function_->CheckEngineInactive();
  TCollection::Assign(source);
}

// ---- TMOVARIFunction ----------------------------------------------------------------

TMOVARIFunction::TMOVARIFunction(TCollection* collection)
    : TCollectionItem(collection), params_(std::make_unique<TMOVARIFunctionParams>(this)) {}

std::string TMOVARIFunction::DisplayName() const {
  return Name().empty() ? TCollectionItem::DisplayName() : Name();
}

// With items "Calc" and "CALC", the second resolves to the first, and its own result type and
// parameters stay unread. An unnamed item, or one outside a TMOVARIFunctions collection, resolves
// to itself. The const_cast lets const getters hand out a declaration that can be changed.
TMOVARIFunction* TMOVARIFunction::FunctionRef() const {
  auto* self = const_cast<TMOVARIFunction*>(this);
  if (name_.empty()) return self;
  auto* functions = dynamic_cast<TMOVARIFunctions*>(Collection());
  if (functions == nullptr) return self;
  TMOVARIFunction* found = functions->FindFunction(name_);
  return found != nullptr ? found : self;
}

void TMOVARIFunction::CheckEngineInactive() const {
  CheckEngineOf(Collection());
}

void TMOVARIFunction::SetName(const std::string& name) {
  TMOVARIFunction* f = FunctionRef();
  // The comparison is exact, so "calc" to "Calc" counts as a change although lookups ignore case.
  // Setting the same name again returns before the engine check and is therefore allowed while the
  // engine is active.
  if (f->name_ == name) return;
  CheckEngineInactive();
  f->name_ = name;
  f->Changed(false);
}

void TMOVARIFunction::SetResultType(TFieldType type) {
  TMOVARIFunction* f = FunctionRef();
  // As in SetName, an unchanged value returns before the engine check and sends no notification.
  if (f->result_type_ == type) return;
  CheckEngineInactive();
  f->result_type_ = type;
  f->Changed(false);
}

void TMOVARIFunction::SetParams(const TMOVARIFunctionParams& params) {
  Params().Assign(params);
}

void TMOVARIFunction::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TMOVARIFunction*>(&source)) {
    // Assigning an item to itself must stop here, before SetParams would assign a parameter list
    // to itself.
    if (other == this) return;
    CheckEngineInactive();
    SetResultType(other->ResultType());
    SetName(other->Name());
    SetParams(other->Params());
    return;
  }
  TCollectionItem::Assign(source);
}

// ---- TMOVARIFunctions ----------------------------------------------------------------

TMOVARIFunctions::TMOVARIFunctions(TPersistent* engine)
    : TCollection([](TCollection* c) -> TCollectionItem* { return new TMOVARIFunction(c); },
                  engine) {}

void TMOVARIFunctions::CheckEngineInactive() const {
  auto* engine = dynamic_cast<TMOVARIEngine*>(Owner());
  // Without an engine as owner nothing is checked, and a component that is still loading may fill
  // its declarations freely.
  if (engine != nullptr && !engine->HasState(csLoading)) engine->CheckEngineInactive();
}

// The item returned can sit at a lower index than the one asked for when names repeat. Code that
// needs the raw item must call TCollection::Items, as FindFunction does.
TMOVARIFunction* TMOVARIFunctions::Items(int index) const {
  return static_cast<TMOVARIFunction*>(TCollection::Items(index))->FunctionRef();
}

TMOVARIFunction* TMOVARIFunctions::AddFunction(const std::string& name, TFieldType result_type,
                                               const std::vector<TFieldType>& param_types) {
  CheckEngineInactive();
  auto* function = static_cast<TMOVARIFunction*>(Add());
  try {
    function->SetName(name);
    function->SetResultType(result_type);
    for (TFieldType type : param_types) function->Params().AddParam(type);
  } catch (...) {
    // The item is already part of the collection when a setter throws, so it is deleted to avoid
    // leaving a half-filled declaration.
    delete function;
    throw;
  }
  return function;
}

// The scan runs from index 0 and stops at the first match, and this order decides which of several
// equal names holds the values.
TMOVARIFunction* TMOVARIFunctions::FindFunction(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    auto* function = static_cast<TMOVARIFunction*>(TCollection::Items(i));
    // The item's own name: resolving it here would recurse.
    if (SameText(function->OwnName(), name)) return function;
  }
  return nullptr;
}

TMOVARIFunction* TMOVARIFunctions::FunctionByName(const std::string& name) const {
  TMOVARIFunction* function = FindFunction(name);
  if (function == nullptr) DatabaseErrorFmt(msg::kFunctionNotFound, {name});
  return function;
}

void TMOVARIFunctions::Assign(const TPersistent& source) {
  // Only a source of this class is checked here; any other source goes straight to the base class.
  if (dynamic_cast<const TMOVARIFunctions*>(&source) != nullptr) CheckEngineInactive();
  TCollection::Assign(source);
}

std::vector<TCustomFunctionDescriptor> TMOVARIFunctions::BuildDescriptors() const {
  // One descriptor is made per item, so descriptor i belongs to item i. Items resolves duplicates,
  // so two items of one name give two descriptors with the same content.
  std::vector<TCustomFunctionDescriptor> result(Count());
  for (int i = 0; i < Count(); ++i) {
    const TMOVARIFunction* function = Items(i);
    TCustomFunctionDescriptor& desc = result[i];
    desc.SetName(function->Name());
    FunctionTypeToEngineType(function->ResultType(), desc.result_type, desc.result_subtype);
    // Engine type 0 marks a type without a mapping. Raising here discards the whole list, so the
    // caller gets no partial result.
    if (desc.result_type == 0) DatabaseErrorFmt(msg::kNoFunctionResultType, {function->Name()});
    const TMOVARIFunctionParams& params = function->Params();
    // With 70 declared parameters and room for 64, the first 64 are written and the other six are
    // not even checked for a type.
    const size_t count = std::min<size_t>(params.Count(), kMaxDescriptorParams);
    for (size_t p = 0; p < count; ++p) {
      FunctionTypeToEngineType(params.Items(static_cast<int>(p))->DataType(), desc.params[p][0],
                               desc.params[p][1]);
      if (desc.params[p][0] == 0)
        DatabaseErrorFmt(msg::kFunctionParamTypeMissing, {function->Name()});
    }
    desc.param_count = static_cast<uint8_t>(count);
  }
  return result;
}

}  // namespace kt7
