// Public and external symbols: one record per name over all modules,
// duplicate definitions, absolute publics, image offsets, resolution
// against the imports and the unresolved externals, newest first.
#include <gtest/gtest.h>

#include "pass1/pass1_helpers.h"
#include "support/vkx.h"

using namespace pass1;

namespace {

std::string Pub(const char* kind, uint32_t address, const std::string& name) {
  char b[80];
  std::snprintf(b, sizeof b, "  %s %08X %-32.32s\n", kind, address, name.c_str());
  return b;
}

std::string Unplaced(const std::string& name, const char* what) {
  char b[80];
  std::snprintf(b, sizeof b, "                %-32.32s %s\n", name.c_str(), what);
  return b;
}

// A 32-bit fixup at `offset` of the data record just written, to external
// `index` of the module.
Bytes ToExternal(unsigned offset, unsigned index) {
  fix::Fixup f;
  f.offset = offset;
  f.frameMethod = 5;
  f.targetMethod = 2;
  f.targetDatum = index;
  return fix::Sub(f);
}

}  // namespace

// Every way a symbol is named: referred to first and defined later, defined
// and referred to in one module, referred to twice in one EXTDEF, names that
// differ in case, absolute values, offsets turned into image offsets, and
// names satisfied by imports (a defined name never is).
TEST(Symbols, DefinitionsReferencesAndImports) {
  Workspace ws;
  Omf a = Module("a.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  a.Segdef(Acbp(1, 2), 0x20, 3, 2).Segdef(Acbp(1, 2), 0x200, 5, 4);
  a.Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}, {"h", 4}});
  a.Extdef({"g", "h", "dup", "dup", "imp1", "absref", "both"});
  a.Pubdef(2, {{"Sym", 0x10}, {"sym", 0x11}}).Modend();
  Omf b = Module("b.asm", {"DATA", "_DATA2"});
  b.Segdef(Acbp(1, 0), 0x20, 3, 2);
  b.Pubdef(1, {{"g", 8}, {"dsym", 0x10}, {"both", 0}});
  b.Pubdef(0, {{"abs1", 0x1234}, {"absref", 0xFFFFFFFF}});
  b.Extdef({"abs1"}).Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("prog.def", DefFor({"a", "b"}, "MAP\nIMPORT imp1 both dup unused\n"));
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string map = r.Text("PROG.MAP");
  EXPECT_EQ(MapSection(map, "Publics By Name"),
            Pub("CODE", 0, "_Prelude") + Pub("CODE", 1, "_Stop") + Pub("ABS ", 0x1234, "abs1") +
                Pub("ABS ", 0xFFFFFFFF, "absref") + Pub("DATA", 0x200, "both") + Pub("DATA", 0x210, "dsym") +
                Unplaced("dup", "IMPORTED") + Pub("DATA", 0x208, "g") + Pub("CODE", 4, "h") +
                Unplaced("imp1", "IMPORTED") + Pub("DATA", 0x10, "Sym") + Pub("DATA", 0x11, "sym"));
  EXPECT_NE(map.find("  Externals:\n"
                     "    g                        h                        dup                      \n"
                     "    dup                      imp1                     absref                   \n"
                     "    both                     \n"),
            std::string::npos)
      << map;
  EXPECT_NE(map.find("\nModule B.OBJ(b.asm)\n  Segments:\n    _DATA2              \n  Groups:\n"
                     "  Externals:\n    abs1                     \n"),
            std::string::npos);
  // No fixup names an import, so none is written; the map lists them all.
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(v.importCount(), 0u);
  EXPECT_EQ(MapSection(map, "Import Items"),
            "  unused                           (Not Referenced)\n"
            "  dup                              (Not Referenced)\n"
            "  both                             (Not Referenced)\n"
            "  imp1                             (Not Referenced)\n"
            "          4 import items\n");
}

// A second definition is reported with the defining module's tail and
// skipped: the first stays in force for every reference, the record reads
// on, and the run ends with exit status 7 and no output module.
TEST(Symbols, DuplicateDefinitions) {
  Workspace ws;
  Omf a = Module("a.asm", {"CODE", "_TEXT"});
  a.Segdef(Acbp(1, 2), 8, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 0}, {"f", 1}}).Modend();
  Omf b = Module("b.asm", {"CODE", "_TEXT"});
  b.Segdef(Acbp(1, 2), 8, 3, 2).Pubdef(1, {{"f", 3}, {"k", 5}});
  unsigned first = Pos(b);
  b.Pubdef(1, {{"h", 1}, {"h", 2}, {"F", 6}});
  unsigned second = Pos(b);
  b.Pubdef(0, {{"k", 0x99}});
  unsigned third = Pos(b);
  b.Modend();
  Omf c = Module("c.asm", {});
  c.Extdef({"f", "h"}).Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("c.obj", c);
  ws.Write("prog.def", DefFor({"a", "b", "c"}));
  LinkRun r = ws.Run("prog.def");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "ERROR: Public f multiply defined." + Tail("B.OBJ", "b.asm", first) +
                       "\nERROR: Public h multiply defined." + Tail("B.OBJ", "b.asm", second) +
                       "\nERROR: Public k multiply defined." + Tail("B.OBJ", "b.asm", third) + "\n");
  EXPECT_EQ(r.out, Banner() + Summary(3, 0));
  EXPECT_FALSE(r.Has("PROG.VKX"));
  EXPECT_EQ(MapSection(r.Text("PROG.MAP"), "Publics By Name"),
            Pub("CODE", 0, "_Prelude") + Pub("CODE", 0, "_Stop") + Pub("CODE", 0xE, "F") + Pub("CODE", 1, "f") +
                Pub("CODE", 9, "h") + Pub("CODE", 0xD, "k"));
}

