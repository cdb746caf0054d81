// The map file: every section with its exact formats, the sections left
// out when empty, the fuller map's extra lines, the sort orders of the
// public symbols, and a map that cannot be created.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>

#include "map/sort_reference.h"
#include "map/vkxlink6.h"
#include "pass1/vkxlink1.h"
#include "support/run.h"

namespace {

const std::string kBanner = "Ostrel Linker Version 2.0 - Velmora Loadable Module Linker\nLinking PROG.VKX\n";

Bytes Abs(unsigned offset, int targetMethod, unsigned datum, uint32_t displacement = 0) {
  fix::Fixup f;
  f.segmentRelative = true;
  f.offset = offset;
  f.targetMethod = targetMethod;
  f.targetDatum = datum;
  f.hasDisplacement = displacement != 0;
  f.displacement = displacement;
  return fix::Sub(f);
}

Bytes Rel(unsigned offset, int targetMethod, unsigned datum) {
  fix::Fixup f;
  f.segmentRelative = false;
  f.offset = offset;
  f.targetMethod = targetMethod;
  f.targetDatum = datum;
  return fix::Sub(f);
}

const std::string kLongPublic = "A_PUBLIC_NAME_THAT_IS_LONGER_THAN_32_CHARS";
const std::string kLongExternal = "AN_EXTERNAL_NAME_LONGER_THAN_24";

// Two modules that give every section of the map something to show: two
// dependent modules, code and data segments (one never written, one with
// long names), a code group and a data group of four segments, defined,
// absolute and imported symbols, externals, relocations, a referenced and an
// unreferenced import, resolved and unresolved exports, one warning.
void WriteFullLink(const Workspace& ws, const std::string& mapDirective) {
  Omf alpha = Module("alpha.asm", {"CODE", "_TEXT", "DATA", "_DATA", "BSS", "_BSS", "DGROUP",
                                   "A_VERY_LONG_SEGMENT_NAME_OVER_20", "A_CLASS_NAME_LONGER_THAN_20",
                                   "CGROUP"});
  Bytes code(0x15, 0x90);
  alpha.Segdef(Acbp(2, 2), 0x15, 3, 2)   // 1 _TEXT, word
      .Segdef(Acbp(5, 2), 0x10, 5, 4)    // 2 _DATA, dword
      .Segdef(Acbp(3, 0), 0x20, 7, 6)    // 3 _BSS, paragraph, private
      .Segdef(Acbp(4, 4), 8, 9, 10)      // 4 the long one, page, public (4)
      .Grpdef(8, {2, 3, 4})
      .Grpdef(11, {1})
      .Pubdef(1, {{"_Prelude", 0}, {"_Stop", 2}, {"Func", 0x10}})
      .Pubdef(2, {{"Table", 0}, {kLongPublic, 8}})
      .Pubdef(0, {{"AbsSym", 0x1234}})
      .Extdef({"ImpUsed", "BetaFunc", kLongExternal, "BetaData"})
      .Ledata(1, 0, code)
      .Fixupp({Rel(2, 2, 2), Abs(7, 0, 2), Abs(0xD, 2, 1), Rel(0x11, 2, 1)})
      .Ledata(2, 0, Bytes(0x10, 0))
      .Fixupp({Abs(0, 0, 1, 0x10), Abs(4, 2, 4)})
      .Modend();
  Omf beta = Module("beta.asm", {"CODE", "_TEXT", "DATA", "_DATA", "DGROUP"});
  beta.Segdef(Acbp(1, 2), 5, 3, 2)
      .Segdef(Acbp(1, 2), 6, 5, 4)
      .Grpdef(6, {2})
      .Pubdef(1, {{"BetaFunc", 0}, {kLongExternal, 3}})
      .Pubdef(2, {{"BetaData", 2}})
      .Ledata(1, 0, Bytes(5, 0xC3))
      .Modend();
  ws.Write("alpha.obj", alpha);
  ws.Write("beta.obj", beta);
  ws.Write("prog.def",
           "OUTPUT prog\nDESCRIPTION \"Map test\"\nINPUT alpha beta\n"
           "IMPORT ImpUsed ImpIdle AN_IMPORTED_NAME_LONGER_THAN_32_CHARS\n"
           "EXPORT Func NoSuch ImpIdle Table " + kLongPublic + "\nMODULE LibA A_DEPENDENCY_NAME_LONGER_THAN_32_CHARS\n"
           "CHECK Func\n" +
               mapDirective + "\n");
}

// The names listed in one of the two public sections.
std::vector<std::string> PublicSection(const std::string& map, const std::string& heading) {
  std::vector<std::string> names;
  size_t at = map.find("\n" + heading + "\n");
  if (at == std::string::npos) return names;
  at += heading.size() + 2;
  while (at < map.size() && map[at] != '\n') {
    size_t end = map.find('\n', at);
    std::string line = map.substr(at, end - at);
    // "  KIND 00000000 name" or sixteen blanks, the name, a blank and a word.
    std::string name = line.compare(0, 16, std::string(16, ' ')) == 0 ? line.substr(16, 32) : line.substr(16);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    names.push_back(name);
    at = end + 1;
  }
  return names;
}

}  // namespace

