// Segment definitions: where each segment stands in the segment list (by
// class, by combining), the alignment a combined run's first piece takes on,
// and the layout that follows from both, seen in the map's segment tables,
// the header and the images; the SEGDEF diagnostics; groups.
#include <gtest/gtest.h>

#include <algorithm>

#include "pass1/pass1_helpers.h"
#include "support/vkx.h"

using namespace pass1;

namespace {

struct Seg {
  const char* name;
  const char* cls;
  int align;
  int combine;
  uint32_t length;
};

// Module i of a case is "m<i>.obj" (THEADR "m<i>.asm"); segment j of it
// gets the LNAMES 2 + 2j (name) and 3 + 2j (class) and a LEDATA filling it
// with the byte Fill(i, j).
uint8_t Fill(size_t module, size_t seg) { return static_cast<uint8_t>(0x10 * (module + 1) + seg + 1); }

Omf SegModule(size_t index, const std::vector<Seg>& segs) {
  Omf m;
  std::string theadr = "m" + std::to_string(index) + ".asm";
  m.Theadr(theadr).Marker();
  Bytes lnames = Name("");
  for (const Seg& s : segs) {
    Bytes n = Cat({Name(s.name), Name(s.cls)});
    lnames.insert(lnames.end(), n.begin(), n.end());
  }
  m.Record(0x96, lnames);
  for (size_t j = 0; j < segs.size(); ++j)
    m.Segdef(Acbp(segs[j].align, segs[j].combine), segs[j].length, unsigned(2 + 2 * j), unsigned(3 + 2 * j));
  for (size_t j = 0; j < segs.size(); ++j)
    if (segs[j].length) m.Ledata(unsigned(j + 1), 0, Bytes(segs[j].length, Fill(index, j)));
  m.Modend();
  return m;
}

const char* AlignText(int code) {
  static const char* t[8] = {"ABS  ", "BYTE ", "WORD ", "PARA ", "PAGE ", "DWORD", "4K   ", "    "};
  return t[code & 7];
}

const char* CombineText(int code) { return code == 0 ? "PRIVATE" : "PUBLIC "; }

std::string Line(uint32_t address, uint32_t length, int align, int combine, const std::string& name,
                 const std::string& cls) {
  char b[160];
  std::snprintf(b, sizeof b, "%08X %08X  %s %s  %-20.20s %-.20s\n", address, length, AlignText(align),
                CombineText(combine), name.c_str(), cls.c_str());
  return b;
}

// Where one segment ended up: module, segment, its address and the
// alignment code the map shows for it.
struct Place {
  size_t module;
  size_t seg;
  uint32_t address;
  int align;
};

struct LayoutCase {
  const char* name;
  std::vector<std::vector<Seg>> modules;  // the entry module follows them
  std::vector<Place> order;               // segment list order, entry module included
};

const Seg kEntry = {"_ENTRY", "CODE", 1, 0, 1};

void CheckLayout(const LayoutCase& c) {
  SCOPED_TRACE(c.name);
  Workspace ws;
  std::vector<std::string> inputs;
  std::vector<std::vector<Seg>> all = c.modules;
  all.push_back({kEntry});
  for (size_t i = 0; i < all.size(); ++i) {
    Omf m = SegModule(i, all[i]);
    if (i + 1 == all.size()) {  // the entry module: _Prelude and _Stop
      m = Omf();
      m.Theadr("m" + std::to_string(i) + ".asm").Marker().Lnames({"", "_ENTRY", "CODE"});
      m.Segdef(Acbp(1, 0), 1, 2, 3).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 0}});
      m.Ledata(1, 0, {Fill(i, 0)}).Modend();
    }
    ws.Write("m" + std::to_string(i) + ".obj", m);
    inputs.push_back("m" + std::to_string(i));
  }
  ws.Write("prog.def", DefFor(inputs));
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::string code = "code:\n", data = "data:\n";
  uint32_t codeSize = 0, dataSize = 0;
  for (const Place& p : c.order) {
    const Seg& s = all[p.module][p.seg];
    bool isCode = std::string(s.cls) == "CODE";
    (isCode ? code : data) += Line(p.address, s.length, p.align, s.combine, s.name, s.cls);
    (isCode ? codeSize : dataSize) = p.address + s.length;
  }
  EXPECT_EQ(SegmentLines(r.Text("PROG.MAP")), code + data);

  ASSERT_TRUE(r.Has("PROG.VKX"));
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(v.codeImageSize(), codeSize);
  EXPECT_EQ(v.dataImageSize(), dataSize);
  EXPECT_EQ(v.dataImageOffset(), v.codeImageOffset() + codeSize);
  // Every segment's bytes at its place; the alignment gaps are zero.
  Bytes codeImage(codeSize, 0), dataImage(dataSize, 0);
  for (const Place& p : c.order) {
    const Seg& s = all[p.module][p.seg];
    Bytes& image = std::string(s.cls) == "CODE" ? codeImage : dataImage;
    std::fill_n(image.begin() + p.address, s.length, Fill(p.module, p.seg));
  }
  auto slice = [&](size_t at, size_t n) {
    return at + n <= v.b.size() ? Bytes(v.b.begin() + long(at), v.b.begin() + long(at + n)) : Bytes{};
  };
  EXPECT_EQ(slice(v.codeImageOffset(), codeSize), codeImage);
  EXPECT_EQ(slice(v.dataImageOffset(), dataSize), dataImage);
}

}  // namespace

