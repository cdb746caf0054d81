// largearray.h: temporary arrays outside the link heap that can grow large:
// the map's sort arrays and tables, and what pass 1 keeps for them.  A large
// one is mapped in huge pages where the system has them: it then faults in a
// few pieces instead of thousands of pages.  The last two large pieces given
// back are kept for the next ones, which then fault nothing at all, until
// LargeArraysTrim.  Contents are not cleared.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "fileio/host.h"

// The pieces kept: at most two, each with its size.
inline void* largeSpare[2];
inline size_t largeSpareBytes[2];

// A kept piece of at least `bytes`, the smallest that will do; its size in
// *size.  nullptr when none will do.
inline void* TakeLargeSpare(size_t bytes, size_t* size) {
  int best = -1;
  for (int k = 0; k < 2; ++k)
    if (largeSpare[k] && largeSpareBytes[k] >= bytes && (best < 0 || largeSpareBytes[k] < largeSpareBytes[best]))
      best = k;
  if (best < 0) return nullptr;
  void* p = largeSpare[best];
  *size = largeSpareBytes[best];
  largeSpare[best] = nullptr;
  largeSpareBytes[best] = 0;
  return p;
}

// Keeps a piece given back in place of the smaller kept one, if it is larger.
inline void KeepLargeSpare(void* p, size_t bytes) {
  int k = !largeSpare[0] ? 0 : !largeSpare[1] ? 1 : largeSpareBytes[0] < largeSpareBytes[1] ? 0 : 1;
  if (largeSpare[k]) {
    if (largeSpareBytes[k] >= bytes) {
      HostUnmapMemory(p, bytes);
      return;
    }
    HostUnmapMemory(largeSpare[k], largeSpareBytes[k]);
  }
  largeSpare[k] = p;
  largeSpareBytes[k] = bytes;
}

// Gives the kept pieces back to the system.
inline void LargeArraysTrim() {
  for (int k = 0; k < 2; ++k) {
    if (largeSpare[k]) HostUnmapMemory(largeSpare[k], largeSpareBytes[k]);
    largeSpare[k] = nullptr;
    largeSpareBytes[k] = 0;
  }
}

template <typename T>
class LargeArray {
 public:
  LargeArray() = default;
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
  void Release() {
    Free(items_, mapped_);
    items_ = nullptr;
    capacity_ = mapped_ = 0;
  }
  T* get() const { return items_; }
  size_t capacity() const { return capacity_; }

 private:
  static constexpr size_t kMapped = size_t(2) << 20;

  bool Obtain(size_t n) {
    size_t bytes = sizeof(T) * (n ? n : 1);
    if (bytes >= kMapped) {
      size_t kept = 0;
      if ((items_ = static_cast<T*>(TakeLargeSpare(bytes, &kept)))) mapped_ = kept;
      else if ((items_ = static_cast<T*>(HostMapMemory(bytes, true)))) mapped_ = bytes;
    }
    if (!items_) items_ = static_cast<T*>(std::malloc(bytes));
    capacity_ = items_ ? n : 0;
    return items_ != nullptr;
  }
  static void Free(T* items, size_t mapped) {
    if (mapped) KeepLargeSpare(items, mapped);
    else std::free(items);
  }

  T* items_ = nullptr;
  size_t capacity_ = 0;
  size_t mapped_ = 0;
};
