// Whole runs of the linker: the checks before the banner, the output file's
// suffix, the summary, what a run leaves behind and its exit status.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/link_helpers.h"
#include "support/run.h"
#include "support/vkx.h"

namespace {

// The linker prints the output name in upper case with its suffix added, so this is the expected
// heading for OUTPUT prog when no TYPE changes .VKX. Def() writes that OUTPUT line; tests that
// build their definitions with it compare against this constant, followed by Summary() where a
// summary is due.
const std::string kBanner = Banner("PROG.VKX");

// The names of the files a run left, for messages.
std::string Names(const LinkRun& r) {
  std::string s;
  for (const auto& [name, bytes] : r.files) s += name + " ";
  return s;
}

}  // namespace

// A missing OUTPUT ends the run with 27, a missing INPUT with 28 and a missing DESCRIPTION with
// 41. A directive that is present but has no names, or an empty string, counts as missing.
TEST(Driver, MissingSettingsAreFatalBeforeTheBanner) {
  struct Case {
    const char* what;
    std::string def;
    int status;
    std::string err;
  };
  const std::string noOutput = "FATAL: No output file name was specified.\n";
  const std::string noInput = "FATAL: No input file names were specified.\n";
  const std::string noDescription = "FATAL: No module description was given.\n";
  // Rows that lack two settings pin the order of the checks: without OUTPUT and INPUT the status
  // is 27, without INPUT and DESCRIPTION it is 28. Reordering the checks in the linker would
  // change both message and status here.
  const std::vector<Case> cases = {
      {"empty file", "", 27, noOutput},
      {"only blanks, commas and comments", " \t,\n\n# note\n  , # more\n#last", 27, noOutput},
      {"no OUTPUT", "DESCRIPTION \"d\"\nINPUT main\n", 27, noOutput},
      {"neither OUTPUT nor INPUT", "DESCRIPTION \"d\"\n", 27, noOutput},
      {"no INPUT", "OUTPUT prog\nDESCRIPTION \"d\"\n", 28, noInput},
      {"INPUT without names", "OUTPUT prog\nDESCRIPTION \"d\"\nINPUT\n", 28, noInput},
      {"neither INPUT nor DESCRIPTION", "OUTPUT prog\n", 28, noInput},
      {"no DESCRIPTION", "OUTPUT prog\nINPUT main\n", 41, noDescription},
      {"empty DESCRIPTION", "OUTPUT prog\nINPUT main\nDESCRIPTION \"\"\n", 41, noDescription},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    // The object module is there even in rows that do not name it, so no run can fail for want of
    // it. It also fixes the file count checked below: this module and the definition file, with
    // nothing added by the linker.
    ws.Write("main.obj", StartStopModule());
    ws.Write("prog.def", c.def);
    LinkRun r = ws.Run("prog.def");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.files.size(), 2u) << Names(r);
  }
}

// The argument is matched to the disk ignoring case, but messages show it in upper case with the
// suffix already added. So "prog" beside a lone prog.txt fails on PROG.DEF: the linker does not
// fall back to another extension.
TEST(Driver, DefinitionFileNameGainsDefWhenItHasNoExtension) {
  struct Case {
    const char* arg;
    const char* onDisk;  // where the definition file is written; "" for none
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"prog", "prog.def", 0, ""},
      {"PROG", "prog.def", 0, ""},
      {"prog.txt", "prog.txt", 0, ""},
      {"prog", "prog.txt", 1, "FATAL: Can't open file PROG.DEF (error = -1).\n"},
      {"prog.txt", "prog.def", 1, "FATAL: Can't open file PROG.TXT (error = -1).\n"},
      // The last dot stands before a folder separator: no extension.
      {"my.d\\prog", "my.d/prog.def", 0, ""},
      {"my.d/prog", "my.d/prog.def", 0, ""},
      {"sub\\prog", "", 1, "FATAL: Can't open file SUB\\PROG.DEF (error = -1).\n"},
      // A folder is never read as the definition file.
      {"prog", "prog.def/x", 1, "FATAL: Can't open file PROG.DEF (error = -1).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg + std::string(" on disk as ") + c.onDisk);
    Workspace ws;
    ws.Write("main.obj", StartStopModule());
    // An empty onDisk points straight at its terminating zero, so the definition file is not
    // written and the open must fail.
    if (*c.onDisk) ws.Write(c.onDisk, Def(""));
    LinkRun r = ws.Run(c.arg);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.status ? "" : kBanner);
    // The output is looked for in the run's own folder even when the definition file lies in my.d.
    // main.obj is found there too, so names inside a definition file are not taken relative to
    // that file's folder.
    EXPECT_EQ(r.Has("PROG.VKX"), c.status == 0);
  }
}

