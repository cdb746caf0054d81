// The header writer: the module name, the start, exit and check-unload
// procedures with their fatal errors, a failed write of the output, and the
// writers' progress output in verbose mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>

#include "messages/vkxlink5.h"
#include "pass1/vkxlink1.h"
#include "support/run.h"
#include "support/vkx.h"
#include "writer/module_reader.h"
#include "writer/vkxlink8.h"

namespace {

const std::string kBanner = "Ostrel Linker Version 2.0 - Velmora Loadable Module Linker\nLinking PROG.VKX\n";

// _INIT (0x100 bytes) puts _TEXT at code offset 0x100.  Symbols: _Prelude
// 0x100, _Stop 0x101, CodeSym 0x104 in code; DataSym 8 in data; AbsSym;
// ImpSym (an external the definition imports).
Omf ProcedureModule() {
  Omf m = Module("proc.asm", {"CODE", "_TEXT", "DATA", "_DATA", "_INIT"});
  m.Segdef(Acbp(1, 2), 0x100, 6, 2)
      .Segdef(Acbp(1, 2), 0x10, 3, 2)
      .Segdef(Acbp(1, 2), 0x10, 5, 4)
      .Pubdef(2, {{"_Prelude", 0}, {"_Stop", 1}, {"CodeSym", 4}})
      .Pubdef(3, {{"DataSym", 8}})
      .Pubdef(0, {{"AbsSym", 0x50}})
      .Extdef({"ImpSym"})
      .Ledata(2, 0, Bytes(0x10, 0x90))
      .Ledata(3, 0, Bytes(0x10, 1))
      .Modend();
  return m;
}

}  // namespace

// The module name is the last 12 characters of the output name's last path
// component (behind the last backslash, slash or colon).
TEST(Header, ModuleName) {
  struct Case {
    std::string output;
    std::string folder;  // made before the run
    std::string extra;
    std::string file;  // where the module lands
    std::string name;
  };
  std::vector<Case> cases = {
      {"prog", "", "", "PROG.VKX", "PROG.VKX"},
      {"abcdefgh", "", "", "ABCDEFGH.VKX", "ABCDEFGH.VKX"},
      {"abcdefghi", "", "", "ABCDEFGHI.VKX", "BCDEFGHI.VKX"},
      {"averylongmodulename", "", "", "AVERYLONGMODULENAME.VKX", "DULENAME.VKX"},
      {"prog.exe", "", "TYPE 1\n", "PROG.LAN", "PROG.LAN"},
      {"sub/x", "sub", "", "sub/X.VKX", "X.VKX"},
      {"sub\\verylongname", "sub", "", "sub/VERYLONGNAME.VKX", "LONGNAME.VKX"},
      {"a:x", "", "", "A:X.VKX", "X.VKX"},
      {"C:\\MOD\\X", "C:/MOD", "", "C:/MOD/X.VKX", "X.VKX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Workspace ws;
    ws.Write("proc.obj", ProcedureModule());
    if (!c.folder.empty()) ws.Mkdir(c.folder);
    ws.Write("prog.def", "OUTPUT " + c.output + "\nDESCRIPTION \"Names\"\nINPUT proc\nIMPORT ImpSym\n" + c.extra);
    LinkRun r = ws.Run("prog.def");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.Has(c.file));
    Vkx v(r.File(c.file));
    EXPECT_EQ(v.U8(0x1C), c.name.size());
    EXPECT_EQ(v.Chars(0x1D, 13), c.name + std::string(13 - c.name.size(), '\0'));
  }
}

// The procedures are checked in the order start, exit, check unload; the
// first that fails ends the link with its message and exit code, and no
// output module or map is left behind.
TEST(Header, ProcedureFatalErrors) {
  struct Case {
    std::string directives;
    std::string message;
    int status;
  };
  std::vector<Case> cases = {
      {"START DataSym\n", "The start procedure DataSym is not in the code image.", 37},
      {"START AbsSym\n", "The start procedure AbsSym is not in the code image.", 37},
      {"START ImpSym\n", "The start procedure ImpSym is not in the code image.", 37},
      {"START Missing\n", "The start procedure Missing is unresolved.", 38},
      {"START dataSym\n", "The start procedure dataSym is unresolved.", 38},
      {"EXIT DataSym\n", "The exit procedure DataSym is not in the code image.", 39},
      {"EXIT ImpSym\n", "The exit procedure ImpSym is not in the code image.", 39},
      {"EXIT Missing\n", "The exit procedure Missing is unresolved.", 40},
      {"CHECK DataSym\n", "The check unload procedure DataSym is not in the code image.", 39},
      {"CHECK AbsSym\n", "The check unload procedure AbsSym is not in the code image.", 39},
      {"CHECK ImpSym\n", "The check unload procedure ImpSym is not in the code image.", 39},
      {"START DataSym\nEXIT Missing\nCHECK DataSym\n", "The start procedure DataSym is not in the code image.", 37},
      {"START Missing\nEXIT DataSym\n", "The start procedure Missing is unresolved.", 38},
      {"EXIT Missing\nCHECK DataSym\n", "The exit procedure Missing is unresolved.", 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directives);
    Workspace ws;
    ws.Write("proc.obj", ProcedureModule());
    ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Procs\"\nINPUT proc\nIMPORT ImpSym\nMAP\n" + c.directives);
    LinkRun r = ws.Run("prog.def");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "FATAL: " + c.message + "\n");
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.files.size(), 2u) << "only the inputs remain";
    EXPECT_FALSE(r.Has("PROG.VKX"));
    EXPECT_FALSE(r.Has("PROG.MAP"));
  }
}

