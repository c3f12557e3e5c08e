// The tree image: the flat byte form in which an expression tree crosses the
// network (a remote cursor's filter, the computed fields a server describes),
// and the node kind renumbering used with peers of version 40500 or lower.
//
// Layout: the node images (exp_token.h) of all nodes in pre-order: a node,
// then its Left subtree, its Right subtree and its arguments' subtrees in
// order. The root starts at 0. In each node image LeftImagePos, RightImagePos
// and ArgsImagePos give the position of the left subtree, the right subtree
// and the first argument's subtree (0 when absent). No header, no node count,
// no terminator: the enclosing message gives the size.
//
//   node             kind   kind for peers <= 40500
//   unary              1      1
//   binary             2      2
//   prefix compare     3      3
//   predicate          4     12
//   column             5      4
//   constant           6      5
//   (unused)           7      6
//   function           8     10
//
// Images come from other processes: reading checks every length against the
// bytes present and refuses what this format never produces with engine error
// 11308; CheckExpressionTree then checks kinds, codes, operands and values
// (after DecodeTokenKinds for an old peer) before a tree is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/expr/exp_token.h"

namespace kt7 {

// Writes the image of tree into buffer from position 0 (the buffer grows as
// needed, never shrinks) and returns its size; 0 and nothing written for an
// empty tree. Every argument entry must be present. Fills the image positions
// of every node.
size_t WriteExpressionTree(TExpToken* tree, std::vector<uint8_t>& buffer);

// Builds a new tree from the `size` bytes at image and stores it in tree;
// returns the position after the image. For a missing image (nullptr or size
// 0) returns 0 and leaves tree as it is. Raises engine error 11308 for an
// image that runs past its size, has items of the wrong width, a name longer
// than 255 characters, a value item that is not DataSize bytes, more
// arguments than the bytes left can hold, or is nested deeper than
// kMaxExpressionDepth; tree is then left as it was.
size_t ReadExpressionTree(const uint8_t* image, size_t size, TExpTokenPtr& tree);

// Checks a tree read from an image (in the current kind numbering): known
// kinds and codes, the operands and argument counts each needs, known data
// types, fixed-size values of their size and zero-terminated strings. Raises
// engine error 11308 on the first fault. Nothing for an empty tree.
void CheckExpressionTree(const TExpToken* tree);

// Renumber every node's Kind in place to the old numbering, and back.
// Nothing for an empty tree.
void EncodeTokenKinds(TExpToken* tree);
void DecodeTokenKinds(TExpToken* tree);

}  // namespace kt7
