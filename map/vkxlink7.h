// vkxlink7.h: sorting the doubly linked public list in place.
#pragma once

#include <cstdint>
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
// below; SortList then relinks instead.  By name, with nodes handed in any
// order, fields (24 bytes for each node) receives every name cut and padded
// with blanks to 24, at its node's place in the order handed in; when true
// is returned they are all there.
bool SortOrder(std::vector<SortNode*>* order, SortNode* head, SortCompare compare, Given given,
               char* fields = nullptr);
// The address sort's key of a node, and the sort of SortOrder by
// PublicAddressCmp with the keys made by a caller that visits the nodes
// anyway: keys[k] is AddressKey of (*order)[k], order in the list's order.
uint64_t AddressKey(const SortNode* n);
bool SortOrderByAddress(std::vector<SortNode*>* order, const uint64_t* keys);

// Links the nodes into a list in the order of the array.
void RelinkList(SortNode** head, SortNode** tail, const std::vector<SortNode*>& order);
// The same sort done by relinking alone, with no memory of its own: what
// SortList falls back to when it cannot have its temporary array.
void SortListByRelinking(SortNode** head, SortNode** tail, SortCompare compare);
void QuickSortList(SortNode* lo, SortNode* hi, u32 count);
int PublicAddressCmp(const SortNode* a, const SortNode* b);
int PublicNameCmp(const SortNode* a, const SortNode* b);