TEST(Map, EverySection) {
  Workspace ws;
  WriteFullLink(ws, "MAP");
  LinkRun r = ws.Run("prog.def");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "WARNING: Export NoSuch is unresolved\n");
  EXPECT_EQ(r.out, kBanner + "\n0 Error(s).\n1 Warning(s).\n");
  EXPECT_TRUE(r.Has("PROG.VKX"));
  ASSERT_TRUE(r.Has("PROG.MAP"));
  EXPECT_EQ(r.Text("PROG.MAP"),
      "Map file for module: PROG.VKX\n"
      "\n"
      "Start procedure: _Prelude\n"
      "Exit procedure: _Stop\n"
      "Check unload status procedure: Func\n"
      "\n"
      "Dependent on the following modules being pre-loaded\n"
      "  A_DEPENDENCY_NAME_LONGER_THAN_32  LibA                                      2 module dependencies\n"
      "Code Segment Table\n"
      "Start    Length                   Name                 Class\n"
      "00000000 00000015  WORD  PUBLIC   _TEXT                CODE\n"
      "00000015 00000005  BYTE  PUBLIC   _TEXT                CODE\n"
      "\n"
      "Data Segment Table\n"
      "Start    Length                   Name                 Class\n"
      "00000000 00000010  DWORD PUBLIC   _DATA                DATA\n"
      "00000010 00000006  BYTE  PUBLIC   _DATA                DATA\n"
      "00000020 00000020  PARA  PRIVATE  _BSS                 BSS\n"
      "00000100 00000008  PAGE  PUBLIC   A_VERY_LONG_SEGMENT_ A_CLASS_NAME_LONGER_\n"
      "\n"
      "Groups\n"
      "     CGROUP               (Type CODE)\n"
      "          _TEXT               \n"
      "     DGROUP               (Type DATA)\n"
      "          _DATA                         _BSS                          A_VERY_LONG_SEGMENT_\n"
      "          _DATA               \n"
      "\n"
      "Publics By Name\n"
      "  CODE 00000000 _Prelude                        \n"
      "  CODE 00000002 _Stop                           \n"
      "  DATA 00000008 A_PUBLIC_NAME_THAT_IS_LONGER_THA\n"
      "  ABS  00001234 AbsSym                          \n"
      "  CODE 00000018 AN_EXTERNAL_NAME_LONGER_THAN_24 \n"
      "  DATA 00000012 BetaData                        \n"
      "  CODE 00000015 BetaFunc                        \n"
      "  CODE 00000010 Func                            \n"
      "                ImpUsed                          IMPORTED\n"
      "  DATA 00000000 Table                           \n"
      "\n"
      "Publics By Address\n"
      "  ABS  00001234 AbsSym                          \n"
      "  CODE 00000000 _Prelude                        \n"
      "  CODE 00000002 _Stop                           \n"
      "  CODE 00000010 Func                            \n"
      "  CODE 00000015 BetaFunc                        \n"
      "  CODE 00000018 AN_EXTERNAL_NAME_LONGER_THAN_24 \n"
      "  DATA 00000000 Table                           \n"
      "  DATA 00000008 A_PUBLIC_NAME_THAT_IS_LONGER_THA\n"
      "  DATA 00000012 BetaData                        \n"
      "\n"
      "Module ALPHA.OBJ(alpha.asm)\n"
      "  Segments:\n"
      "    _TEXT                   _DATA                   _BSS                \n"
      "    A_VERY_LONG_SEGMENT_\n"
      "  Groups:\n"
      "    DGROUP                  CGROUP              \n"
      "  Externals:\n"
      "    ImpUsed                  BetaFunc                 AN_EXTERNAL_NAME_LONGER_ \n"
      "    BetaData                 \n"
      "\n"
      "Module BETA.OBJ(beta.asm)\n"
      "  Segments:\n"
      "    _TEXT                   _DATA               \n"
      "  Groups:\n"
      "    DGROUP              \n"
      "  Externals:\n"
      "\n"
      "Relocation Items\n"
      "          3 relocation items\n"
      "\n"
      "Import Items\n"
      "  AN_IMPORTED_NAME_LONGER_THAN_32_ (Not Referenced)\n"
      "  ImpIdle                          (Not Referenced)\n"
      "  ImpUsed                         \n"
      "          3 import items\n"
      "\n"
      "Export Items\n"
      "  A_PUBLIC_NAME_THAT_IS_LONGER_THA  DATA 00000008\n"
      "  Table                             DATA 00000000\n"
      "  ImpIdle                           UNRESOLVED\n"
      "  NoSuch                            UNRESOLVED\n"
      "  Func                              CODE 00000010\n"
      "          5 export items\n"
      "\n"
      "0 Error(s).\n"
      "1 Warning(s).\n");
}

