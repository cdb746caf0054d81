// vkxlink7.h: sorting the doubly linked public list in place.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vkxlink.h"

// Nodes are relinked, never moved or copied.  The sort works on a temporary
// array of the nodes and their keys; without room for it, it relinks in place
// and allocates nothing.
typedef PublicRecord SortNode;
typedef int (*SortCompare)(const SortNode* a, const SortNode* b);

// When order is given, it receives the nodes in their new order as well; if it
// already holds the list's present order (from the sort before), it is used
// instead of walking the links.  It is left empty when it could not grow.
void SortList(SortNode** head, SortNode** tail, SortCompare compare,
              std::vector<SortNode*>* order = nullptr);
// What an order handed to SortOrder holds: nothing (the list is walked from
// its head), the list's nodes in the list's order, or in any other order.
enum class Given { kNone, kListOrder, kAnyOrder };
// The sort of SortList on the array alone: order receives the nodes in their
// new order and the links stay as they are.  false, with order as it was,
// when there is no room for the work or the comparison is neither of the two
// below; SortList then relinks instead.
bool SortOrder(std::vector<SortNode*>* order, SortNode* head, SortCompare compare, Given given);
// The address sort's key of a node, and the sort of SortOrder by
// PublicAddressCmp with the keys made by a caller that visits the nodes
// anyway: keys[k] is AddressKey of (*order)[k], order in the list's order,
// and keys has room for two words per node (the sort works there).
uint64_t AddressKey(const SortNode* n);
uint64_t AddressKey(u8 kind, u32 address);
constexpr size_t kAddressSortWords = 2;
bool SortOrderByAddress(std::vector<SortNode*>* order, uint64_t* keys);

// A big map's public, laid out at its number for the map's lines: the name
// cut and padded with blanks to 24 (cut: it is longer), and what its lines
// show besides.
struct LaidOutPublic {
  char name[24];
  u32 address;
  u8 kind;
  u8 resolution;
  u8 cut;
  u8 length;  // of the name, or 25 when it is longer
};
// The same sorts on the nodes' numbers, for nodes handed in by number (the
// k-th has number k, and they are the list's nodes).  By name: numbers
// receives them in name order, and laid[k] describes the k-th node; false
// when there is no room or two names are equal (then only the list's order
// gives their order: SortOrder).  By address: numbers, in the list's order,
// is sorted with keys[k] the key of the k-th, as SortOrderByAddress.
bool SortNumbersByName(std::span<SortNode* const> nodes, std::vector<u32>* numbers, LaidOutPublic* laid);
bool SortNumbersByAddress(std::vector<u32>* numbers, uint64_t* keys);
// Links the nodes (by number) into a list in the order of the numbers.
void RelinkByNumbers(SortNode** head, SortNode** tail, std::span<SortNode* const> nodes,
                     const std::vector<u32>& numbers);

// Links the nodes into a list in the order of the array.
void RelinkList(SortNode** head, SortNode** tail, std::span<SortNode* const> order);
// The same sort done by relinking alone, with no memory of its own: what
// SortList falls back to when it cannot have its temporary array.
void SortListByRelinking(SortNode** head, SortNode** tail, SortCompare compare);
void QuickSortList(SortNode* lo, SortNode* hi, u32 count);
int PublicAddressCmp(const SortNode* a, const SortNode* b);
int PublicNameCmp(const SortNode* a, const SortNode* b);
