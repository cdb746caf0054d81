// Pass 2 under a heap budget: when an allocation finds nothing left to
// release, finished data records are written out in the middle of the pass
// and freed.  Whatever the budget, a link that succeeds gives exactly the
// bytes of the link without one; one that cannot fit ends with message 2.
#include "pass2/fixup_world.h"

namespace {

// Module i of a link of many: 12 LEDATA records in _TEXT and 12 LIDATA
// records in _DATA, each followed by fixups that make relocation items and
// import references (and patch the iterated blocks).  Module 0 defines the
// procedures and the two targets.
Omf BigModule(int i) {
  Omf m = Module("m" + std::to_string(i) + ".asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  m.Segdef(Acbp(1, 2), 12 * 0x140, 3, 2).Segdef(Acbp(3, 2), 12 * 0x100, 5, 4);
  if (i == 0) m.Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}, {"gcode", 0x20}}).Pubdef(2, {{"gdata", 0x40}});
  m.Extdef({"gcode", "gdata", "impfn"});
  for (unsigned k = 0; k < 12; ++k) {
    Bytes code(0x140);
    for (size_t b = 0; b < code.size(); ++b) code[b] = static_cast<uint8_t>(i * 31 + k * 7 + b);
    m.Ledata(1, k * 0x140, code);
    m.Fixupp({fw::Fx(true, 5, 0x10, fw::TGT, 0, fw::EXT, 2, k), fw::Fx(false, 5, 0x20, fw::TGT, 0, fw::EXT, 1),
              fw::Fx(false, 5, 0x30 + k, fw::TGT, 0, fw::EXT, 3)});
    Bytes leaf(8);
    for (size_t b = 0; b < leaf.size(); ++b) leaf[b] = static_cast<uint8_t>(0xA0 + i + k + b);
    // 4 x (8 x 8 bytes): the leaf's content is at offset 9 of the blocks.
    m.Lidata(2, k * 0x100, NestedBlock(4, {LeafBlock(8, leaf)}));
    m.Fixupp({fw::Fx(true, 5, 9, fw::TGT, 0, fw::EXT, 1, i)});
  }
  m.Modend();
  return m;
}

}  // namespace

TEST(Pass2Memory, FlushesInThePassGiveTheSameModule) {
  constexpr int kModules = 30;
  Workspace ws;
  std::string input;
  for (int i = 0; i < kModules; ++i) {
    Omf m = BigModule(i);
    ASSERT_GT(m.size(), 4096u);  // pass 2 moves across blocks of each file
    ws.Write("m" + std::to_string(i) + ".obj", m);
    input += " m" + std::to_string(i);
  }
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Memory\"\nINPUT" + input + "\nIMPORT impfn\n");

  LinkRun reference = ws.Run("prog.def");
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_EQ(reference.err, "");
  const Bytes& expect = reference.File("PROG.VKX");
  Vkx v(expect);
  ASSERT_EQ(v.relocationCount(), kModules * 12u * 2);
  ASSERT_EQ(v.importCount(), 1u);

  unsigned flushedRuns = 0, manyFlushes = 0, tooSmall = 0;
  for (size_t budget = 16 * 1024; budget <= 640 * 1024; budget = budget * 9 / 8) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    LinkRun r = ws.RunInProcess("prog.def", budget);
    if (r.status == 2) {
      // Too small for the link's tables: message 2 and nothing left behind.
      ++tooSmall;
      EXPECT_EQ(r.err.rfind("FATAL: Unable to allocate ", 0), 0u) << r.err;
      EXPECT_FALSE(r.Has("PROG.VKX"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, reference.out);
    EXPECT_TRUE(r.File("PROG.VKX") == expect) << "output differs after " << r.flushes << " flushes";
    if (r.flushes > 0) ++flushedRuns;
    if (r.flushes > 3) ++manyFlushes;
  }
  // The scan reaches budgets that flush, several times in one pass too.
  EXPECT_GE(flushedRuns, 3u);
  EXPECT_GE(manyFlushes, 1u);
  EXPECT_GE(tooSmall, 1u);
  LinkRun unbudgeted = ws.RunInProcess("prog.def");
  EXPECT_EQ(unbudgeted.flushes, 0u);
  EXPECT_TRUE(unbudgeted.File("PROG.VKX") == expect);
}

// Once pass 2 has read a module to its end nothing reads it again: none of
// its cached blocks stays, its last one included, whether memory ran short
// or not.
TEST(Pass2Memory, ModulesReadByPassTwoKeepNoBlocks) {
  constexpr int kModules = 8;
  Workspace ws;
  std::string input;
  for (int i = 0; i < kModules; ++i) {
    Omf m = BigModule(i);
    ASSERT_GT(m.size(), 4096u);
    ws.Write("m" + std::to_string(i) + ".obj", m);
    input += " m" + std::to_string(i);
  }
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Memory\"\nINPUT" + input + "\nIMPORT impfn\n");
  LinkRun reference = ws.RunInProcess("prog.def");
  ASSERT_EQ(reference.status, 0) << reference.err;
  EXPECT_EQ(reference.cachedBlocks, 0u);

  unsigned budgeted = 0;
  for (size_t budget : {48 * 1024, 64 * 1024, 96 * 1024, 160 * 1024}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    LinkRun r = ws.RunInProcess("prog.def", budget);
    if (r.status != 0) continue;
    ++budgeted;
    EXPECT_EQ(r.cachedBlocks, 0u);
    EXPECT_TRUE(r.File("PROG.VKX") == reference.File("PROG.VKX"));
  }
  EXPECT_GE(budgeted, 2u);
}
