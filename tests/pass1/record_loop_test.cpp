// Pass 1's record loop: the recognition of 32-bit modules (THEADR, the
// marker comment, MODEND), unknown and skipped record types, records longer
// than the first record buffer, and LNAMES numbering across records.
#include <gtest/gtest.h>

#include <functional>

#include "pass1/pass1_helpers.h"

using namespace pass1;

namespace {

// One data segment "_D" of 4 bytes: the definitions of the modules below.
Omf& Body(Omf& m) {
  m.Lnames({"", "DATA", "_D"}).Segdef(Acbp(1, 2), 4, 3, 2);
  return m;
}

const char* kNotA386 = "ERROR: Module A.OBJ is not a 386 object module.\n";

}  // namespace

// Every sequence of THEADR, COMENT and MODEND records, accepted or rejected
// at MODEND.  A rejected module stops the pass: the module named after it
// does not exist, so reading it would be a different fatal error.
TEST(RecordLoop, RecognitionOfThirtyTwoBitModules) {
  struct Row {
    const char* name;
    std::function<void(Omf&)> build;
    const char* accepted;  // the module name the map shows; nullptr: rejected
  };
  const Bytes sevenByteForm = {0x80, 0x86, 0x00, 0x20, 0x4C, 0x4F, 0x4E};
  const std::vector<Row> rows = {
      {"THEADR, marker, MODEND", [](Omf& m) { Body(m.Theadr("a.asm").Marker()).Modend(); }, "a.asm"},
      {"no marker", [](Omf& m) { Body(m.Theadr("a.asm")).Modend(); }, nullptr},
      {"marker before THEADR", [](Omf& m) { Body(m.Marker().Theadr("a.asm")).Modend(); }, nullptr},
      {"marker without any THEADR", [](Omf& m) { Body(m.Marker()).Modend(); }, nullptr},
      {"other comments before the marker",
       [](Omf& m) {
         m.Theadr("a.asm").Coment(0x00, 0x9F, Str("CLIB")).Coment(0x80, 0xA1, {0x01, 'C', 'V'});
         Body(m.Marker()).Modend();
       },
       "a.asm"},
      {"definitions between THEADR and the marker",
       [](Omf& m) { Body(m.Theadr("a.asm")).Marker().Modend(); }, "a.asm"},
      {"THEADR after the marker needs a new marker",
       [](Omf& m) { Body(m.Theadr("a.asm").Marker()).Theadr("b.asm").Modend(); }, nullptr},
      {"second THEADR and second marker: the later name counts",
       [](Omf& m) { Body(m.Theadr("a.asm").Marker()).Theadr("b.asm").Marker().Modend(); }, "b.asm"},
      {"a marker after the marker changes nothing",
       [](Omf& m) { Body(m.Theadr("a.asm").Marker().Marker()).Modend(); }, "a.asm"},
      {"text that only begins with 80386",
       [](Omf& m) { Body(m.Theadr("a.asm").Coment(0, 0, Str("80386 flat"))).Modend(); }, "a.asm"},
      {"comment type and class are not examined",
       [](Omf& m) { Body(m.Theadr("a.asm").Coment(0xFF, 0xFF, Str("80386"))).Modend(); }, "a.asm"},
      {"seven-byte form",
       [&](Omf& m) { Body(m.Theadr("a.asm").Record(0x88, sevenByteForm)).Modend(); }, "a.asm"},
      {"seven-byte form with a different last byte",
       [](Omf& m) {
         Body(m.Theadr("a.asm").Record(0x88, {0x80, 0x86, 0x00, 0x20, 0x4C, 0x4F, 0x4D})).Modend();
       },
       nullptr},
      {"text cut short", [](Omf& m) { Body(m.Theadr("a.asm").Coment(0, 0, Str("8038"))).Modend(); },
       nullptr},
      {"text without type and class bytes",
       [](Omf& m) { Body(m.Theadr("a.asm").Record(0x88, Str("80386"))).Modend(); }, nullptr},
      {"empty comment", [](Omf& m) { Body(m.Theadr("a.asm").Record(0x88, {})).Modend(); }, nullptr},
      {"bytes behind MODEND are never read",
       [](Omf& m) { Body(m.Theadr("a.asm").Marker()).Modend().Raw({0x91, 0xFF, 0xFF, 0x00}); },
       "a.asm"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Workspace ws;
    Omf m;
    row.build(m);
    ws.Write("a.obj", m);
    ws.Write("entry.obj", EntryModule());
    if (row.accepted) {
      ws.Write("prog.def", DefFor({"a", "entry"}));
      LinkRun r = ws.Run("prog.def");
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, Banner());
      EXPECT_TRUE(r.Has("PROG.VKX"));
      EXPECT_NE(r.Text("PROG.MAP").find(std::string("\nModule A.OBJ(") + row.accepted + ")\n"
                                        "  Segments:\n    _D                  \n"),
                std::string::npos)
          << r.Text("PROG.MAP");
    } else {
      ws.Write("prog.def", DefFor({"a", "nosuch", "entry"}));
      ExpectStopped(ws.Run("prog.def"), 21, kNotA386);
    }
  }
}

