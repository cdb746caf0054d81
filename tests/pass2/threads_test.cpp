// Fixup threads outlive their record and their module; a failed fixup ends
// its record (later fixups and threads of it are not applied) but not the
// next record; warnings end nothing.  And the order in which relocation
// items and import references are recorded.
#include "pass2/fixup_world.h"

using namespace fw;

namespace {

fix::Fixup ViaThreads(unsigned offset, int targetThread, int frameThread) {
  fix::Fixup f;
  f.offset = offset;
  f.targetThread = targetThread;
  f.frameThread = frameThread;
  return f;
}

}  // namespace

// Threads stored by a record of threads alone (before any data record of the
// link, which it does not need) serve fixups of later records; in the next
// module the stored index is looked up in that module's own tables, until
// the module stores a thread of its own.
TEST(FixupThreads, ThreadsServeLaterRecordsAndModules) {
  Workspace ws;
  Omf a = Base();
  a.Fixupp({fix::Thread(false, EXT, 2, X_CSYM), fix::Thread(true, TGT, 1), fix::Thread(true, GRP, 3, G_DGROUP),
            fix::Thread(true, LOC, 0)})
      .Ledata(S_TEXT, 0x100, Bytes(8, 0))
      .Fixupp({fix::Sub(ViaThreads(0, 2, 1))})
      .Ledata(S_DATA, 0x40, Bytes(8, 0));
  fix::Fixup viaFrame3;
  viaFrame3.frameThread = 3;
  viaFrame3.targetMethod = EXT;
  viaFrame3.targetDatum = X_DSYM;
  fix::Fixup viaFrame0 = viaFrame3;  // the location's frame: data
  viaFrame0.frameThread = 0;
  viaFrame0.offset = 4;
  a.Fixupp({fix::Sub(viaFrame3), fix::Sub(viaFrame0)}).Modend();
  ws.Write("main.obj", a);

  // Externals of b: 1 dsym, 2 impfn.  Its _TEXT piece follows a's at 0x300.
  Omf b = Module("lib.asm", {"CODE", "_TEXT"});
  b.Segdef(Acbp(1, 2), 8, 3, 2).Extdef({"dsym", "impfn"}).Ledata(1, 0, Bytes(8, 0));
  b.Fixupp({fix::Sub(ViaThreads(0, 2, 1)), fix::Thread(false, EXT, 2, 1), fix::Sub(ViaThreads(4, 2, 1))});
  b.Modend();
  ws.Write("lib.obj", b);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Fixups\"\nINPUT main lib\nIMPORT impfn impdat\n");
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(v.Code32(0x100), 0x200u);  // csym through target thread 2
  EXPECT_EQ(v.Data32(0x40), 0x100u);   // frame thread 3: DGROUP
  EXPECT_EQ(v.Data32(0x44), 0x100u);   // frame thread 0: the location, data
  EXPECT_EQ(v.Code32(0x300), 0u);      // b's external 2: impfn, displacement 0
  EXPECT_EQ(v.Code32(0x304), 0x100u);  // b's own thread 2: dsym
  EXPECT_EQ(Relocs(v), (std::vector<uint32_t>{0x40000304, 0x44, 0x40, 0xC0000100}));
  EXPECT_EQ(Imports(v), (std::vector<Import>{{"impfn", {0xC0000300}}}));
}

// The first fixup of the record fails: the fixup and the thread behind it in
// the same record are not applied, the next record is.  The map of the
// deleted module shows the one relocation item, made through the thread as
// it stood before the failing record (csym, a code target).
TEST(FixupThreads, FailedFixupEndsItsRecordOnly) {
  Omf m = Base();
  m.Ledata(S_TEXT, 0x100, Bytes(16, 0));
  m.Fixupp({fix::Thread(false, EXT, 0, X_CSYM), Fx(false, 5, 0, LOC, 0, EXT, X_ABSYM),
            fix::Sub(ViaThreads(8, 0, -1)), fix::Thread(false, EXT, 0, X_DSYM)});
  unsigned pos = Pos(m);
  fix::Fixup later = ViaThreads(4, 0, -1);
  m.Fixupp({fix::Sub(later)}).Modend();
  LinkRun r = LinkMain(m);
  EXPECT_EQ(r.status, 29);
  EXPECT_EQ(r.err, "ERROR: Invalid self relative fixup target type 3.\n\t" + Tail(pos) + "\n");
  EXPECT_EQ(r.out, Banner() + Summary(1, 0));
  EXPECT_FALSE(r.Has("PROG.VKX"));
  EXPECT_EQ(MapSection(r.Text("PROG.MAP"), "Relocation Items"),
            "CODE 00000104 (add CODE load base)\n          1 relocation items\n");
}

// Warnings 13 and 14 store their low bits and the record goes on.
TEST(FixupThreads, WarningsDoNotEndTheRecord) {
  Omf m = Base();
  m.Ledata(S_TEXT, 0x100, Bytes(12, 0));
  m.Fixupp({Fx(false, 0, 0, LOC, 0, SEG, S_TEXT, 0x1C8), Fx(false, 1, 2, LOC, 0, SEG, S_TEXT, 0x9000),
            Fx(true, 5, 8, TGT, 0, EXT, X_DSYM)});
  unsigned pos = Pos(m);
  m.Modend();
  LinkRun r = LinkMain(m);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "WARNING: Relative fixup at 0001:0100 exceeds field width.  " + Tail(pos) +
                       "\nWARNING: Relative fixup at 0001:0102 out of range.  " + Tail(pos) + "\n");
  EXPECT_EQ(r.out, Banner() + Summary(0, 2));
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(Slice(v.b, v.codeImageOffset() + 0x100, 12),
            (Bytes{0xC7, 0, 0xFC, 0x8E, 0, 0, 0, 0, 0x00, 0x01, 0, 0}));
  EXPECT_EQ(Relocs(v), (std::vector<uint32_t>{0x40000108}));
}

