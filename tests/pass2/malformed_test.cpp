// Malformed data and fixup records end the run with a fatal diagnostic that
// names the record's module and the file offset of its checksum byte: 112
// for an index that names nothing, 113 for a record whose fields or blocks
// do not fit it, 114 for data beyond its segment.  No output is left.
#include <functional>

#include "pass2/fixup_world.h"

using namespace fw;

namespace {

// Three of the four tests are tables of rows: CheckRows gives each row a fresh base module, lets
// the row append its records, closes the module, links it and compares exit status, diagnostic and
// output. The refused record must be the last one a row appends, because the expected file offset
// is read off the module's size before MODEND is added. The remaining test covers the accepted
// side of the nesting limit and checks the bytes that reach the output module.
struct Row {
  const char* name;
  std::function<void(Omf&)> records;  // appended to the base module
  int status;
  std::string message;  // up to the tail
};

// A row completes this with the index in decimal, so 0x1234 is expected as 4660.
const std::string kIndex = "Invalid index ";
// The record type is printed in decimal: 156 is 0x9C, and 160 and 162 below are 0xA0 and 0xA2.
const std::string kFixupp = "Malformed object record type 156.\n\t";
const std::string kLedata = "Malformed object record type 160.\n\t";
const std::string kLidata = "Malformed object record type 162.\n\t";

// A FIXUPP that comes after an 8-byte record at _TEXT:0x100.
std::function<void(Omf&)> AfterRecord(std::initializer_list<Bytes> subs) {
  // The lambda needs its own copy, since an initializer_list does not own its elements and the
  // lambda is called after this function has returned.
  std::vector<Bytes> v(subs);
  return [v](Omf& m) {
    m.Ledata(S_TEXT, 0x100, Bytes(8, 0));
    Bytes body;
    // Subrecords are joined as raw bytes into one record, so a cut subrecord stays cut and a
    // thread shares its record with the fixup that uses it.
    for (const Bytes& s : v) body.insert(body.end(), s.begin(), s.end());
    m.Record(0x9C, body);
  };
}

fix::Fixup Threaded(int targetThread, int frameThread) {
  fix::Fixup f;
  f.targetThread = targetThread;
  f.frameThread = frameThread;
  // A negative number means no thread. Without a frame thread the frame is taken from the target,
  // so no separate frame index can be the one reported.
  if (frameThread < 0) f.frameMethod = TGT;
  return f;
}

// Iterated data nested `levels` deep around one 1-byte leaf.
Bytes Nest(int levels, unsigned repeat = 1) {
  // The leaf counts as the first level, so Nest(17) is a leaf inside 16 wrappers and expands to
  // repeat to the power of levels bytes.
  Bytes b = LeafBlock(repeat, {0x5A});
  for (int i = 1; i < levels; ++i) b = Cat({U16(repeat), U16(1), b});
  return b;
}

void CheckRows(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Omf m = Base();
    row.records(m);
    // Must be taken before Modend, which appends a record and would move the last byte away from
    // the record under test.
    unsigned pos = Pos(m);
    m.Modend();
    LinkRun r = LinkMain(m);
    EXPECT_EQ(r.status, row.status);
    // The whole text is compared, so a second diagnostic or a different position fails the row as
    // well.
    EXPECT_EQ(r.err, "FATAL: " + row.message + Tail(pos) + "\n");
    EXPECT_EQ(r.out, Banner());
    EXPECT_FALSE(r.Has("PROG.VKX"));
    // A fatal end leaves no map either, unlike the failed fixups of CheckFixupRow, whose map is
    // still read.
    EXPECT_FALSE(r.Has("PROG.MAP"));
  }
}

}  // namespace

