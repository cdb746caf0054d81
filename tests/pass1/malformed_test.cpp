// Malformed object modules: a file that ends early or a record that runs
// past it (111), an index that names no entry (112), a field that runs past
// its record or a symbol name that is too long (113).  Each is fatal with
// its position, ends the run with its exit code and leaves no file behind.
#include <gtest/gtest.h>

#include <functional>

#include "pass1/pass1_helpers.h"

using namespace pass1;

namespace {

struct Row {
  const char* name;
  // Builds a.obj and returns the diagnostic the run ends with.
  std::function<std::string(Omf&)> build;
  int status;
};

std::string End(const std::string& mod, unsigned long pos) {
  return "FATAL: Unexpected end of object file." + Tail("A.OBJ", mod, pos) + "\n";
}
std::string BadIndex(unsigned index, const Omf& m) {
  return "FATAL: Invalid index " + std::to_string(index) + "." + Tail("A.OBJ", "a.asm", Pos(m)) + "\n";
}
std::string Malformed(int type, const Omf& m, const std::string& mod = "a.asm") {
  return "FATAL: Malformed object record type " + std::to_string(type) + "." + Tail("A.OBJ", mod, Pos(m)) + "\n";
}
unsigned At(const Omf& m) { return static_cast<unsigned>(m.size()); }

// The usual start: names 2 "_X", 3 "DATA"; segment 1 "_X".
Omf& Start(Omf& m) {
  m = Module("a.asm", {"_X", "DATA"});
  m.Segdef(Acbp(1, 2), 4, 2, 3);
  return m;
}

const std::string kLong(128, 'n');

void RunRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Workspace ws;
    Omf m;
    std::string err = row.build(m);
    ws.Write("a.obj", m);
    ws.Write("entry.obj", EntryModule());
    ws.Write("prog.def", DefFor({"entry", "a", "nosuch"}));
    ExpectStopped(ws.Run("prog.def"), row.status, err);
  }
}

}  // namespace

// 111: the position is the record's own offset when the file ends inside
// its type and length bytes, and the offset just past them when its length
// is 0 or its body runs past the end.  Framing is checked for every record,
// whatever its type, before anything else.
TEST(Malformed, UnexpectedEndOfFile) {
  RunRows({
      {"empty file", [](Omf&) { return End("", 0); }, 42},
      {"ends before MODEND", [](Omf& m) { Start(m); return End("a.asm", At(m)); }, 42},
      {"ends after a type byte",
       [](Omf& m) { unsigned at = At(Start(m)); m.Raw({0x8A}); return End("a.asm", at); }, 42},
      {"ends inside a length",
       [](Omf& m) { unsigned at = At(Start(m)); m.Raw({0x8A, 0x02}); return End("a.asm", at); }, 42},
      {"length 0",
       [](Omf& m) { unsigned at = At(Start(m)); m.Raw({0x96, 0, 0, 1, 2, 3}).Modend(); return End("a.asm", at + 3); },
       42},
      {"length 0 on MODEND",
       [](Omf& m) { unsigned at = At(Start(m)); m.Raw({0x8A, 0, 0}); return End("a.asm", at + 3); }, 42},
      {"body past the end",
       [](Omf& m) { unsigned at = At(Start(m)); m.Raw({0x96, 0x10, 0x00, 1, 'A'}); return End("a.asm", at + 3); },
       42},
      {"body one byte past the end",
       [](Omf& m) { unsigned at = At(Start(m)); m.Raw({0x8A, 0x02, 0x00, 0x00}); return End("a.asm", at + 3); },
       42},
      {"data record past the end",
       [](Omf& m) { unsigned at = At(Start(m)); m.Raw({0xA0, 0xFF, 0x0F, 1, 0, 0, 0, 0}); return End("a.asm", at + 3); },
       42},
      {"unknown record past the end",
       [](Omf& m) { unsigned at = At(Start(m)); m.Raw({0x91, 0x05, 0x00}); return End("a.asm", at + 3); }, 42},
      {"cut before the THEADR", [](Omf& m) { m.Raw({0x80, 0x05}); return End("", 0); }, 42},
      {"THEADR past the end", [](Omf& m) { m.Raw({0x80, 0x10, 0x00, 0x03, 'a'}); return End("", 3); }, 42},
  });
}