TEST(Map, FullMapListsEveryRelocationAndReference) {
  Workspace ws;
  WriteFullLink(ws, "FULLMAP");
  LinkRun r = ws.Run("prog.def");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "WARNING: Export NoSuch is unresolved\n");
  ASSERT_TRUE(r.Has("PROG.MAP"));
  EXPECT_EQ(r.Text("PROG.MAP"),
      "Map file for module: PROG.VKX\n"
      "\n"
      "Start procedure: _Prelude\n"
      "Exit procedure: _Stop\n"
      "Check unload status procedure: Func\n"
      "\n"
      "Dependent on the following modules being pre-loaded\n"
      "  A_DEPENDENCY_NAME_LONGER_THAN_32  LibA                                      2 module dependencies\n"
      "Code Segment Table\n"
      "Start    Length                   Name                 Class\n"
      "00000000 00000015  WORD  PUBLIC   _TEXT                CODE\n"
      "00000015 00000005  BYTE  PUBLIC   _TEXT                CODE\n"
      "\n"
      "Data Segment Table\n"
      "Start    Length                   Name                 Class\n"
      "00000000 00000010  DWORD PUBLIC   _DATA                DATA\n"
      "00000010 00000006  BYTE  PUBLIC   _DATA                DATA\n"
      "00000020 00000020  PARA  PRIVATE  _BSS                 BSS\n"
      "00000100 00000008  PAGE  PUBLIC   A_VERY_LONG_SEGMENT_ A_CLASS_NAME_LONGER_\n"
      "\n"
      "Groups\n"
      "     CGROUP               (Type CODE)\n"
      "          _TEXT               \n"
      "     DGROUP               (Type DATA)\n"
      "          _DATA                         _BSS                          A_VERY_LONG_SEGMENT_\n"
      "          _DATA               \n"
      "\n"
      "Publics By Name\n"
      "  CODE 00000000 _Prelude                        \n"
      "  CODE 00000002 _Stop                           \n"
      "  DATA 00000008 A_PUBLIC_NAME_THAT_IS_LONGER_THA\n"
      "  ABS  00001234 AbsSym                          \n"
      "  CODE 00000018 AN_EXTERNAL_NAME_LONGER_THAN_24 \n"
      "  DATA 00000012 BetaData                        \n"
      "  CODE 00000015 BetaFunc                        \n"
      "  CODE 00000010 Func                            \n"
      "                ImpUsed                          IMPORTED\n"
      "  DATA 00000000 Table                           \n"
      "\n"
      "Publics By Address\n"
      "  ABS  00001234 AbsSym                          \n"
      "  CODE 00000000 _Prelude                        \n"
      "  CODE 00000002 _Stop                           \n"
      "  CODE 00000010 Func                            \n"
      "  CODE 00000015 BetaFunc                        \n"
      "  CODE 00000018 AN_EXTERNAL_NAME_LONGER_THAN_24 \n"
      "  DATA 00000000 Table                           \n"
      "  DATA 00000008 A_PUBLIC_NAME_THAT_IS_LONGER_THA\n"
      "  DATA 00000012 BetaData                        \n"
      "\n"
      "Module ALPHA.OBJ(alpha.asm)\n"
      "  Segments:\n"
      "    _TEXT                   _DATA                   _BSS                \n"
      "    A_VERY_LONG_SEGMENT_\n"
      "  Groups:\n"
      "    DGROUP                  CGROUP              \n"
      "  Externals:\n"
      "    ImpUsed                  BetaFunc                 AN_EXTERNAL_NAME_LONGER_ \n"
      "    BetaData                 \n"
      "\n"
      "Module BETA.OBJ(beta.asm)\n"
      "  Segments:\n"
      "    _TEXT                   _DATA               \n"
      "  Groups:\n"
      "    DGROUP              \n"
      "  Externals:\n"
      "\n"
      "Relocation Items\n"
      "DATA 00000004 (add DATA load base)\n"
      "DATA 00000000 (add CODE load base)\n"
      "CODE 00000007 (add DATA load base)\n"
      "          3 relocation items\n"
      "\n"
      "Import Items\n"
      "  AN_IMPORTED_NAME_LONGER_THAN_32_ (Not Referenced)\n"
      "  ImpIdle                          (Not Referenced)\n"
      "  ImpUsed                         \n"
      "     CODE 00000011  Relative Fixup\n"
      "     CODE 0000000D  Absolute Fixup\n"
      "          3 import items\n"
      "\n"
      "Export Items\n"
      "  A_PUBLIC_NAME_THAT_IS_LONGER_THA  DATA 00000008\n"
      "  Table                             DATA 00000000\n"
      "  ImpIdle                           UNRESOLVED\n"
      "  NoSuch                            UNRESOLVED\n"
      "  Func                              CODE 00000010\n"
      "          5 export items\n"
      "\n"
      "0 Error(s).\n"
      "1 Warning(s).\n");
  // The map changes nothing in the module.
  Workspace plain;
  WriteFullLink(plain, "");
  EXPECT_EQ(plain.Run("prog.def").File("PROG.VKX"), r.File("PROG.VKX"));
}