// Types 1, 2 and 3 select LAN, DSK and NAM; the other values tried keep VKX, yet the number itself
// still reaches the module header. Reading a number stops at the first character that is not a
// decimal digit, so 0x10 gives 0 and 3x gives 3. When TYPE is repeated, the last one counts.
TEST(Driver, OutputSuffixFollowsTheModuleType) {
  struct Case {
    const char* output;
    const char* type;
    const char* file;     // left in the folder
    const char* printed;  // in the "Linking" line
    uint32_t moduleType;
  };
  const std::vector<Case> cases = {
      {"prog", "", "PROG.VKX", "PROG.VKX", 0},
      {"prog", "TYPE 0\n", "PROG.VKX", "PROG.VKX", 0},
      {"prog", "TYPE 1\n", "PROG.LAN", "PROG.LAN", 1},
      {"prog", "TYPE 2\n", "PROG.DSK", "PROG.DSK", 2},
      {"prog", "TYPE 3\n", "PROG.NAM", "PROG.NAM", 3},
      {"prog", "TYPE 4\n", "PROG.VKX", "PROG.VKX", 4},
      {"prog", "TYPE 7\n", "PROG.VKX", "PROG.VKX", 7},
      {"prog", "TYPE 2147483647\n", "PROG.VKX", "PROG.VKX", 2147483647u},
      {"prog", "TYPE 0x10\n", "PROG.VKX", "PROG.VKX", 0},
      {"prog", "TYPE 3x\n", "PROG.NAM", "PROG.NAM", 3},
      {"prog", "TYPE 1\nTYPE 2\n", "PROG.DSK", "PROG.DSK", 2},
      // A forced suffix replaces the extension the name has.
      {"prog.exe", "TYPE 1\n", "PROG.LAN", "PROG.LAN", 1},
      {"prog.exe", "", "PROG.VKX", "PROG.VKX", 0},
      {"Prog.Lan", "TYPE 2\n", "PROG.DSK", "PROG.DSK", 2},
      {"prog.", "", "PROG.VKX", "PROG.VKX", 0},
      // Folders: matched ignoring case; a dot before a separator is no extension.
      {"out/prog", "", "Out/PROG.VKX", "OUT/PROG.VKX", 0},
      {"out\\prog.x", "TYPE 3\n", "Out/PROG.NAM", "OUT\\PROG.NAM", 3},
      {"my.dir/prog", "", "my.dir/PROG.VKX", "MY.DIR/PROG.VKX", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " " + c.type);
    Workspace ws;
    ws.Mkdir("Out");
    ws.Mkdir("my.dir");
    ws.Write("main.obj", StartStopModule());
    // The type text carries its own newline and comes last, so an empty one leaves a valid
    // definition without a TYPE line.
    ws.Write("prog.def", "OUTPUT " + std::string(c.output) + "\nDESCRIPTION \"d\"\nINPUT main\n" + c.type);
    LinkRun r = ws.Run("prog");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Banner(c.printed));
    ASSERT_TRUE(r.Has(c.file)) << Names(r);
    // Three files are main.obj, prog.def and the output. The folders made above are not part of
    // the count, so a second output under another spelling or suffix would show up here.
    EXPECT_EQ(r.files.size(), 3u) << Names(r);
    EXPECT_EQ(Vkx(r.File(c.file)).moduleType(), c.moduleType);
  }
}

// The output is opened after the banner is printed, so the banner appears even though the run then
// fails. One name lies in a folder that does not exist; the other becomes TAKEN.VKX, which is
// already a folder.
TEST(Driver, OutputThatCannotBeCreatedIsFatal) {
  for (const char* output : {"nofolder/prog", "taken"}) {
    SCOPED_TRACE(output);
    Workspace ws;
    ws.Mkdir("TAKEN.VKX");
    ws.Write("main.obj", StartStopModule());
    ws.Write("prog.def", "OUTPUT " + std::string(output) + "\nDESCRIPTION \"d\"\nINPUT main\n");
    LinkRun r = ws.Run("prog");
    std::string name = output[0] == 'n' ? "NOFOLDER/PROG.VKX" : "TAKEN.VKX";
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, Banner(name));
    EXPECT_EQ(r.err, "FATAL: Can't open file " + name + " (error = -1).\n");
    EXPECT_EQ(r.files.size(), 2u) << Names(r);
  }
}

