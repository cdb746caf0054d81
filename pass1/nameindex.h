// nameindex.h: an open-addressing hash index from a record's name to the
// record.  Putting a name that is already there replaces its record, so the
// index always holds the newest record of each name.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

inline uint64_t HashName(const char* s, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull ^ n;
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(s[i]);
    h *= 0x100000001b3ull;
  }
  return h ^ (h >> 29);
}

template <typename R>
class NameIndex {
 public:
  R* find(const char* name) const { return find(name, std::strlen(name)); }

  R* find(const char* name, size_t n) const { return find(name, n, HashName(name, n)); }

  R* find(const char* name, size_t n, uint64_t h) const {
    if (slots_.empty()) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (!s.record) return nullptr;
      if (s.hash == h && std::strncmp(s.record->name, name, n) == 0 && s.record->name[n] == 0)
        return s.record;
    }
  }

  void put(R* record) { put(record, HashName(record->name, std::strlen(record->name))); }

  void put(R* record, uint64_t h) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    size_t mask = slots_.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& s = slots_[i];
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

  // Brings the slot of a name's hash, and the record in it, toward the cache
  // ahead of a lookup; changes nothing.
  void prefetchSlot(uint64_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & (slots_.size() - 1)]);
  }
  void prefetchRecord(uint64_t h) const {
    if (slots_.empty()) return;
    const R* r = slots_[h & (slots_.size() - 1)].record;
    if (r) {
      __builtin_prefetch(r);
      __builtin_prefetch(r->name);
    }
  }

  void clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    used_ = 0;
  }

 private:
  struct Slot {
    uint64_t hash;
    R* record;
  };

  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{0, nullptr});
    used_ = 0;
    size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (!s.record) continue;
      size_t i = s.hash & mask;
      while (slots_[i].record) i = (i + 1) & mask;
      slots_[i] = s;
      ++used_;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};