// A FULLMAP lists each import's references in its list's order, newest
// first, whatever the number of imports and of references each has: forty
// imports with none to five references each, in code and in data, absolute
// and relative, listed in the order of the import list.
TEST(Map, FullMapListsTheReferencesOfManyImports) {
  const unsigned imports = 40;
  Workspace ws;
  std::vector<std::string> names;
  std::vector<ImportReference> references;
  LinkRun r = LinkManyImports(ws, imports, "FULLMAP", &names, &references);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines(imports);  // each import's, newest first
  for (const ImportReference& f : references) {
    char line[64];
    std::snprintf(line, sizeof line, "     %s %08X  %s\n", f.inCode ? "CODE" : "DATA", f.offset,
                  f.absolute ? "Absolute Fixup" : "Relative Fixup");
    lines[f.import] = line + lines[f.import];
  }
  std::string want = "Import Items\n";
  for (unsigned i = imports; i-- > 0;) {
    want += "  " + names[i] + std::string(32 - names[i].size(), ' ');
    want += lines[i].empty() ? " (Not Referenced)\n" : "\n" + lines[i];
  }
  want += "          40 import items\n";
  std::string map = r.Text("PROG.MAP");
  size_t at = map.find("Import Items\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(map.substr(at, want.size()), want);
}

namespace {

// One module, nothing but a code segment and the two procedures.
Omf MinimalModule() {
  Omf m = Module("min.asm", {"CODE", "_TEXT"});
  m.Segdef(Acbp(1, 2), 2, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}}).Ledata(1, 0, {0xC3, 0xC3});
  return m;
}

}  // namespace

