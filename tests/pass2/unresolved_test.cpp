// Fixups that name an external no module defines and no IMPORT satisfies.
// Such a link counts error 8 and its output module is deleted, so the
// patched bytes are read here from the pending data records right after
// pass 2, in this process; what was recorded also shows in the map of a
// whole run.
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "driver/vkxlink0.h"
#include "fileio/host.h"
#include "fileio/vkxlink2.h"
#include "messages/vkxlink5.h"
#include "pass1/vkxlink1.h"
#include "pass2/fixup_world.h"
#include "pass2/vkxlink3.h"

using namespace fw;

namespace {

struct Stop {
  int status;
};
[[noreturn]] void ThrowStop(int status) { throw Stop{status}; }

// What pass 2 left: the bytes of _TEXT's only data record, the relocation
// items and the references to each import.
struct AfterPass2 {
  int status = -1;
  std::string err;
  Bytes text;
  size_t relocs = 0;
  size_t impfnRefs = 0;
  size_t impdatRefs = 0;
};

size_t Count(const ImportFixupRecord* r) {
  size_t n = 0;
  for (; r; r = r->next) ++n;
  return n;
}

AfterPass2 RunThroughPass2(const Workspace& ws) {
  AfterPass2 a;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd) || chdir(ws.dir().c_str()) != 0) throw std::runtime_error("chdir");
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  vkxOut = out;
  vkxErr = err;
  SetExitHook(ThrowStop);
  try {
    ResetGlobals();
    HostInit();
    InitFileIO();
    if (ProcessArgFile("prog.def") == 0 && OpenOutputFile() == 0 && BuildLinkTables() == 0) {
      Link();
      a.status = exitCode;
      for (SegmentRecord* s = firstSeg; s; s = s->next)
        if (std::strcmp(s->name, "_TEXT") == 0 && s->dataHead)
          a.text.assign(s->dataHead->data, s->dataHead->data + s->dataHead->length);
      for (RelocRecord* r = relocListHead; r; r = r->next) ++a.relocs;
      a.impfnRefs = Count(FindImport("impfn")->references);
      a.impdatRefs = Count(FindImport("impdat")->references);
      DeleteOutputFile();
    }
  } catch (const Stop& s) {
    a.status = 1000 + s.status;
  }
  ResetGlobals();
  SetExitHook(nullptr);
  vkxOut = vkxErr = nullptr;
  fflush(err);
  rewind(err);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, err)) > 0) a.err.append(buf, n);
  fclose(err);
  fclose(out);
  if (chdir(cwd) != 0) throw std::runtime_error("chdir back");
  return a;
}

constexpr uint8_t E = 0xEE;

}  // namespace

// An unresolved target has kind 2 and the displacement as its address; the
// shared unresolved flag (set by the target or the frame) keeps any import
// reference from being recorded, and lets a self-relative fixup to it use a
// byte or word field.
TEST(FixupUnresolved, FieldGetsTheDisplacementAndNothingIsRecorded) {
  struct Row {
    const char* name;
    Bytes sub;
    Bytes after;  // the first bytes of the record
  };
  const Bytes before = {0x01, 0x00, 0x00, 0x00, E, E, E, E};
  const std::vector<Row> rows = {
      {"segment-relative dword adds the displacement", Fx(true, 5, 0, TGT, 0, EXT, X_NOSUCH, 0x10),
       {0x11, 0, 0, 0, E, E, E, E}},
      {"segment-relative with a data frame", Fx(true, 5, 0, SEG, S_DATA, EXT, X_NOSUCH, 0x10),
       {0x11, 0, 0, 0, E, E, E, E}},
      {"self-relative dword: displacement - 4", Fx(false, 5, 0, TGT, 0, EXT, X_NOSUCH, 0x10),
       {0x0C, 0, 0, 0, E, E, E, E}},
      {"self-relative word is allowed", Fx(false, 1, 0, TGT, 0, EXT, X_NOSUCH, 0x10),
       {0x0E, 0, 0, 0, E, E, E, E}},
      {"self-relative byte is allowed", Fx(false, 0, 0, TGT, 0, EXT, X_NOSUCH, 0x10),
       {0x0F, 0, 0, 0, E, E, E, E}},
      {"import target, unresolved frame: segment-relative", Fx(true, 5, 0, EXT, X_NOSUCH, EXT, X_IMPFN, 0x10),
       {0x11, 0, 0, 0, E, E, E, E}},
      {"import target, unresolved frame: self-relative", Fx(false, 5, 0, EXT, X_NOSUCH, EXT, X_IMPFN),
       {0xFC, 0xFF, 0xFF, 0xFF, E, E, E, E}},
      {"import target, unresolved frame: a word is allowed", Fx(false, 1, 0, EXT, X_NOSUCH, EXT, X_IMPFN, 0x10),
       {0x0E, 0, 0, 0, E, E, E, E}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Workspace ws;
    Omf m = Base(true);
    m.Ledata(S_TEXT, 0x100, before).Fixupp({row.sub}).Modend();
    ws.Write("main.obj", m);
    ws.Write("prog.def", kDef);
    AfterPass2 a = RunThroughPass2(ws);
    EXPECT_EQ(a.status, 8);  // error 8's exit code
    EXPECT_EQ(a.err, "ERROR: Unresolved external nosuch.\n");
    EXPECT_EQ(a.text, row.after);
    EXPECT_EQ(a.relocs, 0u);
    EXPECT_EQ(a.impfnRefs, 0u);
    EXPECT_EQ(a.impdatRefs, 0u);
  }
}

// The same seen from the command line: only error 8, the map lists no
// reference, and the module is deleted.  An unresolved frame for an image
// target is still an import frame (message 69).
TEST(FixupUnresolved, WholeRunReportsOnlyTheUnresolvedSymbol) {
  Omf m = Base(true);
  m.Ledata(S_TEXT, 0x100, Bytes(8, 0))
      .Fixupp({Fx(true, 5, 0, EXT, X_NOSUCH, EXT, X_IMPFN), Fx(false, 5, 4, TGT, 0, EXT, X_NOSUCH)})
      .Modend();
  LinkRun r = LinkMain(m);
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.err, "ERROR: Unresolved external nosuch.\n");
  EXPECT_EQ(r.out, Banner() + Summary(1, 0));
  EXPECT_FALSE(r.Has("PROG.VKX"));
  EXPECT_EQ(MapSection(r.Text("PROG.MAP"), "Import Items"), kNoImportReferences);

  Omf bad = Base(true);
  bad.Ledata(S_TEXT, 0x100, Bytes(8, 0)).Fixupp({Fx(true, 5, 0, EXT, X_NOSUCH, EXT, X_DSYM)});
  unsigned pos = Pos(bad);
  bad.Modend();
  r = LinkMain(bad);
  EXPECT_EQ(r.status, 28);  // the last error decides
  EXPECT_EQ(r.out, Banner() + Summary(2, 0));
  EXPECT_EQ(r.err, "ERROR: Unresolved external nosuch.\nERROR: Attempt to do an absolute fixup with frame type 2.\n\t" +
                       Tail(pos) + "\n");
  EXPECT_FALSE(r.Has("PROG.VKX"));
}