TEST(SegmentOrder, PlacementAlignmentAndLayout) {
  const std::vector<LayoutCase> cases = {
      {"a word head takes the paragraph alignment of the next piece",
       {{{"T", "CODE", 2, 2, 3}}, {{"T", "CODE", 3, 2, 5}}},
       {{0, 0, 0x00, 3}, {1, 0, 0x10, 3}, {2, 0, 0x15, 1}}},
      {"a paragraph head keeps its alignment, a byte piece keeps its own",
       {{{"T", "CODE", 3, 2, 3}}, {{"T", "CODE", 1, 2, 5}}},
       {{0, 0, 0x00, 3}, {1, 0, 0x03, 1}, {2, 0, 0x08, 1}}},
      {"double word ranks above word",
       {{{"T", "CODE", 2, 2, 3}}, {{"T", "CODE", 5, 2, 2}}},
       {{0, 0, 0x00, 5}, {1, 0, 0x04, 5}, {2, 0, 0x06, 1}}},
      {"double word ranks below paragraph",
       {{{"D", "DATA", 3, 2, 3}}, {{"D", "DATA", 5, 2, 2}}},
       {{2, 0, 0x00, 1}, {0, 0, 0x00, 3}, {1, 0, 0x04, 5}}},
      {"the head takes the strictest alignment of four pieces",
       {{{"D", "DATA", 1, 2, 1}}, {{"D", "DATA", 4, 2, 1}}, {{"D", "DATA", 2, 2, 1}}, {{"D", "DATA", 6, 2, 1}}},
       {{4, 0, 0x00, 1}, {0, 0, 0x000, 6}, {1, 0, 0x100, 4}, {2, 0, 0x102, 2}, {3, 0, 0x1000, 6}}},
      {"classes in order of first appearance, each class together",
       {{{"D", "DATA", 1, 2, 2}, {"T", "CODE", 1, 2, 3}}, {{"T", "CODE", 1, 2, 4}, {"D", "DATA", 1, 2, 5}}},
       {{0, 0, 0, 1}, {1, 1, 2, 1}, {0, 1, 0, 1}, {1, 0, 3, 1}, {2, 0, 7, 1}}},
      {"three data classes",
       {{{"_D1", "DATA", 1, 0, 1}, {"_B1", "BSS", 1, 0, 2}},
        {{"_C1", "CONST", 1, 0, 3}, {"_B2", "BSS", 1, 0, 4}, {"_D2", "DATA", 1, 0, 5}}},
       {{0, 0, 0, 1}, {1, 2, 1, 1}, {0, 1, 6, 1}, {1, 1, 8, 1}, {1, 0, 12, 1}, {2, 0, 0, 1}}},
      {"class names stand together ignoring case",
       {{{"X", "Data", 1, 0, 1}, {"Y", "BSS", 1, 0, 2}}, {{"Z", "DATA", 1, 0, 3}, {"W", "data", 1, 0, 4}}},
       {{0, 0, 0, 1}, {1, 0, 1, 1}, {1, 1, 4, 1}, {0, 1, 8, 1}, {2, 0, 0, 1}}},
      {"a private segment named like a public one combines with nothing",
       {{{"X", "DATA", 1, 2, 1}, {"Y", "DATA", 1, 2, 1}}, {{"X", "DATA", 1, 0, 1}}, {{"X", "DATA", 3, 2, 1}}},
       {{0, 0, 0x00, 3}, {2, 0, 0x10, 3}, {0, 1, 0x11, 1}, {1, 0, 0x12, 1}, {3, 0, 0, 1}}},
      {"a private segment is never a run's last piece",
       {{{"X", "DATA", 1, 0, 1}}, {{"X", "DATA", 1, 2, 2}}, {{"X", "DATA", 1, 0, 3}}, {{"X", "DATA", 1, 2, 4}}},
       {{0, 0, 0, 1}, {1, 0, 1, 1}, {3, 0, 3, 1}, {2, 0, 7, 1}, {4, 0, 0, 1}}},
      {"combine types 2, 4 and 7 each combine only with their own number",
       {{{"X", "DATA", 1, 2, 1}, {"Y", "DATA", 1, 2, 2}},
        {{"X", "DATA", 1, 4, 3}, {"X", "DATA", 1, 7, 4}},
        {{"X", "DATA", 1, 4, 5}, {"X", "DATA", 1, 7, 6}, {"X", "DATA", 1, 2, 7}}},
       {{0, 0, 0, 1}, {2, 2, 1, 1}, {0, 1, 8, 1}, {1, 0, 10, 1}, {2, 0, 13, 1}, {1, 1, 18, 1},
        {2, 1, 22, 1}, {3, 0, 0, 1}}},
      {"a class \"code\" segment is data, stands with CODE and combines with no CODE piece",
       {{{"T", "CODE", 2, 2, 3}, {"U", "CODE", 1, 2, 1}}, {{"T", "code", 1, 2, 2}}, {{"T", "CODE", 3, 2, 5}}},
       {{0, 0, 0x00, 2}, {0, 1, 0x03, 1}, {1, 0, 0x00, 1}, {2, 0, 0x10, 3}, {3, 0, 0x15, 1}}},
      {"a case variant placed between two pieces keeps them apart",
       {{{"T", "CODE", 2, 2, 3}}, {{"X", "Code", 1, 2, 2}}, {{"U", "CODE", 1, 2, 1}}, {{"T", "CODE", 3, 2, 5}}},
       {{0, 0, 0x00, 2}, {1, 0, 0x00, 1}, {2, 0, 0x03, 1}, {3, 0, 0x10, 3}, {4, 0, 0x15, 1}}},
      {"pieces of a class \"code\" segment combine with each other",
       {{{"T", "code", 2, 2, 1}}, {{"T", "code", 3, 2, 1}}},
       {{0, 0, 0x00, 3}, {1, 0, 0x10, 3}, {2, 0, 0, 1}}},
      {"the same name in another class is another segment",
       {{{"T", "DATA", 1, 2, 1}, {"T", "BSS", 1, 2, 2}}, {{"T", "BSS", 3, 2, 3}, {"T", "DATA", 1, 2, 4}}},
       {{0, 0, 0x00, 1}, {1, 1, 0x01, 1}, {0, 1, 0x10, 3}, {1, 0, 0x20, 3}, {2, 0, 0, 1}}},
      {"code and data are counted apart; length 0 takes the aligned counter and keeps it",
       {{{"S1", "CODE", 1, 0, 5}, {"D1", "DATA", 1, 0, 3}, {"S2", "CODE", 2, 0, 1}},
        {{"Z", "DATA", 3, 0, 0}, {"D2", "DATA", 1, 0, 1}}},
       {{0, 0, 0, 1}, {0, 2, 6, 2}, {2, 0, 7, 1}, {0, 1, 0, 1}, {1, 0, 0x10, 3}, {1, 1, 0x10, 1}}},
      {"a 4K page data segment behind 0x1001 bytes starts at 0x2000",
       {{{"BIG", "DATA", 1, 0, 0x1001}, {"PAGE4K", "DATA", 6, 0, 2}}},
       {{0, 0, 0, 1}, {0, 1, 0x2000, 6}, {1, 0, 0, 1}}},
  };
  for (const LayoutCase& c : cases) CheckLayout(c);
}