// 112: an index of 0 where an entry is needed, or beyond the module's own
// count, checked where it is read, in field order.
TEST(Malformed, InvalidIndexes) {
  RunRows({
      {"SEGDEF name index 0",
       [](Omf& m) { Start(m).Segdef(Acbp(1, 2), 1, 0, 3); return BadIndex(0, m); }, 43},
      {"SEGDEF name index beyond LNAMES",
       [](Omf& m) { Start(m).Segdef(Acbp(1, 2), 1, 4, 3); return BadIndex(4, m); }, 43},
      {"SEGDEF class index in two bytes",
       [](Omf& m) { Start(m).Segdef(Acbp(1, 2), 1, 2, 0x123); return BadIndex(0x123, m); }, 43},
      {"SEGDEF class index 0",
       [](Omf& m) { Start(m).Segdef(Acbp(1, 2), 1, 2, 0); return BadIndex(0, m); }, 43},
      {"SEGDEF name before class",
       [](Omf& m) { Start(m).Segdef(Acbp(1, 2), 1, 7, 9); return BadIndex(7, m); }, 43},
      {"SEGDEF class index read before alignment 7 is judged",
       [](Omf& m) { Start(m).Segdef(Acbp(7, 2), 1, 2, 9); return BadIndex(9, m); }, 43},
      {"SEGDEF name index of an absolute segment",
       [](Omf& m) { Start(m).Segdef(Acbp(0, 2), 1, 5, 3); return BadIndex(5, m); }, 43},
      {"LNAMES counted per module",
       [](Omf& m) {
         m.Theadr("a.asm").Marker().Lnames({"", "DATA"}).Segdef(Acbp(1, 2), 1, 3, 2);  // entry has 3
         return BadIndex(3, m);
       },
       43},
      {"GRPDEF name index 0", [](Omf& m) { Start(m).Grpdef(0, {1}); return BadIndex(0, m); }, 43},
      {"GRPDEF name index beyond LNAMES", [](Omf& m) { Start(m).Grpdef(4, {1}); return BadIndex(4, m); }, 43},
      {"GRPDEF segment index 0", [](Omf& m) { Start(m).Grpdef(2, {1, 0}); return BadIndex(0, m); }, 43},
      {"GRPDEF segment index beyond", [](Omf& m) { Start(m).Grpdef(2, {1, 2}); return BadIndex(2, m); }, 43},
      {"segments counted per module",
       [](Omf& m) { m = Module("a.asm", {"G"}); m.Grpdef(2, {1}); return BadIndex(1, m); }, 43},
      {"PUBDEF segment index beyond",
       [](Omf& m) { Start(m).Pubdef(2, {{"p", 0}}); return BadIndex(2, m); }, 43},
      {"PUBDEF segment index before a long name",
       [](Omf& m) { Start(m).Pubdef(3, {{kLong, 0}}); return BadIndex(3, m); }, 43},
  });
}