// Names that grow past 127 characters with their suffix are kept whole.
TEST(Driver, LongFileNamesKeepEveryCharacter) {
  // With a four-character suffix these names reach 131 characters, and the definition file's name
  // reaches 204. One run sends the long base through the object, output, map and custom data
  // names, so shortening any of them makes a check below fail.
  const std::string base(127, 'n');
  const std::string upper(127, 'N');
  Workspace ws;
  ws.Write(base + ".obj", StartStopModule());
  ws.Write(std::string(200, 'd') + ".def", "OUTPUT " + base + "\nDESCRIPTION \"d\"\nINPUT " + base +
                                               "\nMAP\nCUSTOM " + base + "\n");
  // The custom data file is written without an extension, unlike the object module. Finding its
  // text in the output shows that CUSTOM adds no suffix to the name.
  ws.Write(base, std::string("custom"));
  LinkRun r = ws.Run(std::string(200, 'd'));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, Banner(upper + ".VKX"));
  ASSERT_TRUE(r.Has(upper + ".VKX")) << Names(r);
  EXPECT_TRUE(r.Has(upper + ".MAP")) << Names(r);
  EXPECT_NE(r.Text(upper + ".MAP").find("\nModule " + upper + ".OBJ(main.asm)\n"), std::string::npos);
  Vkx v(r.File(upper + ".VKX"));
  EXPECT_EQ(v.Chars(v.customDataOffset(), v.customDataSize()), "custom");
}

// The counters do not wrap: 65537 errors are counted as such.
TEST(Driver, CountsDoNotWrap) {
  // 65537 is one more than 16 bits can count to before returning to zero twice over, so a 16-bit
  // counter would report 1 error. Both default procedures are defined here, which leaves the
  // unresolved externals as the only errors.
  Omf many = Module("many.asm", {"CODE", "_TEXT"});
  many.Segdef(Acbp(1, 2), 2, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
  std::vector<std::string> names;
  for (int i = 0; i < 65537; ++i) {
    // The longest name, x65536, takes six characters and a terminating zero, which fits in eight.
    char n[8];
    snprintf(n, sizeof n, "x%05d", i);
    names.push_back(n);
  }
  // An object record holds its length in 16 bits, too little for all these names at once. They are
  // split into external-name records of 100, giving 655 full ones and a last one with 37 names.
  // Each name is followed by type index 0.
  for (size_t i = 0; i < names.size(); i += 100) {
    Bytes body;
    for (size_t j = i; j < names.size() && j < i + 100; ++j) body = Cat({body, Name(names[j]), Idx(0)});
    many.Record(0x8C, body);
  }
  Workspace ws;
  ws.Write("many.obj", many.Modend());
  ws.Write("prog.def", Def("", "many"));
  LinkRun r = ws.Run("prog");
  EXPECT_EQ(r.status, 8);
  EXPECT_EQ(r.out, kBanner + Summary(65537, 0));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 65537);
  EXPECT_FALSE(r.Has("PROG.VKX"));
}

