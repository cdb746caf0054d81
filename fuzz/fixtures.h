// fixtures.h: the files the fuzz targets link against, shared with the
// corpus generator and the regression tests so that all three see exactly
// the same folder.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/omf.h"

namespace fixtures {

using File = std::pair<std::string, Bytes>;

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------------
// The object target: the fuzzed module is FUZZ.OBJ, linked after GOOD.OBJ,
// which defines the start and exit procedures, refers to imports and leaves
// its last data record current, so that a FIXUPP in front of the fuzzed
// module's first data record patches it.
inline const char* ObjectDef() {
  return "OUTPUT prog\n"
         "DESCRIPTION \"Fuzzed object module\"\n"
         "SCREENNAME \"Fuzz\"\n"
         "THREADNAME \"fz\"\n"
         "INPUT good fuzz\n"
         "IMPORT imp1 imp2 imp3\n"
         "EXPORT gfunc gdata fzexport imp2 nosuch\n"
         "MODULE LIBA LIBB\n"
         "CHECK fzcheck\n"
         "CUSTOM custom.bin\n"
         "DEBUG\n"
         "VERBOSE\n"
         "FULLMAP\n";
}

// LNAMES of GOOD.OBJ: 2 CODE, 3 _TEXT, 4 DATA, 5 _DATA, 6 DGROUP, 7 FAR_DATA.
inline Omf GoodModule() {
  Omf m = Module("good.asm", {"CODE", "_TEXT", "DATA", "_DATA", "DGROUP", "FAR_DATA"});
  m.Segdef(Acbp(5, 2), 32, 3, 2)   // 1: _TEXT, dword aligned, public
      .Segdef(Acbp(3, 2), 16, 5, 4)  // 2: _DATA, paragraph, public
      .Segdef(Acbp(1, 0), 8, 7, 4)   // 3: FAR_DATA, private
      .Grpdef(6, {2, 3})
      .Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}, {"gfunc", 4}})
      .Pubdef(2, {{"gdata", 0}, {"gtable", 8}}, 1)
      .Pubdef(0, {{"gabs", 0x1234}})
      .Extdef({"imp1", "imp2", "gdata"})
      .Ledata(1, 0, Bytes{0xC3, 0xC3, 0x90, 0x90, 0xE8, 0, 0, 0, 0, 0xA1, 0, 0, 0, 0, 0xC3, 0x90})
      .Fixupp({fix::Sub({.segmentRelative = false, .locationType = 5, .offset = 5, .frameMethod = 5,
                         .targetMethod = 2, .targetDatum = 1}),
               fix::Sub({.segmentRelative = true, .locationType = 5, .offset = 10, .frameMethod = 1,
                         .frameDatum = 1, .targetMethod = 2, .targetDatum = 3})})
      .Lidata(2, 4, NestedBlock(2, {LeafBlock(2, {0xAB}), LeafBlock(1, {1, 2})}))
      .Ledata(2, 0, Bytes{0, 0, 0, 0})
      .Fixupp({fix::Thread(false, 0, 1, 1), fix::Thread(true, 0, 2, 1),
               fix::Sub({.segmentRelative = true, .locationType = 5, .offset = 0, .frameThread = 2,
                         .targetThread = 1})})
      .Ledata(3, 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8})
      .Modend(0x80);
  return m;
}

// Spelled as the linker asks for them, so that every open finds its file at
// once, without a search of the folder ignoring case.
inline std::vector<File> ObjectFolder() {
  return {
      {"PROG.DEF", Text(ObjectDef())},
      {"GOOD.OBJ", GoodModule().bytes()},
      {"CUSTOM.BIN", Text("custom data for the module\n")},
  };
}

// The name the fuzzed module is written under.
inline const char* FuzzObjectName() { return "FUZZ.OBJ"; }

// ---------------------------------------------------------------------------
// The definition file target: the fuzzed text is fuzz.def, beside list
// files, small modules (one in a subfolder) and a custom data file.
inline Omf StartModule() {
  Omf m = Module("a.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  m.Segdef(Acbp(5, 2), 8, 3, 2)
      .Segdef(Acbp(3, 2), 4, 5, 4)
      .Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}, {"afunc", 2}, {"acheck", 3}})
      .Pubdef(2, {{"adata", 0}})
      .Extdef({"imp1", "bfunc"})
      .Ledata(1, 0, Bytes{0xC3, 0xC3, 0xC3, 0xC3, 0, 0, 0, 0})
      .Fixupp({fix::Sub({.segmentRelative = false, .locationType = 5, .offset = 4, .frameMethod = 5,
                         .targetMethod = 2, .targetDatum = 1})})
      .Ledata(2, 0, Bytes{0, 0, 0, 0})
      .Fixupp({fix::Sub({.segmentRelative = true, .locationType = 5, .offset = 0, .frameMethod = 5,
                         .targetMethod = 2, .targetDatum = 2})})
      .Modend();
  return m;
}

inline Omf SecondModule() {
  Omf m = Module("b.asm", {"CODE", "_TEXT"});
  m.Segdef(Acbp(1, 2), 4, 3, 2).Pubdef(1, {{"bfunc", 0}}).Ledata(1, 0, Bytes{0x90, 0x90, 0x90, 0xC3}).Modend();
  return m;
}

inline Omf DataOnlyModule() {
  Omf m = Module("c.asm", {"DATA", "_DATA", "CODE"});
  m.Segdef(Acbp(4, 2), 6, 3, 2).Pubdef(1, {{"cdata", 2}}).Lidata(1, 0, LeafBlock(3, {7, 8})).Modend();
  return m;
}

inline std::vector<File> DeffileFolder() {
  return {
      {"a.obj", StartModule().bytes()},
      {"b.obj", SecondModule().bytes()},
      {"lib/c.obj", DataOnlyModule().bytes()},
      {"mods.lst", Text("a b\n  lib\\c\n")},
      {"imps.lst", Text("imp1, imp2\n# imports\nimp3\n")},
      {"exps.lst", Text("afunc adata bfunc cdata\n")},
      {"nest.lst", Text("@mods.lst\n")},
      {"self.lst", Text("@self.lst\n")},
      {"custom.bin", Text("custom\x1A\r\ndata")},
  };
}

// The name the fuzzed definition text is written under.
inline const char* FuzzDefName() { return "fuzz.def"; }

// The fuzzed text may name any file; it must stay inside the folder.  Text
// mode first (carriage returns dropped, Ctrl-Z ends the text), then every
// "/" or "\" that would begin a path and every second dot of ".." become
// "_".  The result is what the linker reads.
inline std::string Confined(const std::string& input) {
  std::string t;
  for (char c : input) {
    if (c == '\x1A') break;
    if (c == '\r') continue;
    t += c;
  }
  size_t zero = t.find('\0');
  if (zero != std::string::npos) t.resize(zero);
  auto delimiter = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ',' || c == '#' || c == '@' || c == '"';
  };
  for (size_t i = 0; i < t.size(); ++i) {
    bool slash = t[i] == '/' || t[i] == '\\';
    if (slash && (i == 0 || delimiter(t[i - 1]))) t[i] = '_';
    if (t[i] == '.' && i > 0 && t[i - 1] == '.') t[i] = '_';
  }
  return t;
}

}  // namespace fixtures
