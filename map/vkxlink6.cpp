// vkxlink6.cpp: writes the map file, section by section.
#include "map/vkxlink6.h"

#include <cstring>

#include "fileio/host.h"
#include "map/vkxlink7.h"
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

FILE* map;

// "DATA" for kind 0, "CODE" for anything else.
const char* ImageText(u8 kind) { return programMesgTable[kind == KIND_DATA ? 70 : 71]; }

// A public's kind: "DATA", "CODE" or "ABS ".
const char* SymbolText(u8 kind) {
  return kind == KIND_DATA ? programMesgTable[70] : kind == KIND_CODE ? programMesgTable[71]
                                                                      : programMesgTable[74];
}

void Text(int message) { fputs(programMesgTable[message], map); }

// Names three to a line; a line break after the last when the count is not a
// multiple of 3.
template <typename Name>
void NameLines(u32 count, const char* lineStart, const char* format, Name name) {
  for (u32 i = 0; i < count; ++i) {
    if (i % 3 == 0) fputs(lineStart, map);
    fprintf(map, format, name(i));
    if (i % 3 == 2) fputc('\n', map);
  }
  if (count % 3) fputc('\n', map);
}

void SegmentLines(u8 kind) {
  for (SegmentRecord* s = firstSeg; s; s = s->next) {
    if (s->kind != kind) continue;
    fprintf(map, "%08lX %08lX  %s %s  %-20.20s %-.20s\n", static_cast<unsigned long>(s->address),
            static_cast<unsigned long>(s->length), GetAlignTxt(static_cast<u8>(s->acbp >> 5)),
            GetCombTxt(static_cast<u8>((s->acbp >> 2) & 7)), s->name, s->className);
  }
}

void PublicLine(const PublicRecord* p) {
  fprintf(map, "  %s %08lX %-32.32s\n", SymbolText(p->kind), static_cast<unsigned long>(p->address),
          p->name);
}

}  // namespace

void WriteMap() {
  if (verboseFlag) fprintf(vkxOut, "Writing Map File\n");
  map = HostCreateText(mapFileName);
  if (!map) {
    Error(ERROR, 14, 1, mapFileName, -1);
    return;
  }

  const char* component = LastPathComponent(outputFileName);
  size_t n = std::strlen(component);
  if (n > 12) component += n - 12;
  fprintf(map, programMesgTable[100], component);
  fprintf(map, programMesgTable[101], startProcedureName);
  fprintf(map, programMesgTable[102], exitProcedureName);
  if (checkProcedureName[0]) fprintf(map, programMesgTable[103], checkProcedureName);
  else Text(104);

  if (dependentModuleListHead) {
    Text(98);
    unsigned count = 0;
    for (DependentModuleRecord* d = dependentModuleListHead; d; d = d->next, ++count)
      fprintf(map, "  %-32.32s", d->name);
    fprintf(map, programMesgTable[99], count);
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
      fprintf(map, "     %-20.20s (%s %s)\n", g->name, programMesgTable[21], ImageText(g->kind));
      NameLines(g->segmentCount, "", "          %-20.20s", [g](u32 i) { return g->segments[i]->name; });
    }
  }

  if (publicListHead) {
    SortList(&publicListHead, &publicListTail, PublicNameCmp);
    Text(25);
    for (PublicRecord* p = publicListHead; p; p = p->next) {
      if (p->resolution == RES_DEFINED)
        PublicLine(p);
      else
        fprintf(map, "                %-32.32s %s\n", p->name,
                programMesgTable[p->resolution == RES_IMPORTED ? 73 : 31]);
    }
    SortList(&publicListHead, &publicListTail, PublicAddressCmp);
    Text(24);
    for (PublicRecord* p = publicListHead; p; p = p->next)
      if (p->resolution == RES_DEFINED) PublicLine(p);
  }

  for (ModuleRecord* m = moduleListHead; m; m = m->next) {
    fprintf(map, programMesgTable[26], m->fileName, ModName(m));
    Text(27);
    NameLines(m->segmentCount, "", "    %-20.20s", [m](u32 i) { return m->segments[i]->name; });
    Text(28);
    NameLines(m->groupCount, "", "    %-20.20s", [m](u32 i) { return m->groups[i]->name; });
    Text(29);
    NameLines(m->externalCount, "    ", "%-24.24s ", [m](u32 i) { return m->externals[i]->name; });
  }

  if (relocListHead) {
    Text(30);
    unsigned count = 0;
    for (RelocRecord* r = relocListHead; r; r = r->next, ++count)
      if (fullMap)
        fprintf(map, "%s %08lX (add %s load base)\n", ImageText(r->locationKind),
                static_cast<unsigned long>(r->offset), ImageText(r->targetKind));
    fprintf(map, programMesgTable[90], count);
  }

  if (importListHead) {
    Text(77);
    unsigned count = 0;
    for (ImportRecord* r = importListHead; r; r = r->next, ++count) {
      fprintf(map, "  %-32.32s", r->name);
      if (!r->references) {
        fprintf(map, " %s\n", programMesgTable[78]);
        continue;
      }
      fputc('\n', map);
      if (fullMap)
        for (ImportFixupRecord* f = r->references; f; f = f->next)
          fprintf(map, "     %s %08lX  %s\n", ImageText(f->locationKind),
                  static_cast<unsigned long>(f->offset),
                  programMesgTable[f->isSegmentRelative ? 80 : 79]);
    }
    fprintf(map, programMesgTable[93], count);
  }

  if (exportListHead) {
    Text(88);
    unsigned count = 0;
    for (ExportRecord* x = exportListHead; x; x = x->next, ++count) {
      fprintf(map, "  %-32.32s", x->name);
      if (!x->symbol)
        fprintf(map, "  %s\n", programMesgTable[89]);
      else
        fprintf(map, "  %s %08lX\n", SymbolText(x->symbol->kind),
                static_cast<unsigned long>(x->symbol->address));
    }
    fprintf(map, programMesgTable[92], count);
  }

  fprintf(map, programMesgTable[44], static_cast<int>(errorCount), static_cast<int>(warnCount));
  fclose(map);
  map = nullptr;
}