// Without dependencies, groups, relocations, imports or exports those
// sections are left out, headings and count lines included; the data
// segment heading stays.  The title takes the last 12 characters of the
// output name's last component.
TEST(Map, EmptySectionsAreLeftOut) {
  struct Case {
    std::string output, folder, directive, mapFile, title;
  };
  std::vector<Case> cases = {
      {"prog", "", "MAP", "PROG.MAP", "PROG.VKX"},
      {"prog", "", "MAP listing", "LISTING.MAP", "PROG.VKX"},
      {"sub\\averylongmodulename", "sub", "MAP", "sub/AVERYLONGMODULENAME.MAP", "DULENAME.VKX"},
      {"a:x", "", "FULLMAP out/x.txt", "out/X.TXT", "X.VKX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " " + c.directive);
    Workspace ws;
    Omf m = MinimalModule();
    m.Modend();
    ws.Write("min.obj", m);
    if (!c.folder.empty()) ws.Mkdir(c.folder);
    ws.Mkdir("out");
    ws.Write("prog.def", "OUTPUT " + c.output + "\nDESCRIPTION \"Minimal\"\nINPUT min\n" + c.directive + "\n");
    LinkRun r = ws.Run("prog.def");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.Has(c.mapFile));
    EXPECT_EQ(r.Text(c.mapFile),
              "Map file for module: " + c.title + "\n"
              "\n"
              "Start procedure: _Prelude\n"
              "Exit procedure: _Stop\n"
              "There is no procedure to check the module's unload status.\n"
              "Code Segment Table\n"
              "Start    Length                   Name                 Class\n"
              "00000000 00000002  BYTE  PUBLIC   _TEXT                CODE\n"
              "\n"
              "Data Segment Table\n"
              "Start    Length                   Name                 Class\n"
              "\n"
              "Publics By Name\n"
              "  CODE 00000000 _Prelude                        \n"
              "  CODE 00000001 _Stop                           \n"
              "\n"
              "Publics By Address\n"
              "  CODE 00000000 _Prelude                        \n"
              "  CODE 00000001 _Stop                           \n"
              "\n"
              "Module MIN.OBJ(min.asm)\n"
              "  Segments:\n"
              "    _TEXT               \n"
              "  Groups:\n"
              "  Externals:\n"
              "\n"
              "0 Error(s).\n"
              "0 Warning(s).\n");
  }
}

// The map is written even when errors were counted and the module deleted;
// an undefined symbol is listed by name only; the closing counts are the
// run's.
TEST(Map, WrittenAfterErrors) {
  Workspace ws;
  Omf m = MinimalModule();
  m.Extdef({"Undef"}).Modend();
  ws.Write("min.obj", m);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Errors\"\nINPUT min\nEXPORT Undef\nMAP\n");
  LinkRun r = ws.Run("prog.def");
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, "ERROR: Unresolved external Undef.\nWARNING: Export Undef is unresolved\n");
  EXPECT_EQ(r.out, kBanner + "\n1 Error(s).\n1 Warning(s).\n");
  EXPECT_FALSE(r.Has("PROG.VKX"));
  ASSERT_TRUE(r.Has("PROG.MAP"));
  EXPECT_EQ(r.Text("PROG.MAP"),
            "Map file for module: PROG.VKX\n"
            "\n"
            "Start procedure: _Prelude\n"
            "Exit procedure: _Stop\n"
            "There is no procedure to check the module's unload status.\n"
            "Code Segment Table\n"
            "Start    Length                   Name                 Class\n"
            "00000000 00000002  BYTE  PUBLIC   _TEXT                CODE\n"
            "\n"
            "Data Segment Table\n"
            "Start    Length                   Name                 Class\n"
            "\n"
            "Publics By Name\n"
            "  CODE 00000000 _Prelude                        \n"
            "  CODE 00000001 _Stop                           \n"
            "                Undef                            UNDEFINED\n"
            "\n"
            "Publics By Address\n"
            "  CODE 00000000 _Prelude                        \n"
            "  CODE 00000001 _Stop                           \n"
            "\n"
            "Module MIN.OBJ(min.asm)\n"
            "  Segments:\n"
            "    _TEXT               \n"
            "  Groups:\n"
            "  Externals:\n"
            "    Undef                    \n"
            "\n"
            "Export Items\n"
            "  Undef                             UNRESOLVED\n"
            "          1 export items\n"
            "\n"
            "1 Error(s).\n"
            "1 Warning(s).\n");
}