// Every pair of alignments as the first and second piece of a run: the
// first piece ends with the stricter of the two, the second keeps its own.
// Boundaries rank byte < word < double word < paragraph < page < 4K page.
TEST(SegmentOrder, AlignmentRanking) {
  const int byRank[6] = {1, 2, 5, 3, 4, 6};
  Workspace ws;
  Omf a, b;
  std::vector<std::string> names;
  a.Theadr("a.asm").Marker();
  b.Theadr("b.asm").Marker();
  Bytes lnames = Cat({Name(""), Name("DATA")});
  for (int h = 0; h < 6; ++h)
    for (int j = 0; j < 6; ++j) {
      names.push_back("S" + std::to_string(byRank[h]) + std::to_string(byRank[j]));
      Bytes n = Name(names.back());
      lnames.insert(lnames.end(), n.begin(), n.end());
    }
  a.Record(0x96, lnames);
  b.Record(0x96, lnames);
  std::string expected = "code:\n" + Line(0, 1, 1, 0, "_ENTRY", "CODE") + "data:\n";
  for (int h = 0; h < 6; ++h)
    for (int j = 0; j < 6; ++j) {
      unsigned n = unsigned(3 + h * 6 + j);
      a.Segdef(Acbp(byRank[h], 2), 0, n, 2);
      b.Segdef(Acbp(byRank[j], 2), 0, n, 2);
      expected += Line(0, 0, byRank[std::max(h, j)], 2, names[n - 3], "DATA");
      expected += Line(0, 0, byRank[j], 2, names[n - 3], "DATA");
    }
  a.Modend();
  b.Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("entry.obj", EntryModule());
  ws.Write("prog.def", DefFor({"a", "b", "entry"}));
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(SegmentLines(r.Text("PROG.MAP")), expected);
}

