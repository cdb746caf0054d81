// Pass 2's data records: the most recent one is current across modules,
// LIDATA is patched in its compressed form, records may fill their segment
// exactly, long records grow the record buffer, empty records add nothing,
// and MODEND's start address gives warning 67.
#include <algorithm>

#include "pass2/fixup_world.h"

using namespace fw;

namespace {

Bytes Iota(size_t n, uint8_t start = 0) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
  return b;
}

Bytes Repeat(const Bytes& unit, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// A second module with one data segment _LIB (8 bytes, placed behind
// _CONST at data 0x300) and the external dsym.
Omf Lib() {
  Omf b = Module("lib.asm", {"DATA", "_LIB"});
  b.Segdef(Acbp(1, 2), 8, 3, 2).Extdef({"dsym"});
  return b;
}

const char* kTwo = "OUTPUT prog\nDESCRIPTION \"Fixups\"\nINPUT main lib\nIMPORT impfn impdat\n";

}  // namespace

// The last data record of a module stays current into the next one: a
// FIXUPP there before its first data record patches it, with the location in
// the previous record's segment and the target from the new module's tables.
// The record before it is complete and untouched.
TEST(DataRecords, FixupBeforeAModulesFirstDataRecordPatchesThePreviousModulesLast) {
  Workspace ws;
  Omf a = Base();
  a.Ledata(S_DATA, 0x40, Bytes(4, 0x11)).Ledata(S_TEXT, 0x100, {0x01, 0, 0, 0}).Modend();
  ws.Write("main.obj", a);
  Omf b = Lib();
  b.Fixupp({Fx(true, 5, 0, TGT, 0, EXT, 1)})
      .Ledata(1, 0, {0x02, 0, 0, 0, 0, 0, 0, 0})
      .Fixupp({Fx(true, 5, 4, TGT, 0, EXT, 1)})
      .Modend();
  ws.Write("lib.obj", b);
  ws.Write("prog.def", kTwo);
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(v.Data32(0x40), 0x11111111u);
  EXPECT_EQ(v.Code32(0x100), 0x101u);
  EXPECT_EQ(v.Data32(0x300), 2u);
  EXPECT_EQ(v.Data32(0x304), 0x100u);
  EXPECT_EQ(Relocs(v), (std::vector<uint32_t>{0x304, 0x40000100}));
}

// A fixup in an LIDATA record patches its iterated blocks as they stand, so
// the patched content is repeated; the location is the segment's address,
// plus the record's offset, plus the fixup's offset into the blocks.  A
// LEDATA record after it makes it complete.
TEST(DataRecords, LidataIsPatchedInItsBlocks) {
  Omf m = Base();
  // Blocks: 03 00 | 00 00 | 04 | 05 00 00 00: the content is at offset 5.
  m.Lidata(S_DATA, 0x40, LeafBlock(3, {0x05, 0, 0, 0}))
      .Fixupp({Fx(true, 5, 5, TGT, 0, EXT, X_DSYM)})
      .Ledata(S_DATA, 0x4C, {0xAB})
      .Lidata(S_CONST, 0, NestedBlock(2, {LeafBlock(1, {0, 0, 0, 0}), LeafBlock(2, {0x7E})}))
      .Fixupp({Fx(true, 5, 9, TGT, 0, EXT, X_CSYM)})
      .Modend();
  LinkRun r = LinkMain(m);
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(Slice(v.b, v.dataImageOffset() + 0x40, 13),
            (Bytes{0x05, 0x01, 0, 0, 0x05, 0x01, 0, 0, 0x05, 0x01, 0, 0, 0xAB}));
  EXPECT_EQ(Slice(v.b, v.dataImageOffset() + 0x200, 12),
            (Bytes{0, 0x02, 0, 0, 0x7E, 0x7E, 0, 0x02, 0, 0, 0x7E, 0x7E}));
  EXPECT_EQ(Relocs(v), (std::vector<uint32_t>{0x80000209, 0x45}));
}

