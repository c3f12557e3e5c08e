// Walks over whole expression trees shared by the parser, the verifier, the
// SQL statement objects, the optimisers and the cursors: copying, freeing and
// comparing trees, questions about what a tree contains, rearranging
// comparisons, joining conditions with AND, and rendering a tree as text for
// query plans, result column names and messages.
//
// A walk visits Left, then Right, then the arguments in order. All functions
// are stateless; a tree is used by one thread at a time.
#pragma once

#include <string>

#include "engine/expr/exp_token.h"

namespace kt7 {

// --- Whole trees -------------------------------------------------------------

// A deep copy: nullptr for nullptr. Each node is made with TExpToken::Assign,
// so Source, Query and the root's Parent still name the source's objects; the
// copied operands' Parent references name their new parents. Empty argument
// entries stay empty.
TExpTokenPtr CopyExpressionTree(const TExpToken* node);
// Frees the tree and sets the reference to nullptr; nothing for nullptr.
void FreeExpressionTree(TExpTokenPtr& node);
// Both nullptr: true; one nullptr: false; else the operands and arguments are
// equal trees (empty entries match only empty ones) and the nodes SameAs.
bool ExpressionTreesEqual(const TExpToken* a, const TExpToken* b);

// --- Questions -----------------------------------------------------------------

bool TokenHasColumnReference(const TExpToken* node);
// A column that is not inside an aggregate (codes 21 to 27).
bool TokenHasColumnOutsideAggregate(const TExpToken* node);
bool TokenHasConstant(const TExpToken* node);
bool TokenHasTextSearch(const TExpToken* node);
bool TokenHasAggregate(const TExpToken* node);
// A NOT; the operand of any other unary operator is not examined.
bool TokenContainsNot(const TExpToken* node);

// --- Finding nodes ---------------------------------------------------------------

// The first column node of the walk; nullptr when there is none.
TExpToken* FindFirstColumnToken(TExpToken* node);
// The node whose token starts latest (Line, then Column), looking through
// unary operands and both operands of binary and prefix-comparison nodes; the
// right one wins a tie.
const TExpToken* FindLastPositionToken(const TExpToken* node);

// --- Rearranging -----------------------------------------------------------------

// Exchanges codes 5 and 6, 7 and 8; any other code stays.
void MirrorComparisonCode(TExpToken* node);
// Exchanges Left and Right; returns node.
TExpToken* SwapOperands(TExpToken* node);
// a > b becomes b < a.
void MirrorComparison(TExpToken* node);
// a and b change places in their parents' Left or Right slots, and their
// Parent references are exchanged. Requires: both have parents, the parents
// differ, and each is its parent's Left or Right.
void ExchangeTokens(TExpToken* a, TExpToken* b);
// With an empty tree the condition becomes the tree; else a new AND node
// (kind 2, code 10, boolean, Text "AND") over the tree and the condition.
void AndCombineTokens(TExpTokenPtr& tree, TExpTokenPtr condition);

// --- Text ---------------------------------------------------------------------------

// The tree rendered as text; empty for nullptr.
std::string ExpressionToText(const TExpToken* node);

}  // namespace kt7