// A map that cannot be created is error 1 with exit code 14; the module,
// complete by then, is deleted because an error was counted.
TEST(Map, CannotBeCreated) {
  struct Case {
    std::string directive, name;
    bool folderInTheWay;
  };
  std::vector<Case> cases = {
      {"MAP nodir/x", "NODIR/X.MAP", false},
      {"FULLMAP nodir\\x.lst", "NODIR\\X.LST", false},
      {"MAP", "PROG.MAP", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directive);
    Workspace ws;
    Omf m = MinimalModule();
    m.Modend();
    ws.Write("min.obj", m);
    if (c.folderInTheWay) ws.Mkdir("PROG.MAP");
    ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"No map\"\nINPUT min\n" + c.directive + "\n");
    LinkRun r = ws.Run("prog.def");
    EXPECT_EQ(r.status, 14);
    EXPECT_EQ(r.err, "ERROR: Can't open file " + c.name + " (error = -1).\n");
    EXPECT_EQ(r.out, kBanner + "\n1 Error(s).\n0 Warning(s).\n");
    EXPECT_FALSE(r.Has("PROG.VKX"));
    EXPECT_EQ(r.files.size(), 2u) << "only the inputs remain";
  }
}

namespace {

struct Symbol {
  std::string name;
  int kind;  // 0 data, 1 code, 3 absolute, 2 imported (an external the definition imports)
  uint32_t address;
};

// Links one module defining the symbols in the given order (each in a PUBDEF
// of its own, so each is created in that order) and returns the map.
LinkRun LinkSymbols(const Workspace& ws, const std::vector<Symbol>& symbols, const std::string& procedure,
                    bool inProcess = false) {
  Omf m = Module("sym.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  m.Segdef(Acbp(1, 2), 0x1000, 3, 2).Segdef(Acbp(1, 2), 0x1000, 5, 4);
  std::string imports;
  for (const Symbol& s : symbols) {
    if (s.kind == 2) {
      m.Extdef({s.name});
      imports += " " + s.name;
    } else {
      m.Pubdef(s.kind == 1 ? 1 : s.kind == 0 ? 2 : 0, {{s.name, s.address}});
    }
  }
  m.Modend();
  ws.Write("sym.obj", m);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Sort\"\nINPUT sym\nMAP\nSTART " + procedure + "\nEXIT " +
                           procedure + (imports.empty() ? "" : "\nIMPORT" + imports) + "\n");
  return inProcess ? ws.RunInProcess("prog.def") : ws.Run("prog.def");
}

}  // namespace