TEST(Header, ProcedureOffsets) {
  struct Case {
    std::string directives;
    uint32_t start, exit, check;
  };
  std::vector<Case> cases = {
      {"", 0x100, 0x101, 0},
      {"CHECK Missing\n", 0x100, 0x101, 0},  // no symbol: no message
      {"START CodeSym\nEXIT CodeSym\nCHECK _Stop\n", 0x104, 0x104, 0x101},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directives);
    Workspace ws;
    ws.Write("proc.obj", ProcedureModule());
    ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Procs\"\nINPUT proc\nIMPORT ImpSym\n" + c.directives);
    LinkRun r = ws.Run("prog.def");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kBanner);
    Vkx v(r.File("PROG.VKX"));
    EXPECT_EQ(v.startOffset(), c.start);
    EXPECT_EQ(v.exitOffset(), c.exit);
    EXPECT_EQ(v.checkUnloadOffset(), c.check);
  }
}

// A code-image symbol that no module defines fails as unresolved (84, 86,
// 96).  Pass 1 gives a code kind only to defined symbols, so no whole link
// builds one; the checks are run here on such a symbol directly.
TEST(Header, CodeSymbolNotDefinedIsUnresolved) {
  struct Case {
    const char* start;
    const char* exit;
    const char* check;
    std::string err;
    int status;
  };
  std::vector<Case> cases = {
      {"Ghost", "Real", "", "FATAL: The start procedure Ghost is unresolved.\n", 38},
      {"Real", "Ghost", "", "FATAL: The exit procedure Ghost is unresolved.\n", 40},
      {"Real", "Real", "Ghost", "FATAL: The check unload procedure Ghost is unresolved.\n", 40},
  };
  struct Exit {
    int status;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    ResetGlobals();
    char ghostName[] = "Ghost", realName[] = "Real";
    PublicRecord ghost{}, real{};
    ghost.name = ghostName;
    ghost.kind = KIND_CODE;
    ghost.resolution = RES_REFERRED;
    real.name = realName;
    real.kind = KIND_CODE;
    real.resolution = RES_DEFINED;
    ghost.next = &real;
    real.prev = &ghost;
    publicListHead = &ghost;
    publicListTail = &real;
    std::strcpy(startProcedureName, c.start);
    std::strcpy(exitProcedureName, c.exit);
    std::strcpy(checkProcedureName, c.check);
    bool indexes = useLookupIndexes;
    useLookupIndexes = false;  // the two records are in the list only
    FILE* err = tmpfile();
    vkxErr = err;
    SetExitHook([](int status) { throw Exit{status}; });
    int status = -1;
    try {
      WriteVKXHeader();
    } catch (const Exit& e) {
      status = e.status;
    }
    SetExitHook(nullptr);
    vkxErr = nullptr;
    useLookupIndexes = indexes;
    publicListHead = publicListTail = nullptr;
    ResetGlobals();
    std::string text(256, '\0');
    rewind(err);
    text.resize(fread(text.data(), 1, text.size(), err));
    fclose(err);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(text, c.err);
  }
}