// The state is judged only at MODEND: everything the rejected module defines
// has been entered (its duplicate public is reported first), its unknown
// record is reported, and no later module is opened.
TEST(RecordLoop, RejectedModuleWasReadToItsEnd) {
  Workspace ws;
  Omf a = Module("a.asm", {"CODE", "_TEXT"});
  a.Segdef(Acbp(1, 2), 4, 3, 2).Pubdef(1, {{"f", 0}}).Modend();
  Omf b;
  b.Theadr("b.asm").Lnames({"", "CODE", "_TEXT"}).Segdef(Acbp(1, 2), 4, 3, 2);
  b.Pubdef(1, {{"f", 2}});
  unsigned dup = Pos(b);
  unsigned unknown = static_cast<unsigned>(b.size());
  b.Record(0x99, {1, 2, 3}).Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("prog.def", DefFor({"a", "b", "nosuch"}));
  LinkRun r = ws.Run("prog.def");
  ExpectStopped(r, 21,
                "ERROR: Public f multiply defined." + Tail("B.OBJ", "b.asm", dup) +
                    "\nERROR: Unknown object record type 153." + Tail("B.OBJ", "b.asm", unknown) +
                    "\nERROR: Module B.OBJ is not a 386 object module.\n");
}

// Record types pass 1 does not handle: error 4 with the offset of the type
// byte (the module has no name before its THEADR), and the module read on.
// Pass 2 passes over them silently, so each is reported once; the counted
// errors delete the output but the map is written.
TEST(RecordLoop, UnknownRecordTypesAreReportedAndSkipped) {
  Workspace ws;
  Omf m;
  std::vector<std::pair<int, unsigned>> seen;  // type, offset
  auto unknown = [&](uint8_t type, const Bytes& body) {
    seen.push_back({type, static_cast<unsigned>(m.size())});
    m.Record(type, body);
  };
  unknown(0x91, {0xFF, 0xFF, 0xFF});
  m.Theadr("a.asm").Marker();
  unknown(0x99, {});
  m.Lnames({"", "DATA", "_D"});
  unknown(0xA1, Bytes(3000, 0xEE));  // longer than the record buffer: never read
  m.Segdef(Acbp(1, 2), 4, 3, 2);
  unknown(0x00, {0});
  unknown(0xFF, {1, 2});
  unknown(0x8B, {0});  // the odd MODEND does not end the module
  m.Modend();
  ws.Write("a.obj", m);
  ws.Write("entry.obj", EntryModule());
  ws.Write("prog.def", DefFor({"a", "entry"}));
  LinkRun r = ws.Run("prog.def");
  std::string err;
  for (size_t i = 0; i < seen.size(); ++i)
    err += "ERROR: Unknown object record type " + std::to_string(seen[i].first) + "." +
           Tail("A.OBJ", i == 0 ? "" : "a.asm", seen[i].second) + "\n";
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, Banner() + Summary(6, 0));
  EXPECT_FALSE(r.Has("PROG.VKX"));
  EXPECT_EQ(SegmentLines(r.Text("PROG.MAP")),
            "code:\n00000000 00000001  BYTE  PRIVATE  _ENTRY               CODE\n"
            "data:\n00000000 00000004  BYTE  PUBLIC   _D                   DATA\n");
}

// The record types pass 1 steps over draw no message in either pass, with
// whatever their bodies hold, before the THEADR as well as after it.
TEST(RecordLoop, SkippedRecordTypesDrawNothing) {
  Workspace ws;
  Omf m;
  m.Record(0x6E, {0xFF, 0x00}).Theadr("a.asm").Record(0x82, {0xFF}).Marker();
  m.Record(0x8E, {0x01, 0x02, 0x03}).Lnames({"", "DATA", "_D"}).Record(0x94, Bytes(2500, 0xFF));
  m.Segdef(Acbp(1, 2), 4, 3, 2).Modend();
  ws.Write("a.obj", m);
  ws.Write("entry.obj", EntryModule());
  ws.Write("prog.def", DefFor({"a", "entry"}));
  LinkRun r = ws.Run("prog.def");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, Banner());
  EXPECT_TRUE(r.Has("PROG.VKX"));
}

