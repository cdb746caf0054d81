// The two images: every data record lands at its segment's place, iterated
// data is expanded without gaps, bytes no record covers are zero, and the
// header carries the fixed and variable parts exactly.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/run.h"
#include "support/vkx.h"
#include "writer/module_reader.h"

namespace {

Bytes Slice(const Bytes& b, size_t at, size_t n) {
  if (at + n > b.size()) return Bytes{};
  return Bytes(b.begin() + long(at), b.begin() + long(at + n));
}

Bytes Repeat(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

const char* kDef = "OUTPUT prog\nDESCRIPTION \"Images\"\nINPUT img\n";

}  // namespace

// Records of both kinds in both images, overlapping: records are written in
// arrival order within their segment, so the later one wins; what nothing
// covers is zero, and the file ends with the last byte written.
TEST(Images, DataRecordsLandInArrivalOrderAndGapsAreZero) {
  Workspace ws;
  Omf m = Module("img.asm", {"CODE", "_TEXT", "DATA", "_DATA", "_BSS", "BSS"});
  m.Segdef(Acbp(1, 2), 0x18, 3, 2)   // 1: _TEXT, code image
      .Segdef(Acbp(1, 2), 0x20, 5, 4)  // 2: _DATA
      .Segdef(Acbp(3, 2), 0x10, 6, 7)  // 3: _BSS, never written
      .Pubdef(1, {{"_Prelude", 0}, {"_Stop", 0x10}})
      .Ledata(1, 0, {1, 2, 3, 4, 5, 6, 7, 8})
      .Lidata(1, 0x0C, LeafBlock(4, {0xAA}))
      .Ledata(2, 4, {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17})
      .Ledata(2, 8, {0x20, 0x21, 0x22, 0x23})
      .Lidata(2, 0x10, NestedBlock(2, {LeafBlock(2, {0x5A}), LeafBlock(1, {0xA5})}))
      .Ledata(1, 4, {0xC3, 0xC3})
      .Lidata(1, 6, LeafBlock(2, {0x99}))
      .Ledata(2, 0x14, Bytes(8, 0xEE))
      .Modend();
  ws.Write("img.obj", m);
  ws.Write("prog.def", kDef);
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(v.codeImageOffset(), 149u + 6);
  EXPECT_EQ(v.codeImageSize(), 0x18u);
  EXPECT_EQ(v.dataImageOffset(), 149u + 6 + 0x18);
  EXPECT_EQ(v.dataImageSize(), 0x30u);  // _BSS at 0x20, paragraph aligned
  EXPECT_EQ(v.uninitializedDataSize(), 0u);

  Bytes code = {1, 2, 3, 4, 0xC3, 0xC3, 0x99, 0x99, 0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA,
                0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Slice(v.b, v.codeImageOffset(), 0x18), code);
  Bytes data = {0, 0, 0, 0, 0x10, 0x11, 0x12, 0x13, 0x20, 0x21, 0x22, 0x23, 0, 0, 0, 0,
                0x5A, 0x5A, 0xA5, 0x5A, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(Slice(v.b, v.dataImageOffset(), data.size()), data);
  // No section follows the images and nothing covers _DATA's last four bytes
  // or _BSS: the file stops at the last byte written.
  EXPECT_EQ(v.b.size(), v.dataImageOffset() + data.size());
  ModuleSections s = ReadSections(v);
  EXPECT_EQ(s.problem, "");
}

// Pieces of one public segment from two modules, in module order, each at
// its own aligned place; the start and exit offsets are code-image offsets.
TEST(Images, CombinedSegmentPiecesFromTwoModules) {
  Workspace ws;
  Omf a = Module("a.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  a.Segdef(Acbp(1, 2), 3, 3, 2)
      .Segdef(Acbp(1, 2), 2, 5, 4)
      .Pubdef(1, {{"_Prelude", 1}})
      .Ledata(1, 0, {0xA1, 0xA2, 0xA3})
      .Ledata(2, 0, {0xD1, 0xD2})
      .Modend();
  Omf b = Module("b.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  b.Segdef(Acbp(5, 2), 4, 3, 2)  // dword: at 4 behind a's 3 bytes
      .Segdef(Acbp(2, 2), 2, 5, 4)  // word: at 2
      .Pubdef(1, {{"_Stop", 2}})
      .Ledata(1, 0, {0xB1, 0xB2, 0xB3, 0xB4})
      .Ledata(2, 0, {0xE1, 0xE2})
      .Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Two\"\nINPUT a b\n");
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  // The run's head takes the strictest alignment (dword), which at offset 0
  // changes nothing.
  EXPECT_EQ(Slice(v.b, v.codeImageOffset(), v.codeImageSize()),
            (Bytes{0xA1, 0xA2, 0xA3, 0, 0xB1, 0xB2, 0xB3, 0xB4}));
  EXPECT_EQ(Slice(v.b, v.dataImageOffset(), v.dataImageSize()), (Bytes{0xD1, 0xD2, 0xE1, 0xE2}));
  EXPECT_EQ(v.startOffset(), 1u);
  EXPECT_EQ(v.exitOffset(), 4u + 2);
  EXPECT_EQ(v.b.size(), size_t(v.dataImageOffset()) + 4);
}

// Iterated data expands contiguously from its offset, in pieces of at most
// 4096 bytes that join without gaps; blocks with repeat count 0 give nothing.
// The expansion sits between two enumerated records, so a gap or an overrun
// at either end shows.
TEST(Images, IteratedDataExpansion) {
  Bytes sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(static_cast<uint8_t>(0x40 + i));
  Bytes full255;
  for (int i = 0; i < 255; ++i) full255.push_back(static_cast<uint8_t>(i + 1));
  // 16 nested levels around a leaf: the deepest nesting there is.
  Bytes deep = LeafBlock(1, Text("L"));
  for (int level = 0; level < 16; ++level)
    deep = NestedBlock(level == 3 ? 2 : level == 9 ? 3 : 1, {deep});

  struct Case {
    const char* name;
    Bytes blocks;
    Bytes expanded;
  };
  std::vector<Case> cases = {
      {"AAABAAAB", NestedBlock(2, {LeafBlock(3, Text("A")), LeafBlock(1, Text("B"))}), Text("AAABAAAB")},
      {"several outermost blocks", Cat({LeafBlock(2, Text("ab")), LeafBlock(1, Text("c"))}), Text("ababc")},
      {"repeat 0 outermost", Cat({LeafBlock(0, Text("X")), LeafBlock(2, Text("Y"))}), Text("YY")},
      {"repeat 0 nested", NestedBlock(3, {LeafBlock(0, Text("X")), LeafBlock(1, Text("Z"))}), Text("ZZZ")},
      {"repeat 0 around a block", Cat({NestedBlock(0, {LeafBlock(5, Text("Q"))}), LeafBlock(1, Text("R"))}),
       Text("R")},
      {"over 4096 bytes, 3-byte leaf", LeafBlock(2000, Text("abc")), Repeat(Text("abc"), 2000)},
      {"over 4096 bytes, 255-byte leaf", LeafBlock(20, full255), Repeat(full255, 20)},
      {"leaf filling exactly 4096", LeafBlock(256, sixteen), Repeat(sixteen, 256)},
      {"exactly 4096 then more", Cat({LeafBlock(256, sixteen), LeafBlock(3, Text("Z"))}),
       Cat({Repeat(sixteen, 256), Text("ZZZ")})},
      {"nested over 4096", NestedBlock(100, {NestedBlock(3, {LeafBlock(7, Text("xyz"))})}),
       Repeat(Text("xyz"), 2100)},
      {"17 levels", deep, Repeat(Text("L"), 6)},
      {"7-byte unit over several pieces", NestedBlock(1500, {LeafBlock(1, Text("abcdefg"))}),
       Repeat(Text("abcdefg"), 1500)},
      {"unit larger than a piece", NestedBlock(3, {LeafBlock(1500, Text("xyz")), LeafBlock(2, Text("!"))}),
       Repeat(Cat({Repeat(Text("xyz"), 1500), Text("!!")}), 3)},
      {"unit cut by the end of a piece", Cat({LeafBlock(4090, Text("-")),
                                              NestedBlock(50, {LeafBlock(2, Text("pq")), LeafBlock(1, Text("r"))})}),
       Cat({Repeat(Text("-"), 4090), Repeat(Text("pqpqr"), 50)})},
      {"units inside units", NestedBlock(40, {NestedBlock(3, {LeafBlock(2, Text("ab")), LeafBlock(0, Text("X"))}),
                                              LeafBlock(5, Text("c"))}),
       Repeat(Cat({Repeat(Text("ab"), 6), Repeat(Text("c"), 5)}), 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    uint32_t length = static_cast<uint32_t>(c.expanded.size()) + 2;
    Omf m = Module("img.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
    m.Segdef(Acbp(1, 2), 2, 3, 2)
        .Segdef(Acbp(1, 2), length, 5, 4)
        .Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}})
        .Ledata(2, 0, Text("<"))
        .Lidata(2, 1, c.blocks)
        .Ledata(2, length - 1, Text(">"))
        .Modend();
    ws.Write("img.obj", m);
    ws.Write("prog.def", kDef);
    LinkRun r = ws.Run("prog.def");
    ASSERT_EQ(r.status, 0) << r.err;
    Vkx v(r.File("PROG.VKX"));
    ASSERT_EQ(v.dataImageSize(), length);
    EXPECT_EQ(Slice(v.b, v.dataImageOffset(), length), Cat({Text("<"), c.expanded, Text(">")}));
    EXPECT_EQ(v.b.size(), size_t(v.dataImageOffset()) + length);
  }
}

// When memory runs short in pass 2, the finished records are written early,
// iterated data through the object reader's block buffer; the reader must
// then load its block again.  Every budget that links at all gives the same
// bytes as a link without a budget.
TEST(Images, EarlyWritesUnderMemoryPressureGiveTheSameModule) {
  Workspace ws;
  std::string inputs;
  for (int k = 0; k < 6; ++k) {
    std::string name = "m" + std::to_string(k);
    Omf m = Module(name + ".asm", {"CODE", "_TEXT", "DATA", "_DATA"});
    m.Segdef(Acbp(1, 2), 0x4000, 3, 2).Segdef(Acbp(1, 2), 0x4000, 5, 4);
    if (k == 0) m.Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
    for (int i = 0; i < 8; ++i) {
      Bytes chunk(700);
      for (size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<uint8_t>(k * 31 + i * 7 + j);
      m.Ledata(1, static_cast<uint32_t>(i * 0x800), chunk);
      m.Lidata(2, static_cast<uint32_t>(i * 0x800),
               NestedBlock(3, {LeafBlock(100, {static_cast<uint8_t>(k), static_cast<uint8_t>(i)}),
                               LeafBlock(1, Text("|"))}));
      m.Lidata(1, static_cast<uint32_t>(i * 0x800 + 0x400), LeafBlock(300, {static_cast<uint8_t>(0x80 + i)}));
    }
    m.Modend();
    ws.Write(name + ".obj", m);
    inputs += " " + name;
  }
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Pressure\"\nINPUT" + inputs + "\n");
  LinkRun reference = ws.RunInProcess("prog.def");
  ASSERT_EQ(reference.status, 0) << reference.err;
  const Bytes& expected = reference.File("PROG.VKX");
  ASSERT_FALSE(expected.empty());

  int flushedRuns = 0;
  size_t flushingBudget = 0;
  for (size_t budget = 4096; budget <= 160 * 1024; budget += 2048) {
    std::remove(ws.Path("PROG.VKX").c_str());  // not the reference run's output
    LinkRun r = ws.RunInProcess("prog.def", budget);
    if (r.status != 0) {
      EXPECT_EQ(r.status, 2) << "budget " << budget << ": " << r.err;
      EXPECT_FALSE(r.Has("PROG.VKX")) << "budget " << budget;
      continue;
    }
    if (r.flushes) {
      ++flushedRuns;
      flushingBudget = budget;
    }
    EXPECT_EQ(r.File("PROG.VKX"), expected) << "budget " << budget << ", flushes " << r.flushes;
  }
  ASSERT_GT(flushedRuns, 0) << "no budget made pass 2 write early";

  // In verbose mode every call of the image writer shows the spinner once:
  // one step per module in each pass, one per early write, one at the end.
  ws.Write("verbose.def", "OUTPUT prog\nDESCRIPTION \"Pressure\"\nVERBOSE\nINPUT" + inputs + "\n");
  LinkRun verbose = ws.RunInProcess("verbose.def", flushingBudget);
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_GT(verbose.flushes, 0u);
  EXPECT_EQ(std::count(verbose.out.begin(), verbose.out.end(), '\r'), long(6 + 6 + verbose.flushes + 1));
  EXPECT_EQ(verbose.File("PROG.VKX"), expected);
}

// The header's fixed and variable parts, byte for byte, built here from the
// layout of the format.
TEST(Images, HeaderBytes) {
  struct Case {
    std::string description, screen, thread;
    std::string extra;  // more directives
    uint32_t type, flags, stack;
    const char* file;
  };
  std::vector<Case> cases = {
      {"Ten chars!", "", "", "", 0, 0, 8192, "PROG.VKX"},
      {std::string(127, 'd'), std::string(70, 's'), std::string(17, 't'),
       "TYPE 2\nREENTRANT\nSYNCHRONIZE\nSTACK 16384\n", 2, 5, 16384, "PROG.DSK"},
      {"Mixed", "Screen", "Thr", "MULTIPLE\nTYPE 7\nSTACKSIZE 100000\n", 7, 2, 100000, "PROG.VKX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description.size());
    Workspace ws;
    Omf m = Module("hdr.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
    m.Segdef(Acbp(1, 2), 4, 3, 2)
        .Segdef(Acbp(1, 2), 3, 5, 4)
        .Pubdef(1, {{"_Prelude", 1}, {"_Stop", 3}})
        .Ledata(1, 0, {0x90, 0x90, 0x90, 0xC3})
        .Ledata(2, 0, {7, 8, 9})
        .Modend();
    ws.Write("hdr.obj", m);
    std::string def = "OUTPUT prog\nINPUT hdr\nDESCRIPTION \"" + c.description + "\"\n";
    if (!c.screen.empty()) def += "SCREENNAME \"" + c.screen + "\"\n";
    if (!c.thread.empty()) def += "THREADNAME \"" + c.thread + "\"\n";
    ws.Write("prog.def", def + c.extra);
    LinkRun r = ws.Run("prog.def");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Vkx v(r.File(c.file));

    size_t d = c.description.size(), s = c.screen.size(), t = c.thread.size();
    size_t headerLength = 149 + d + s + t;
    uint32_t code = static_cast<uint32_t>(headerLength), data = code + 4, end = data + 3;
    Bytes h;
    auto u32 = [&h](uint32_t x) {
      Bytes b = U32(x);
      h.insert(h.end(), b.begin(), b.end());
    };
    auto text = [&h](const std::string& x) { h.insert(h.end(), x.begin(), x.end()); };
    text("Velmora Loadable Module");
    h.push_back(0x1A);
    u32(4);
    h.push_back(8);
    text(c.file);
    h.insert(h.end(), 13 - 8, 0);
    u32(code);        // code image offset
    u32(4);           // code image size
    u32(data);        // data image offset
    u32(3);           // data image size
    u32(0);           // uninitialised data
    u32(end);         // custom data offset
    u32(0);           // custom data size
    u32(end);         // dependent modules
    u32(0);
    u32(end);         // relocations
    u32(0);
    u32(end);         // imports
    u32(0);
    u32(end);         // exports
    u32(0);
    u32(end);         // debug records
    u32(0);
    u32(1);           // start
    u32(3);           // exit
    u32(0);           // check unload
    u32(c.type);
    u32(c.flags);
    h.push_back(static_cast<uint8_t>(d));
    text(c.description);
    h.push_back(0);
    u32(c.stack);
    u32(0);
    text(" LONG");
    h.push_back(static_cast<uint8_t>(s));
    text(c.screen);
    h.push_back(0);
    h.push_back(static_cast<uint8_t>(t));
    text(c.thread);
    h.push_back(0);
    ASSERT_EQ(h.size(), headerLength);
    EXPECT_EQ(Slice(v.b, 0, headerLength), h);
    EXPECT_EQ(v.b.size(), size_t(end));
  }
}

// When tables follow, the data image keeps its whole length even where no
// record covers its end: the tables start behind it and the gap is zero.
TEST(Images, UncoveredEndOfTheDataImageBeforeTheTables) {
  Workspace ws;
  Omf m = Module("img.asm", {"CODE", "_TEXT", "DATA", "_DATA", "_BSS", "BSS"});
  fix::Fixup toCode;  // in _DATA at 0, to _TEXT: one relocation
  toCode.targetDatum = 1;
  m.Segdef(Acbp(1, 2), 4, 3, 2)
      .Segdef(Acbp(1, 2), 8, 5, 4)
      .Segdef(Acbp(4, 2), 0x30, 6, 7)  // _BSS: page aligned, at 0x100, never written
      .Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}})
      .Ledata(2, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
      .Fixupp({fix::Sub(toCode)})
      .Ledata(1, 0, {0xC3, 0xC3, 0xC3, 0xC3})
      .Modend();
  ws.Write("img.obj", m);
  ws.Write("prog.def", std::string(kDef) + "MODULE Dep\n");
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  ASSERT_EQ(v.dataImageSize(), 0x130u);
  ModuleSections s = ReadSections(v);
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(v.relocationOffset(), v.dataImageOffset() + 0x130);
  EXPECT_EQ(Hex32(s.relocations), (std::vector<std::string>{"80000000"}));
  EXPECT_EQ(s.dependents, (std::vector<std::string>{"Dep"}));
  EXPECT_EQ(Slice(v.b, v.dataImageOffset(), 8), Bytes(8, 0xFF));  // + code offset 0
  EXPECT_EQ(Slice(v.b, v.dataImageOffset() + 8, 0x128), Bytes(0x128, 0));
  EXPECT_EQ(v.b.size(), s.end);
}
