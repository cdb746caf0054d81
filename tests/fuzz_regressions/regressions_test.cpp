// Inputs that found faults while fuzzing, run again in the fuzz targets'
// folders (fuzz/fixtures.h): each must end cleanly, with its diagnostic and
// exit code, nothing left open and no output module left behind.  The
// inputs are also in the fuzz corpus (fuzz/corpus/<target>/regress-*).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/fixtures.h"
#include "support/run.h"
#include "support/vkx.h"

namespace {

int OpenFiles() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

void WriteFolder(const Workspace& ws, const std::vector<fixtures::File>& files) {
  for (const auto& [name, bytes] : files) ws.Write(name, bytes);
}

// The object target's link of `module`, in this process.
LinkRun LinkObject(const Workspace& ws, const Bytes& module, size_t heapBudget = 0) {
  WriteFolder(ws, fixtures::ObjectFolder());
  ws.Write(fixtures::FuzzObjectName(), module);
  return ws.RunInProcess("PROG.DEF", heapBudget);
}

// The definition file target's link of `text`, in this process.
LinkRun LinkDefinition(const Workspace& ws, const std::string& text) {
  WriteFolder(ws, fixtures::DeffileFolder());
  ws.Write(fixtures::FuzzDefName(), fixtures::Confined(text));
  return ws.RunInProcess(fixtures::FuzzDefName());
}

}  // namespace

// An empty module (and nearly any other) made the file layer store the block
// index behind its block map at an odd address: undefined behaviour that the
// sanitizer build stops at.  The empty module is the malformed-module fatal.
TEST(FuzzRegressions, EmptyModuleEndsCleanly) {
  Workspace ws;
  LinkRun r = LinkObject(ws, {});
  EXPECT_EQ(r.status, 42);
  EXPECT_EQ(r.err, "FATAL: Unexpected end of object file.\n\tFUZZ.OBJ() 0h\n");
  EXPECT_FALSE(r.Has("PROG.VKX"));
}

