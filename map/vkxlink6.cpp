// vkxlink6.cpp: writes the map file, section by section.
#include "map/vkxlink6.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/host.h"
#include "map/vkxlink7.h"
#include "pass1/vkxlink1.h"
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

// The map goes through one large buffer, formatted by hand: a big link's
// map has millions of lines.
class MapText {
 public:
  bool Open(const char* name) {
    file_ = HostCreateText(name);
    used_ = 0;
    return file_ != nullptr;
  }
  void Close() {
    Flush();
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
  // "%-.Ws": cut to W characters.
  void Cut(const char* s, size_t width) { Bytes(s, strnlen(s, width)); }
  // "%08lX".
  void Hex8(u32 v) {
    Room(8);
    PutHex8(buf_ + used_, v);
    used_ += 8;
  }
  static void PutHex8(char* at, u32 v) {
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 7; i >= 0; --i, v >>= 4) at[i] = digits[v & 15];
  }
  // A line made from a template with eight hex digits put in at `hexAt`.
  void Patched(const std::string& line, size_t hexAt, u32 v) {
    Room(line.size());
    std::memcpy(buf_ + used_, line.data(), line.size());
    PutHex8(buf_ + used_ + hexAt, v);
    used_ += line.size();
  }
  // The same with a name cut to `width` over the blanks at `nameAt`.
  void Patched(const std::string& line, size_t hexAt, u32 v, size_t nameAt, const char* name,
               size_t width) {
    Room(line.size());
    char* at = buf_ + used_;
    std::memcpy(at, line.data(), line.size());
    PutHex8(at + hexAt, v);
    std::memcpy(at + nameAt, name, strnlen(name, width));
    used_ += line.size();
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
  void Room(size_t n) {
    if (used_ + n > sizeof buf_) Flush();
  }
  void Flush() {
    if (used_) fwrite(buf_, 1, used_, file_);
    used_ = 0;
  }
  FILE* file_ = nullptr;
  size_t used_ = 0;
  char buf_[1 << 18];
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
    if (column == 0) at = static_cast<char*>(std::memcpy(at, lineStart, startLength)) + startLength;
    at = static_cast<char*>(std::memcpy(at, before, beforeLength)) + beforeLength;
    const char* s = name(i);
    std::memset(at, ' ', width);
    std::memcpy(at, s, strnlen(s, width));
    at = static_cast<char*>(std::memcpy(at + width, after, afterLength)) + afterLength;
    if (++column == 3) {
      *at++ = '\n';
      column = 0;
    }
    map->Took(at);
  }
  if (count % 3) map->Char('\n');
}

void SegmentLines(u8 kind) {
  for (SegmentRecord* s = firstSeg; s; s = s->next) {
    if (s->kind != kind) continue;
    // "%08lX %08lX  %s %s  %-20.20s %-.20s\n"
    map->Hex8(s->address);
    map->Char(' ');
    map->Hex8(s->length);
    map->Text("  ");
    map->Text(GetAlignTxt(static_cast<u8>(s->acbp >> 5)));
    map->Char(' ');
    map->Text(GetCombTxt(static_cast<u8>((s->acbp >> 2) & 7)));
    map->Text("  ");
    map->Field(s->name, 20);
    map->Char(' ');
    map->Cut(s->className, 20);
    map->Char('\n');
  }
}

// "  %s %08lX %-32.32s\n", made once for each of a public's kinds.
struct PublicLines {
  std::string line[4];
  size_t hexAt[4];
  PublicLines() {
    for (u8 kind = 0; kind < 4; ++kind) {
      line[kind] = std::string("  ") + SymbolText(kind) + " 00000000 " + std::string(32, ' ') + "\n";
      hexAt[kind] = 2 + std::strlen(SymbolText(kind)) + 1;
    }
  }
};

void PublicLine(const PublicLines& lines, const PublicRecord* p) {
  u8 kind = p->kind < 4 ? p->kind : u8(KIND_ABS);  // any kind above reads as "ABS " too
  map->Patched(lines.line[kind], lines.hexAt[kind], p->address, lines.hexAt[kind] + 9, p->name, 32);
}

// Each public in the order of the array, or of the list when the array
// could not be had; the symbols are fetched a few lines ahead.
template <typename Line>
void EachPublic(const std::vector<PublicRecord*>& order, Line line) {
  if (order.empty()) {
    for (const PublicRecord* p = publicListHead; p; p = p->next) line(p);
    return;
  }
  size_t count = order.size();
  for (size_t k = 0; k < count; ++k) {
    if (k + 8 < count) {
      __builtin_prefetch(order[k + 8]);
      __builtin_prefetch(order[k + 8] + 1);  // its name, stored behind it
    }
    line(order[k]);
  }
}

