// vkxlink6.cpp: writes the map file, section by section.
#include "map/vkxlink6.h"

#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fileio/host.h"
#include "fileio/largearray.h"
#include "map/vkxlink7.h"
#include "pass1/vkxlink1.h"
#include "pass2/vkxlink9.h"
#include "messages/vkxlink5.h"
#include "messages/vkxmsgml.h"

const char* GetAlignTxt(u8 code) {
  static const int message[7] = {32, 33, 34, 35, 36, 75, 76};
  return code < 7 ? programMesgTable[message[code]] : "    ";
}

const char* GetCombTxt(u8 code) {
  switch (code) {
    case 0: return programMesgTable[37];
    case 2: case 4: case 7: return programMesgTable[38];
    case 5: return programMesgTable[39];
    case 6: return programMesgTable[40];
    default: return "       ";
  }
}

namespace {

// A map line with its eight hex digits at hexAt and perhaps a name at
// nameAt; a short one is also kept in a block of fixed size, copied whole.
struct LineTemplate {
  std::string text;
  char block[64] = {};
  size_t hexAt = 0, nameAt = 0;
  LineTemplate() = default;
  LineTemplate(std::string line, size_t hex, size_t name = 0)
      : text(std::move(line)), hexAt(hex), nameAt(name) {
    if (text.size() <= sizeof block) std::memcpy(block, text.data(), text.size());
  }
};

// The map goes through one buffer, formatted by hand: a big link's map has
// millions of lines.  It goes to the file in pieces, each at an offset that
// is a multiple of its size, the last as it ends: the system then caches
// the file in pages as large as the pieces, and writing over one large page
// costs less than writing over as many small ones.  The pieces are small
// until the first kLargeFrom bytes are out, so that a small map touches
// only the start of the buffer.
class MapText {
 public:
  bool Open(const char* name) {
    file_ = HostCreateText(name);
    used_ = 0;
    piece_ = kSmallPiece;
    written_ = 0;
    return file_ != nullptr;
  }
  void Close() {
    Flush(used_);
    HostCloseText(file_);
    file_ = nullptr;
  }
  void Char(char c) {
    Room(1);
    buf_[used_++] = c;
  }
  void Text(const char* s) { Bytes(s, std::strlen(s)); }
  void Bytes(const char* s, size_t n) {
    Room(n);
    std::memcpy(buf_ + used_, s, n);
    used_ += n;
  }
  // "%-W.Ws": cut to W characters and padded to W with blanks.
  void Field(const char* s, size_t width) {
    size_t n = strnlen(s, width);
    Room(width);
    std::memcpy(buf_ + used_, s, n);
    std::memset(buf_ + used_ + n, ' ', width - n);
    used_ += width;
  }
  // "%08lX".
  void Hex8(u32 v) {
    Room(8);
    PutHex8(buf_ + used_, v);
    used_ += 8;
  }
  // The eight digits at once: each nibble is spread to a byte of its own,
  // the most significant highest, and made a digit or a letter.
  static void PutHex8(char* at, u32 v) {
    uint64_t x = v;
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
    uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
    x += 0x3030303030303030ull + letters * ('A' - '9' - 1);
    for (int i = 0; i < 8; ++i) at[i] = static_cast<char>(x >> (56 - 8 * i));
  }
  // A line made from a template, with eight hex digits put in and, when
  // given, a name cut to `width` over the template's blanks.
  void Line(const LineTemplate& t, u32 v, const char* name = nullptr, size_t width = 0) {
    char* at = LineAt(t, v);
    if (name) std::memcpy(at + t.nameAt, name, strnlen(name, width));
  }
  // Lines from templates of at most a block each, as long as next(&t, &v)
  // gives a template and its digits: the room for many is made at once.
  // With `same`, every template is `length` bytes long with its digits at
  // `hexAt`, and only the first `copied` bytes of a block need copying.
  template <size_t copied, bool same, typename Next>
  void BlockLines(Next next, size_t length = 0, size_t hexAt = 0) {
    static_assert(copied <= sizeof(LineTemplate::block));
    constexpr size_t kBatch = 64;
    for (;;) {
      char* at = Reserve(kBatch * copied);
      for (size_t i = 0; i < kBatch; ++i) {
        const LineTemplate* t;
        u32 v;
        if (!next(&t, &v)) return Took(at);
        std::memcpy(at, t->block, copied);
        PutHex8(at + (same ? hexAt : t->hexAt), v);
        at += same ? length : t->text.size();
      }
      Took(at);
    }
  }
  // Room for n bytes, written at the pointer returned and taken by Took.
  char* Reserve(size_t n) {
    Room(n);
    return buf_ + used_;
  }
  void Took(const char* end) { used_ = static_cast<size_t>(end - buf_); }
  // A catalogue format whose only conversions are "%s", given its strings
  // in order; a format with any other goes through Format.
  void Strings(const char* format, const char* a, const char* b) {
    int conversions = 0;
    for (const char* f = format; *f; ++f)
      if (*f == '%') {
        if (f[1] != 's' || ++conversions > 2) return Format(format, a, b);
        ++f;
      }
    const char* next[2] = {a, b};
    int k = 0;
    const char* from = format;
    for (const char* f = format; *f; ++f)
      if (*f == '%') {
        Bytes(from, static_cast<size_t>(f - from));
        Text(next[k++]);
        from = ++f + 1;
      }
    Text(from);
  }
  // A catalogue format with its arguments.
  void Format(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    int n = vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    if (n > 0) {
      Room(static_cast<size_t>(n) + 1);
      vsnprintf(buf_ + used_, static_cast<size_t>(n) + 1, format, again);
      used_ += static_cast<size_t>(n);
    }
    va_end(again);
  }

