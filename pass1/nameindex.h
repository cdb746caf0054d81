// nameindex.h: an open-addressing hash index from a record's name to the
// record.  Putting a name that is already there replaces its record, so the
// index always holds the newest record of each name.  Its table is a large
// array: given back when the lookups are done, its memory serves the map.
#pragma once

#include <cstdint>
#include <cstring>

#include "fileio/largearray.h"

// Ends the run when an index cannot grow (defined with pass 1).
void IndexOutOfMemory(size_t bytes);

// A name is hashed eight bytes at a time: pass 1 hashes millions of them.
// The last one to seven bytes are read in two overlapping pieces or three
// single bytes, which together with the length tell them apart.
inline uint64_t HashName(const char* s, size_t n) {
  constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
  auto mix = [](uint64_t h, uint64_t w) {
    h = (h ^ w) * kMul;
    return h ^ (h >> 29);
  };
  uint64_t h = (n + 1) * kMul;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    h = mix(h, w);
  }
  if (size_t r = n - i) {
    const unsigned char* t = reinterpret_cast<const unsigned char*>(s + i);
    uint64_t w;
    if (r >= 4) {
      uint32_t a, b;
      std::memcpy(&a, t, 4);
      std::memcpy(&b, t + r - 4, 4);
      w = a | uint64_t(b) << 32;
    } else {
      w = t[0] | uint64_t(t[r / 2]) << 8 | uint64_t(t[r - 1]) << 16;
    }
    h = mix(h, w);
  }
  h *= 0xD6E8FEB86659FD93ull;
  return h ^ (h >> 32);
}

template <typename R>
class NameIndex {
 public:
  R* find(const char* name) const { return find(name, std::strlen(name)); }

  R* find(const char* name, size_t n) const { return find(name, n, HashName(name, n)); }

  R* find(const char* name, size_t n, uint64_t h) const {
    if (!size_) return nullptr;
    size_t mask = size_ - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_.get()[i];
      if (!s.record) return nullptr;
      if (s.hash == h && std::strncmp(s.record->name, name, n) == 0 && s.record->name[n] == 0)
        return s.record;
    }
  }

  void put(R* record) { put(record, HashName(record->name, std::strlen(record->name))); }

  void put(R* record, uint64_t h) {
    if ((used_ + 1) * 2 > size_ && !grow()) return;
    size_t mask = size_ - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_.get()[i];
      if (!s.record) {
        s = {h, record};
        ++used_;
        return;
      }
      if (s.hash == h && std::strcmp(s.record->name, record->name) == 0) {
        s.record = record;
        return;
      }
    }
  }

  // Bring the slot of a name's hash toward the cache ahead of a lookup, and
  // later the record of that hash the slot holds with what lies behind it
  // (a record kept with its name has it there), without reading the record,
  // which would wait for it; they change nothing.
  void prefetchSlot(uint64_t h) const {
    if (size_) __builtin_prefetch(&slots_.get()[h & (size_ - 1)]);
  }
  void prefetchRecord(uint64_t h) const {
    if (!size_) return;
    const Slot& s = slots_.get()[h & (size_ - 1)];
    if (s.record && s.hash == h) {
      __builtin_prefetch(s.record);
      __builtin_prefetch(s.record + 1);
    }
  }

  void clear() {
    slots_.Release();
    size_ = 0;
    used_ = 0;
  }

  // Whether the tables it outgrows are kept as spares for what comes after
  // the lookups (a map's arrays, which take as much again), or given back.
  void keepOutgrownTables(bool keep) { keepOutgrown_ = keep; }

 private:
  struct Slot {
    uint64_t hash;
    R* record;
  };

  // false when the run was ended instead.
  bool grow() {
    size_t size = size_ ? size_ * 2 : 64;
    LargeArray<Slot> grown;
    Slot* slots = grown.Allocate(size);
    if (!slots) {
      IndexOutOfMemory(sizeof(Slot) * size);
      return false;
    }
    std::memset(static_cast<void*>(slots), 0, sizeof(Slot) * size);
    size_t mask = size - 1;
    for (size_t k = 0; k < size_; ++k) {
      const Slot& s = slots_.get()[k];
      if (!s.record) continue;
      size_t i = s.hash & mask;
      while (slots[i].record) i = (i + 1) & mask;
      slots[i] = s;
    }
    slots_.swap(grown);
    if (keepOutgrown_) grown.Release();
    else grown.Discard();
    size_ = size;
    return true;
  }

  LargeArray<Slot> slots_;
  size_t size_ = 0;  // a power of two
  size_t used_ = 0;
  bool keepOutgrown_ = false;
};
