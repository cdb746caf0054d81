// Faults of the machine rather than of the input: files that cannot be
// created, opened or written.  Each is a whole run of the binary that must
// end with the diagnostic and exit code its site fixes, and must leave no
// output module (and nothing else the run made) behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "driver/link_helpers.h"
#include "support/run.h"

namespace {

// A link that works when nothing is in its way: one module of `codeBytes`
// bytes of code and its definition file, with `extra` directives.
void WriteLink(const Workspace& ws, const std::string& extra, uint32_t codeBytes = 2,
               const std::string& output = "prog") {
  ws.Write("main.obj", StartStopModule("main.asm", codeBytes));
  ws.Write("prog.def", "OUTPUT " + output + "\nDESCRIPTION \"Test module\"\nINPUT main\n" + extra);
}

bool Root() { return geteuid() == 0; }

void Remove(const Workspace& ws, const std::string& name) { std::remove(ws.Path(name).c_str()); }

struct Fault {
  std::string name;
  std::string output;                            // the OUTPUT directive's name
  std::string directives;                        // added to the definition file
  std::function<void(const Workspace&)> inject;  // puts the fault in place
  int status;
  std::string err;  // the whole of standard error
  bool summary;     // an error was counted: stdout ends with the summary
};

}  // namespace

// Each fault with its diagnostic.  The inputs (and the folders the fault put
// in place) are all that is left afterwards.
TEST(Faults, EachEndsWithItsDiagnosticAndLeavesNoOutput) {
  auto nothing = [](const Workspace&) {};
  std::vector<Fault> faults = {
      {"output name taken by a folder", "prog", "", [](const Workspace& ws) { ws.Mkdir("PROG.VKX"); }, 9,
       "FATAL: Can't open file PROG.VKX (error = -1).\n", false},
      {"output in a folder that does not exist", "nowhere/prog", "", nothing, 9,
       "FATAL: Can't open file NOWHERE/PROG.VKX (error = -1).\n", false},
      {"object file is a folder", "prog", "",
       [](const Workspace& ws) {
         Remove(ws, "main.obj");
         ws.Mkdir("MAIN.OBJ");
       },
       9, "FATAL: Can't open file MAIN.OBJ (error = -1).\n", false},
      {"object file missing", "prog", "", [](const Workspace& ws) { Remove(ws, "main.obj"); }, 9,
       "FATAL: Can't open file MAIN.OBJ (error = -1).\n", false},
      {"custom data file missing", "prog", "CUSTOM data.bin\n", nothing, 9,
       "FATAL: Can't open file DATA.BIN (error = -1).\n", false},
      {"custom data file is a folder", "prog", "CUSTOM data.bin\n",
       [](const Workspace& ws) { ws.Mkdir("DATA.BIN"); }, 9, "FATAL: Can't open file DATA.BIN (error = -1).\n",
       false},
      {"map in a folder that does not exist", "prog", "MAP nofolder/prog\n", nothing, 14,
       "ERROR: Can't open file NOFOLDER/PROG.MAP (error = -1).\n", true},
      {"map name taken by a folder", "prog", "MAP\n", [](const Workspace& ws) { ws.Mkdir("PROG.MAP"); }, 14,
       "ERROR: Can't open file PROG.MAP (error = -1).\n", true},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    Workspace ws;
    WriteLink(ws, f.directives, 2, f.output);
    f.inject(ws);
    std::map<std::string, Bytes> before = ws.Files();
    LinkRun r = ws.Run("prog.def");
    EXPECT_EQ(r.status, f.status);
    EXPECT_EQ(r.err, f.err);
    std::string banner = Banner(f.output == "prog" ? "PROG.VKX" : "NOWHERE/PROG.VKX");
    EXPECT_EQ(r.out, f.summary ? banner + Summary(1, 0) : banner);
    EXPECT_EQ(r.files, before) << "the run left files behind";
  }
}