 private:
  // The template's line with the digits put in; where it starts.
  char* LineAt(const LineTemplate& t, u32 v) {
    size_t n = t.text.size();
    Room(n > sizeof t.block ? n : sizeof t.block);
    char* at = buf_ + used_;
    if (n <= sizeof t.block) std::memcpy(at, t.block, sizeof t.block);  // one fixed copy
    else std::memcpy(at, t.text.data(), n);
    PutHex8(at + t.hexAt, v);
    used_ += n;
    return at;
  }
  static constexpr size_t kSmallPiece = size_t(256) << 10;
  static constexpr size_t kPiece = size_t(2) << 20;
  static constexpr size_t kLargeFrom = size_t(16) << 20;  // a multiple of both
  static constexpr size_t kSlack = size_t(16) << 10;     // more than a request takes
  // Room for n more bytes.  A request may cross the end of a piece; the
  // piece goes out at the next one, and the few bytes past it move to the
  // start.  A request larger than the slack has the buffer emptied first.
  void Room(size_t n) {
    if (used_ + n <= piece_) return;
    if (used_ >= piece_) Flush(piece_);
    if (used_ + n > piece_ + kSlack) Flush(used_);
  }
  void Flush(size_t n) {
    if (!n) return;
    fwrite(buf_, 1, n, file_);
    std::memmove(buf_, buf_ + n, used_ - n);
    used_ -= n;
    written_ += n;
    if (written_ >= kLargeFrom && piece_ != kPiece) {
      piece_ = kPiece;
      HostPrepareMemory(buf_, sizeof buf_);  // its pages made in one go, not a fault each
    }
  }
  FILE* file_ = nullptr;
  size_t used_ = 0;
  size_t piece_ = kSmallPiece;
  size_t written_ = 0;
  alignas(4096) char buf_[kPiece + kSlack];
};

MapText* map;

// "DATA" for kind 0, "CODE" for anything else.
const char* ImageText(u8 kind) { return programMesgTable[kind == KIND_DATA ? 70 : 71]; }

// A public's kind: "DATA", "CODE" or "ABS ".
const char* SymbolText(u8 kind) {
  return kind == KIND_DATA ? programMesgTable[70] : kind == KIND_CODE ? programMesgTable[71]
                                                                      : programMesgTable[74];
}

void Text(int message) { map->Text(programMesgTable[message]); }

char* Put(char* at, const char* s, size_t n) { return static_cast<char*>(std::memcpy(at, s, n)) + n; }

// The FULLMAP lines of a list's records from r on, each from its template
// (lineOf) with the record's offset for the digits; the number of records.
// When all four templates fit a block, they are copied whole, many lines at
// a time; when they also have one length and the digits at one place (the
// relocation items and the imports' references), those are constants and
// less than a block is copied.
template <typename R, typename LineOf>
unsigned OffsetLines(R* r, const LineTemplate (&line)[2][2], LineOf lineOf) {
  bool blocks = true, same = true;
  for (auto& row : line)
    for (const LineTemplate& t : row) {
      blocks = blocks && t.text.size() <= sizeof t.block;
      same = same && t.text.size() == line[0][0].text.size() && t.hexAt == line[0][0].hexAt;
    }
  unsigned count = 0;
  size_t length = line[0][0].text.size(), hexAt = line[0][0].hexAt;
  auto next = [&r, &count, &lineOf](const LineTemplate** t, u32* v) {
    if (!r) return false;
    *t = &lineOf(r);
    *v = r->offset;
    r = r->next;
    ++count;
    return true;
  };
  constexpr size_t kSameCopied = 48;  // enough for the relocation and reference lines
  if (same && length <= kSameCopied) map->BlockLines<kSameCopied, true>(next, length, hexAt);
  else if (blocks) map->BlockLines<sizeof(LineTemplate::block), false>(next);
  for (; r; r = r->next, ++count) map->Line(lineOf(r), r->offset);
  return count;
}

// Names three to a line, each behind `before` in a field of `width`, then
// `after`; every line starts with `lineStart`; a line break after the last
// when the count is not a multiple of 3.
// Inlined into each caller, so that the texts and the width are constants
// there: a big link lists millions of externals.
template <typename Name>
[[gnu::always_inline]] inline void NameLines(u32 count, const char* lineStart, const char* before,
                                             size_t width, const char* after, Name name) {
  size_t startLength = std::strlen(lineStart), beforeLength = std::strlen(before);
  size_t afterLength = std::strlen(after);
  size_t most = startLength + beforeLength + width + afterLength + 1;
  for (u32 i = 0, column = 0; i < count; ++i) {
    char* at = map->Reserve(most);
    if (column == 0) at = Put(at, lineStart, startLength);
    at = Put(at, before, beforeLength);
    const char* s = name(i);
    std::memset(at, ' ', width);
    std::memcpy(at, s, strnlen(s, width));
    at = Put(at + width, after, afterLength);
    if (++column == 3) {
      *at++ = '\n';
      column = 0;
    }
    map->Took(at);
  }
  if (count % 3) map->Char('\n');
}

// "%08lX %08lX  %s %s  %-20.20s %-.20s\n"
void SegmentLine(const SegmentRecord* s) {
  const char* align = GetAlignTxt(static_cast<u8>(s->acbp >> 5));
  const char* comb = GetCombTxt(static_cast<u8>((s->acbp >> 2) & 7));
  size_t alignLength = std::strlen(align), combLength = std::strlen(comb);
  char* at = map->Reserve(19 + alignLength + 1 + combLength + 2 + 20 + 1 + 20 + 1);
  MapText::PutHex8(at, s->address);
  at[8] = ' ';
  MapText::PutHex8(at + 9, s->length);
  at = Put(at + 17, "  ", 2);
  at = Put(at, align, alignLength);
  *at++ = ' ';
  at = Put(at, comb, combLength);
  at = Put(at, "  ", 2);
  std::memset(at, ' ', 20);
  std::memcpy(at, s->name, strnlen(s->name, 20));
  at[20] = ' ';
  at = Put(at + 21, s->className, strnlen(s->className, 20));
  *at++ = '\n';
  map->Took(at);
}

// The code segments' table and then the data segments'.  The data segments
// are kept aside in the one walk of the list when there is room for them.
void SegmentTables() {
  std::vector<const SegmentRecord*> data;
  bool kept = true;
  Text(72);
  for (const SegmentRecord* s = firstSeg; s; s = s->next) {
    if (s->kind == KIND_CODE) {
      SegmentLine(s);
    } else if (kept && s->kind == KIND_DATA) {
      try {
        data.push_back(s);
      } catch (const std::bad_alloc&) {
        kept = false;
      }
    }
  }
  Text(22);
  if (kept) {
    for (size_t k = 0; k < data.size(); ++k) {
      if (k + 8 < data.size()) __builtin_prefetch(data[k + 8]);
      SegmentLine(data[k]);
    }
    return;
  }
  for (const SegmentRecord* s = firstSeg; s; s = s->next)
    if (s->kind == KIND_DATA) SegmentLine(s);
}

// "  %s %08lX %-32.32s\n", made once for each of a public's kinds.
struct PublicLines {
  LineTemplate line[4];
  PublicLines() {
    for (u8 kind = 0; kind < 4; ++kind) {
      size_t hexAt = 2 + std::strlen(SymbolText(kind)) + 1;
      line[kind] = LineTemplate(std::string("  ") + SymbolText(kind) + " 00000000 " + std::string(32, ' ') + "\n",
                                hexAt, hexAt + 9);
    }
  }
};

// Fetches what a public's line reads: the symbol, and its name, stored behind
// it, to the end of the line's field.
void FetchPublicLine(const PublicRecord* p) {
  __builtin_prefetch(p);
  __builtin_prefetch(p + 1);
  __builtin_prefetch(reinterpret_cast<const char*>(p + 1) + 31);
}

void PublicLine(const PublicLines& lines, const PublicRecord* p) {
  u8 kind = p->kind < 4 ? p->kind : u8(KIND_ABS);  // any kind above reads as "ABS " too
  map->Line(lines.line[kind], p->address, p->name, 32);
}

// A line of "Publics By Name" for a symbol that is not defined: its name's
// first n bytes in a field of 32.
void UndefinedLine(const char* name, size_t n, u8 resolution) {
  map->Text("                ");
  map->Bytes(name, n);
  map->Bytes("                                ", 32 - n);
  map->Char(' ');
  map->Text(programMesgTable[resolution == RES_IMPORTED ? 73 : 31]);
  map->Char('\n');
}

void UndefinedLine(const PublicRecord* p) { UndefinedLine(p->name, strnlen(p->name, 32), p->resolution); }

void UndefinedLine(const LaidOutPublic& l, std::span<PublicRecord* const> nodes, u32 x) {
  if (l.cut) return UndefinedLine(nodes[x]);
  UndefinedLine(l.name, sizeof l.name, l.resolution);  // blank-padded already
}

// Both public sections from the publics laid out by number, in name order
// (numbers) and then in address order; the list is linked in the address
// order at the end.  keyArray is taken for the address sort's work
// (nothing when there is no room), and given back before the relinking.
void PublicsFromTables(std::span<PublicRecord* const> nodes, std::vector<u32>* numbers,
                       const LaidOutPublic* laid, LargeArray<uint64_t>* keyArray) {
  uint64_t* keys = keyArray->Allocate(kAddressSortWords * nodes.size());
  PublicLines lines;
  // Each public in the order of numbers, its entry fetched a stretch ahead;
  // for a name too long for the entry, its node's place in the array and
  // then the node with its name, when the entry has come.  The lines of
  // defined publics whose names fit their entries are made in the room for a
  // batch of them, taken at once; any other line ends the batch.
  auto each = [numbers, laid, nodes, &lines](bool undefinedToo, uint64_t* keyAt) {
    constexpr size_t kBatch = 64, kMost = sizeof(LineTemplate::block);
    size_t count = numbers->size();
    const u32* number = numbers->data();
    char* at = map->Reserve(kBatch * kMost);
    size_t room = kBatch;
    bool fit = true;  // every template in a block
    for (const LineTemplate& t : lines.line) fit = fit && t.text.size() <= kMost;
    for (size_t k = 0; k < count; ++k) {
      if (k + 64 < count) __builtin_prefetch(&laid[number[k + 64]]);
      if (k + 32 < count && laid[number[k + 32]].cut) __builtin_prefetch(&nodes[number[k + 32]]);
      if (k + 16 < count && laid[number[k + 16]].cut) FetchPublicLine(nodes[number[k + 16]]);
      u32 x = number[k];
      const LaidOutPublic& l = laid[x];
      if (keyAt) keyAt[k] = AddressKey(l.kind, l.address);
      if (l.resolution == RES_DEFINED && !l.cut && fit) {
        if (!room) {
          map->Took(at);
          at = map->Reserve(kBatch * kMost);
          room = kBatch;
        }
        const LineTemplate& t = lines.line[l.kind < 4 ? l.kind : u8(KIND_ABS)];
        std::memcpy(at, t.block, kMost);
        MapText::PutHex8(at + t.hexAt, l.address);
        std::memcpy(at + t.nameAt, l.name, sizeof l.name);  // blank-padded already
        at += t.text.size();
        --room;
        continue;
      }
      if (l.resolution != RES_DEFINED && !undefinedToo) continue;
      map->Took(at);
      if (l.resolution == RES_DEFINED) PublicLine(lines, nodes[x]);
      else UndefinedLine(l, nodes, x);
      at = map->Reserve(kBatch * kMost);
      room = kBatch;
    }
    map->Took(at);
  };
  Text(25);
  each(true, keys);
  bool sorted = keys && SortNumbersByAddress(numbers, keys);
  keyArray->Release();  // its memory takes the relinking's array
  if (!sorted) {
    // No room for the address sort's array: the list, linked in name order,
    // is sorted by relinking.
    RelinkByNumbers(&publicListHead, &publicListTail, nodes, *numbers);
    SortList(&publicListHead, &publicListTail, PublicAddressCmp);
    Text(24);
    for (const PublicRecord* p = publicListHead; p; p = p->next)
      if (p->resolution == RES_DEFINED) PublicLine(lines, p);
    return;
  }
  Text(24);
  each(false, nullptr);
  RelinkByNumbers(&publicListHead, &publicListTail, nodes, *numbers);
}

// Each public in the order of the array, or of the list when the array
// could not be had; the symbols are fetched a few lines ahead.
// With relink, the list is linked in the array's order on the way, as
// RelinkList would, while each symbol is at hand.
template <typename Line>
void EachPublic(const std::vector<PublicRecord*>& order, bool relink, Line line) {
  if (order.empty()) {
    for (const PublicRecord* p = publicListHead; p; p = p->next) line(p);
    return;
  }
  size_t count = order.size();
  for (size_t k = 0; k < count; ++k) {
    if (k + 8 < count) {
      FetchPublicLine(order[k + 8]);
    }
    PublicRecord* p = order[k];
    if (relink) {
      p->prev = k ? order[k - 1] : nullptr;
      p->next = k + 1 < count ? order[k + 1] : nullptr;
    }
    line(p);
  }
  if (relink) {
    publicListHead = order.front();
    publicListTail = order.back();
  }
}

// A module's i-th external's symbol, by its number (created holds the
// symbols by number) or its pointer.
inline PublicRecord* ExternalSymbol(const ModuleRecord* m, u32 i, PublicRecord* const* created) {
  return m->externalsNumbered ? created[ExternalNumberAt(m, i)] : m->externals[i];
}

// A cursor running ahead over the externals of all modules, fetching what
// each one's name is read from: its laid-out public, or its symbol and the
// name stored behind it.
struct ExternalsAhead {
  ModuleRecord* m;
  u32 i;
  const LaidOutPublic* laid;
  PublicRecord* const* created;
  void Step() {
    while (m && i >= m->externalCount) {
      m = m->next;
      i = 0;
    }
    if (!m) return;
    if (m->externalsNumbered && laid) {
      __builtin_prefetch(&laid[ExternalNumberAt(m, i++)]);
      return;
    }
    const PublicRecord* p = ExternalSymbol(m, i++, created);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 1);  // its name, stored behind it
  }
};

