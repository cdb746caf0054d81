// Outputs created over files a previous link left: whatever was there, the
// run must see, print and leave exactly what it does when there was nothing.
// The old bytes must never show, not in the finished files, and not to the
// run itself when it reads the file it is writing (a module named as its own
// input or custom data, a map named as the module).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "driver/link_helpers.h"
#include "support/run.h"

namespace {

struct Stale {
  std::string name;
  Bytes bytes;
};

struct RewriteCase {
  std::string name;
  std::string def;              // the definition file
  uint32_t codeBytes;           // of main.obj
  std::vector<Stale> stale;     // files there before the second run
  int status;                   // of both runs
};

Bytes Fill(size_t n, uint8_t b) { return Bytes(n, b); }

// _Prelude and _Stop in a code segment of `length` bytes, in records of 16K.
Omf MainModule(uint32_t length) {
  Omf m = Module("main.asm", {"CODE", "_TEXT"});
  m.Segdef(Acbp(1, 2), length, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
  for (uint32_t at = 0; at < length; at += 0x4000)
    m.Ledata(1, at, Bytes(std::min<uint32_t>(0x4000, length - at), 0xC3));
  m.Modend();
  return m;
}

void WriteInputs(const Workspace& ws, const RewriteCase& c) {
  ws.Write("main.obj", MainModule(c.codeBytes));
  ws.Write("prog.def", c.def);
}

}  // namespace

TEST(Rewrite, OldFilesUnderTheOutputsNeverShow) {
  Bytes module = StartStopModule("old.asm", 64).bytes();  // an object module as the old output
  std::vector<RewriteCase> cases = {
      {"a larger module and map", Def("MAP\nFULLMAP\n"), 2,
       {{"PROG.VKX", Fill(1 << 20, 0xEE)}, {"PROG.MAP", Fill(1 << 20, 'x')}}, 0},
      {"a smaller module and map", Def("MAP\n"), 0x30000,
       {{"PROG.VKX", Fill(3, 0xEE)}, {"PROG.MAP", Fill(3, 'x')}}, 0},
      {"a large module, written past the first buffer", Def(""), 0x50000,
       {{"PROG.VKX", Fill(3 << 20, 0xEE)}}, 0},
      {"the map named as the module", Def("MAP prog.vkx\n"), 2, {{"PROG.VKX", Fill(1 << 20, 0xEE)}}, 0},
      {"the module as its own custom data", Def("CUSTOM prog.vkx\n"), 0x50000,
       {{"PROG.VKX", Fill(1 << 20, 0xEE)}}, 0},
      {"the module as its own custom data, before anything was written", Def("CUSTOM prog.vkx\n"), 2,
       {{"PROG.VKX", Fill(1 << 20, 0xEE)}}, 0},
      {"the module as its own input", Def("", "main prog.vkx"), 2, {{"PROG.VKX", module}}, 42},
      {"a link that fails", Def("", "main undefined"), 2,
       {{"PROG.VKX", Fill(1 << 20, 0xEE)}, {"UNDEFINED.OBJ", [] {
                                               Omf m = Module("u.asm", {"CODE", "_TEXT"});
                                               m.Segdef(Acbp(1, 2), 4, 3, 2).Extdef({"missing"});
                                               m.Ledata(1, 0, Bytes(4, 0x90)).Modend();
                                               return m.bytes();
                                             }()}}, 8},
  };
  for (const RewriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace fresh;
    WriteInputs(fresh, c);
    for (const Stale& s : c.stale)
      if (s.name != "PROG.VKX" && s.name != "PROG.MAP") fresh.Write(s.name, s.bytes);
    LinkRun want = fresh.Run("prog.def");

    Workspace old;
    WriteInputs(old, c);
    for (const Stale& s : c.stale) old.Write(s.name, s.bytes);
    LinkRun got = old.Run("prog.def");

    EXPECT_EQ(want.status, c.status) << want.err;
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
    EXPECT_TRUE(got.files == want.files);
    for (const auto& [name, bytes] : want.files) {
      ASSERT_TRUE(got.Has(name)) << name;
      EXPECT_EQ(got.File(name).size(), bytes.size()) << name;

    }
  }
}

// A module written over keeps its file, as an emptied one would: another name
// for the same file sees the new module.
TEST(Rewrite, AnotherNameForTheOutputSeesTheNewModule) {
  Workspace ws;
  ws.Write("main.obj", StartStopModule("main.asm", 2));
  ws.Write("prog.def", Def(""));
  ws.Write("PROG.VKX", Fill(1 << 20, 0xEE));
  ASSERT_EQ(link(ws.Path("PROG.VKX").c_str(), ws.Path("COPY.VKX").c_str()), 0);
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.File("COPY.VKX") == r.File("PROG.VKX"));
  EXPECT_LT(r.File("PROG.VKX").size(), size_t(1) << 20);
}
