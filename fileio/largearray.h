// largearray.h: temporary arrays outside the link heap that can grow large:
// the map's sort arrays and tables, what pass 1 keeps for them and the name
// indexes' tables.  A large one is mapped in huge pages where the system has
// them: it then faults in a few pieces instead of thousands of pages.  The
// pieces given back are kept for the next ones for a while (HostTakeMemory),
// and a mapped one grows in place or moves without being copied.  An array
// written and read mostly in order (kInOrder) takes small pages instead, made
// at once: the system makes those quicker, and its reads need few of them at
// a time.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "fileio/host.h"

enum LargeArrayUse { kLookedUp, kInOrder };

template <typename T>
class LargeArray {
 public:
  explicit LargeArray(LargeArrayUse use = kLookedUp) : inOrder_(use == kInOrder) {}
  LargeArray(const LargeArray&) = delete;
  LargeArray& operator=(const LargeArray&) = delete;
  ~LargeArray() { Release(); }

  // Room for n items; what was there is not kept.  nullptr when there is none.
  T* Allocate(size_t n) {
    Release();
    return Obtain(n) ? items_ : nullptr;
  }
  // Room for n items, keeping the ones there; false, with them as they were,
  // when there is none.
  bool Grow(size_t n) {
    if (n <= capacity_) return true;
    if (!mapped_ && sizeof(T) * n < kMapped && items_) {
      T* grown = static_cast<T*>(std::realloc(items_, sizeof(T) * n));
      if (!grown) return false;
      items_ = grown;
      capacity_ = n;
      return true;
    }
    if (mapped_ && sizeof(T) * n >= kMapped) {
      size_t bytes = sizeof(T) * n;
      if (void* grown = HostGrowMemory(items_, mapped_, bytes)) {
        items_ = static_cast<T*>(grown);
        mapped_ = bytes;
        capacity_ = n;
        return true;
      }
    }
    T* old = items_;
    size_t oldCapacity = capacity_, oldMapped = mapped_;
    items_ = nullptr;
    mapped_ = 0;
    if (!Obtain(n)) {
      items_ = old;
      capacity_ = oldCapacity;
      mapped_ = oldMapped;
      return false;
    }
    if (old) std::memcpy(static_cast<void*>(items_), old, sizeof(T) * oldCapacity);
    Free(old, oldMapped);
    return true;
  }
  // Puts item at *count and counts it, growing to twice as many and more
  // when full; false, with nothing put, when it cannot grow.
  bool Push(size_t* count, const T& item) {
    if (*count == capacity_ && !Grow(2 * *count + 4096)) return false;
    items_[(*count)++] = item;
    return true;
  }
  void Release() {
    Free(items_, mapped_);
    items_ = nullptr;
    capacity_ = mapped_ = 0;
  }
  // As Release, for memory nobody is about to ask for: straight back to the
  // system instead of kept as a spare.
  void Discard() {
    if (mapped_) HostUnmapMemory(items_, mapped_);
    else std::free(items_);
    items_ = nullptr;
    capacity_ = mapped_ = 0;
  }
  T* get() const { return items_; }
  size_t capacity() const { return capacity_; }
  void swap(LargeArray& other) {
    std::swap(items_, other.items_);
    std::swap(capacity_, other.capacity_);
    std::swap(mapped_, other.mapped_);
  }

 private:
  static constexpr size_t kMapped = size_t(2) << 20;
  static constexpr size_t kSpare = size_t(256) << 10;

  bool Obtain(size_t n) {
    size_t bytes = sizeof(T) * (n ? n : 1);
    // Below the mapped size only a spare is taken, when there is one.
    if (bytes >= kSpare && (items_ = static_cast<T*>(HostTakeMemory(bytes, &mapped_, bytes < kMapped, inOrder_))))
      capacity_ = mapped_ / sizeof(T);
    else if ((items_ = static_cast<T*>(std::malloc(bytes))))
      capacity_ = n;
    else
      capacity_ = 0;
    return items_ != nullptr;
  }
  static void Free(T* items, size_t mapped) {
    if (mapped) HostGiveMemory(items, mapped);
    else std::free(items);
  }

  T* items_ = nullptr;
  size_t capacity_ = 0;
  size_t mapped_ = 0;
  bool inOrder_;
};