// What the modules' headings and their lists of segments and groups read,
// fetched in stages a few modules ahead, each stage from what the one before
// it fetched a module earlier: a module's record, then its names and tables,
// then the records of its segments and groups, then their names.
struct ModulesAhead {
  const ModuleRecord* ahead[4] = {};  // the 4 modules after the current one
  explicit ModulesAhead(const ModuleRecord* first) {
    const ModuleRecord* m = first ? first->next : nullptr;
    for (const ModuleRecord*& a : ahead) {
      a = m;
      m = m ? m->next : nullptr;
    }
  }
  // At each module's turn, before its heading.
  void Step() {
    if (const ModuleRecord* m = ahead[0]) {
      for (u32 i = 0; i < m->segmentCount; ++i) __builtin_prefetch(m->segments[i]->name);
      for (u32 i = 0; i < m->groupCount; ++i) __builtin_prefetch(m->groups[i]->name);
    }
    if (const ModuleRecord* m = ahead[1]) {
      for (u32 i = 0; i < m->segmentCount; ++i) __builtin_prefetch(m->segments[i]);
      for (u32 i = 0; i < m->groupCount; ++i) __builtin_prefetch(m->groups[i]);
    }
    if (const ModuleRecord* m = ahead[2]) {
      __builtin_prefetch(m->fileName);
      __builtin_prefetch(m->theadrName);
      __builtin_prefetch(m->segments);
      __builtin_prefetch(m->groups);
    }
    const ModuleRecord* after = ahead[3] ? ahead[3]->next : nullptr;  // its record came a module ago
    if (after) __builtin_prefetch(after);
    ahead[0] = ahead[1];
    ahead[1] = ahead[2];
    ahead[2] = ahead[3];
    ahead[3] = after;
  }
};