// A write that fails (here: the file size limit) is fatal message 43 with
// exit code 10, found when the buffered output reaches the file, and the
// partial output is deleted.  At exactly the module's size the link works.
TEST(Header, WriteFailureDeletesTheOutput) {
  Workspace ws;
  ws.Write("proc.obj", ProcedureModule());
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Write\"\nINPUT proc\nIMPORT ImpSym\nMAP\n");
  LinkRun full = ws.Run("prog.def");
  ASSERT_EQ(full.status, 0) << full.err;
  const Bytes module = full.File("PROG.VKX");
  ASSERT_GT(module.size(), 200u);

  for (uint64_t limit : {uint64_t(0), uint64_t(100), uint64_t(module.size() - 1)}) {
    SCOPED_TRACE(limit);
    std::remove(ws.Path("PROG.MAP").c_str());
    LinkRun r = ws.RunWithFileSizeLimit("prog.def", limit);
    EXPECT_EQ(r.status, 10);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("FATAL: Problem writing file PROG\\.VKX \\(Error = -?[0-9]+\\)\\.\n")))
        << r.err;
    if (limit == 0) {
      EXPECT_EQ(r.err, "FATAL: Problem writing file PROG.VKX (Error = -1).\n");
    }
    EXPECT_EQ(r.out, kBanner);
    EXPECT_FALSE(r.Has("PROG.VKX"));
    EXPECT_FALSE(r.Has("PROG.MAP"));
  }
  LinkRun exact = ws.RunWithFileSizeLimit("prog.def", module.size());
  EXPECT_EQ(exact.status, 0) << exact.err;
  EXPECT_EQ(exact.File("PROG.VKX"), module);
}

// An output bigger than the file layer's buffer reaches the file in several
// writes; a failure in one of the early ones is just as fatal.
TEST(Header, WriteFailureInTheMiddleOfALargeModule) {
  Workspace ws;
  ws.Write("proc.obj", ProcedureModule());
  Bytes custom(3 << 20);
  for (size_t i = 0; i < custom.size(); ++i) custom[i] = static_cast<uint8_t>(i ^ (i >> 11));
  ws.Write("big.dat", custom);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Large\"\nINPUT proc\nIMPORT ImpSym\nCUSTOM big.dat\n");
  LinkRun r = ws.RunWithFileSizeLimit("prog.def", 1 << 20);
  EXPECT_EQ(r.status, 10);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("FATAL: Problem writing file PROG\\.VKX \\(Error = -?[0-9]+\\)\\.\n")))
      << r.err;
  EXPECT_FALSE(r.Has("PROG.VKX"));

  LinkRun whole = ws.Run("prog.def");
  ASSERT_EQ(whole.status, 0) << whole.err;
  Vkx v(whole.File("PROG.VKX"));
  ModuleSections s = ReadSections(v);
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(s.custom, custom);
  EXPECT_EQ(v.b.size(), s.end);
}

// Verbose mode: each writer's heading and one spinner step per item;
// WriteEXE shows the spinner once and has no heading.
TEST(Header, VerboseProgress) {
  Workspace ws;
  Omf m = Module("v.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  fix::Fixup toCode;
  toCode.targetDatum = 1;
  fix::Fixup toData = toCode;
  toData.offset = 4;
  toData.targetDatum = 2;
  fix::Fixup toImport = toCode;
  toImport.offset = 8;
  toImport.targetMethod = 2;
  toImport.targetDatum = 1;
  m.Segdef(Acbp(1, 2), 4, 3, 2)
      .Segdef(Acbp(1, 2), 12, 5, 4)
      .Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}})
      .Extdef({"ImpX"})
      .Ledata(1, 0, {0xC3, 0xC3, 0xC3, 0xC3})
      .Ledata(2, 0, Bytes(12, 0))
      .Fixupp({fix::Sub(toCode), fix::Sub(toData), fix::Sub(toImport)})
      .Modend();
  ws.Write("v.obj", m);
  ws.Write("custom.dat", Bytes(5000, 0x42));
  ws.Write("prog.def",
           "OUTPUT prog\nDESCRIPTION \"Verbose\"\nINPUT v\nIMPORT ImpX ImpIdle\nEXPORT _Stop\n"
           "MODULE A B\nCUSTOM custom.dat\nDEBUG\nMAP\nVERBOSE\n");
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  char spinner = '\\';
  auto spin = [&spinner](int times) {
    std::string s;
    for (int i = 0; i < times; ++i) {
      s += spinner;
      s += '\r';
      spinner = spinner == '\\' ? '/' : '\\';
    }
    return s;
  };
  std::string expected = kBanner;
  expected += "Pass 1\n" + spin(1);
  expected += "Pass 2\n" + spin(1);
  expected += spin(1);                                          // the images
  expected += "Writing Relocatable Records\n" + spin(2);
  expected += "Writing Import Records\n" + spin(2);             // referenced or not
  expected += "Writing Export Records\n" + spin(1);
  expected += "Writing Dependent Module Records\n" + spin(2);
  expected += "Writing Custom Data\n" + spin(3);                // 4096, 904, then nothing
  expected += "Writing Debug Information\n" + spin(3);          // every public, ImpX too
  expected += "Writing VKX Header\n";
  expected += "Writing Map File\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_TRUE(r.Has("PROG.MAP"));
}