// The base module has 3 segments, 2 groups and 5 externals, so 4, 3 and 6 are the first indexes
// past each table. A thread that was never stored is reported as index 0, even when another thread
// has been defined.
TEST(MalformedPass2, IndexesThatNameNothing) {
  CheckRows({
      {"data record, segment 0", [](Omf& m) { m.Ledata(0, 0, {1}); }, 43, kIndex + "0.\n\t"},
      {"data record, segment beyond the count", [](Omf& m) { m.Ledata(4, 0, {1}); }, 43, kIndex + "4.\n\t"},
      {"iterated data, two-byte segment index", [](Omf& m) { m.Lidata(0x1234, 0, LeafBlock(1, {1})); }, 43,
       kIndex + "4660.\n\t"},
      {"target segment 0", AfterRecord({Fx(true, 5, 0, TGT, 0, SEG, 0)}), 43, kIndex + "0.\n\t"},
      {"target segment 4", AfterRecord({Fx(true, 5, 0, TGT, 0, SEG, 4)}), 43, kIndex + "4.\n\t"},
      {"target group 0", AfterRecord({Fx(true, 5, 0, TGT, 0, GRP, 0)}), 43, kIndex + "0.\n\t"},
      {"target group 3", AfterRecord({Fx(true, 5, 0, TGT, 0, GRP, 3)}), 43, kIndex + "3.\n\t"},
      {"target external 0", AfterRecord({Fx(true, 5, 0, TGT, 0, EXT, 0)}), 43, kIndex + "0.\n\t"},
      {"target external 6", AfterRecord({Fx(true, 5, 0, TGT, 0, EXT, 6)}), 43, kIndex + "6.\n\t"},
      {"frame segment 0", AfterRecord({Fx(true, 5, 0, SEG, 0, EXT, X_DSYM)}), 43, kIndex + "0.\n\t"},
      {"frame group 3", AfterRecord({Fx(true, 5, 0, GRP, 3, EXT, X_DSYM)}), 43, kIndex + "3.\n\t"},
      {"frame external 200", AfterRecord({Fx(false, 5, 0, EXT, 200, EXT, X_CSYM)}), 43, kIndex + "200.\n\t"},
      {"target checked before frame", AfterRecord({Fx(true, 5, 0, SEG, 9, SEG, 8)}), 43, kIndex + "8.\n\t"},
      {"target thread never defined", AfterRecord({fix::Sub(Threaded(2, -1))}), 43, kIndex + "0.\n\t"},
      {"frame thread never defined", AfterRecord({fix::Sub(Threaded(-1, 1))}), 43, kIndex + "0.\n\t"},
      {"another target thread defined", AfterRecord({fix::Thread(false, EXT, 1, X_DSYM), fix::Sub(Threaded(3, -1))}),
       43, kIndex + "0.\n\t"},
      {"a thread's stored index beyond the table",
       AfterRecord({fix::Thread(true, GRP, 0, 7), fix::Sub(Threaded(-1, 0))}), 43, kIndex + "7.\n\t"},
      {"an index error ends the run after earlier fixups",
       AfterRecord({Fx(true, 5, 0, TGT, 0, EXT, X_DSYM), Fx(true, 5, 4, TGT, 0, EXT, 9)}), 43,
       kIndex + "9.\n\t"},
  });
}

// The field, not just its offset, must lie in the 8-byte record: a dword at 5, a word at 7 and a
// byte at 8 each end at 9, one too far. Nest(18) is one level over the limit.
TEST(MalformedPass2, RecordsWhoseFieldsDoNotFit) {
  CheckRows({
      {"data record without its offset", [](Omf& m) { m.Record(0xA0, {S_TEXT, 0, 0, 0}); }, 44, kLedata},
      {"data record with an empty body", [](Omf& m) { m.Record(0xA0, {}); }, 44, kLedata},
      {"iterated data record without its offset", [](Omf& m) { m.Record(0xA2, {S_TEXT, 0}); }, 44, kLidata},
      {"iterated block header cut",
       [](Omf& m) { m.Lidata(S_DATA, 0, Cat({LeafBlock(1, {1}), {1, 0, 0}})); }, 44, kLidata},
      {"leaf content past the end", [](Omf& m) { m.Lidata(S_DATA, 0, {1, 0, 0, 0, 5, 1, 2}); }, 44, kLidata},
      {"leaf without its length", [](Omf& m) { m.Lidata(S_DATA, 0, {1, 0, 0, 0}); }, 44, kLidata},
      {"fewer nested blocks than counted", [](Omf& m) { m.Lidata(S_DATA, 0, Cat({U16(1), U16(2), LeafBlock(1, {1})})); },
       44, kLidata},
      {"nested 18 deep", [](Omf& m) { m.Lidata(S_DATA, 0, Nest(18)); }, 44, kLidata},
      {"fixup cut after its locat", AfterRecord({{0xC4, 0x00}}), 44, kFixupp},
      {"fixup without its target datum", AfterRecord({{0xD4, 0x00, 0x50}}), 44, kFixupp},
      {"fixup with a cut two-byte datum", AfterRecord({{0xD4, 0x00, 0x50, 0x81}}), 44, kFixupp},
      {"fixup with a cut displacement", AfterRecord({{0xD4, 0x00, 0x50, 0x01, 0x10, 0x00}}), 44, kFixupp},
      {"thread without its index", AfterRecord({{0x02}}), 44, kFixupp},
      {"dword past the record's end", AfterRecord({Fx(true, 5, 5, TGT, 0, EXT, X_DSYM)}), 44, kFixupp},
      {"word past the record's end", AfterRecord({Fx(false, 1, 7, TGT, 0, EXT, X_CSYM)}), 44, kFixupp},
      {"byte past the record's end", AfterRecord({Fx(true, 0, 8, LOC, 0, EXT, X_ABSYM)}), 44, kFixupp},
      {"offset 1023 in an 8-byte record", AfterRecord({Fx(true, 4, 1023, LOC, 0, EXT, X_ABSYM)}), 44, kFixupp},
      {"field outside an iterated data record",
       [](Omf& m) {
         // Fixups patch the blocks as stored, before expansion: the dword at 6 would end at 10,
         // past these 9 bytes, although the data expands to 256.
         m.Lidata(S_DATA, 0, LeafBlock(64, {1, 2, 3, 4}));  // 9 bytes as stored
         m.Fixupp({Fx(true, 5, 6, TGT, 0, EXT, X_DSYM)});
       },
       44, kFixupp},
      {"frame thread number 4", AfterRecord({fix::Sub(Threaded(-1, 4))}), 44, kFixupp},
      {"frame thread number 7", AfterRecord({fix::Thread(true, TGT, 3), fix::Sub(Threaded(-1, 7))}), 44, kFixupp},
      {"MODEND without its module type", [](Omf& m) { m.Record(0x8A, {}); }, 44,
       "Malformed object record type 138.\n\t"},
      {"a fixup before any data record of the link",
       [](Omf& m) { m.Fixupp({fix::Thread(false, EXT, 0, X_DSYM), Fx(true, 5, 0, TGT, 0, EXT, X_DSYM)}); }, 44,
       kFixupp},
  });
}