// A name ends at its first zero byte: what follows it does not make another
// name.  A definition of "ab" followed by a zero byte and more is a second
// definition of ab, and an external so written refers to ab.
TEST(Symbols, NamesEndAtTheirFirstZeroByte) {
  Workspace ws;
  const std::string abx("ab\0x", 4), aby("ab\0y", 4);
  Omf a = Module("a.asm", {"CODE", "_TEXT"});
  a.Segdef(Acbp(1, 2), 8, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 0}, {"ab", 3}}).Modend();
  Omf b = Module("b.asm", {"CODE", "_TEXT"});
  b.Segdef(Acbp(1, 2), 8, 3, 2).Pubdef(1, {{abx, 4}});
  unsigned second = Pos(b);
  b.Extdef({aby}).Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("prog.def", DefFor({"a", "b"}));
  LinkRun r = ws.Run("prog.def");
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.err, "ERROR: Public ab multiply defined." + Tail("B.OBJ", "b.asm", second) + "\n");
  EXPECT_EQ(MapSection(r.Text("PROG.MAP"), "Publics By Name"),
            Pub("CODE", 0, "_Prelude") + Pub("CODE", 0, "_Stop") + Pub("CODE", 3, "ab"));
}

// Externals that nothing defines and no import names (imports match case
// exactly) are reported in public list order, the most recently first-named
// first, with exit code 8: the last error decides, so an earlier error's
// code is replaced.  The map shows them as undefined; no output is left.
TEST(Symbols, UnresolvedExternalsNewestFirst) {
  Workspace ws;
  Omf a = Module("a.asm", {});
  a.Extdef({"x", "y"});
  unsigned unknown = static_cast<unsigned>(a.size());
  a.Record(0xA1, {0}).Modend();
  Omf b = Module("b.asm", {"CODE", "_TEXT"});
  b.Segdef(Acbp(1, 2), 2, 3, 2).Extdef({"z", "x", "w", "Cased", "v"});
  b.Pubdef(1, {{"w", 0}, {"_Prelude", 0}, {"_Stop", 1}}).Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("prog.def", DefFor({"a", "b"}, "MAP\nIMPORT y cased\n"));
  LinkRun r = ws.Run("prog.def");
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, "ERROR: Unknown object record type 161." + Tail("A.OBJ", "a.asm", unknown) +
                       "\nERROR: Unresolved external v.\n"
                       "ERROR: Unresolved external Cased.\n"
                       "ERROR: Unresolved external z.\n"
                       "ERROR: Unresolved external x.\n");
  EXPECT_EQ(r.out, Banner() + Summary(5, 0));
  EXPECT_FALSE(r.Has("PROG.VKX"));
  EXPECT_EQ(MapSection(r.Text("PROG.MAP"), "Publics By Name"),
            Pub("CODE", 0, "_Prelude") + Pub("CODE", 1, "_Stop") + Unplaced("Cased", "UNDEFINED") +
                Unplaced("v", "UNDEFINED") + Pub("CODE", 0, "w") + Unplaced("x", "UNDEFINED") +
                Unplaced("y", "IMPORTED") + Unplaced("z", "UNDEFINED"));
}

// An import name given twice stays two records; a symbol resolves to the
// first from the head of the import list, the one named last.
TEST(Symbols, RepeatedImportResolvesToTheLastNamed) {
  Workspace ws;
  Omf a = Module("a.asm", {"CODE", "_TEXT"});
  a.Segdef(Acbp(1, 2), 8, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}}).Extdef({"twice"});
  a.Ledata(1, 4, {0, 0, 0, 0}).Fixupp({ToExternal(0, 1)}).Modend();
  ws.Write("a.obj", a);
  ws.Write("prog.def", DefFor({"a"}, "MAP\nIMPORT twice other\nIMPORT twice\n"));
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(MapSection(r.Text("PROG.MAP"), "Import Items"),
            "  twice                           \n"
            "  other                            (Not Referenced)\n"
            "  twice                            (Not Referenced)\n"
            "          3 import items\n");
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(v.importCount(), 1u);
}