// What each kind of run prints, what it leaves and how it ends.
TEST(Driver, SummaryDeletionAndExitStatus) {
  const std::string longDescription = "DESCRIPTION \"" + std::string(128, 'd') + "\"\n";
  Omf unresolved = Module("ext.asm", {"CODE", "_TEXT"});
  unresolved.Segdef(Acbp(1, 2), 4, 3, 2).Extdef({"Missing"}).Ledata(1, 0, {0, 0, 0, 0}).Modend();
  Omf unresolved2 = Module("ext2.asm", {"CODE", "_TEXT"});
  unresolved2.Segdef(Acbp(1, 2), 4, 3, 2).Extdef({"Gone", "Lost"}).Modend();
  // This module is started from a bare Omf() instead of Module(), and the linker refuses it as not
  // being a 386 module. Its name list counts from 1, so Segdef's 3 and 2 select _TEXT as the
  // segment name and CODE as its class.
  Omf noMarker = Omf().Theadr("nomark.asm");
  noMarker.Lnames({"", "CODE", "_TEXT"}).Segdef(Acbp(1, 2), 1, 3, 2).Modend();
  Omf twice = Module("twice.asm", {"CODE", "_TEXT"});
  twice.Segdef(Acbp(1, 2), 1, 3, 2).Pubdef(1, {{"_Stop", 0}}).Modend();
  Omf unknown = Module("unknown.asm", {});
  unknown.Record(0x70, {1, 2}).Modend();
  // The unknown record directly follows what Module() writes, so the size of that beginning is the
  // record's offset, which the message reports. For the duplicate _Stop the reported place is
  // instead 16 bytes past the start of the Pubdef record. Record type 0x70 is printed in decimal,
  // as 112.
  const size_t unknownAt = Module("unknown.asm", {}).size();
  auto hex = [](size_t v) {
    char b[16];
    snprintf(b, sizeof b, "%zX", v);
    return std::string(b);
  };

  struct Case {
    const char* what;
    std::string def;
    int status;
    std::string out;
    std::string err;
    bool keepsOutput;
  };
  // Where two modules each report an error, the later one sets the status: twice before unknown
  // ends with 4, the reverse order with 7. Unresolved externals come before the warning about an
  // export, and Lost is expected ahead of Gone although the module declares Gone first.
  const std::vector<Case> cases = {
      {"clean", Def(""), 0, kBanner, "", true},
      {"warnings only", "OUTPUT prog\nINPUT main\n" + longDescription + "SCREENNAME \"" +
                            std::string(71, 's') + "\"\n",
       0, kBanner + Summary(0, 2),
       "WARNING: The loadable module description string in file PROG.DEF is too long.\n"
       "WARNING: The screen name string in file PROG.DEF is too long.\n",
       true},
      {"an unresolved external", Def("", "main ext"), 8, kBanner + Summary(1, 0),
       "ERROR: Unresolved external Missing.\n", false},
      {"errors and warnings: errors first", Def("EXPORT NoSuch\n", "main ext2"), 8,
       kBanner + Summary(2, 1),
       "ERROR: Unresolved external Lost.\nERROR: Unresolved external Gone.\n"
       "WARNING: Export NoSuch is unresolved\n",
       false},
      {"a second definition (exit 7), then an unknown record (exit 4)", Def("", "main twice unknown"),
       4, kBanner + Summary(2, 0),
       "ERROR: Public _Stop multiply defined.\n\tTWICE.OBJ(twice.asm) " +
           hex(Module("twice.asm", {"CODE", "_TEXT"}).Segdef(Acbp(1, 2), 1, 3, 2).size() + 16) +
           "h\nERROR: Unknown object record type 112.\n\tUNKNOWN.OBJ(unknown.asm) " + hex(unknownAt) +
           "h\n",
       false},
      {"an unknown record (exit 4), then a second definition (exit 7)", Def("", "unknown main twice"),
       7, kBanner + Summary(2, 0),
       "ERROR: Unknown object record type 112.\n\tUNKNOWN.OBJ(unknown.asm) " + hex(unknownAt) +
           "h\nERROR: Public _Stop multiply defined.\n\tTWICE.OBJ(twice.asm) " +
           hex(Module("twice.asm", {"CODE", "_TEXT"}).Segdef(Acbp(1, 2), 1, 3, 2).size() + 16) + "h\n",
       false},
      {"a failed pass 1: no summary, no output", Def("", "main nomark"), 21, kBanner,
       "ERROR: Module NOMARK.OBJ is not a 386 object module.\n", false},
      {"a warning before a failed pass 1", "OUTPUT prog\nINPUT nomark\n" + longDescription, 21, kBanner,
       "WARNING: The loadable module description string in file PROG.DEF is too long.\n"
       "ERROR: Module NOMARK.OBJ is not a 386 object module.\n",
       false},
      {"a missing object file", Def("", "main absent"), 9, kBanner,
       "FATAL: Can't open file ABSENT.OBJ (error = -1).\n", false},
      {"an empty object file", Def("", "main empty"), 42, kBanner,
       "FATAL: Unexpected end of object file.\n\tEMPTY.OBJ() 0h\n", false},
      {"an error in the definition file", Def("BOGUS\n"), 30, "",
       "ERROR: Unexpected input \"BOGUS\" was found in file PROG.DEF.\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    ws.Write("main.obj", StartStopModule());
    ws.Write("ext.obj", unresolved);
    ws.Write("ext2.obj", unresolved2);
    ws.Write("nomark.obj", noMarker);
    ws.Write("twice.obj", twice);
    ws.Write("unknown.obj", unknown);
    ws.Write("empty.obj", Bytes{});
    ws.Write("prog.def", c.def);
    // Counted before the run, so that the check below allows for the output alone and catches any
    // temporary file left behind.
    const size_t written = ws.Files().size();
    LinkRun r = ws.Run("prog");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.Has("PROG.VKX"), c.keepsOutput);
    EXPECT_EQ(r.files.size(), written + (c.keepsOutput ? 1 : 0)) << Names(r);
  }
}