// SEGDEF attributes that stop pass 1: the error, its exit code, the
// module's tail at the record's checksum byte, and nothing left behind.
// The alignment is judged before the class index is read (an absolute
// segment needs no class), and before the combine type.
TEST(SegmentOrder, RejectedAttributes) {
  struct Row {
    uint8_t acbp;
    unsigned classIndex;
    int status;
    std::string message;
  };
  const std::vector<Row> rows = {
      {Acbp(0, 2), 3, 20, "Invalid absolute segment declaration _X."},
      {Acbp(0, 5), 99, 20, "Invalid absolute segment declaration _X."},
      {Acbp(7, 2), 3, 5, "Bad alignment 7 for segment _X."},
      {Acbp(7, 6), 3, 5, "Bad alignment 7 for segment _X."},
      {Acbp(1, 1), 3, 6, "Bad combine type 1 in SEGDEF _X."},
      {Acbp(2, 3), 3, 6, "Bad combine type 3 in SEGDEF _X."},
      {Acbp(3, 5), 3, 6, "Bad combine type 5 in SEGDEF _X."},
      {Acbp(6, 6), 3, 6, "Bad combine type 6 in SEGDEF _X."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message + " acbp " + Hex(row.acbp));
    Workspace ws;
    Omf m = Module("a.asm", {"_X", "DATA"});
    m.Record(0x98, Cat({{row.acbp}, U32(4), Idx(2), Idx(row.classIndex), Idx(1)}));
    unsigned pos = Pos(m);
    m.Modend();
    ws.Write("entry.obj", EntryModule());
    ws.Write("a.obj", m);
    ws.Write("prog.def", DefFor({"entry", "a", "nosuch"}));
    ExpectStopped(ws.Run("prog.def"), row.status, "ERROR: " + row.message + Tail("A.OBJ", "a.asm", pos) + "\n");
  }
}