// 113: a field that runs past the end of its record body, and a public or
// external name longer than 127 characters.
TEST(Malformed, FieldsPastTheRecord) {
  RunRows({
      {"THEADR without a name", [](Omf& m) { m.Record(0x80, {}); return Malformed(128, m, ""); }, 44},
      {"THEADR name past the body", [](Omf& m) { m.Record(0x80, {5, 'a'}); return Malformed(128, m, ""); }, 44},
      {"second THEADR past the body",
       [](Omf& m) { Start(m).Record(0x80, {9, 'b'}); return Malformed(128, m); }, 44},
      {"LNAMES name past the body",
       [](Omf& m) { Start(m).Record(0x96, {0, 3, 'A'}); return Malformed(150, m); }, 44},
      {"short SEGDEF", [](Omf& m) { Start(m).Record(0x98, {Acbp(1, 2), 4, 0}); return Malformed(152, m); }, 44},
      {"SEGDEF without a class index",
       [](Omf& m) { Start(m).Record(0x98, Cat({{Acbp(1, 2)}, U32(4), Idx(2)})); return Malformed(152, m); }, 44},
      {"SEGDEF cut inside a two-byte index",
       [](Omf& m) { Start(m).Record(0x98, Cat({{Acbp(1, 2)}, U32(4), {0x81}})); return Malformed(152, m); }, 44},
      {"empty GRPDEF", [](Omf& m) { Start(m).Record(0x9A, {}); return Malformed(154, m); }, 44},
      {"GRPDEF component without its segment",
       [](Omf& m) { Start(m).Record(0x9A, {2, 0xFF, 1, 0xFF}); return Malformed(154, m); }, 44},
      {"empty PUBDEF", [](Omf& m) { Start(m).Record(0x90, {}); return Malformed(144, m); }, 44},
      {"PUBDEF without its segment index", [](Omf& m) { Start(m).Record(0x90, {0}); return Malformed(144, m); }, 44},
      {"absolute PUBDEF without its frame",
       [](Omf& m) { Start(m).Record(0x90, {0, 0, 0}); return Malformed(144, m); }, 44},
      {"PUBDEF name past the body",
       [](Omf& m) { Start(m).Record(0x90, {0, 1, 4, 'a', 'b'}); return Malformed(144, m); }, 44},
      {"PUBDEF name without its offset",
       [](Omf& m) { Start(m).Record(0x90, Cat({{0, 1}, Name("p"), {1, 2, 3}})); return Malformed(144, m); }, 44},
      {"PUBDEF without a type index",
       [](Omf& m) { Start(m).Record(0x90, Cat({{0, 1}, Name("p"), U32(0)})); return Malformed(144, m); }, 44},
      {"PUBDEF name of 128 characters",
       [](Omf& m) { Start(m).Pubdef(1, {{"p", 0}, {kLong, 4}}); return Malformed(144, m); }, 44},
      {"EXTDEF name of 128 characters",
       [](Omf& m) { Start(m).Extdef({"q", kLong}); return Malformed(140, m); }, 44},
      {"EXTDEF name past the body",
       [](Omf& m) { Start(m).Record(0x8C, {3, 'q'}); return Malformed(140, m); }, 44},
      {"EXTDEF without a type index",
       [](Omf& m) { Start(m).Record(0x8C, Cat({Name("q"), Idx(0), Name("r")})); return Malformed(140, m); }, 44},
      // The alignment of an absolute segment is judged before its class
      // index is read: the SEGDEF error, not the malformed record.
      {"absolute SEGDEF without a class index",
       [](Omf& m) {
         Start(m).Record(0x98, Cat({{Acbp(0, 2)}, U32(4), Idx(2)}));
         return "ERROR: Invalid absolute segment declaration _X." + Tail("A.OBJ", "a.asm", Pos(m)) + "\n";
       },
       20},
  });
}

// What is read and not used is not checked: the base group and type indexes
// of PUBDEF and EXTDEF, the component type of GRPDEF and the fields after
// a SEGDEF's class index.  A name of 127 characters is a name.
TEST(Malformed, UnusedFieldsAreNotChecked) {
  Workspace ws;
  const std::string name127(127, 'm');
  Omf m = Module("a.asm", {"_X", "DATA", "G"});
  m.Record(0x98, Cat({{Acbp(1, 2)}, U32(4), Idx(2), Idx(3), Idx(0x7FFF), {1, 2, 3, 4, 5}}));
  m.Record(0x9A, {4, 0x00, 1, 0x42, 1});
  m.Record(0x90, Cat({Idx(0x1234), Idx(1), Name("p"), U32(2), Idx(0x7FFF)}));
  m.Record(0x90, Cat({Idx(99), Idx(0), {0xFF, 0xFF}, Name(name127), U32(7), Idx(300)}));
  m.Record(0x8C, Cat({Name("p"), Idx(0x7FFF), Name(name127), Idx(99)}));
  m.Modend();
  ws.Write("a.obj", m);
  ws.Write("entry.obj", EntryModule());
  ws.Write("prog.def", DefFor({"entry", "a"}));
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string map = r.Text("PROG.MAP");
  EXPECT_EQ(MapSection(map, "Groups"), "     G                    (Type DATA)\n          _X                  \n");
  EXPECT_NE(map.find("  ABS  00000007 " + name127.substr(0, 32) + "\n"), std::string::npos) << map;
  EXPECT_NE(map.find("  DATA 00000002 p "), std::string::npos);
}