// NameLines for the externals of a numbered module whose publics are laid
// out, each line of three put together at once.  The publics are fetched a
// stretch ahead, into the next module's when it is numbered too.
constexpr u32 kLaidAhead = 40;
void ExternalFieldLines(const ModuleRecord* m, const LaidOutPublic* laid) {
  u32 count = m->externalCount;
  const ModuleRecord* n = m->next;
  u32 followingCount = n && n->externalsNumbered ? n->externalCount : 0;
  for (u32 i = 0; i < count; i += 3) {
    u32 inLine = count - i < 3 ? count - i : 3;
    char* at = map->Reserve(4 + 3 * 25 + 1);
    at = Put(at, "    ", 4);
    for (u32 j = i; j < i + inLine; ++j) {
      u32 a = j + kLaidAhead;
      if (a < count) __builtin_prefetch(&laid[ExternalNumberAt(m, a)]);
      else if (a - count < followingCount) __builtin_prefetch(&laid[ExternalNumberAt(n, a - count)]);
      at = Put(at, laid[ExternalNumberAt(m, j)].name, 24);
      *at++ = ' ';
    }
    *at++ = '\n';
    map->Took(at);
  }
}

// Both public sections from the nodes, sorted on an array of them when
// there is room (order holds them in any order), else by relinking the list.
// The symbols are fetched ahead of their lines, the keys of the address sort
// are taken as the names are listed, and the list is relinked once, in its
// final order, as the addresses are listed.
void PublicsFromList(std::vector<PublicRecord*>* order, LargeArray<uint64_t>* keys) {
  bool linked = !SortOrder(order, publicListHead, PublicNameCmp, Given::kAnyOrder);
  if (linked) SortList(&publicListHead, &publicListTail, PublicNameCmp, order);
  uint64_t* key = !linked && !order->empty() ? keys->Allocate(kAddressSortWords * order->size()) : nullptr;
  PublicLines lines;
  Text(25);
  EachPublic(*order, false, [&lines, &key](const PublicRecord* p) {
    if (key) *key++ = AddressKey(p);
    if (p->resolution == RES_DEFINED) PublicLine(lines, p);
    else UndefinedLine(p);
  });
  if (!linked && !(keys->get() ? SortOrderByAddress(order, keys->get())
                               : SortOrder(order, nullptr, PublicAddressCmp, Given::kListOrder))) {
    RelinkList(&publicListHead, &publicListTail, *order);
    linked = true;
  }
  if (linked) SortList(&publicListHead, &publicListTail, PublicAddressCmp, order);
  Text(24);
  EachPublic(*order, !linked, [&lines](const PublicRecord* p) {
    if (p->resolution == RES_DEFINED) PublicLine(lines, p);
  });
}

}  // namespace