// The map of a big link lists the externals from a table of their names,
// by the numbers pass 2 put in the modules' tables, or by those numbers from
// the symbols when it has no room for the table; a small one from the
// symbols themselves; all give the same bytes.  A full link, and many
// modules whose externals, some listed twice, some with names of 24 or more
// characters, run across the ends of the modules and of their lines; only
// every other module has fixups, so that only those modules' externals are
// numbered and the others' are read through their pointers.
TEST(Map, TablesAndWalksGiveTheSameMap) {
  struct Case {
    const char* name;
    std::function<void(const Workspace&)> write;
  };
  std::vector<Case> cases = {
      {"full link, MAP", [](const Workspace& ws) { WriteFullLink(ws, "MAP"); }},
      {"full link, FULLMAP", [](const Workspace& ws) { WriteFullLink(ws, "FULLMAP"); }},
      {"many modules", [](const Workspace& ws) {
         std::mt19937 random(99);
         const int modules = 40;
         auto name = [](int m, int k) {
           std::string s = "M" + std::to_string(m) + "_" + std::to_string(k);
           return k % 7 == 3 ? s + std::string(24 - s.size(), 'x') : k % 7 == 5 ? s + "_LONGER_THAN_ANY_FIELD_HAS_ROOM" : s;
         };
         std::string inputs;
         for (int m = 0; m < modules; ++m) {
           Omf o = Module("m" + std::to_string(m) + ".asm", {"CODE", "_TEXT"});
           o.Segdef(Acbp(1, 2), 0x400, 3, 2);
           std::vector<std::pair<std::string, uint32_t>> publics;
           for (int k = 0; k < 9; ++k) publics.push_back({name(m, k), static_cast<uint32_t>(16 * k + m % 3)});
           if (m == 0) publics.push_back({"_Prelude", 0});
           o.Pubdef(1, publics);
           std::vector<std::string> externals;
           size_t count = random() % 40;
           for (size_t k = 0; k < count; ++k) externals.push_back(name(static_cast<int>(random() % modules), static_cast<int>(random() % 9)));
           if (!externals.empty()) externals.push_back(externals.front());  // listed twice
           o.Extdef(externals);
           if (m % 2 == 0 && !externals.empty()) o.Ledata(1, 0, Bytes(8, 0)).Fixupp({Abs(0, 2, 1)});
           o.Modend();
           ws.Write("m" + std::to_string(m) + ".obj", o);
           inputs += " m" + std::to_string(m);
         }
         ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Tables\"\nINPUT" + inputs +
                                  "\nSTART _Prelude\nEXIT _Prelude\nFULLMAP\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    c.write(ws);
    size_t tablesFrom = mapTablesFrom, numbersFrom = numberedFrom;
    auto run = [&ws](size_t tables, size_t numbers) {
      mapTablesFrom = tables;
      numberedFrom = numbers;
      return ws.RunInProcess("prog.def");
    };
    LinkRun tables = run(0, 0);
    LinkRun walks = run(SIZE_MAX, SIZE_MAX);
    LinkRun numberedWalks = run(SIZE_MAX, 0);  // as a big map without room for its tables
    mapTablesFrom = tablesFrom;
    numberedFrom = numbersFrom;
    ASSERT_EQ(tables.status, 0) << tables.err;
    ASSERT_EQ(walks.status, 0) << walks.err;
    ASSERT_EQ(numberedWalks.status, 0) << numberedWalks.err;
    ASSERT_TRUE(tables.Has("PROG.MAP"));
    EXPECT_EQ(tables.Text("PROG.MAP"), walks.Text("PROG.MAP"));
    EXPECT_EQ(numberedWalks.Text("PROG.MAP"), walks.Text("PROG.MAP"));
    EXPECT_EQ(tables.publicsAtEnd, walks.publicsAtEnd);
    EXPECT_EQ(numberedWalks.publicsAtEnd, walks.publicsAtEnd);
    EXPECT_EQ(tables.Text("PROG.MAP"), ws.Run("prog.def").Text("PROG.MAP"));
  }
}

// A map of many megabytes goes to the file in pieces, small ones first and
// then large ones, each ending in the middle of a line: every line arrives
// whole and in order, up to the last piece, which ends with the map.
TEST(Map, ManyMegabytesArriveWhole) {
  const int count = 250000;  // two lines of 49 bytes each: a map of 24.5 MB
  Workspace ws;
  Omf m = Module("big.asm", {"CODE", "_TEXT"});
  m.Segdef(Acbp(1, 2), 4 * count, 3, 2);
  std::string lines;
  char line[64];
  for (int k = 0; k < count;) {
    std::vector<std::pair<std::string, uint32_t>> publics;
    for (int j = 0; j < 100; ++j, ++k) {
      char name[16];
      std::snprintf(name, sizeof name, "S%06d", k);
      publics.push_back({name, static_cast<uint32_t>(4 * k)});
      std::snprintf(line, sizeof line, "  CODE %08X %-32s\n", 4 * k, name);
      lines += line;
    }
    m.Pubdef(1, publics);
  }
  m.Modend();
  ws.Write("big.obj", m);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Big\"\nINPUT big\nSTART S000000\nEXIT S000000\nMAP\n");
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  std::string map = r.Text("PROG.MAP");
  std::string publics = "\nPublics By Name\n" + lines + "\nPublics By Address\n" + lines + "\n";
  size_t at = map.find("\nPublics By Name\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(map.compare(at, publics.size(), publics) == 0) << "the public sections differ";
  EXPECT_EQ(map.substr(at + publics.size()),
            "Module BIG.OBJ(big.asm)\n  Segments:\n    _TEXT               \n  Groups:\n  Externals:\n\n"
            "0 Error(s).\n0 Warning(s).\n");
}

// The orders of both public sections, as the sort's steps give them; equal
// addresses end in the order the steps leave them, not in list order.
TEST(Map, PublicSortExamples) {
  struct Case {
    const char* name;
    std::vector<Symbol> symbols;  // in definition order
    std::string procedure;
    std::vector<std::string> byName, byAddress;
  };
  std::vector<Case> cases = {
      {"case and kind", {{"Beta", 1, 0x20}, {"alpha", 0, 0x10}, {"Alpha", 1, 0x10}}, "Beta",
       {"Alpha", "alpha", "Beta"}, {"Alpha", "Beta", "alpha"}},
      {"underscore first", {{"Zed", 1, 3}, {"apple", 1, 2}, {"_under", 1, 1}, {"beta", 1, 0}}, "Zed",
       {"_under", "apple", "beta", "Zed"}, {"beta", "_under", "apple", "Zed"}},
      {"absolute, then code, then data",
       {{"Abs100", 3, 0x100}, {"C20", 1, 0x20}, {"C10", 1, 0x10}, {"D0", 0, 0}}, "C10",
       {"Abs100", "C10", "C20", "D0"}, {"Abs100", "C10", "C20", "D0"}},
      {"unsigned offsets", {{"Hi", 3, 0x80000000u}, {"Lo", 3, 0x7FFFFFFF}, {"Main", 1, 0}}, "Main",
       {"Hi", "Lo", "Main"}, {"Lo", "Hi", "Main"}},
      {"only capitals fold", {{"Zx", 1, 1}, {"[x", 1, 2}, {"\xE9t\xE9", 1, 3}, {"zz", 1, 4}}, "Zx",
       {"[x", "Zx", "zz", "\xE9t\xE9"}, {"Zx", "[x", "\xE9t\xE9", "zz"}},
      {"prefix first", {{"abc", 1, 1}, {"ab", 1, 2}, {"ABCD", 1, 3}}, "ab", {"ab", "abc", "ABCD"},
       {"abc", "ab", "ABCD"}},
      {"two equal addresses are exchanged", {{"X1", 1, 0x10}, {"X2", 1, 0x10}}, "X1", {"X1", "X2"},
       {"X2", "X1"}},
      {"three equal addresses", {{"P1", 1, 0x10}, {"P2", 1, 0x10}, {"P3", 1, 0x10}}, "P1",
       {"P1", "P2", "P3"}, {"P1", "P3", "P2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    LinkRun r = LinkSymbols(ws, c.symbols, c.procedure);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string map = r.Text("PROG.MAP");
    EXPECT_EQ(PublicSection(map, "Publics By Name"), c.byName);
    EXPECT_EQ(PublicSection(map, "Publics By Address"), c.byAddress);
  }
}

// Many symbols on few addresses, imported ones among them (they take part
// in the sort by address without being listed): the map's orders are those
// of the sort steps applied to the public list (newest symbol first), first
// by name and then by address, and the list is left in the second.
TEST(Map, EqualKeysFollowTheSortSteps) {
  std::mt19937 random(20240607);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::vector<Symbol> symbols = {{"Main", 1, 0}};
    int count = 5 + round * 4;
    for (int k = 0; k < count; ++k) {
      static const int kinds[] = {0, 1, 1, 2, 3};
      int kind = kinds[random() % 5];
      uint32_t address = kind == 2 ? 0 : static_cast<uint32_t>(4 * (random() % 3));
      std::string name = std::string(1, "aBcD_"[random() % 5]) + std::to_string(k);
      symbols.push_back({name, kind, address});
    }
    Workspace ws;
    LinkRun r = LinkSymbols(ws, symbols, "Main", true);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string map = r.Text("PROG.MAP");

    std::vector<reference::Node> list;  // newest first
    for (auto s = symbols.rbegin(); s != symbols.rend(); ++s) {
      reference::Node n;
      n.name = s->name;
      n.kind = s->kind == 2 ? 0 : static_cast<unsigned>(s->kind);
      n.address = s->address;
      list.push_back(n);
    }
    std::vector<reference::Node> byName = reference::Sorted(list, reference::NameCmp);
    std::vector<reference::Node> byAddress = reference::Sorted(byName, reference::AddressCmp);
    auto isImport = [&symbols](const std::string& name) {
      for (const Symbol& s : symbols)
        if (s.name == name) return s.kind == 2;
      return false;
    };
    std::vector<std::string> expectName, expectAddress;
    for (const reference::Node& n : byName) expectName.push_back(n.name);
    for (const reference::Node& n : byAddress)
      if (!isImport(n.name)) expectAddress.push_back(n.name);
    EXPECT_EQ(PublicSection(map, "Publics By Name"), expectName);
    EXPECT_EQ(PublicSection(map, "Publics By Address"), expectAddress);
    // The list itself ends sorted by address, imports and all.
    std::vector<std::string> expectList;
    for (const reference::Node& n : byAddress) expectList.push_back(n.name);
    EXPECT_EQ(r.publicsAtEnd, expectList);
  }
}