// The end of the expanded data is what counts: 0xFC + 5 is 0x101 in the 0x100 bytes of _CONST, and
// 0x100 + 0x41 * 4 is 0x204 in the 0x200 of _DATA. Neither an offset that wraps in 32 bits nor a
// product far beyond 64 bits may pass as small. In the last row the first block ends exactly at
// 0x200 and the single byte after it is refused.
TEST(MalformedPass2, DataBeyondItsSegment) {
  const std::string cnst = "Data for segment _CONST lies outside its length.\n\t";
  const std::string data = "Data for segment _DATA lies outside its length.\n\t";
  CheckRows({
      {"one byte too many", [](Omf& m) { m.Ledata(S_CONST, 0xFC, {1, 2, 3, 4, 5}); }, 45, cnst},
      {"at the segment's end", [](Omf& m) { m.Ledata(S_CONST, 0x100, {1}); }, 45, cnst},
      {"an offset that wraps", [](Omf& m) { m.Ledata(S_CONST, 0xFFFFFFFF, {1, 2}); }, 45, cnst},
      {"iterated data expanding one block too far",
       [](Omf& m) { m.Lidata(S_DATA, 0x100, LeafBlock(0x41, {1, 2, 3, 4})); }, 45, data},
      {"nested repetition", [](Omf& m) { m.Lidata(S_DATA, 0, Nest(2, 0x100)); }, 45, data},
      {"17 levels of 65535 repetitions", [](Omf& m) { m.Lidata(S_DATA, 0, Nest(17, 0xFFFF)); }, 45, data},
      {"later blocks of the record", [](Omf& m) { m.Lidata(S_DATA, 0x1F0, Cat({LeafBlock(4, {1, 2, 3, 4}), LeafBlock(1, {9})})); },
       45, data},
  });
}

// The deepest nesting taken in: the outermost block and 16 nested levels.
TEST(MalformedPass2, SeventeenLevelsAreTakenIn) {
  Omf m = Base();
  // Both records are 17 levels deep. The second puts a threefold wrapper around Nest(16), so
  // repetition at the outermost level shows as three bytes.
  m.Lidata(S_DATA, 0x10, Nest(17)).Lidata(S_CONST, 0, Cat({U16(3), U16(1), Nest(16)})).Modend();
  LinkRun r = LinkMain(m);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(v.Data(0x10), 0x5A);
  EXPECT_EQ(Slice(v.b, v.dataImageOffset() + 0x200, 3), (Bytes{0x5A, 0x5A, 0x5A}));
  // The file ends with the last data byte stored, at 0x200 + 3, and not at the 0x300 where _CONST
  // ends.
  EXPECT_EQ(v.b.size(), v.dataImageOffset() + 0x203);
}
