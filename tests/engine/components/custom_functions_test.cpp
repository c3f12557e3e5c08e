/*
 * Checks how user-declared functions become the fixed-layout descriptors the engine reads, and
 * when the declarations may change. The first three tests work on free-standing TMOVARIFunctions
 * collections, where declarations are added and then turned into descriptors, looked up or copied.
 * The last one uses the collection owned by the shared engine component, because there the
 * engine's active state decides whether a change is accepted.
 */
#include "engine/components/custom_functions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_engine.h"

namespace kt7 {
namespace {

using test::RaisedMessage;

TEST(CustomFunctionsTest, DescriptorImage) {
  TMOVARIFunctions functions;
  functions.AddFunction("DaysLate", ftInteger, {ftDate, ftString, ftCurrency});
  functions.AddFunction("Note", ftMemo, {ftGraphic, ftTypedBinary});
  functions.AddFunction("Now", ftDateTime);
  const std::vector<TCustomFunctionDescriptor> built = functions.BuildDescriptors();
  ASSERT_EQ(built.size(), 3u);

  uint8_t image[sizeof(TCustomFunctionDescriptor)];
  // Copying the raw bytes pins the offsets themselves, which checks through member names would
  // miss. The name takes bytes 0 to 128 with its length first, then come result type, subtype and
  // parameter count. Type and subtype pairs start at 132, so parameter i sits at 132 + 2 * i: the
  // currency, i = 2, is at 136 and 137.
  std::memcpy(image, &built[0], sizeof image);
  EXPECT_EQ(image[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 1), 8), "DaysLate");
  EXPECT_EQ(image[129], 6);
  EXPECT_EQ(image[130], 0);
  EXPECT_EQ(image[131], 3);
  EXPECT_EQ(image[132], 2);  // date
  EXPECT_EQ(image[133], 0);
  EXPECT_EQ(image[134], 1);  // string
  EXPECT_EQ(image[136], 7);  // currency: float, money
  EXPECT_EQ(image[137], 21);
  EXPECT_EQ(image[138], 0);  // pairs beyond the count are zero

  // Every BLOB type is an engine BLOB.
  EXPECT_EQ(built[1].result_type, 3);
  EXPECT_EQ(built[1].result_subtype, 22);
  EXPECT_EQ(built[1].params[0][0], 3);
  EXPECT_EQ(built[1].params[1][0], 3);
  EXPECT_EQ(built[2].param_count, 0);
  EXPECT_EQ(built[2].result_type, 11);
}

TEST(CustomFunctionsTest, DeclarationsWithoutEngineTypes) {
  TMOVARIFunctions functions;
  functions.AddFunction("Bad", ftUnknown);
  EXPECT_EQ(RaisedMessage([&] { functions.BuildDescriptors(); }),
            "No function result type for function 'Bad'");
  // With a valid result type the build gets past the first refusal, so the next message can only
  // come from the parameter.
  functions.Items(0)->SetResultType(ftInteger);
  functions.Items(0)->Params().AddParam(ftVariant);
  EXPECT_EQ(RaisedMessage([&] { functions.BuildDescriptors(); }),
            "Function parameter data type missing for function 'Bad'");
}

TEST(CustomFunctionsTest, LookupsSharedNamesAndCopies) {
  TMOVARIFunctions functions;
  TMOVARIFunction* first = functions.AddFunction("Tax", ftCurrency, {ftCurrency});
  // A second declaration of the name is the first one: what it is given
  // lands there.
  TMOVARIFunction* twin = functions.AddFunction("TAX", ftInteger);
  // The twin's result type replaced ftCurrency on the shared function, while its empty parameter
  // list left the one parameter in place.
  EXPECT_EQ(first->ResultType(), ftInteger);
  EXPECT_EQ(twin->Params().Count(), 1);
  EXPECT_EQ(twin->Name(), "Tax");
  EXPECT_EQ(functions.Items(1), first);
  EXPECT_EQ(functions.FindFunction("tax"), first);
  EXPECT_EQ(functions.FunctionByName("Tax"), first);
  EXPECT_EQ(RaisedMessage([&] { functions.FunctionByName("Nope"); }), "Function 'Nope' not found");
  EXPECT_EQ(first->DisplayName(), "Tax");

  TMOVARIFunctions copy;
  copy.Assign(functions);
  // Both declarations count, although they resolve to one function.
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.Items(0)->Name(), "Tax");
  EXPECT_EQ(copy.Items(0)->Params().Count(), 1);
  EXPECT_EQ(copy.Items(0)->Params().Items(0)->DataType(), ftCurrency);
}

TEST(CustomFunctionsTest, DeclarationsChangeOnlyWhileTheEngineIsInactive) {
  TMOVARIEngine* engine = GetEngineComponent();
  TMOVARIFunction* f = engine->Functions().AddFunction("Age", ftInteger, {ftDate});
  engine->SetActive(true);
  const std::string active = "Cannot perform this operation when the engine is active";
  EXPECT_EQ(RaisedMessage([&] { f->SetName("Years"); }), active);
  EXPECT_EQ(RaisedMessage([&] { f->SetResultType(ftSmallint); }), active);
  EXPECT_EQ(RaisedMessage([&] { f->Params().Items(0)->SetDataType(ftDateTime); }), active);
  EXPECT_EQ(RaisedMessage([&] { f->Params().AddParam(ftString); }), active);
  EXPECT_EQ(RaisedMessage([&] { engine->Functions().AddFunction("New", ftInteger); }), active);
  EXPECT_EQ(RaisedMessage([&] { engine->Functions().Assign(TMOVARIFunctions()); }), active);
  // This would throw and fail the test if the setter checked the active state before comparing
  // names.
  f->SetName("Age");  // an unchanged value is no change
  // Still one: the refused AddFunction added nothing and the refused Assign of an empty collection
  // cleared nothing.
  EXPECT_EQ(engine->Functions().Count(), 1);
  engine->SetActive(false);
  f->SetName("Years");
  EXPECT_EQ(f->Name(), "Years");
  // The component is shared, so freeing it keeps this declaration out of later tests.
  FreeEngineComponent();
}

}  // namespace
}  // namespace kt7
