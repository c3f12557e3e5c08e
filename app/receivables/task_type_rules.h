// The task type rules that hold without a window.
//
// Plain C++ (no Qt). Threads: the caller's.
#pragma once

#include <string>
#include <string_view>

namespace kt7 {

class TDataSet;

// The refusal of a type's tax codes: "Tax Code '<c>' does not exist on any
// taxes" for the first of up to three letters that no tax of `taxes` (open,
// with a TaxCode field) has; empty when all are codes of taxes.
std::string TaxCodesRefusal(std::string_view codes, TDataSet* taxes);

}  // namespace kt7