// Data that ends exactly at its segment's end is taken, in both forms.
TEST(DataRecords, RecordsMayFillTheirSegmentExactly) {
  Omf m = Base();
  m.Ledata(S_CONST, 0xFC, {1, 2, 3, 4}).Lidata(S_DATA, 0x100, LeafBlock(0x40, {9, 8, 7, 6})).Modend();
  LinkRun r = LinkMain(m);
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(Slice(v.b, v.dataImageOffset() + 0x2FC, 4), (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(Slice(v.b, v.dataImageOffset() + 0x100, 0x100), Repeat({9, 8, 7, 6}, 0x40));
}

// The data record offset of a fixup has ten bits; a field may end exactly at
// the record's end.
TEST(DataRecords, FixupOffsetsUseAllTenBits) {
  Omf m = Base();
  m.Ledata(S_TEXT, 0, Bytes(0x300, 0))
      .Fixupp({Fx(true, 5, 0x0FF, TGT, 0, EXT, X_DSYM), Fx(true, 5, 0x200, TGT, 0, EXT, X_DSYM, 1),
               Fx(true, 5, 0x2FC, TGT, 0, EXT, X_DSYM, 2)})
      .Modend();
  LinkRun r = LinkMain(m);
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(v.Code32(0x0FF), 0x100u);
  EXPECT_EQ(v.Code32(0x200), 0x101u);
  EXPECT_EQ(v.Code32(0x2FC), 0x102u);
  EXPECT_EQ(Relocs(v), (std::vector<uint32_t>{0x400002FC, 0x40000200, 0x400000FF}));
}

// A body longer than the 2048-byte record buffer grows it; the shorter
// records after it, across a file block boundary, still read right.
TEST(DataRecords, LongRecordsGrowTheBuffer) {
  Omf m = Module("big.asm", {"CODE", "_TEXT", "DATA", "_BIG"});
  m.Segdef(Acbp(1, 2), 2, 3, 2).Segdef(Acbp(1, 2), 0x2000, 5, 4).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
  m.Ledata(2, 0, Iota(3000)).Fixupp({Fx(true, 5, 1000, TGT, 0, SEG, 2, 0x10)});
  m.Ledata(2, 3000, Iota(100, 0x80)).Ledata(2, 5000, Iota(2100, 0x40)).Ledata(2, 3100, Iota(10, 0xF0));
  m.Modend();
  ASSERT_GT(m.size(), 4096u);
  Workspace ws;
  ws.Write("big.obj", m);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Big\"\nINPUT big\n");
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  Bytes expect = Iota(3000);
  // 0xE8 0xE9 0xEA 0xEB at 1000 plus 0x10 (the segment is at data 0).
  expect[1000] = 0xF8;
  Bytes more = Iota(100, 0x80);
  expect.insert(expect.end(), more.begin(), more.end());
  more = Iota(10, 0xF0);
  expect.insert(expect.end(), more.begin(), more.end());
  EXPECT_EQ(Slice(v.b, v.dataImageOffset(), 3110), expect);
  EXPECT_EQ(Slice(v.b, v.dataImageOffset() + 5000, 2100), Iota(2100, 0x40));
  EXPECT_EQ(Relocs(v), (std::vector<uint32_t>{1000}));
}

// An empty LEDATA or LIDATA record (only its segment index and offset) is
// valid: it becomes the current record, with no bytes, and the output is
// byte for byte that of the link without it, wherever its offset points.
TEST(DataRecords, EmptyRecordsAddNothing) {
  auto link = [](bool withEmpty, uint32_t emptyOffset) {
    Omf m = Base();
    m.Ledata(S_TEXT, 0x100, {0, 0, 0, 0}).Fixupp({Fx(true, 5, 0, TGT, 0, EXT, X_DSYM)});
    if (withEmpty) m.Ledata(S_CONST, emptyOffset, {});
    m.Ledata(S_DATA, 0x10, {1, 2, 3, 4});
    if (withEmpty) m.Lidata(S_CONST, emptyOffset, {}).Ledata(S_DATA, emptyOffset, {});
    m.Modend();
    return LinkMain(m, "OUTPUT prog\nDESCRIPTION \"Fixups\"\nINPUT main\nIMPORT impfn impdat\n");
  };
  LinkRun plain = link(false, 0);
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (uint32_t offset : {0x0u, 0xF0u, 0x100u, 0x10000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(offset);
    LinkRun r = link(true, offset);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.File("PROG.VKX"), plain.File("PROG.VKX"));
  }
}

// An empty record is current: a fixup after it lies outside it, although
// the record before it had room for the field.
TEST(DataRecords, AnEmptyRecordIsCurrent) {
  Omf m = Base();
  m.Ledata(S_TEXT, 0x100, {0, 0, 0, 0}).Ledata(S_DATA, 0x20, {});
  m.Fixupp({Fx(true, 5, 0, TGT, 0, EXT, X_DSYM)});
  unsigned pos = Pos(m);
  m.Modend();
  LinkRun r = LinkMain(m);
  EXPECT_EQ(r.status, 44);
  EXPECT_EQ(r.err, "FATAL: Malformed object record type 156.\n\t" + Tail(pos) + "\n");
  EXPECT_FALSE(r.Has("PROG.VKX"));
}

// MODEND: a start address (bit 0x40 of the module type) gives warning 67 for
// each module that has one, and the link goes on; records after MODEND are
// never read.
TEST(DataRecords, ModendStartAddressWarns) {
  struct Row {
    uint8_t mainType, libType;
    std::string err;
  };
  const std::string w = "WARNING: A MODEND record specified a starting procedure address in ";
  const std::vector<Row> rows = {
      {0x00, 0x00, ""},
      {0x80, 0x00, ""},
      {0xC0, 0x00, w + "MAIN.OBJ(main.asm).\n"},
      {0x40, 0xC1, w + "MAIN.OBJ(main.asm).\n" + w + "LIB.OBJ(lib.asm).\n"},
      {0x00, 0x41, w + "LIB.OBJ(lib.asm).\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.err);
    Workspace ws;
    Omf a = Base();
    a.Ledata(S_TEXT, 0x100, {0, 0, 0, 0}).Modend(row.mainType);
    // Behind MODEND: a fixup that would fail and a record that would not fit.
    a.Fixupp({Fx(true, 5, 0, TGT, 0, EXT, 99)}).Ledata(S_CONST, 0x100, {1});
    ws.Write("main.obj", a);
    Omf b = Lib();
    b.Ledata(1, 0, {0x02}).Modend(row.libType);
    ws.Write("lib.obj", b);
    ws.Write("prog.def", kTwo);
    LinkRun r = ws.Run("prog.def");
    int warnings = static_cast<int>(std::count(row.err.begin(), row.err.end(), '\n'));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, Banner() + (warnings ? Summary(0, warnings) : ""));
    ASSERT_TRUE(r.Has("PROG.VKX"));
    Vkx v(r.File("PROG.VKX"));
    EXPECT_EQ(v.Code32(0x100), 0u);
    EXPECT_EQ(v.Data(0x300), 0x02);
  }
}