// A bare MAP or FULLMAP takes its name from the output, a given name without an extension gains
// .MAP, and one with an extension keeps it. The map's heading still names PROG.VKX, although that
// file is deleted.
TEST(Driver, MapIsWrittenEvenWhenErrorsDeleteTheOutput) {
  Omf unresolved = Module("ext.asm", {"CODE", "_TEXT"});
  unresolved.Segdef(Acbp(1, 2), 4, 3, 2).Extdef({"Missing"}).Modend();
  struct Case {
    const char* map;
    const char* file;
  };
  for (const Case& c : std::vector<Case>{{"MAP", "PROG.MAP"},
                                         {"FULLMAP", "PROG.MAP"},
                                         {"MAP listing", "LISTING.MAP"},
                                         {"MAP listing.txt", "LISTING.TXT"}}) {
    SCOPED_TRACE(c.map);
    Workspace ws;
    ws.Write("main.obj", StartStopModule());
    ws.Write("ext.obj", unresolved);
    ws.Write("prog.def", Def(std::string(c.map) + "\n", "main ext"));
    LinkRun r = ws.Run("prog");
    EXPECT_EQ(r.status, 8);
    EXPECT_EQ(r.out, kBanner + Summary(1, 0));
    EXPECT_FALSE(r.Has("PROG.VKX"));
    ASSERT_TRUE(r.Has(c.file));
    EXPECT_NE(r.Text(c.file).find("Map file for module: PROG.VKX\n"), std::string::npos);
    EXPECT_EQ(r.files.size(), 4u) << Names(r);
  }
}

TEST(Driver, MapNamedAfterTheOutputTakesItsFolderAndReplacesItsExtension) {
  Workspace ws;
  ws.Mkdir("out");
  ws.Write("main.obj", StartStopModule());
  // The map's name drops .exe and does not pick up the .LAN that TYPE 1 forces on the output.
  ws.Write("prog.def", "OUTPUT out/prog.exe\nTYPE 1\nDESCRIPTION \"d\"\nINPUT main\nMAP\n");
  LinkRun r = ws.Run("prog");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.Has("out/PROG.LAN"));
  EXPECT_TRUE(r.Has("out/PROG.MAP"));
}

