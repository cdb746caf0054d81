// The omfconv program: exit statuses, messages on standard error, and that
// OUT exists exactly when the conversion succeeded.
#include <gtest/gtest.h>

#include <filesystem>

#include "omf_test_util.h"
#include "omfconv_lib.h"

#ifndef OMFCONV_BINARY
#error "OMFCONV_BINARY must name the omfconv program"
#endif

namespace {

namespace fs = std::filesystem;

// The call opcode E8h sits at data offset 0 and its addend 4 at offset 1, where the self-relative
// type 9 fixup points. Converting this module therefore has real work to do: the fixup is
// renumbered and the 4 moves into its displacement.
Bytes GoodModule() {
  return Cat({NasmLikeStart(), Record(0x8C, Cat({Nm("ext"), {0}})),
              Record(0xA0, Cat({Ix(1), B16(0), {0xE8}, B32(4)})), Record(0x9D, {0xA4, 0x01, 0x56, 0x01}),
              Modend16()});
}
Bytes BadModule() { return Cat({NasmLikeStart(), Record(0xC2, {0, 0, 0, 1, 0, 1}), Modend16()}); }
// The refused record comes directly after the start records, so their total size is the file
// offset of its type byte, which is the offset the error text reports.
size_t BadRecordOffset() { return NasmLikeStart().size(); }

struct RunResult {
  int status;
  std::string out, err;
};

// Changing into the temporary directory lets the tests pass bare file names and expect those same
// names in the messages. The arguments go to the shell unquoted, so "a b c" becomes three
// arguments and an empty string none.
RunResult RunOmfconv(const TempDir& dir, const std::string& args) {
  RunResult r;
  r.status = RunShell("cd " + Quote(dir.path()) + " && " + Quote(OMFCONV_BINARY) + " " + args + " >stdout.txt 2>stderr.txt");
  r.out = ReadText(dir.File("stdout.txt"));
  r.err = ReadText(dir.File("stderr.txt"));
  return r;
}

TEST(OmfconvCli, ConvertsAndWritesOut) {
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.File("in.o"), GoodModule()));
  RunResult r = RunOmfconv(dir, "in.o OUT.OBJ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  Bytes want, got;
  std::string err;
  // The expected bytes come from the library itself, so this checks that the program passes them
  // through intact, not that the conversion is right.
  ASSERT_EQ(OmfConvert(GoodModule(), &want, &err), 0) << err;
  ASSERT_TRUE(ReadBytes(dir.File("OUT.OBJ"), &got));
  EXPECT_EQ(got, want);
  // Nothing else is left in the directory.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "in.o" || name == "OUT.OBJ" || name == "stdout.txt" || name == "stderr.txt") << name;
  }
}

TEST(OmfconvCli, ConvertsInPlace) {
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.File("m.obj"), GoodModule()));
  EXPECT_EQ(RunOmfconv(dir, "m.obj m.obj").status, 0);
  Bytes want, got;
  std::string err;
  ASSERT_EQ(OmfConvert(GoodModule(), &want, &err), 0) << err;
  ASSERT_TRUE(ReadBytes(dir.File("m.obj"), &got));
  EXPECT_EQ(got, want);
}

// Status 1 means the input was refused, 2 a usage error and 3 a file that could not be read or
// written.
struct FailureCase {
  const char* name;
  bool writeBadInput;    // in.o holds a module that is refused
  bool outExistsBefore;  // a stale OUT lies there
  std::string args;
  int status;
  std::string errBegins;  // standard error starts with this
};

TEST(OmfconvCli, FailuresTable) {
  char offset[32];
  // The offset is printed as upper-case hex with a trailing h and no padding, so an offset of 74
  // would read 4Ah.
  std::snprintf(offset, sizeof offset, "%zXh", BadRecordOffset());
  const std::string refused =
      std::string("omfconv: in.o: COMDAT record (C2h) at offset ") + offset + ": vkxlink does not read COMDAT records\n";
  const FailureCase cases[] = {
      {"refused input", true, false, "in.o OUT.OBJ", 1, refused},
      {"refused input removes a stale OUT", true, true, "in.o OUT.OBJ", 1, refused},
      {"missing input", false, false, "missing.o OUT.OBJ", 3, "omfconv: cannot read missing.o: "},
      {"missing input removes a stale OUT", false, true, "missing.o OUT.OBJ", 3, "omfconv: cannot read missing.o: "},
      {"OUT in a directory that does not exist", true, false, "in.o no/such/dir/OUT.OBJ", 1, refused},
      {"no arguments", false, false, "", 2, "Usage: omfconv IN OUT\n"},
      {"one argument", false, false, "in.o", 2, "Usage: omfconv IN OUT\n"},
      {"three arguments", false, false, "a b c", 2, "Usage: omfconv IN OUT\n"},
  };
  // The case with a missing output directory still expects status 1: the refusal has to be
  // reported before the output path matters.
  for (const FailureCase& fc : cases) {
    SCOPED_TRACE(fc.name);
    TempDir dir;
    if (fc.writeBadInput) {
      ASSERT_TRUE(WriteBytes(dir.File("in.o"), BadModule()));
    }
    if (fc.outExistsBefore) {
      ASSERT_TRUE(WriteBytes(dir.File("OUT.OBJ"), {1, 2, 3}));
    }
    RunResult r = RunOmfconv(dir, fc.args);
    EXPECT_EQ(r.status, fc.status);
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test. The text after the prefix for a missing file is left unchecked.
    EXPECT_EQ(r.err.rfind(fc.errBegins, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir.File("OUT.OBJ")));
    EXPECT_FALSE(fs::exists(dir.File("OUT.OBJ.omfconv-tmp")));
  }
}

// The module here converts, so the failure can come only from the output path. The same path with
// a refused module gives status 1 in FailuresTable.
TEST(OmfconvCli, UnwritableOutIsAnIoError) {
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.File("in.o"), GoodModule()));
  RunResult r = RunOmfconv(dir, "in.o no/such/dir/OUT.OBJ");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.rfind("omfconv: cannot write no/such/dir/OUT.OBJ", 0), 0u) << r.err;
}

// Removing a stale OUT after a failure must not apply when OUT is also IN, or a refused module
// would be lost.
TEST(OmfconvCli, RefusedInPlaceKeepsTheInput) {
  TempDir dir;
  ASSERT_TRUE(WriteBytes(dir.File("m.obj"), BadModule()));
  EXPECT_EQ(RunOmfconv(dir, "m.obj m.obj").status, 1);
  Bytes got;
  ASSERT_TRUE(ReadBytes(dir.File("m.obj"), &got));
  EXPECT_EQ(got, BadModule());
}

TEST(OmfconvCli, HelpGoesToStandardOutput) {
  TempDir dir;
  for (const char* opt : {"-h", "--help"}) {
    SCOPED_TRACE(opt);
    RunResult r = RunOmfconv(dir, opt);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: omfconv IN OUT\n", 0), 0u);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