// Definition records longer than the 2048 bytes the record buffer starts
// with, each longer than the last, read whole: a comment before the marker,
// LNAMES whose last name names a segment, PUBDEF and EXTDEF of hundreds of
// names; then short records again.
TEST(RecordLoop, LongRecordsAreReadWhole) {
  Workspace ws;
  Omf m;
  m.Theadr("long.asm").Coment(0x00, 0x9C, Bytes(2047, 'c')).Marker();  // body 2049
  Bytes lnames = Name("");
  for (int i = 0; i < 30; ++i) {  // 30 * 101 bytes
    std::string n = "N" + std::to_string(100 + i) + std::string(96, 'x');
    Bytes e = Name(n);
    lnames.insert(lnames.end(), e.begin(), e.end());
  }
  Bytes last = Name("_LASTSEG"), cls = Name("DATA");
  lnames.insert(lnames.end(), last.begin(), last.end());
  lnames.insert(lnames.end(), cls.begin(), cls.end());
  m.Record(0x96, lnames);
  ASSERT_GT(lnames.size(), 3000u);
  m.Segdef(Acbp(1, 2), 0x1000, 32, 33);  // _LASTSEG, DATA
  m.Segdef(Acbp(1, 2), 0x10, 2, 33);     // the first long name
  Bytes pub = Cat({Idx(0), Idx(1)});
  Bytes ext;
  for (int i = 0; i < 400; ++i) {
    std::string n = "sym" + std::to_string(1000 + i);
    Bytes p = Cat({Name(n), U32(static_cast<uint32_t>(i * 4)), Idx(0)});
    pub.insert(pub.end(), p.begin(), p.end());
    Bytes x = Cat({Name(n + std::string(8, 'e')), Idx(0)});
    ext.insert(ext.end(), x.begin(), x.end());
  }
  m.Record(0x90, pub);
  m.Pubdef(2, {{"tail", 3}});
  for (int i = 0; i < 400; ++i) {
    Bytes x = Cat({Name("sym" + std::to_string(1000 + i)), Idx(0)});
    ext.insert(ext.end(), x.begin(), x.end());
  }
  ASSERT_GT(ext.size(), pub.size());
  m.Record(0x8C, ext).Modend();
  ws.Write("long.obj", m);
  ws.Write("entry.obj", EntryModule());
  std::string imports = "IMPORT";
  for (int i = 0; i < 400; ++i) imports += " sym" + std::to_string(1000 + i) + std::string(8, 'e');
  ws.Write("prog.def", DefFor({"long", "entry"}, "MAP\n" + imports + "\n"));
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string map = r.Text("PROG.MAP");
  EXPECT_EQ(SegmentLines(map),
            "code:\n00000000 00000001  BYTE  PRIVATE  _ENTRY               CODE\n"
            "data:\n00000000 00001000  BYTE  PUBLIC   _LASTSEG             DATA\n"
            "00001000 00000010  BYTE  PUBLIC   N100xxxxxxxxxxxxxxxx DATA\n");
  for (int i = 0; i < 400; ++i) {
    std::string n = "sym" + std::to_string(1000 + i);
    SCOPED_TRACE(n);
    char line[80];
    std::snprintf(line, sizeof line, "  DATA %08X %-32s\n", i * 4, n.c_str());
    EXPECT_NE(map.find(line), std::string::npos);
    EXPECT_NE(map.find("                " + n + "eeeeeeee" + std::string(32 - n.size() - 8, ' ') +
                       " IMPORTED\n"),
              std::string::npos);
  }
  EXPECT_NE(map.find("  DATA 00001003 tail "), std::string::npos);
  // The module's externals: 800 names, the last of them sym1399.
  std::string mod = MapPart(map, "\nModule LONG.OBJ(long.asm)\n", "\nModule ENTRY.OBJ");
  EXPECT_NE(mod.find("    sym1000eeeeeeee          sym1001eeeeeeee          sym1002eeeeeeee          \n"),
            std::string::npos);
  EXPECT_NE(mod.find("    sym1398                  sym1399                  \n"), std::string::npos) << mod;
}

// LNAMES indexes run on across the LNAMES records of a module (an empty
// record adds nothing, empty names take an entry) and start again at 1 in
// the next module.
TEST(RecordLoop, LnamesNumberingAcrossRecords) {
  Workspace ws;
  Omf a;
  a.Theadr("a.asm").Marker();
  a.Lnames({"", "DATA"});           // 1, 2
  a.Record(0x96, {});               // nothing
  a.Lnames({"_FIRST", "", "BSS"});  // 3, 4, 5
  a.Lnames({"_SECOND"});            // 6
  a.Segdef(Acbp(1, 0), 1, 6, 5).Segdef(Acbp(1, 0), 2, 3, 2).Segdef(Acbp(1, 0), 3, 4, 2);
  a.Modend();
  Omf b;
  b.Theadr("b.asm").Marker().Lnames({"BSS", "_THIRD"}).Segdef(Acbp(1, 0), 4, 2, 1).Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("entry.obj", EntryModule());
  ws.Write("prog.def", DefFor({"a", "b", "entry"}));
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SegmentLines(r.Text("PROG.MAP")),
            "code:\n00000000 00000001  BYTE  PRIVATE  _ENTRY               CODE\n"
            "data:\n"
            "00000000 00000001  BYTE  PRIVATE  _SECOND              BSS\n"
            "00000001 00000004  BYTE  PRIVATE  _THIRD               BSS\n"
            "00000005 00000002  BYTE  PRIVATE  _FIRST               DATA\n"
            "00000007 00000003  BYTE  PRIVATE                       DATA\n");
}
