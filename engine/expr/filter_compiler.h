// Filter compilation: turns a verified condition into a new tree that
// evaluates faster and that the index optimiser can read. Subtrees without a
// column are evaluated once and replaced by constants (in the type of the
// value they are compared with, when that loses nothing), comparisons of
// UPPER (or LOWER) on both sides are marked case-insensitive, and equality
// with a string ending in the wildcard "*", and LIKE with a pattern ending in
// "%" and free of "_", become prefix comparisons (kind 3).
//
// The given tree is left unchanged; the caller owns and frees both trees
// (the in-place form below takes the tree over instead).
// Compilation never changes what a condition accepts, with the two wildcard
// forms as the documented exceptions: = '*' and LIKE '%' accept every row,
// NULLs included (LIKE '%' not in statements).
#pragma once

#include <string_view>

#include "engine/expr/expression_evaluator.h"

namespace kt7 {

// Compiles tree; nullptr for nullptr or a node kind that has no compiled form.
// case_insensitive makes = and <> with a string constant ignore case;
// no_partial_compare makes a trailing "*" an ordinary character. The resolver
// and locale are those the folding evaluation uses (folded subtrees hold no
// column, so the resolver is not called). sql_like keeps a LIKE whose pattern
// is only "%" as a predicate, so that a NULL operand fails LIKE and passes
// NOT LIKE as statements require; table filters accept every row there.
TExpTokenPtr CompileFilterExpression(const TExpToken* tree, void* resolver_object,
                                     TColumnResolverRoutine resolver, LocaleID locale,
                                     bool case_insensitive, bool no_partial_compare,
                                     bool sql_like = false);

// The same compiled tree as CompileFilterExpression gives for tree, built
// from tree's own nodes (each node keeps its place where it has a compiled
// form) instead of from copies: for a caller that has no further use for
// the tree it compiles. The nodes it does not reuse are freed.
TExpTokenPtr CompileFilterExpressionInPlace(TExpTokenPtr tree, void* resolver_object,
                                            TColumnResolverRoutine resolver, LocaleID locale,
                                            bool case_insensitive, bool no_partial_compare,
                                            bool sql_like = false);

// A new constant holding the value of subtree (evaluated on a copy, so the
// subtree keeps its values). A non-string constant takes target's type, size
// and scale when its value converts to that type exactly (no clamping, no
// lost fraction) or when it is NULL; otherwise it keeps its own type, so that
// a comparison with it gives the same answer as before the folding.
TExpTokenPtr FoldConstantToken(const TExpToken& target, const TExpToken& subtree, void* context,
                               void* resolver_object, TColumnResolverRoutine resolver,
                               LocaleID locale);

// Whether text ends with a run of the wildcard (the first character of
// `wildcard`) before which every wildcard is escaped by `escape` (0: none).
bool EndsWithUnescapedWildcard(std::string_view text, std::string_view wildcard, char escape);

}  // namespace kt7
