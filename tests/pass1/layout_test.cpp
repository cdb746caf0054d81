// Address assignment as the output module shows it: where the images start
// behind the variable header, empty images, and images too large for the
// module's tables.
#include <gtest/gtest.h>

#include "pass1/pass1_helpers.h"
#include "support/vkx.h"

using namespace pass1;

// The code image starts right behind the thread name's zero byte: 149 bytes
// plus the description, the screen name and the thread name.
TEST(Layout, ImagesStartBehindTheVariableHeader) {
  struct Row {
    std::string directives;
    uint32_t codeOffset;
  };
  const std::vector<Row> rows = {
      {"DESCRIPTION \"0123456789\"\n", 159},
      {"DESCRIPTION \"0123456789\"\nSCREENNAME \"Screen\"\nTHREADNAME \"Thr\"\n", 168},
      {"DESCRIPTION \"D\"\nSCREENNAME \"\"\nTHREADNAME \"\"\n", 150},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.directives);
    Workspace ws;
    Omf m = Module("a.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
    m.Segdef(Acbp(1, 2), 5, 3, 2).Segdef(Acbp(3, 2), 7, 5, 4).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
    m.Ledata(1, 0, {1, 2, 3, 4, 5}).Ledata(2, 0, {9, 8, 7, 6, 5, 4, 3}).Modend();
    ws.Write("a.obj", m);
    ws.Write("prog.def", "OUTPUT prog\nINPUT a\n" + row.directives);
    LinkRun r = ws.Run("prog.def");
    ASSERT_EQ(r.status, 0) << r.err;
    Vkx v(r.File("PROG.VKX"));
    EXPECT_EQ(v.codeImageOffset(), row.codeOffset);
    EXPECT_EQ(v.codeImageSize(), 5u);
    EXPECT_EQ(v.dataImageOffset(), row.codeOffset + 5);
    EXPECT_EQ(v.dataImageSize(), 7u);
    EXPECT_EQ(v.uninitializedDataSize(), 0u);
    EXPECT_EQ(v.Code(0), 1);
    EXPECT_EQ(v.Code(4), 5);
    EXPECT_EQ(v.Data(0), 9);
    EXPECT_EQ(v.Data(6), 3);
  }
}

// An empty code image (the procedures stand in a code segment of length 0):
// the data image starts where the code image would.
TEST(Layout, EmptyCodeImage) {
  Workspace ws;
  Omf m = Module("a.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  m.Segdef(Acbp(6, 2), 0, 3, 2).Segdef(Acbp(1, 2), 3, 5, 4).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 0}});
  m.Ledata(2, 0, {0xA, 0xB, 0xC}).Modend();
  ws.Write("a.obj", m);
  ws.Write("prog.def", DefFor({"a"}));
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(v.codeImageOffset(), 149u + 8);
  EXPECT_EQ(v.codeImageSize(), 0u);
  EXPECT_EQ(v.dataImageOffset(), v.codeImageOffset());
  EXPECT_EQ(v.dataImageSize(), 3u);
  EXPECT_EQ(v.Data(2), 0xC);
}

// An image may grow to 3FFFFFFFh bytes and no further, whether a length,
// a sum of lengths or an alignment takes it past; a length that would wrap
// the counter around is caught too.  The fatal error ends the run after
// pass 1 and deletes the output.
TEST(Layout, ImagesBeyondThreeFFFFFFFhBytesAreFatal) {
  struct Seg {
    const char* cls;
    int align;
    uint32_t length;
  };
  struct Row {
    const char* name;
    std::vector<Seg> segs;
    const char* image;  // nullptr: the link succeeds
  };
  const std::vector<Row> rows = {
      {"data of exactly 3FFFFFFFh bytes", {{"DATA", 1, 0x3FFFFFFF}}, nullptr},
      {"data one byte longer", {{"DATA", 1, 0x40000000}}, "DATA"},
      {"code in two halves and a byte",
       {{"CODE", 1, 0x20000000}, {"CODE", 1, 0x1FFFFFFF}, {"DATA", 1, 1}, {"CODE", 1, 1}},
       "CODE"},
      {"an alignment past the limit", {{"DATA", 1, 0x3FFFF001}, {"DATA", 6, 0}}, "DATA"},
      {"a length that would wrap the counter", {{"DATA", 1, 0x10}, {"DATA", 1, 0xFFFFFFF8}}, "DATA"},
      {"the first image in segment order is named", {{"DATA", 1, 0xFFFFFFFF}, {"CODE", 1, 0xFFFFFFFF}}, "DATA"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Workspace ws;
    Omf m = Module("a.asm", {"CODE", "DATA", "_S"});
    for (const Seg& s : row.segs) m.Segdef(Acbp(s.align, 0), s.length, 4, std::string(s.cls) == "CODE" ? 2 : 3);
    m.Modend();
    ws.Write("a.obj", m);
    ws.Write("entry.obj", EntryModule());
    ws.Write("prog.def", DefFor({"a", "entry"}));
    LinkRun r = ws.Run("prog.def");
    if (!row.image) {
      ASSERT_EQ(r.status, 0) << r.err;
      Vkx v(r.File("PROG.VKX"));
      EXPECT_EQ(v.dataImageSize(), 0x3FFFFFFFu);
      EXPECT_EQ(v.relocationOffset(), v.dataImageOffset() + 0x3FFFFFFFu);
      continue;
    }
    ExpectStopped(r, 46, std::string("FATAL: The ") + row.image + " image exceeds 3FFFFFFFh bytes.\n");
  }
}
