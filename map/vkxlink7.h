// vkxlink7.h: sorting the doubly linked public list in place.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fileio/host.h"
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
// anyway: keys[k] is AddressKey of (*order)[k], order in the list's order.
uint64_t AddressKey(const SortNode* n);
bool SortOrderByAddress(std::vector<SortNode*>* order, const uint64_t* keys);

// A temporary array of the sorts.  A large one is mapped in huge pages where
// the system has them: it then faults in a few pieces instead of thousands of
// pages.  Contents are not kept when it is allocated again.
template <typename T>
class LargeArray {
 public:
  LargeArray() = default;
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  ~LargeArray() { Release(); }

  T* Allocate(size_t n) {
    Release();
    size_t bytes = sizeof(T) * (n ? n : 1);
    if (bytes >= kMapped && (items_ = static_cast<T*>(HostMapMemory(bytes, true)))) {
      mapped_ = bytes;
      return items_;
    }
    return items_ = static_cast<T*>(std::malloc(bytes));
  }
  // Grows a malloc'ed array, keeping its items; false, with them as they
  // were, when it cannot.
  bool Grow(size_t n) {
    if (mapped_) return false;
    T* grown = static_cast<T*>(std::realloc(items_, sizeof(T) * n));
    if (grown) items_ = grown;
    return grown != nullptr;
  }
  void Release() {
    if (mapped_) HostUnmapMemory(items_, mapped_);
    else std::free(items_);
    items_ = nullptr;
    mapped_ = 0;
  }
  T* get() const { return items_; }

 private:
  static constexpr size_t kMapped = size_t(2) << 20;
  T* items_ = nullptr;
  size_t mapped_ = 0;
};

// Links the nodes into a list in the order of the array.
void RelinkList(SortNode** head, SortNode** tail, const std::vector<SortNode*>& order);
// The same sort done by relinking alone, with no memory of its own: what
// SortList falls back to when it cannot have its temporary array.
void SortListByRelinking(SortNode** head, SortNode** tail, SortCompare compare);
void QuickSortList(SortNode* lo, SortNode* hi, u32 count);
int PublicAddressCmp(const SortNode* a, const SortNode* b);
int PublicNameCmp(const SortNode* a, const SortNode* b);