// Relocation items and import references are recorded newest first, with
// no search for duplicates; imports without references are left out of the
// table, the others follow the import list (the last named first).
TEST(FixupLists, RecordedNewestFirst) {
  Omf m = Base();
  m.Ledata(S_TEXT, 0x10, Bytes(0x30, 0));
  m.Fixupp({Fx(true, 5, 0x00, TGT, 0, EXT, X_DSYM), Fx(true, 5, 0x10, TGT, 0, EXT, X_CSYM),
            Fx(true, 5, 0x20, TGT, 0, EXT, X_DSYM), Fx(true, 5, 0x20, TGT, 0, EXT, X_DSYM),
            Fx(false, 5, 0x28, TGT, 0, EXT, X_IMPFN)});
  m.Ledata(S_DATA, 0x80, Bytes(8, 0));
  m.Fixupp({Fx(true, 5, 0, TGT, 0, EXT, X_IMPFN), Fx(true, 5, 4, TGT, 0, EXT, X_IMPFN, 0x10)});
  m.Modend();
  LinkRun r = LinkMain(m);
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(Relocs(v), (std::vector<uint32_t>{0x40000030, 0x40000030, 0xC0000020, 0x40000010}));
  EXPECT_EQ(v.Code32(0x30), 0x200u);  // fixed twice: both additions stay
  EXPECT_EQ(Imports(v), (std::vector<Import>{{"impfn", {0x80000084, 0x80000080, 0x40000038}}}));
  EXPECT_EQ(MapSection(r.Text("PROG.MAP"), "Import Items"),
            "  impdat                           (Not Referenced)\n"
            "  impfn                           \n"
            "     DATA 00000084  Absolute Fixup\n"
            "     DATA 00000080  Absolute Fixup\n"
            "     CODE 00000038  Relative Fixup\n"
            "          2 import items\n");

  // Both imports referenced: impdat, the last named, comes first.
  Omf two = Base();
  two.Ledata(S_TEXT, 0x100, Bytes(8, 0))
      .Fixupp({Fx(false, 5, 0, TGT, 0, EXT, X_IMPFN), Fx(false, 5, 4, TGT, 0, EXT, X_IMPDAT)})
      .Modend();
  r = LinkMain(two);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Imports(Vkx(r.File("PROG.VKX"))),
            (std::vector<Import>{{"impdat", {0x40000104}}, {"impfn", {0x40000100}}}));
}

// A thread keeps the 3-bit method of its subrecord: a target thread's low two
// bits choose the target method (an index is always read for it), a frame
// thread's method is the frame method, refused as in an explicit frame.  The
// displacement follows the fix data's own P bit.
TEST(FixupThreads, ThreadMethods) {
  auto via = [](const Bytes& thread, int targetThread, int frameThread, uint32_t displacement = 0) {
    fix::Fixup f = ViaThreads(0, targetThread, frameThread);
    if (targetThread < 0) {
      f.targetMethod = EXT;
      f.targetDatum = X_DSYM;
    }
    f.hasDisplacement = displacement != 0;
    f.displacement = displacement;
    return Cat({thread, fix::Sub(f)});
  };
  const Bytes zero = {0, 0, 0, 0};
  const std::string frame = "ERROR: Bad frame method ";
  const std::vector<FixupRow> rows = {
      {"target method 4 is a segment", S_TEXT, zero, via(fix::Thread(false, 4, 1, S_CONST), 1, -1, 8), 0, "",
       {0x08, 0x02, 0, 0}, {0x40000100}, {}},
      {"target method 5 is a group", S_TEXT, zero, via(fix::Thread(false, 5, 0, G_CGROUP), 0, -1, 0x30), 0, "",
       {0x30, 0, 0, 0}, {0xC0000100}, {}},
      {"target method 6 is an external", S_TEXT, zero, via(fix::Thread(false, 6, 3, X_CSYM), 3, -1), 0, "",
       {0x00, 0x02, 0, 0}, {0xC0000100}, {}},
      {"target method 7 is refused as 3", S_TEXT, zero, via(fix::Thread(false, 7, 2, 1), 2, -1), 11,
       "ERROR: Attempt to do a fixup to an invalid target frame (target type 3)\n\t", {}, {}, {}},
      {"frame segment", S_TEXT, zero, via(fix::Thread(true, SEG, 2, S_DATA), -1, 2), 0, "", {0x00, 0x01, 0, 0},
       {0x40000100}, {}},
      {"frame external", S_TEXT, zero, via(fix::Thread(true, EXT, 2, X_IMPFN), -1, 2), 28,
       "ERROR: Attempt to do an absolute fixup with frame type 2.\n\t", {}, {}, {}},
      {"frame method 3 (with its index)", S_TEXT, zero, via(fix::Thread(true, 3, 1, 1), -1, 1), 11,
       frame + "3 in FIXUPP.\n\t", {}, {}, {}},
      {"frame method 6", S_TEXT, zero, via(fix::Thread(true, 6, 1), -1, 1), 11, frame + "6 in FIXUPP.\n\t", {},
       {}, {}},
      {"frame method 7", S_TEXT, zero, via(fix::Thread(true, 7, 3), -1, 3), 11, frame + "7 in FIXUPP.\n\t", {},
       {}, {}},
  };
  for (const FixupRow& row : rows) CheckFixupRow(row);
}