// Without START or EXIT the procedures default to _Prelude and _Stop when any
// symbol record has that exact name.
TEST(Driver, DefaultProcedures) {
  // Builds a module with a 16-byte code segment, so the offsets used below stay inside it. An
  // empty list writes no record at all, which keeps a name out of the symbol table altogether.
  auto module = [](std::initializer_list<std::pair<std::string, uint32_t>> publics,
                   std::initializer_list<std::string> externals) {
    Omf m = Module("procs.asm", {"CODE", "_TEXT"});
    m.Segdef(Acbp(1, 2), 16, 3, 2);
    if (publics.size()) m.Pubdef(1, publics);
    if (externals.size()) m.Extdef(externals);
    m.Ledata(1, 0, Bytes(16, 0x90)).Modend();
    return m;
  };
  struct Case {
    const char* what;
    Omf module;
    std::string directives;
    int status;
    std::string err;
    uint32_t start, exit;
  };
  const std::string noStart = "FATAL: No start procedure name was specified.\n";
  const std::string noExit = "FATAL: No exit procedure name was specified.\n";
  // Status 37 covers a missing start name, a missing exit name and a start procedure outside the
  // code image; an exit procedure outside it gives 39. IMPORT spares _Stop the unresolved error,
  // but an imported symbol still has no place in the code. The last two numbers matter only in
  // rows with status 0.
  const std::vector<Case> cases = {
      {"both defined", module({{"_Prelude", 4}, {"_Stop", 9}}, {}), "", 0, "", 4, 9},
      {"neither: the start is missed first", module({{"Other", 0}}, {}), "", 37, noStart, 0, 0},
      {"no _Stop", module({{"_Prelude", 4}}, {}), "", 37, noExit, 0, 0},
      {"no _Prelude", module({{"_Stop", 4}}, {}), "", 37, noStart, 0, 0},
      {"case counts: _prelude", module({{"_prelude", 4}, {"_Stop", 9}}, {}), "", 37, noStart, 0, 0},
      {"case counts: _STOP", module({{"_Prelude", 4}, {"_STOP", 9}}, {}), "", 37, noExit, 0, 0},
      {"START given", module({{"Begin", 2}, {"_Stop", 9}}, {}), "START Begin\n", 0, "", 2, 9},
      {"EXIT given", module({{"_Prelude", 3}, {"End", 7}}, {}), "EXIT End\n", 0, "", 3, 7},
      {"START given, _Prelude ignored", module({{"_Prelude", 3}, {"Go", 5}, {"_Stop", 1}}, {}),
       "START Go\n", 0, "", 5, 1},
      // A symbol that is only referred to counts as well: the default is
      // taken, and the header writer then finds it outside the code image.
      {"_Prelude only referred to", module({{"_Stop", 1}}, {"_Prelude"}), "", 37,
       "ERROR: Unresolved external _Prelude.\n"
       "FATAL: The start procedure _Prelude is not in the code image.\n",
       0, 0},
      {"_Stop only referred to, and imported", module({{"_Prelude", 1}}, {"_Stop"}), "IMPORT _Stop\n",
       39, "FATAL: The exit procedure _Stop is not in the code image.\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace ws;
    ws.Write("procs.obj", c.module);
    ws.Write("prog.def", Def(c.directives, "procs"));
    LinkRun r = ws.Run("prog");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The fatal rows print the banner too, and no summary follows it, even in the row that reports
    // an unresolved external first.
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.Has("PROG.VKX"), c.status == 0);
    if (c.status == 0) {
      Vkx v(r.File("PROG.VKX"));
      // procs is the only module linked, so its segment starts the code image and the header
      // offsets equal those given to Pubdef, such as 4 and 9 in the first row.
      EXPECT_EQ(v.startOffset(), c.start);
      EXPECT_EQ(v.exitOffset(), c.exit);
    }
  }
}

// Verbose mode: a heading per phase, and per module a spinner character and a
// carriage return, alternating between '\' and '/'.
TEST(Driver, VerboseProgress) {
  Workspace ws;
  ws.Write("a.obj", StartStopModule("a.asm"));
  ws.Write("b.obj", DataModule("b.asm"));
  ws.Write("c.obj", DataModule("c.asm"));
  ws.Write("prog.def", Def("VERBOSE\n", "a b c"));
  LinkRun r = ws.Run("prog");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.out.rfind(kBanner + "Pass 1\n\\\r/\r\\\r", 0), 0u) << r.out;
  // Skips the seven characters of the "Pass 1" line and three pairs of spinner and carriage
  // return, 13 in all. Pass 2 then opens with '/', because the spinner carries on from pass 1 and
  // does not restart with each phase.
  const std::string rest = r.out.substr(kBanner.size() + 13);
  ASSERT_EQ(rest.rfind("Pass 2\n/\r\\\r/\r", 0), 0u) << rest;
  // Every spinner character alternates with the one before, over the whole run.
  std::string spins;
  // Starts at 1 because each carriage return is matched with the character before it.
  for (size_t i = 1; i < r.out.size(); ++i)
    if (r.out[i] == '\r') spins += r.out[i - 1];
  // Three modules in two passes give at least six; later phases may add more, and the alternation
  // must hold through those as well.
  ASSERT_GE(spins.size(), 6u);
  for (size_t i = 0; i < spins.size(); ++i)
    EXPECT_EQ(spins[i], i % 2 ? '/' : '\\') << "spinner " << i << " in " << r.out;
  EXPECT_NE(r.out.find("Writing Relocatable Records\n"), std::string::npos);

  // Without VERBOSE none of it shows.
  ws.Write("prog.def", Def("", "a b c"));
  // This run reuses the folder, so the earlier PROG.VKX is already there when the output is
  // written again.
  EXPECT_EQ(ws.Run("prog").out, kBanner);
}