// Files that cannot be read before anything is linked: the definition file
// or a list file that is a folder or missing is fatal with exit code 1.
TEST(Faults, DefinitionAndListFilesThatCannotBeRead) {
  struct Case {
    std::string name;
    std::function<void(const Workspace&)> setUp;
    std::string err;
  };
  std::vector<Case> cases = {
      {"definition file is a folder", [](const Workspace& ws) { ws.Mkdir("prog.def"); },
       "FATAL: Can't open file PROG.DEF (error = -1).\n"},
      {"list file is a folder",
       [](const Workspace& ws) {
         WriteLink(ws, "");
         ws.Write("prog.def", Def("", "@mods.lst"));
         ws.Mkdir("mods.lst");
       },
       "FATAL: Can't open file mods.lst (error = -1).\n"},
      {"list file missing",
       [](const Workspace& ws) {
         WriteLink(ws, "");
         ws.Write("prog.def", Def("", "main @gone.lst"));
       },
       "FATAL: Can't open file gone.lst (error = -1).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    c.setUp(ws);
    std::map<std::string, Bytes> before = ws.Files();
    LinkRun r = ws.Run("prog.def");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.files, before);
  }
}

// Permissions bind only other users: root opens everything, so these run
// only when the tests do not run as root.
TEST(Faults, FilesBarredByPermissions) {
  if (Root()) GTEST_SKIP() << "root reads and writes whatever the permissions say";
  {
    SCOPED_TRACE("output in a read-only folder");
    Workspace ws;
    WriteLink(ws, "", 2, "locked/prog");
    ws.Mkdir("locked");
    chmod(ws.Path("locked").c_str(), 0555);
    LinkRun r = ws.Run("prog.def");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "FATAL: Can't open file LOCKED/PROG.VKX (error = -1).\n");
    EXPECT_FALSE(r.Has("locked/PROG.VKX"));
  }
  {
    SCOPED_TRACE("object file unreadable");
    Workspace ws;
    WriteLink(ws, "");
    chmod(ws.Path("main.obj").c_str(), 0);
    LinkRun r = ws.Run("prog.def");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "FATAL: Can't open file MAIN.OBJ (error = -1).\n");
    EXPECT_FALSE(r.Has("PROG.VKX"));
  }
}

