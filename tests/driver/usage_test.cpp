// The command line: exactly one argument.
#include <gtest/gtest.h>

#include "support/run.h"

// Runs the linker on a bad argument count and on a minimal link, matching exit status, both output
// streams and the files left behind exactly.
TEST(CommandLine, WrongArgumentCountPrintsUsage) {
  Workspace ws;
  // Zero and two names sit on either side of the one accepted count; neither file is written, so
  // only the usage text can match.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"a.def", "b.def"}}) {
    LinkRun r = ws.Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Usage:\tvkxlink <def file name>\n");
    EXPECT_TRUE(r.files.empty());
  }
}

TEST(CommandLine, MinimalLinkPrintsBannerAndLinkingLine) {
  Workspace ws;
  Omf m = Module("hello.asm", {"CODE", "_TEXT"});
  // The two code bytes are two one-byte returns, so offsets 0 and 1 give each public its own.
  m.Segdef(Acbp(1, 2), 2, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}}).Ledata(1, 0, {0xC3, 0xC3}).Modend();
  ws.Write("hello.obj", m);
  ws.Write("hello.def", "OUTPUT hello\nDESCRIPTION \"Hello\"\nINPUT hello\n");
  LinkRun r = ws.Run("hello");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Ostrel Linker Version 2.0 - Velmora Loadable Module Linker\nLinking HELLO.VKX\n");
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.Has("HELLO.VKX"));
  // Repeats the link in process in the same workspace, so both ways of running must agree on text
  // and module bytes.
  LinkRun again = ws.RunInProcess("hello");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, r.out);
  EXPECT_EQ(again.File("HELLO.VKX"), r.File("HELLO.VKX"));
}
