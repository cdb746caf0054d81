// Inputs that found faults while fuzzing, run again in the fuzz targets'
// folders (fuzz/fixtures.h): each must end cleanly, with its diagnostic and
// exit code, nothing left open and no output module left behind.  The
// inputs are also in the fuzz corpus (fuzz/corpus/<target>/regress-*).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../fuzz/fixtures.h"
#include "support/run.h"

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