// A directive that ends the run (here a list file that names itself, read
// until the nesting limit; or one that does not exist) left the definition
// file open: every such link in one process lost a file descriptor.
TEST(FuzzRegressions, AFatalDirectiveLeavesNothingOpen) {
  struct Case {
    std::string text;
    int status;
    std::string err;
  };
  std::vector<Case> cases = {
      {"OUTPUT prog\nINPUT @self.lst\n", 34,
       "FATAL: List files are nested too deeply at self.lst in the file self.lst.\n"},
      {"OUTPUT prog\nINPUT a @gone.lst\n", 1, "FATAL: Can't open file gone.lst (error = -1).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Workspace ws;
    int before = OpenFiles();
    LinkRun r = LinkDefinition(ws, c.text);
    EXPECT_EQ(OpenFiles(), before);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// The rule the object target checks under a heap budget, over every budget
// from too small to enough: each link ends with exactly the module, map and
// diagnostics of the unbudgeted run, or with the allocation fatal; whichever
// allocation fails, nothing is left open or behind.  The definition file and
// the custom data file were left open when an allocation failed while they
// were being read.
TEST(FuzzRegressions, EveryHeapBudgetEndsCleanly) {
  // Two modules: the target's own valid seed, and one of several finished
  // data records that pass 2 can flush.
  Omf records = Module("records.asm", {"DATA", "_DATA"});
  records.Segdef(Acbp(1, 2), 0x1000, 3, 2);
  for (uint32_t at = 0; at < 0x1000; at += 0x400) records.Ledata(1, at, Bytes(0x400, static_cast<uint8_t>(at >> 10)));
  records.Modend();
  const std::vector<Bytes> modules = {ReadFile(std::string(VKX_SOURCE_DIR) + "/fuzz/corpus/object/valid.obj"),
                                      records.bytes()};
  int successes = 0, flushed = 0, late = 0;
  for (const Bytes& module : modules) {
    ASSERT_FALSE(module.empty());
    Workspace ws;
    LinkRun unbudgeted = LinkObject(ws, module);
    ASSERT_EQ(unbudgeted.status, 0) << unbudgeted.err;
    for (size_t budget = 4096; budget <= 40 * 1024; budget += 256) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      std::remove(ws.Path("PROG.VKX").c_str());
      std::remove(ws.Path("PROG.MAP").c_str());
      int before = OpenFiles();
      LinkRun r = LinkObject(ws, module, budget);
      EXPECT_EQ(OpenFiles(), before);
      if (r.status == 2) {
        // Early in the run, or once the writers have started (the export
        // warning is theirs): the custom data's buffer, for one, is
        // allocated with its file open.
        if (r.err.starts_with("WARNING: Export nosuch is unresolved\n")) ++late;
        else EXPECT_TRUE(r.err.starts_with("FATAL: Unable to allocate ")) << r.err;
        EXPECT_FALSE(r.Has("PROG.VKX"));
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      ++successes;
      if (r.flushes) ++flushed;
      EXPECT_EQ(r.err, unbudgeted.err);
      EXPECT_TRUE(r.File("PROG.VKX") == unbudgeted.File("PROG.VKX"));
      EXPECT_EQ(r.Text("PROG.MAP"), unbudgeted.Text("PROG.MAP"));
    }
  }
  EXPECT_GT(successes, 0);
  EXPECT_GT(flushed, 0) << "some budget makes pass 2 flush";
  EXPECT_GT(late, 0) << "some budget runs out while the writers run";
}

namespace {

// A module with one data segment of `length` bytes holding `lidata` at 0,
// then a FIXUPP of one segment-relative 32-bit fixup at `fieldOffset` of the
// record, to the segment itself with displacement `add`; its code segment
// holds the start and exit procedures.
Omf PatchedIteratedData(uint32_t length, const Bytes& lidata, unsigned fieldOffset, uint32_t add) {
  Omf m = Module("lid.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  m.Segdef(Acbp(1, 0), length, 5, 4).Segdef(Acbp(1, 2), 2, 3, 2);
  m.Pubdef(2, {{"_Prelude", 0}, {"_Stop", 1}}).Lidata(1, 0, lidata);
  m.Fixupp({fix::Sub({.segmentRelative = true, .locationType = 5, .offset = fieldOffset, .frameMethod = 5,
                      .targetMethod = 0, .targetDatum = 1, .hasDisplacement = true, .displacement = add})});
  m.Ledata(2, 0, {0xC3, 0xC3}).Modend();
  return m;
}

}  // namespace

// Fixups patch the bytes of iterated data as they stand in the record, its
// repeat and block counts included.  A patched count made the record expand
// past its segment, over the next segment and the tables behind the image
// (the module no longer read back), or made its blocks run past the record.
// The record is checked again after each FIXUPP: outside its segment it is
// fatal 114, malformed fatal 113 (with the FIXUPP's type), both at the
// FIXUPP's position.  A fixup in the data bytes is applied to every copy.
// The field's offset counts the record's own bytes: a field that lies past
// the segment (found by fuzzing: an import reference far outside the code
// image of a module that linked without errors) is fatal 114 too.
TEST(FuzzRegressions, FixupsThatPatchIteratedData) {
  struct Case {
    std::string name;
    Omf module;
    int status;
    std::string err;
  };
  std::vector<Case> cases = {
      {"repeat count raised past the segment", PatchedIteratedData(8, LeafBlock(2, {1, 2, 3, 4}), 0, 0x100), 45,
       "FATAL: Data for segment _DATA lies outside its length.\n\tLID.OBJ(lid.asm) 86h\n"},
      {"block count raised past the record",
       PatchedIteratedData(64, NestedBlock(1, {LeafBlock(1, {7})}), 2, 1), 44,
       "FATAL: Malformed object record type 156.\n\tLID.OBJ(lid.asm) 87h\n"},
      {"repeat count lowered within the segment", PatchedIteratedData(8, LeafBlock(2, {1, 2, 3, 4}), 0, 0xFFFFFFFF),
       0, ""},
      {"data bytes", PatchedIteratedData(16, LeafBlock(2, {0, 0, 0, 0}), 5, 0x10), 0, ""},
      // The record's fifth byte onwards, as a field, lies past the segment's
      // eight bytes: its relocation item would point outside the image.
      {"a field past the segment", PatchedIteratedData(8, LeafBlock(2, {0, 0, 0, 0}), 5, 0x10), 45,
       "FATAL: Data for segment _DATA lies outside its length.\n\tLID.OBJ(lid.asm) 86h\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    ws.Write("lid.obj", c.module);
    ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Iterated\"\nINPUT lid\n");
    LinkRun r = ws.Run("prog.def");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.Has("PROG.VKX"), c.status == 0);
    if (c.status != 0 || r.status != 0) continue;
    Vkx v(r.File("PROG.VKX"));
    Bytes image(r.File("PROG.VKX").begin() + v.dataImageOffset(),
                r.File("PROG.VKX").begin() + v.dataImageOffset() + v.dataImageSize());
    if (c.name == "data bytes") EXPECT_EQ(image, (Bytes{0x10, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    else EXPECT_EQ(image, (Bytes{1, 2, 3, 4, 0, 0, 0, 0})) << "one repetition left";
  }
}

// Every regress-* entry of the fuzz corpus, run in its target's folder: each
// ends with the status its fault now gives, leaves nothing open and no
// output module.  A new entry must be added here.
TEST(FuzzRegressions, CorpusEntries) {
  struct Entry {
    std::string target, name;
    int status;
  };
  const std::vector<Entry> entries = {
      {"object", "regress-empty-module.obj", 42},
      {"object", "regress-lidata-repeat-patched.obj", 45},
      {"object", "regress-lidata-blocks-patched.obj", 44},
      {"object", "regress-lidata-field-past-segment.obj", 45},
      {"deffile", "regress-self-list-left-open.def", 34},
      {"deffile", "regress-missing-list-left-open.def", 1},
  };
  const std::string corpus = std::string(VKX_SOURCE_DIR) + "/fuzz/corpus/";
  size_t listed = 0;
  for (const char* target : {"object", "deffile"})
    for (const auto& e : std::filesystem::directory_iterator(corpus + target))
      if (e.path().filename().string().starts_with("regress-")) ++listed;
  EXPECT_EQ(listed, entries.size()) << "every regress-* entry has a row here";
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    Bytes input = ReadFile(corpus + e.target + "/" + e.name);
    Workspace ws;
    int before = OpenFiles();
    LinkRun r = e.target == "object" ? LinkObject(ws, input)
                                     : LinkDefinition(ws, std::string(input.begin(), input.end()));
    EXPECT_EQ(OpenFiles(), before);
    EXPECT_EQ(r.status, e.status) << r.err;
    EXPECT_TRUE(r.err.starts_with("FATAL: ")) << r.err;
    EXPECT_FALSE(r.Has("PROG.VKX"));
  }
}