// One group record per name (exact case) over all modules, pushed at the
// head of the group list; its members in the order named, each segment
// once; every GRPDEF takes an index in its module.
TEST(Groups, OneRecordPerNameSharedByModules) {
  Workspace ws;
  Omf a = Module("a.asm", {"DATA", "_D1", "_D2", "DGROUP"});
  a.Segdef(Acbp(1, 2), 1, 3, 2).Segdef(Acbp(1, 2), 1, 4, 2).Grpdef(5, {1, 2, 1}).Modend();
  Omf b = Module("b.asm", {"DATA", "_D3", "DGROUP", "dgroup"});
  b.Segdef(Acbp(1, 2), 1, 3, 2).Grpdef(4, {1}).Grpdef(5, {1, 1}).Modend();
  Omf c = Module("c.asm", {"CODE", "_C", "DGROUP", "CGROUP", "DATA", "_D1"});
  c.Segdef(Acbp(1, 2), 1, 3, 2).Segdef(Acbp(1, 2), 1, 7, 6);
  c.Grpdef(4, {}).Grpdef(5, {1}).Grpdef(4, {2}).Grpdef(4, {2}).Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("c.obj", c);
  ws.Write("entry.obj", EntryModule());
  ws.Write("prog.def", DefFor({"a", "b", "c", "entry"}));
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string map = r.Text("PROG.MAP");
  EXPECT_EQ(MapSection(map, "Groups"),
            "     CGROUP               (Type CODE)\n"
            "          _C                  \n"
            "     dgroup               (Type DATA)\n"
            "          _D3                 \n"
            "     DGROUP               (Type DATA)\n"
            "          _D1                           _D2                           _D3                 \n"
            "          _D1                 \n");
  EXPECT_NE(map.find("\nModule B.OBJ(b.asm)\n  Segments:\n    _D3                 \n"
                     "  Groups:\n    DGROUP                  dgroup              \n"),
            std::string::npos);
  EXPECT_NE(map.find("  Groups:\n    DGROUP                  CGROUP                  DGROUP              \n"
                     "    DGROUP              \n  Externals:\n"),
            std::string::npos)
      << map;
}

// A group takes the kind of its first member; the first member of another
// kind draws one warning, in group list order (newest group first), and
// changes no exit status.
TEST(Groups, MixedKindsWarnOncePerGroup) {
  Workspace ws;
  Omf m = Module("a.asm", {"CODE", "_TEXT", "_TEXT2", "DATA", "_DATA", "_BSS", "CFIRST", "DFIRST", "PURE"});
  m.Segdef(Acbp(1, 2), 1, 3, 2).Segdef(Acbp(1, 2), 1, 4, 2);  // 1, 2: code
  m.Segdef(Acbp(1, 2), 1, 6, 5).Segdef(Acbp(1, 2), 1, 7, 5);  // 3, 4: data
  m.Grpdef(8, {1, 3, 4}).Grpdef(9, {3, 1, 2}).Grpdef(10, {3, 4}).Modend();
  ws.Write("a.obj", m);
  ws.Write("entry.obj", EntryModule());
  ws.Write("prog.def", DefFor({"a", "entry"}));
  LinkRun r = ws.Run("prog.def");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "WARNING: Group DFIRST contains segments of both data and code type.\n"
            "WARNING: Group CFIRST contains segments of both data and code type.\n");
  EXPECT_EQ(r.out, Banner() + Summary(0, 2));
  EXPECT_TRUE(r.Has("PROG.VKX"));
  EXPECT_EQ(MapSection(r.Text("PROG.MAP"), "Groups"),
            "     PURE                 (Type DATA)\n"
            "          _DATA                         _BSS                \n"
            "     DFIRST               (Type DATA)\n"
            "          _DATA                         _TEXT                         _TEXT2              \n"
            "     CFIRST               (Type CODE)\n"
            "          _TEXT                         _DATA                         _BSS                \n");
}

// A group that ends pass 1 without members is fatal, after every module was
// read (their errors come first) and after the warnings of newer groups; the
// newest empty group is the one named.
TEST(Groups, EmptyGroupIsFatalAfterPassOne) {
  Workspace ws;
  Omf a = Module("a.asm", {"CODE", "_TEXT", "DATA", "_DATA", "EMPTY1", "FILLED", "EMPTY2", "MIXED"});
  a.Segdef(Acbp(1, 2), 1, 3, 2).Segdef(Acbp(1, 2), 1, 5, 4);
  a.Grpdef(6, {}).Grpdef(7, {}).Grpdef(8, {}).Grpdef(9, {1, 2}).Modend();
  Omf b = Module("b.asm", {"DATA", "_DATA", "FILLED"});
  b.Segdef(Acbp(1, 2), 1, 3, 2).Grpdef(4, {1});
  unsigned unknown = static_cast<unsigned>(b.size());
  b.Record(0xB1, {}).Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("entry.obj", EntryModule());
  ws.Write("prog.def", DefFor({"a", "b", "entry"}));
  ExpectStopped(ws.Run("prog.def"), 50,
                "ERROR: Unknown object record type 177." + Tail("B.OBJ", "b.asm", unknown) +
                    "\nWARNING: Group MIXED contains segments of both data and code type.\n"
                    "FATAL: Group EMPTY2 has no segments\n");
}