// A write that fails: the file size limit stops the output wherever the
// failing write lands.  Output is buffered, so a small module meets the limit
// at the final flush and a far data record meets it in the middle of the run,
// while the zero gap in front of it is written.  A write that fails outright
// reports -1, one cut short the bytes it wrote.  The map, asked for, is never
// written: the run ends at the failure.
TEST(Faults, AWriteThatFailsIsFatalAndDeletesTheOutput) {
  struct Case {
    std::string name;
    std::function<void(const Workspace&)> setUp;
    int64_t limit;  // below 0: that many bytes short of the module's size
  };
  auto bigCode = [](const Workspace& ws) { WriteLink(ws, "MAP\n", 20000); };
  auto farRecord = [](const Workspace& ws) {
    Omf m = Module("far.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
    m.Segdef(Acbp(1, 2), 2, 3, 2).Segdef(Acbp(1, 2), 0x300000, 5, 4);
    m.Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}}).Ledata(1, 0, {0xC3, 0xC3});
    m.Ledata(2, 0x2FFFF0, Bytes(16, 0xEE)).Modend();
    ws.Write("main.obj", m);
    ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Test module\"\nINPUT main\nMAP\n");
  };
  std::vector<Case> cases = {
      {"nothing may be written", bigCode, 0},
      {"the output is cut at the final flush", bigCode, 8192},
      {"one byte short", bigCode, -1},
      {"a flush in the middle of the run", farRecord, 65536},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    c.setUp(ws);
    std::map<std::string, Bytes> before = ws.Files();
    uint64_t limit = static_cast<uint64_t>(c.limit);
    if (c.limit < 0) {
      LinkRun full = ws.Run("prog.def");
      ASSERT_EQ(full.status, 0) << full.err;
      size_t size = full.File("PROG.VKX").size();
      limit = size - static_cast<uint64_t>(-c.limit);
      LinkRun exact = ws.RunWithFileSizeLimit("prog.def", size);
      EXPECT_EQ(exact.status, 0) << "a module of exactly the limit fits: " << exact.err;
      std::remove(ws.Path("PROG.VKX").c_str());
      std::remove(ws.Path("PROG.MAP").c_str());
    }
    LinkRun r = ws.RunWithFileSizeLimit("prog.def", limit);
    EXPECT_EQ(r.status, 10);
    if (limit == 0) {
      EXPECT_EQ(r.err, "FATAL: Problem writing file PROG.VKX (Error = -1).\n");
    } else {
      const std::string head = "FATAL: Problem writing file PROG.VKX (Error = ", tail = ").\n";
      ASSERT_TRUE(r.err.starts_with(head) && r.err.ends_with(tail)) << r.err;
      std::string number = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
      char* end = nullptr;
      long reported = std::strtol(number.c_str(), &end, 10);
      EXPECT_TRUE(!number.empty() && *end == 0) << r.err;
      EXPECT_TRUE(reported == -1 || (reported >= 0 && static_cast<uint64_t>(reported) <= limit)) << reported;
    }
    EXPECT_EQ(r.out, Banner("PROG.VKX"));
    EXPECT_EQ(r.files, before) << "the run left files behind";
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define VKX_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VKX_SANITIZED 1
#endif
#endif

// Memory the system refuses, wherever the link meets the refusal: pass 1's
// tables and symbols, pass 2's data and relocation records, and the writes of
// finished data that a shortage in pass 2 makes.  Every run either links the
// same module as an unlimited run or ends with the fatal message, exit code 2
// and nothing left behind; none aborts.  (A sanitizer's runtime needs more
// address space than any of these limits.)
TEST(Faults, TooLittleMemoryEndsWithTheFatalMessage) {
#ifdef VKX_SANITIZED
  GTEST_SKIP() << "address space limits do not suit the sanitizer's runtime";
#else
  Workspace ws;
  const int modules = 300, symbols = 300;
  std::string inputs;
  for (int i = 0; i < modules; ++i) {
    std::string n = std::to_string(i);
    Omf m = Module("m" + n + ".asm", {"_DATA", "DATA"});
    m.Segdef(Acbp(5, 2), 40000, 2, 3).Ledata(1, 0, Bytes(40000, static_cast<uint8_t>(i)));
    std::vector<Bytes> fixups;
    for (unsigned f = 0; f < 8; ++f) {
      fix::Fixup x;
      x.offset = 4 * f;
      fixups.push_back(fix::Sub(x));
    }
    m.Fixupp(fixups);
    std::vector<std::pair<std::string, uint32_t>> publics;
    std::vector<std::string> externals;
    for (int k = 0; k < symbols; ++k) {
      publics.push_back({"symbol_of_module_" + n + "_number_" + std::to_string(k), static_cast<uint32_t>(4 * k)});
      externals.push_back("symbol_of_module_" + std::to_string((i + 1) % modules) + "_number_" + std::to_string(k));
      if (publics.size() == 100) {
        m.Pubdef(1, publics).Extdef(externals);
        publics.clear();
        externals.clear();
      }
    }
    m.Modend();
    ws.Write("m" + n + ".obj", m);
    inputs += " m" + n;
  }
  ws.Write("main.obj", StartStopModule("main.asm"));
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Memory\"\nINPUT main" + inputs + "\nMAP\n");
  LinkRun full = ws.Run("prog.def");
  ASSERT_EQ(full.status, 0) << full.err;
  std::map<std::string, Bytes> inputsOnly = full.files;
  inputsOnly.erase("PROG.VKX");
  inputsOnly.erase("PROG.MAP");

  const std::string head = "FATAL: Unable to allocate ", tail = " bytes of memory.\n";
  int refused = 0, linked = 0;
  for (uint64_t mb = 8; mb <= 120; mb += 4) {
    SCOPED_TRACE("address space limit " + std::to_string(mb) + " MB");
    std::remove(ws.Path("PROG.VKX").c_str());
    std::remove(ws.Path("PROG.MAP").c_str());
    LinkRun r = ws.RunWithMemoryLimit("prog.def", mb << 20);
    EXPECT_EQ(r.out.substr(0, full.out.size() - 1), full.out.substr(0, full.out.size() - 1));
    if (r.status == 0) {
      ++linked;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.files, full.files);
      continue;
    }
    ++refused;
    ASSERT_EQ(r.status, 2) << r.err;
    ASSERT_TRUE(r.err.starts_with(head) && r.err.ends_with(tail)) << r.err;
    std::string number = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
    EXPECT_TRUE(!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) << r.err;
    EXPECT_NE(number, "0") << "the refused size is named";
    EXPECT_EQ(r.files, inputsOnly) << "the run left files behind";
  }
  EXPECT_GT(refused, 0) << "no limit was low enough";
  EXPECT_GT(linked, 0) << "no limit was high enough";
#endif
}