size_t mapTablesFrom = size_t(1) << 16;

void WriteMap() {
  if (verboseFlag) fprintf(vkxOut, "Writing Map File\n");
  static MapText text;
  map = &text;
  if (!map->Open(mapFileName)) {
    Error(ERROR, 14, 1, mapFileName, -1);
    return;
  }

  const char* component = LastPathComponent(outputFileName);
  size_t n = std::strlen(component);
  if (n > 12) component += n - 12;
  map->Format(programMesgTable[100], component);
  map->Format(programMesgTable[101], startProcedureName);
  map->Format(programMesgTable[102], exitProcedureName);
  if (checkProcedureName[0]) map->Format(programMesgTable[103], checkProcedureName);
  else Text(104);

  if (dependentModuleListHead) {
    Text(98);
    unsigned count = 0;
    for (DependentModuleRecord* d = dependentModuleListHead; d; d = d->next, ++count) {
      map->Text("  ");
      map->Field(d->name, 32);
    }
    map->Format(programMesgTable[99], count);
  }

  if (firstSeg) SegmentTables();

  if (groupListHead) {
    Text(23);
    for (GroupRecord* g = groupListHead; g; g = g->next) {
      map->Text("     ");
      map->Field(g->name, 20);
      map->Text(" (");
      map->Text(programMesgTable[21]);
      map->Char(' ');
      map->Text(ImageText(g->kind));
      map->Text(")\n");
      NameLines(g->segmentCount, "", "          ", 20, "", [g](u32 i) { return g->segments[i]->name; });
    }
  }

  LargeArray<LaidOutPublic> laid;  // by the symbols' numbers, in a big map
  size_t laidCount = 0;
  PublicRecord* const* created = nullptr;  // by number, while the externals need them
  if (publicListHead) {
    // The nodes come in the order of their numbers.  A big map lays out the
    // publics by number as it sorts them by name, and writes its lines from
    // there instead of visiting the symbols (all over the heap) again.
    bool numbered = SymbolsNumbered();  // as pass 2 saw it
    size_t made = 0;
    created = CreatedPublics(&made);
    std::span<PublicRecord* const> nodes(created, made);
    std::vector<u32> numbers;
    LargeArray<uint64_t> keys(kInOrder);
    if (!nodes.empty() && nodes.size() >= mapTablesFrom && laid.Allocate(nodes.size()) &&
        SortNumbersByName(nodes, &numbers, laid.get())) {
      laidCount = nodes.size();
      // The address sort works in the memory the name sort has just given back.
      PublicsFromTables(nodes, &numbers, laid.get(), &keys);
      ReleaseCreatedPublics();
      created = nullptr;
    } else {
      laid.Release();
      keys.Release();
      std::vector<PublicRecord*> order;  // empty when it cannot be had: the list is walked
      try {
        order.assign(nodes.begin(), nodes.end());
      } catch (const std::bad_alloc&) {
        order.clear();
      }
      if (!numbered) {  // else the numbered externals read their names there
        ReleaseCreatedPublics();
        created = nullptr;
      }
      PublicsFromList(&order, &keys);
    }
  }

  // The externals of the modules pass 2 numbered come from the publics laid
  // out in a big map, without visiting the symbols again (a big link has
  // millions of them, all over the heap), else from the symbols by number.
  // Whatever they are read from is fetched a stretch ahead of their turn,
  // across the ends of the modules.
  const LaidOutPublic* laidOut = laidCount ? laid.get() : nullptr;
  ExternalsAhead ahead{};
  bool aheadRuns = false;  // whether the cursor is a stretch ahead of this module's first
  if (const ModuleRecord* m = moduleListHead; laidOut && m && m->externalsNumbered)
    for (u32 i = 0; i < kLaidAhead && i < m->externalCount; ++i) __builtin_prefetch(&laidOut[ExternalNumberAt(m, i)]);
  ModulesAhead modulesAhead(moduleListHead);
  for (ModuleRecord* m = moduleListHead; m; m = m->next) {
    modulesAhead.Step();
    if (const ModuleRecord* next = m->next) {  // the externals' table of the next module
      if (next->externalsNumbered && laidOut) {
        // All of its numbers: the lines fetch their entries ahead by them.
        for (u32 i = 0; i < next->externalCount; i += 16) __builtin_prefetch(ExternalNumberPlace(next, i));
      } else {
        __builtin_prefetch(next->externals);
      }
    }
    map->Strings(programMesgTable[26], m->fileName, ModName(m));
    Text(27);
    NameLines(m->segmentCount, "", "    ", 20, "", [m](u32 i) { return m->segments[i]->name; });
    Text(28);
    NameLines(m->groupCount, "", "    ", 20, "", [m](u32 i) { return m->groups[i]->name; });
    Text(29);
    if (m->externalsNumbered && laidOut) {
      ExternalFieldLines(m, laidOut);
      aheadRuns = false;
      continue;
    }
    if (!aheadRuns) {
      ahead = {m, 0, laidOut, created};
      for (int k = 0; k < 24; ++k) ahead.Step();
      aheadRuns = true;
    }
    NameLines(m->externalCount, "    ", "", 24, " ", [m, &ahead, created](u32 i) {
      ahead.Step();
      return ExternalSymbol(m, i, created)->name;
    });
  }

  laid.Release();  // the tables' last use
  ReleaseCreatedPublics();

  if (relocListHead) {
    Text(30);
    unsigned count = 0;
    // "%s %08lX (add %s load base)\n" for each pair of images, made once;
    // the digits stand behind the location's image and a blank.
    LineTemplate line[2][2];
    for (u8 l = 0; l < 2; ++l)
      for (u8 t = 0; t < 2; ++t)
        line[l][t] = LineTemplate(std::string(ImageText(l)) + " 00000000 (add " + ImageText(t) + " load base)\n",
                                  std::strlen(ImageText(l)) + 1);
    if (fullMap)
      count = OffsetLines(relocListHead, line, [&line](const RelocRecord* r) -> const LineTemplate& {
        return line[r->locationKind == KIND_DATA ? 0 : 1][r->targetKind == KIND_DATA ? 0 : 1];
      });
    else
      for (const RelocRecord* r = relocListHead; r; r = r->next) ++count;
    map->Format(programMesgTable[90], count);
  }

  if (importListHead) {
    // "     %s %08lX  %s\n" for each image and kind of fixup, made once.
    LineTemplate fixupLine[2][2];
    for (u8 l = 0; l < 2; ++l)
      for (int absolute = 0; absolute < 2; ++absolute)
        fixupLine[l][absolute] = LineTemplate(std::string("     ") + ImageText(l) + " 00000000  " +
                                                  programMesgTable[absolute ? 80 : 79] + "\n",
                                              5 + std::strlen(ImageText(l)) + 1);
    Text(77);
    auto lineOf = [&fixupLine](const ImportFixupRecord* f) -> const LineTemplate& {
      return fixupLine[f->locationKind == KIND_DATA ? 0 : 1][f->isSegmentRelative ? 1 : 0];
    };
    ReferenceCopies copies;
    unsigned count = 0;
    for (ImportRecord* r = importListHead; r; r = r->next, ++count) {
      map->Text("  ");
      map->Field(r->name, 32);
      if (!r->references) {
        map->Char(' ');
        Text(78);
        map->Char('\n');
        continue;
      }
      map->Char('\n');
      if (fullMap) OffsetLines(copies.Of(r), fixupLine, lineOf);
    }
    map->Format(programMesgTable[93], count);
  }

  if (exportListHead) {
    Text(88);
    unsigned count = 0;
    // Each export's symbol is fetched a few lines ahead of its turn.
    ExportRecord* exportAhead = exportListHead;
    for (int k = 0; k < 8 && exportAhead; ++k, exportAhead = exportAhead->next)
      if (exportAhead->symbol) __builtin_prefetch(exportAhead->symbol);
    for (ExportRecord* x = exportListHead; x; x = x->next, ++count) {
      if (exportAhead) {
        if (exportAhead->symbol) __builtin_prefetch(exportAhead->symbol);
        exportAhead = exportAhead->next;
      }
      map->Text("  ");
      map->Field(x->name, 32);
      map->Text("  ");
      if (!x->symbol) {
        Text(89);
      } else {
        map->Text(SymbolText(x->symbol->kind));
        map->Char(' ');
        map->Hex8(x->symbol->address);
      }
      map->Char('\n');
    }
    map->Format(programMesgTable[92], count);
  }

  map->Format(programMesgTable[44], static_cast<int>(errorCount), static_cast<int>(warnCount));
  map->Close();
  map = nullptr;
  HostReleaseSpares();  // the map's arrays are given back by now
}
