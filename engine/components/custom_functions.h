// Custom function declarations: TMOVARIFunctions, the engine component's
// collection of the SQL and filter functions the host program evaluates
// through the component's OnCustomFunction event. Each declaration gives a
// name, a result type and typed parameters; the engine receives them as
// fixed-size function descriptors (engine_hooks.h) so that the expression
// layer can check calls and types.
//
// Declarations that share a name (ignoring case) are one declaration: each
// resolves to the first of its name (FunctionRef), and Name, ResultType and
// Params act there. Every change first checks that the engine is inactive
// ("Cannot perform this operation when the engine is active").
//
// Used by the thread that owns the engine component.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "platform/data/collection.h"
#include "platform/data/db_types.h"

namespace kt7 {

class TMOVARIFunction;

// One parameter of a declaration: its data type.
class TMOVARIFunctionParam : public TCollectionItem {
 public:
  explicit TMOVARIFunctionParam(TCollection* collection) : TCollectionItem(collection) {}
  std::string ClassName() const override { return "TMOVARIFunctionParam"; }

  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType type);
  void Assign(const TPersistent& source) override;

 private:
  TFieldType data_type_ = ftUnknown;
};

// The parameters of one declaration, owned by it.
class TMOVARIFunctionParams : public TCollection {
 public:
  explicit TMOVARIFunctionParams(TMOVARIFunction* function);
  std::string ClassName() const override { return "TMOVARIFunctionParams"; }

  TMOVARIFunctionParam* Items(int index) const {
    return static_cast<TMOVARIFunctionParam*>(TCollection::Items(index));
  }
  TMOVARIFunctionParam* AddParam(TFieldType data_type);
  void Assign(const TPersistent& source) override;
  TMOVARIFunction* Function() const { return function_; }

 private:
  TMOVARIFunction* function_;
};

class TMOVARIFunction : public TCollectionItem {
 public:
  explicit TMOVARIFunction(TCollection* collection);
  std::string ClassName() const override { return "TMOVARIFunction"; }
  // The name, else the class name.
  std::string DisplayName() const override;

  // The declaration that holds the values: the first of the collection with
  // this name (ignoring case), or this one.
  TMOVARIFunction* FunctionRef() const;

  const std::string& Name() const { return FunctionRef()->name_; }
  // The name this item was given (Name is the resolved declaration's).
  const std::string& OwnName() const { return name_; }
  void SetName(const std::string& name);
  TFieldType ResultType() const { return FunctionRef()->result_type_; }
  void SetResultType(TFieldType type);
  TMOVARIFunctionParams& Params() const { return *FunctionRef()->params_; }
  // Takes the given collection's items.
  void SetParams(const TMOVARIFunctionParams& params);

  // From another declaration: result type, name and parameters.
  void Assign(const TPersistent& source) override;

  // Raises "Cannot perform this operation when the engine is active" while
  // the owning engine component is active (not while it loads).
  void CheckEngineInactive() const;

 private:
  std::string name_;
  TFieldType result_type_ = ftUnknown;
  std::unique_ptr<TMOVARIFunctionParams> params_;
};

class TMOVARIFunctions : public TCollection {
 public:
  // `engine` is the owning engine component (nullptr: no activity checks).
  explicit TMOVARIFunctions(TPersistent* engine = nullptr);
  std::string ClassName() const override { return "TMOVARIFunctions"; }

  // The declaration at the index, resolved (FunctionRef).
  TMOVARIFunction* Items(int index) const;
  TMOVARIFunction* AddFunction(const std::string& name, TFieldType result_type,
                               const std::vector<TFieldType>& param_types = {});
  // First declaration of that name, ignoring case; nullptr when none.
  TMOVARIFunction* FindFunction(const std::string& name) const;
  // "Function '%s' not found" when none.
  TMOVARIFunction* FunctionByName(const std::string& name) const;
  // Copies the declarations of another collection.
  void Assign(const TPersistent& source) override;

  // The descriptor of every declaration in order (engine_hooks.h). Raises
  // "No function result type for function '%s'" for a result the engine has
  // no type for and "Function parameter data type missing for function '%s'"
  // for such a parameter. Only the first 64 parameters fit a descriptor.
  std::vector<TCustomFunctionDescriptor> BuildDescriptors() const;

  void CheckEngineInactive() const;
};

// Engine type and subtype of a declared type: the field-type mapping, with
// every BLOB type (ftBlob..ftTypedBinary) an engine BLOB.
void FunctionTypeToEngineType(TFieldType type, uint8_t& engine_type, uint8_t& subtype);

}  // namespace kt7