// A cursor running ahead over the externals of all modules, fetching each
// symbol and its name.
struct ExternalsAhead {
  ModuleRecord* m;
  u32 i;
  void Step() {
    while (m && i >= m->externalCount) {
      m = m->next;
      i = 0;
    }
    if (!m) return;
    const PublicRecord* p = m->externals[i++];
    __builtin_prefetch(p);
    __builtin_prefetch(p + 1);  // its name, stored behind it
  }
};

}  // namespace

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

  if (firstSeg) {
    Text(72);
    SegmentLines(KIND_CODE);
    Text(22);
    SegmentLines(KIND_DATA);
  }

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

  if (publicListHead) {
    // Both sorts work on an array of the nodes, and the lines are written
    // from it: the symbols are fetched ahead of their lines instead of one
    // link at a time.  The list is relinked once, in its final order.
    // Without room for the array, each sort relinks the list in place.
    std::vector<PublicRecord*> order;
    TakeCreatedPublics(&order);
    bool linked = !SortOrder(&order, publicListHead, PublicNameCmp, Given::kAnyOrder);
    if (linked) SortList(&publicListHead, &publicListTail, PublicNameCmp, &order);
    PublicLines lines;
    Text(25);
    EachPublic(order, [&lines](const PublicRecord* p) {
      if (p->resolution == RES_DEFINED) {
        PublicLine(lines, p);
      } else {
        map->Text("                ");
        map->Field(p->name, 32);
        map->Char(' ');
        map->Text(programMesgTable[p->resolution == RES_IMPORTED ? 73 : 31]);
        map->Char('\n');
      }
    });
    if (!linked && !SortOrder(&order, nullptr, PublicAddressCmp, Given::kListOrder)) {
      RelinkList(&publicListHead, &publicListTail, order);
      linked = true;
    }
    if (linked) SortList(&publicListHead, &publicListTail, PublicAddressCmp, &order);
    else RelinkList(&publicListHead, &publicListTail, order);
    Text(24);
    EachPublic(order, [&lines](const PublicRecord* p) {
      if (p->resolution == RES_DEFINED) PublicLine(lines, p);
    });
  }

  // The names of the externals are fetched a stretch ahead of their turn,
  // across the ends of the modules: the symbols are all over the heap.
  ExternalsAhead ahead{moduleListHead, 0};
  for (int k = 0; k < 24; ++k) ahead.Step();
  for (ModuleRecord* m = moduleListHead; m; m = m->next) {
    map->Strings(programMesgTable[26], m->fileName, ModName(m));
    Text(27);
    NameLines(m->segmentCount, "", "    ", 20, "", [m](u32 i) { return m->segments[i]->name; });
    Text(28);
    NameLines(m->groupCount, "", "    ", 20, "", [m](u32 i) { return m->groups[i]->name; });
    Text(29);
    NameLines(m->externalCount, "    ", "", 24, " ", [m, &ahead](u32 i) {
      ahead.Step();
      return m->externals[i]->name;
    });
  }

  if (relocListHead) {
    Text(30);
    unsigned count = 0;
    // "%s %08lX (add %s load base)\n" for each pair of images, made once.
    std::string line[2][2];
    size_t hexAt[2];  // behind the location's image and a blank
    for (u8 l = 0; l < 2; ++l) {
      hexAt[l] = std::strlen(ImageText(l)) + 1;
      for (u8 t = 0; t < 2; ++t)
        line[l][t] = std::string(ImageText(l)) + " 00000000 (add " + ImageText(t) + " load base)\n";
    }
    for (RelocRecord* r = relocListHead; r; r = r->next, ++count)
      if (fullMap) {
        int l = r->locationKind == KIND_DATA ? 0 : 1;
        map->Patched(line[l][r->targetKind == KIND_DATA ? 0 : 1], hexAt[l], r->offset);
      }
    map->Format(programMesgTable[90], count);
  }

  if (importListHead) {
    Text(77);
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
      if (fullMap)
        for (ImportFixupRecord* f = r->references; f; f = f->next) {
          map->Text("     ");
          map->Text(ImageText(f->locationKind));
          map->Char(' ');
          map->Hex8(f->offset);
          map->Text("  ");
          Text(f->isSegmentRelative ? 80 : 79);
          map->Char('\n');
        }
    }
    map->Format(programMesgTable[93], count);
  }

  if (exportListHead) {
    Text(88);
    unsigned count = 0;
    for (ExportRecord* x = exportListHead; x; x = x->next, ++count) {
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
}
