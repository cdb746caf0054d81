// Tests of vkxdump: modules are assembled byte by byte by a small writer
// below that lays out a VKX file the way the linker does (each section
// directly behind the previous one, written at absolute offsets, the file
// ending at the last byte written), then dumped and compared line by line.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "vkxdump_lib.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One entry of the import table. Build writes it as a counted name, a 32-bit count taken from
// refs.size(), then the references. "Print" with two references takes 1 + 5 + 4 + 8 = 12h bytes.
struct Import {
  std::string name;
  // Each value packs an image and an offset into 32 bits. FullModule's 0x40000009 is dumped as
  // CODE 00000009h RELATIVE, its 0x80000000 as DATA 00000000h ABSOLUTE.
  std::vector<uint32_t> refs;
};
// One entry of the export table, written as a counted name and a 32-bit value, 1 + name length + 4
// bytes.
struct Export {
  std::string name;
  // The top bit set means CODE, clear means DATA, and the other 31 bits are the offset: 0x80000000
  // is dumped as CODE 00000000h, 0x7FFFFFFF as DATA 7FFFFFFFh.
  uint32_t value;
};
// One debug record: kind byte, 32-bit offset and counted name, 6 + name length bytes in the file.
struct DebugRecord {
  // 0 is dumped as DATA, 1 as CODE and 3 as ABS; 2 is reported as malformed. Build writes whatever
  // is given here, so a test can ask for a bad kind.
  uint8_t kind;
  uint32_t offset;
  std::string name;
};

// The logical content of a module.  codeSize/dataSize default to the size of
// the bytes given; a larger size leaves the image's tail unwritten.
struct Module {
  // At most 12 characters: the header keeps 13 bytes for the name, and Build cuts or zero-pads it
  // to that width.
  std::string moduleName = "HELLO.VKX";
  std::string description = "Hello test";
  std::string screenName = "Hello";
  std::string threadName = "Main";
  // The low byte must stay 0: the case whose description length is one too long takes that byte
  // for the description's terminator, and only so gets as far as the longMarker check.
  uint32_t stackSize = 0x2000;
  uint32_t flags = 5;
  uint32_t moduleType = 3;
  // These are dumped as they stand. The empty module keeps exitOffset 0x0E with a code image of
  // size 0 and is still accepted.
  uint32_t startOffset = 0, exitOffset = 0x0E, checkUnloadOffset = 0;
  // These zero bytes move the code image without belonging to any header field, which makes
  // codeImageOffset disagree with the header's real end: 4 bytes give ACh against A8h.
  size_t headerPadding = 0;  // bytes between the thread name and the code
  Bytes code, data;
  // -1 means the size of the bytes given. The type has 64 bits so that every 32-bit size can be
  // asked for beside that marker.
  int64_t codeSize = -1, dataSize = -1;
  std::vector<uint32_t> relocs;
  std::vector<Import> imports;
  std::vector<Export> exports;
  std::vector<std::string> modules;
  Bytes custom;
  std::vector<DebugRecord> debug;
};

// An output file written at absolute offsets: writing past the end fills the
// gap with zeros, and the file ends at the last byte written.
class File {
 public:
  // Copies b over whatever is at that position and grows the file first if needed, so pieces can
  // be written in any order; Build relies on this to write the header after the sections. An empty
  // b returns before the resize: an empty section placed past the end must not lengthen the file,
  // or modules with an unwritten image tail would no longer end early.
  void Write(size_t at, const Bytes& b) {
    if (b.empty()) return;
    if (bytes.size() < at + b.size()) bytes.resize(at + b.size(), 0);
    std::memcpy(bytes.data() + at, b.data(), b.size());
  }
  void Write8(size_t at, uint8_t v) { Write(at, Bytes{v}); }
  void Write32(size_t at, uint32_t v) { Write(at, Le32(v)); }
  // Low byte first, whatever the byte order of the machine running the tests: 0x12345678 becomes
  // 78 56 34 12.
  static Bytes Le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  }
  Bytes bytes;
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A length byte and the characters.
Bytes Counted(const std::string& s) {
  Bytes b;
  b.reserve(1 + s.size());
  // The count keeps only the low 8 bits of the length, so a name must have at most 255 characters
  // for it to match what follows.
  b.push_back(uint8_t(s.size()));
  for (char c : s) b.push_back(uint8_t(c));
  return b;
}

void Append(Bytes* b, const Bytes& more) { b->insert(b->end(), more.begin(), more.end()); }

// Measures the header, places the images behind it, then walks pos through the tables and notes
// each section's start before writing it. The header goes in at the end because its fields are
// those starts. Nothing is validated, so tests can build modules that the dump must reject, such
// as one with a 71-character screen name.
Bytes Build(const Module& m) {
  File f;
  // Variable part of the header first, to learn the header's length.
  Bytes var;
  // The description's length byte is not part of this vector: it belongs at 0x82, right in front
  // of it, and does not count the terminating zero.
  Append(&var, Text(m.description));
  var.push_back(0);
  Append(&var, File::Le32(m.stackSize));
  Append(&var, File::Le32(0));
  Append(&var, Text(" LONG"));
  // Both names have a length byte in front and a zero behind, so even an empty name takes two
  // bytes.
  Append(&var, Counted(m.screenName));
  var.push_back(0);
  Append(&var, Counted(m.threadName));
  var.push_back(0);
  var.resize(var.size() + m.headerPadding, 0);
  // The variable part starts at 0x83. Besides the three texts and the padding it holds 1 + 4 + 4 +
  // 5 + 2 + 2 = 18 bytes, so a header is 149 bytes plus its texts; with 10, 5 and 4 characters
  // that makes 168 = A8h.
  const uint32_t headerLength = uint32_t(0x83 + var.size());

  const uint32_t codeSize = m.codeSize < 0 ? uint32_t(m.code.size()) : uint32_t(m.codeSize);
  const uint32_t dataSize = m.dataSize < 0 ? uint32_t(m.data.size()) : uint32_t(m.dataSize);
  const uint32_t codeOffset = headerLength;
  // Follows the declared code size and not the bytes given, so an unwritten tail still takes up
  // its room: one code byte with codeSize 0x10 puts the data image at B8h, not at A9h.
  const uint32_t dataOffset = codeOffset + codeSize;
  f.Write(codeOffset, m.code);
  f.Write(dataOffset, m.data);

  // Starts at the declared end of the images. The first byte written from here on makes File fill
  // an unwritten image tail with zeros; if nothing follows, the file stays short.
  uint32_t pos = dataOffset + dataSize;
  const uint32_t relocationOffset = pos;
  for (uint32_t r : m.relocs) {
    f.Write32(pos, r);
    pos += 4;
  }
  const uint32_t importOffset = pos;
  for (const Import& imp : m.imports) {
    f.Write(pos, Counted(imp.name));
    pos += uint32_t(1 + imp.name.size());
    // The header holds only the number of imports, and each import carries its own reference
    // count. The end of the table is therefore known only after walking every entry.
    f.Write32(pos, uint32_t(imp.refs.size()));
    pos += 4;
    for (uint32_t r : imp.refs) {
      f.Write32(pos, r);
      pos += 4;
    }
  }
  const uint32_t exportOffset = pos;
  for (const Export& e : m.exports) {
    f.Write(pos, Counted(e.name));
    pos += uint32_t(1 + e.name.size());
    f.Write32(pos, e.value);
    pos += 4;
  }
  const uint32_t dependentModuleOffset = pos;
  for (const std::string& name : m.modules) {
    f.Write(pos, Counted(name));
    pos += uint32_t(1 + name.size());
  }
  // A section without contents does not move pos, so its offset equals that of the section behind
  // it. The dump insists on this even for empty sections, as the last malformed case shows.
  const uint32_t customDataOffset = pos;
  f.Write(pos, m.custom);
  pos += uint32_t(m.custom.size());
  const uint32_t debugInfoOffset = pos;
  for (const DebugRecord& d : m.debug) {
    f.Write8(pos, d.kind);
    f.Write32(pos + 1, d.offset);
    f.Write(pos + 5, Counted(d.name));
    pos += uint32_t(6 + d.name.size());
  }

  // The header last.
  Bytes sig = Text("Velmora Loadable Module");
  // The 23 characters and this byte make 24 = 18h bytes, so the version at 0x18 follows directly.
  sig.push_back(0x1A);
  f.Write(0, sig);
  f.Write32(0x18, 4);
  f.Write8(0x1C, uint8_t(m.moduleName.size()));
  Bytes name = Text(m.moduleName);
  // The field has a fixed width: 0x1D + 13 = 0x2A, where the 32-bit fields begin.
  name.resize(13, 0);
  f.Write(0x1D, name);
  // The order here is the file format: a value lands at 0x2A + 4 * its index, and the 22 values
  // end at 0x82, where the description's length byte is. Swapping or inserting one would shift the
  // places the malformed cases patch, such as the relocation count, index 10, at 0x52.
  const uint32_t fields[] = {
      codeOffset,       codeSize,
      dataOffset,       dataSize,
      0,                customDataOffset,
      uint32_t(m.custom.size()), dependentModuleOffset,
      uint32_t(m.modules.size()), relocationOffset,
      uint32_t(m.relocs.size()), importOffset,
      uint32_t(m.imports.size()), exportOffset,
      uint32_t(m.exports.size()), debugInfoOffset,
      uint32_t(m.debug.size()), m.startOffset,
      m.exitOffset,     m.checkUnloadOffset,
      m.moduleType,     m.flags,
  };
  uint32_t at = 0x2A;
  for (uint32_t v : fields) {
    f.Write32(at, v);
    at += 4;
  }
  f.Write8(0x82, uint8_t(m.description.size()));
  // Fills the file from 0x83 exactly up to codeOffset, because headerLength was computed from this
  // vector's size.
  f.Write(0x83, var);
  return f.bytes;
}

// A module with every section non-empty.  Its layout, by hand:
//   header 00..A7 (149 + 10 + 5 + 4 = 168 bytes), code A8..B7, data B8..BF,
//   relocations C0..C7, imports C8..D9, exports DA..F0, modules F1..FD,
//   custom FE..101, debug 102..126; the file is 127h bytes long.
Module FullModule() {
  Module m;
  // Bytes 4 to 7 are the field of the first relocation and bytes 9 to 12 that of the first import
  // reference, so changing them changes the values in the expected dump.
  m.code = {0x55, 0x89, 0xE5, 0xB8, 0x10, 0x00, 0x00, 0x00,
            0xE8, 0xFC, 0xFF, 0xFF, 0xFF, 0x5D, 0xC3, 0x90};
  // The first four bytes are also the field of the second import reference, read as 00006948h. The
  // last four are the second relocation's field and end exactly with the image, 4 + 4 = 8; a field
  // one byte further on is a malformed case.
  m.data = {'H', 'i', 0, 0, 0x04, 0, 0, 0};
  m.relocs = {0x40000004u,   // field in the code image, data load base
              0x80000004u};  // field in the data image, code load base
  m.imports = {{"Print", {0x40000009u, 0x80000000u}}};
  m.exports = {{"Start", 0x80000000u}, {"Greeting", 0x00000000u}};
  m.modules = {"CLIB", "MATHLIB"};
  // The first two bytes matter to the case with one module too many: they are read as a name of
  // length 1, so the module list seems to end at 100h.
  m.custom = {1, 2, 3, 4};
  // One record of each accepted kind. They take 11, 14 and 12 bytes and so start at 102h, 10Dh and
  // 11Bh, the places that the malformed debug cases refer to.
  m.debug = {{1, 0, "Start"}, {0, 0, "Greeting"}, {3, 0x1234, "ABSVAL"}};
  return m;
}

// Compared as a whole, so a change of wording or order in the dump has to be made here too. A
// value is the four bytes at the field, low byte first: the code image has 10 00 00 00 at offset
// 4, which gives 00000010h for relocation 0. Each section's offset plus its size is the next one's
// offset, such as C8h + 12h = DAh behind the imports.
const char kFullModuleDump[] =
    "signature \"Velmora Loadable Module\\x1A\"\n"
    "version 00000004h\n"
    "moduleNameLength 9\n"
    "moduleName \"HELLO.VKX\"\n"
    "codeImageOffset 000000A8h\n"
    "codeImageSize 00000010h\n"
    "dataImageOffset 000000B8h\n"
    "dataImageSize 00000008h\n"
    "uninitializedDataSize 00000000h\n"
    "customDataOffset 000000FEh\n"
    "customDataSize 00000004h\n"
    "dependentModuleOffset 000000F1h\n"
    "dependentModuleCount 2\n"
    "relocationOffset 000000C0h\n"
    "relocationCount 2\n"
    "importOffset 000000C8h\n"
    "importCount 1\n"
    "exportOffset 000000DAh\n"
    "exportCount 2\n"
    "debugInfoOffset 00000102h\n"
    "debugRecordCount 3\n"
    "startOffset 00000000h\n"
    "exitOffset 0000000Eh\n"
    "checkUnloadOffset 00000000h\n"
    "moduleType 00000003h\n"
    "flags 00000005h REENTRANT SYNCHRONIZE\n"
    "descriptionLength 10\n"
    "description \"Hello test\"\n"
    "stackSize 00002000h\n"
    "reserved 00000000h\n"
    "longMarker \" LONG\"\n"
    "screenNameLength 5\n"
    "screenName \"Hello\"\n"
    "threadNameLength 4\n"
    "threadName \"Main\"\n"
    "section header offset 00000000h size 000000A8h\n"
    "section code offset 000000A8h size 00000010h\n"
    "section data offset 000000B8h size 00000008h\n"
    "section relocations offset 000000C0h size 00000008h\n"
    "reloc 0 field CODE 00000004h base DATA value 00000010h\n"
    "reloc 1 field DATA 00000004h base CODE value 00000004h\n"
    "section imports offset 000000C8h size 00000012h\n"
    "import 0 name \"Print\" references 2\n"
    "import 0 ref CODE 00000009h RELATIVE value FFFFFFFCh\n"
    "import 0 ref DATA 00000000h ABSOLUTE value 00006948h\n"
    "section exports offset 000000DAh size 00000017h\n"
    "export 0 name \"Start\" CODE 00000000h\n"
    "export 1 name \"Greeting\" DATA 00000000h\n"
    "section modules offset 000000F1h size 0000000Dh\n"
    "module 0 name \"CLIB\"\n"
    "module 1 name \"MATHLIB\"\n"
    "section custom offset 000000FEh size 00000004h\n"
    "section debug offset 00000102h size 00000025h\n"
    "debug 0 CODE 00000000h \"Start\"\n"
    "debug 1 DATA 00000000h \"Greeting\"\n"
    "debug 2 ABS 00001234h \"ABSVAL\"\n";

// What one dump returned. The two texts are kept apart because a malformed module can give both:
// the lines ahead of the fault in out and the message in err.
struct Result {
  int status;
  std::string out, err;
};

// Leaving the options out gives the plain dump without hex lines. The strings are new for each
// call, so a test sees only what this dump wrote.
Result Dump(const Bytes& b, const DumpOptions& options = {}) {
  Result r;
  r.status = VkxDump(b.data(), b.size(), options, &r.out, &r.err);
  return r;
}

// The lines of `text` that start with `prefix`.
std::string LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::string result;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline is taken as well, and gets one in the result.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    // A line shorter than the prefix compares unequal, so no length check is needed. The prefix
    // decides how much is caught: "description " with its blank leaves out descriptionLength,
    // while "screenName" takes both the length line and the name line.
    if (line.compare(0, prefix.size(), prefix) == 0) result += line + "\n";
    pos = end + 1;
  }
  return result;
}

// Overwrites a little-endian value in place. The vector is indexed directly and does not grow as
// File does, so all four bytes must lie within it.
void Patch32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// Layout, writer and dump must agree exactly. The size is asserted first, so a mistake in Build
// shows up as a wrong size and not as a long difference between two texts.
TEST(VkxDump, FullModuleExactOutput) {
  Bytes b = Build(FullModule());
  ASSERT_EQ(b.size(), 0x127u);  // the writer agrees with the layout above
  Result r = Dump(b);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, VKXDUMP_OK);
  EXPECT_EQ(r.out, kFullModuleDump);
}

// One expected hex dump line: the bytes column is 16 three-character cells
// wide, then two blanks and the characters between bars.
std::string HexLine(const std::string& prefix, const std::string& bytes,
                    const std::string& chars) {
  std::string cells = bytes;
  // 16 two-digit bytes with 15 blanks between them are 47 characters. Padding keeps the bar in the
  // same column for a short row: the 4 custom bytes take 11 characters and get 36 blanks. The
  // characters between the bars are not padded.
  cells.resize(47, ' ');
  return prefix + " " + cells + "  |" + chars + "|\n";
}

TEST(VkxDump, HexDumpsFollowTheirSections) {
  DumpOptions o;
  o.hexCode = o.hexData = o.hexCustom = true;
  Result r = Dump(Build(FullModule()), o);
  ASSERT_EQ(r.status, VKXDUMP_OK) << r.err;
  // One full row and two short ones. The offsets count from the start of each section, not from
  // the start of the file.
  EXPECT_EQ(LinesStartingWith(r.out, "hex "),
            HexLine("hex code 00000000h", "55 89 E5 B8 10 00 00 00 E8 FC FF FF FF 5D C3 90",
                    "U............]..") +
                HexLine("hex data 00000000h", "48 69 00 00 04 00 00 00", "Hi......") +
                HexLine("hex custom 00000000h", "01 02 03 04", "...."));
  // Each dump stands right behind its own section line.
  size_t code = r.out.find("section code ");
  size_t hexCode = r.out.find("hex code ");
  size_t data = r.out.find("section data ");
  size_t hexData = r.out.find("hex data ");
  size_t custom = r.out.find("section custom ");
  size_t hexCustom = r.out.find("hex custom ");
  EXPECT_LT(code, hexCode);
  EXPECT_LT(hexCode, data);
  EXPECT_LT(data, hexData);
  EXPECT_LT(hexData, r.out.find("section relocations "));
  EXPECT_LT(custom, hexCustom);
  EXPECT_LT(hexCustom, r.out.find("section debug "));
  // Without the options the output is the plain dump.
  EXPECT_EQ(Dump(Build(FullModule())).out, kFullModuleDump);
}

TEST(VkxDump, HexDumpOfLongerImageWrapsEverySixteenBytes) {
  Module m;
  // 0x21 bytes with the values 0x30 to 0x50 make two full rows and a third with a single byte. All
  // of them are printable, so none turns into a dot.
  for (int i = 0; i < 0x21; ++i) m.code.push_back(uint8_t(0x30 + i));
  DumpOptions o;
  o.hexCode = true;
  Result r = Dump(Build(m), o);
  ASSERT_EQ(r.status, VKXDUMP_OK) << r.err;
  EXPECT_EQ(LinesStartingWith(r.out, "hex "),
            HexLine("hex code 00000000h", "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F",
                    "0123456789:;<=>?") +
                HexLine("hex code 00000010h", "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F",
                        "@ABCDEFGHIJKLMNO") +
                HexLine("hex code 00000020h", "50", "P"));
}

// A minimal module: empty images, no tables.  The file is the header alone.
TEST(VkxDump, EmptyModuleHasEverySectionAtTheHeaderEnd) {
  // With no image bytes and no tables, the header's writes are the only ones that change the file.
  // The eight sections behind the header then all start at 159 = 9Fh.
  Module m;
  m.flags = 0;
  m.screenName = "";
  m.threadName = "";
  Bytes b = Build(m);
  ASSERT_EQ(b.size(), 159u);  // 149 + a 10-character description
  Result r = Dump(b);
  ASSERT_EQ(r.status, VKXDUMP_OK) << r.err;
  EXPECT_EQ(LinesStartingWith(r.out, "section "),
            "section header offset 00000000h size 0000009Fh\n"
            "section code offset 0000009Fh size 00000000h\n"
            "section data offset 0000009Fh size 00000000h\n"
            "section relocations offset 0000009Fh size 00000000h\n"
            "section imports offset 0000009Fh size 00000000h\n"
            "section exports offset 0000009Fh size 00000000h\n"
            "section modules offset 0000009Fh size 00000000h\n"
            "section custom offset 0000009Fh size 00000000h\n"
            "section debug offset 0000009Fh size 00000000h\n");
  EXPECT_EQ(LinesStartingWith(r.out, "flags "), "flags 00000000h\n");
  EXPECT_EQ(LinesStartingWith(r.out, "screenName"),
            "screenNameLength 0\nscreenName \"\"\n");
  EXPECT_EQ(LinesStartingWith(r.out, "stackSize"), "stackSize 00002000h\n");
}

TEST(VkxDump, LongestHeaderIs363Bytes) {
  Module m;
  // The longest texts the header allows: 149 + 127 + 70 + 17 = 363 = 16Bh. One character more in
  // the screen name or the thread name is a malformed case below.
  m.description = std::string(127, 'd');
  m.screenName = std::string(70, 's');
  m.threadName = std::string(17, 't');
  Result r = Dump(Build(m));
  ASSERT_EQ(r.status, VKXDUMP_OK) << r.err;
  EXPECT_EQ(LinesStartingWith(r.out, "codeImageOffset "), "codeImageOffset 0000016Bh\n");
  EXPECT_EQ(LinesStartingWith(r.out, "threadName \""),
            "threadName \"" + std::string(17, 't') + "\"\n");
}

// Flag bits and texts with bytes that cannot be printed as they are.
TEST(VkxDump, FlagsAndTextEscapes) {
  // Known bits are named in the order 1, 2, 4, and whatever is left over is printed as one hex
  // number: 80000009h gives REENTRANT and then 80000008h.
  struct Case {
    uint32_t flags;
    const char* line;
  };
  const Case cases[] = {
      {0x0, "flags 00000000h\n"},
      {0x1, "flags 00000001h REENTRANT\n"},
      {0x2, "flags 00000002h MULTIPLE\n"},
      {0x4, "flags 00000004h SYNCHRONIZE\n"},
      {0x7, "flags 00000007h REENTRANT MULTIPLE SYNCHRONIZE\n"},
      {0x80000009u, "flags 80000009h REENTRANT 80000008h\n"},
  };
  for (const Case& c : cases) {
    Module m;
    m.flags = c.flags;
    Result r = Dump(Build(m));
    ASSERT_EQ(r.status, VKXDUMP_OK) << r.err;
    EXPECT_EQ(LinesStartingWith(r.out, "flags "), c.line) << c.flags;
  }

  Module m;
  // The quote and the backslash are printable but must be escaped, since they would make the
  // quoted text ambiguous. The last three bytes are a control character, 7Fh and one above it.
  m.description = std::string("a\"b\\c\x01\x7F\xE9", 8);
  // The largest offset an export can carry. This module's data image is empty and the dump still
  // succeeds, so export offsets are not held against the image size. The blank in the name is
  // printed as it is.
  m.exports = {{"x y", 0x7FFFFFFFu}};
  Result r = Dump(Build(m));
  ASSERT_EQ(r.status, VKXDUMP_OK) << r.err;
  EXPECT_EQ(LinesStartingWith(r.out, "description "),
            "description \"a\\x22b\\x5Cc\\x01\\x7F\\xE9\"\n");
  EXPECT_EQ(LinesStartingWith(r.out, "export "), "export 0 name \"x y\" DATA 7FFFFFFFh\n");
}

// The file ends at the last byte written: image bytes that nothing wrote
// are missing from the end of a file with no tables, and read as zero.
TEST(VkxDump, MissingImageTailReadsAsZeroWhenNothingFollows) {
  // One module with an unwritten tail. sectionsAndFill lists the section and zerofill lines of the
  // code image, then those of the data image; hex lists every hex line in the order printed.
  struct Case {
    const char* name;
    Bytes code;
    int64_t codeSize;
    Bytes data;
    int64_t dataSize;
    std::string sectionsAndFill;
    std::string hex;
  };
  // A full row of zeros, 47 characters. substr(8) leaves what follows three written bytes and
  // substr(5) what follows two. A row that is partly in the file is expected in full, while the
  // rows wholly past its end become one range line.
  const std::string zeros16 = "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";
  // In the first case the file ends at A9h + 3 = ACh and the data image at A9h + 20h = C9h, so 1Dh
  // bytes are filled in. In the second the file ends at AAh, inside the code image; the data
  // image's own fill starts at BAh, its first byte, and not at the end of the file.
  const Case cases[] = {
      {"data image cut", {0xC3}, -1, {1, 2, 3}, 0x20,
       "section code offset 000000A8h size 00000001h\n"
       "section data offset 000000A9h size 00000020h\n"
       "zerofill data offset 000000ACh size 0000001Dh\n",
       HexLine("hex code 00000000h", "C3", ".") +
           HexLine("hex data 00000000h", "01 02 03" + zeros16.substr(8), "................") +
           "hex data 00000010h-0000001Fh zero\n"},
      {"data image never written", {0xC3, 0x90}, 0x12, {}, 0x10,
       "section code offset 000000A8h size 00000012h\n"
       "zerofill code offset 000000AAh size 00000010h\n"
       "section data offset 000000BAh size 00000010h\n"
       "zerofill data offset 000000BAh size 00000010h\n",
       HexLine("hex code 00000000h", "C3 90" + zeros16.substr(5), "................") +
           "hex code 00000010h-00000011h zero\n"
           "hex data 00000000h-0000000Fh zero\n"},
      {"no image byte written", {}, 0x04, {}, 0,
       "section code offset 000000A8h size 00000004h\n"
       "zerofill code offset 000000A8h size 00000004h\n"
       "section data offset 000000ACh size 00000000h\n",
       "hex code 00000000h-00000003h zero\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Module m;
    m.code = c.code;
    m.codeSize = c.codeSize;
    m.data = c.data;
    m.dataSize = c.dataSize;
    Bytes b = Build(m);
    ASSERT_LT(b.size(), 0xA8u + m.code.size() + size_t(c.codeSize < 0 ? 0 : c.codeSize) +
                            size_t(c.dataSize));
    DumpOptions o;
    o.hexCode = o.hexData = true;
    Result r = Dump(b, o);
    ASSERT_EQ(r.status, VKXDUMP_OK) << r.err;
    EXPECT_EQ(r.err, "");
    std::string lines = LinesStartingWith(r.out, "section code") +
                        LinesStartingWith(r.out, "zerofill code") +
                        LinesStartingWith(r.out, "section data") +
                        LinesStartingWith(r.out, "zerofill data");
    EXPECT_EQ(lines, c.sectionsAndFill);
    EXPECT_EQ(LinesStartingWith(r.out, "hex "), c.hex);
    // The empty sections behind the images all sit at the images' end.
    EXPECT_EQ(LinesStartingWith(r.out, "section debug"),
              LinesStartingWith(r.out, "section relocations").replace(8, 11, "debug"));
  }
}

// --- malformed files -------------------------------------------------------

struct BadCase {
  const char* name;
  // Changes the logical content, so Build still computes offsets that fit together. This suits
  // faults inside a section, such as a bad debug kind or a relocation field past its image.
  std::function<void(Module*)> edit;   // applied before building
  // Changes the finished bytes and leaves the rest alone, so that header fields contradict the
  // layout or the file ends in the wrong place.
  std::function<void(Bytes*)> patch;   // applied to the built bytes
  // The message without its newline, which the test adds. A wrong offset field is reported at its
  // own place in the header, such as 32h for dataImageOffset. Contents that do not fit are
  // reported where they start: an import's reference count patched at CEh gives D2h, the start of
  // the list.
  const char* err;
};

// Used where a case needs only one of the two steps. The test calls both without checking, and an
// empty std::function would throw.
void NoEdit(Module*) {}
void NoPatch(Bytes*) {}

// Offsets below are those of FullModule (see its layout).
const BadCase kBadCases[] = {
    {"empty file", NoEdit, [](Bytes* b) { b->clear(); },
     "malformed at file offset 00000000h: truncated header: signature (00000018h bytes at "
     "00000000h) runs past the end of the file (size 00000000h)"},
    {"fixed header cut", NoEdit, [](Bytes* b) { b->resize(0x50); },
     "malformed at file offset 0000004Eh: truncated header: relocationOffset (00000004h bytes "
     "at 0000004Eh) runs past the end of the file (size 00000050h)"},
    {"cut before descriptionLength", NoEdit, [](Bytes* b) { b->resize(0x82); },
     "malformed at file offset 00000082h: truncated header: descriptionLength (00000001h bytes "
     "at 00000082h) runs past the end of the file (size 00000082h)"},
    {"variable header cut", NoEdit, [](Bytes* b) { b->resize(0xA0); },
     "malformed at file offset 0000002Ah: truncated header: codeImageOffset 000000A8h lies "
     "beyond the end of the file (size 000000A0h)"},
    {"bad signature", NoEdit, [](Bytes* b) { (*b)[8] = 'l'; },
     "malformed at file offset 00000000h: bad signature \"Velmora loadable Module\\x1A\": "
     "not a VKX module"},
    {"signature without 1Ah", NoEdit, [](Bytes* b) { (*b)[23] = 0; },
     "malformed at file offset 00000000h: bad signature \"Velmora Loadable Module\\x00\": "
     "not a VKX module"},
    {"version", NoEdit, [](Bytes* b) { Patch32(b, 0x18, 5); },
     "malformed at file offset 00000018h: version is 00000005h, expected 00000004h"},
    {"moduleNameLength", NoEdit, [](Bytes* b) { (*b)[0x1C] = 13; },
     "malformed at file offset 0000001Ch: moduleNameLength is 13, at most 12"},
    {"codeImageOffset below the shortest header", NoEdit, [](Bytes* b) { Patch32(b, 0x2A, 0x94); },
     "malformed at file offset 0000002Ah: codeImageOffset 00000094h is not a possible header "
     "length (00000095h to 0000016Bh)"},
    {"codeImageOffset above the longest header", NoEdit, [](Bytes* b) { Patch32(b, 0x2A, 0x16C); },
     "malformed at file offset 0000002Ah: codeImageOffset 0000016Ch is not a possible header "
     "length (00000095h to 0000016Bh)"},
    {"descriptionLength 0", NoEdit, [](Bytes* b) { (*b)[0x82] = 0; },
     "malformed at file offset 00000082h: descriptionLength is 0, must be 1 to 127"},
    {"descriptionLength 128", NoEdit, [](Bytes* b) { (*b)[0x82] = 128; },
     "malformed at file offset 00000082h: descriptionLength is 128, must be 1 to 127"},
    {"description beyond the header", NoEdit, [](Bytes* b) { (*b)[0x82] = 100; },
     "malformed at file offset 00000083h: description (00000065h bytes at 00000083h) runs past "
     "the end of the header (codeImageOffset 000000A8h)"},
    {"description one short: no zero byte behind it", NoEdit, [](Bytes* b) { (*b)[0x82] = 9; },
     "malformed at file offset 0000008Ch: description is not followed by a zero byte"},
    // One too long swallows the zero byte and the stack size's low byte
    // (0), so the variable part is read one byte late.
    {"description one long: variable part shifted", NoEdit, [](Bytes* b) { (*b)[0x82] = 11; },
     "malformed at file offset 00000097h: longMarker is \"LONG\\x05\", expected \" LONG\""},
    {"longMarker", NoEdit, [](Bytes* b) { (*b)[0x97] = 'l'; },
     "malformed at file offset 00000096h: longMarker is \" lONG\", expected \" LONG\""},
    {"screenNameLength 71", [](Module* m) { m->screenName = std::string(71, 's'); }, NoPatch,
     "malformed at file offset 0000009Bh: screenNameLength is 71, at most 70"},
    {"threadNameLength 18", [](Module* m) { m->threadName = std::string(18, 't'); }, NoPatch,
     "malformed at file offset 000000A2h: threadNameLength is 18, at most 17"},
    {"screenName not terminated", NoEdit, [](Bytes* b) { (*b)[0xA1] = '!'; },
     "malformed at file offset 000000A1h: screenName is not followed by a zero byte"},
    {"threadName beyond the header", NoEdit, [](Bytes* b) { (*b)[0xA2] = 10; },
     "malformed at file offset 000000A3h: threadName (0000000Bh bytes at 000000A3h) runs past "
     "the end of the header (codeImageOffset 000000A8h)"},
    {"header shorter than codeImageOffset", [](Module* m) { m->headerPadding = 4; }, NoPatch,
     "malformed at file offset 000000A8h: the header ends at 000000A8h, but codeImageOffset is "
     "000000ACh"},
    {"dataImageOffset out of order", NoEdit, [](Bytes* b) { Patch32(b, 0x32, 0xB9); },
     "malformed at file offset 00000032h: dataImageOffset is 000000B9h, but the data image must "
     "start at 000000B8h, where the code image ends"},
    {"dataImageOffset beyond the file", NoEdit, [](Bytes* b) { Patch32(b, 0x32, 0x1000); },
     "malformed at file offset 00000032h: dataImageOffset 00001000h lies beyond the end of the "
     "file (size 00000127h)"},
    // Sums of header fields are not allowed to wrap around 32 bits.
    {"codeImageSize wraps", NoEdit, [](Bytes* b) { Patch32(b, 0x2E, 0xFFFFFFF0u); },
     "malformed at file offset 00000032h: dataImageOffset is 000000B8h, but the data image must "
     "start at 100000098h, where the code image ends"},
    {"relocationOffset out of order", NoEdit, [](Bytes* b) { Patch32(b, 0x4E, 0xC8); },
     "malformed at file offset 0000004Eh: relocationOffset is 000000C8h, but the relocation "
     "table must start at 000000C0h, where the data image ends"},
    {"file ends inside the code image, tables follow", NoEdit, [](Bytes* b) { b->resize(0xB0); },
     "malformed at file offset 000000B0h: the file ends at 000000B0h, inside the images (which "
     "end at 000000C0h), but the images are followed by a non-empty relocation table"},
    {"file ends inside the data image, only debug records follow",
     [](Module* m) {
       // Starting from a new module drops the relocations, imports, exports, modules and custom
       // data, so only debug records follow the images. The data image is B8h to BFh with one byte
       // given; writing the records fills the other seven with zeros, and the cut to B9h takes
       // them away again together with the records.
       Module keep;
       keep.code = m->code;
       keep.data = {1};
       keep.dataSize = 8;
       keep.debug = m->debug;
       *m = keep;
     },
     [](Bytes* b) { b->resize(0xB9); },
     "malformed at file offset 000000B9h: the file ends at 000000B9h, inside the images (which "
     "end at 000000C0h), but the images are followed by non-empty debug records"},
    {"relocation count runs past the end", NoEdit, [](Bytes* b) { Patch32(b, 0x52, 1000); },
     "malformed at file offset 000000C0h: relocation table of 1000 entries (00000FA0h bytes at "
     "000000C0h) runs past the end of the file (size 00000127h)"},
    {"relocation field past the end of the code image",
     [](Module* m) { m->relocs[0] = 0x4000000Du; }, NoPatch,
     "malformed at file offset 000000C0h: relocation 0: the field at CODE 0000000Dh runs past "
     "the end of the code image (size 00000010h)"},
    {"relocation field past the end of the data image",
     [](Module* m) { m->relocs[1] = 0x80000005u; }, NoPatch,
     "malformed at file offset 000000C4h: relocation 1: the field at DATA 00000005h runs past "
     "the end of the data image (size 00000008h)"},
    {"importOffset out of order", NoEdit, [](Bytes* b) { Patch32(b, 0x56, 0xC4); },
     "malformed at file offset 00000056h: importOffset is 000000C4h, but the import table must "
     "start at 000000C8h, where the relocation table ends"},
    {"import name runs past the end", NoEdit, [](Bytes* b) { (*b)[0xC8] = 0xFF; },
     "malformed at file offset 000000C9h: import 0 name (000000FFh bytes at 000000C9h) runs "
     "past the end of the file (size 00000127h)"},
    {"import reference count runs past the end", NoEdit, [](Bytes* b) { Patch32(b, 0xCE, 1000); },
     "malformed at file offset 000000D2h: import 0 reference list of 1000 entries (00000FA0h "
     "bytes at 000000D2h) runs past the end of the file (size 00000127h)"},
    {"import reference past the end of its image",
     [](Module* m) { m->imports[0].refs[1] = 0x80000006u; }, NoPatch,
     "malformed at file offset 000000D6h: import 0 reference 1: the field at DATA 00000006h "
     "runs past the end of the data image (size 00000008h)"},
    // A second import is read from the export table: "Start" and then a
    // reference count of 80000000h taken from the export's value.
    {"importCount one too many", NoEdit, [](Bytes* b) { Patch32(b, 0x5A, 2); },
     "malformed at file offset 000000E4h: import 1 reference list of 2147483648 entries "
     "(200000000h bytes at 000000E4h) runs past the end of the file (size 00000127h)"},
    {"exportOffset out of order", NoEdit, [](Bytes* b) { Patch32(b, 0x5E, 0xC8); },
     "malformed at file offset 0000005Eh: exportOffset is 000000C8h, but the export table must "
     "start at 000000DAh, where the import table ends"},
    // A third export is read from the module list ("CLIB", then 07h "MAT"),
    // so the module list seems to start 9 bytes late.
    {"exportCount one too many", NoEdit, [](Bytes* b) { Patch32(b, 0x62, 3); },
     "malformed at file offset 00000046h: dependentModuleOffset is 000000F1h, but the "
     "dependent-module list must start at 000000FAh, where the export table ends"},
    {"export name runs past the end", NoEdit, [](Bytes* b) { (*b)[0xE4] = 0xFF; },
     "malformed at file offset 000000E5h: export 1 name (000000FFh bytes at 000000E5h) runs "
     "past the end of the file (size 00000127h)"},
    {"dependentModuleCount one too many", NoEdit, [](Bytes* b) { Patch32(b, 0x4A, 3); },
     "malformed at file offset 0000003Eh: customDataOffset is 000000FEh, but the custom data "
     "must start at 00000100h, where the dependent-module list ends"},
    {"module name runs past the end", NoEdit, [](Bytes* b) { (*b)[0xF6] = 0x40; },
     "malformed at file offset 000000F7h: module 1 name (00000040h bytes at 000000F7h) runs past "
     "the end of the file (size 00000127h)"},
    {"customDataSize runs past the end", NoEdit, [](Bytes* b) { Patch32(b, 0x42, 0x1000); },
     "malformed at file offset 000000FEh: custom data (00001000h bytes at 000000FEh) runs past "
     "the end of the file (size 00000127h)"},
    {"customDataOffset beyond the file", NoEdit, [](Bytes* b) { Patch32(b, 0x3E, 0x80000000u); },
     "malformed at file offset 0000003Eh: customDataOffset 80000000h lies beyond the end of the "
     "file (size 00000127h)"},
    {"debugInfoOffset out of order", NoEdit, [](Bytes* b) { Patch32(b, 0x66, 0xFE); },
     "malformed at file offset 00000066h: debugInfoOffset is 000000FEh, but the debug records "
     "must start at 00000102h, where the custom data ends"},
    {"debug kind 2 (imported)", [](Module* m) { m->debug[1].kind = 2; }, NoPatch,
     "malformed at file offset 0000010Dh: debug 1: kind 2 is not 0 (DATA), 1 (CODE) or 3 (ABS)"},
    {"debugRecordCount one too many", NoEdit, [](Bytes* b) { Patch32(b, 0x6A, 4); },
     "malformed at file offset 00000127h: debug 3 kind and offset (00000005h bytes at "
     "00000127h) runs past the end of the file (size 00000127h)"},
    {"last debug name cut", NoEdit, [](Bytes* b) { b->pop_back(); },
     "malformed at file offset 00000121h: debug 2 name (00000006h bytes at 00000121h) runs past "
     "the end of the file (size 00000126h)"},
    {"debugRecordCount one too few: bytes left over", NoEdit, [](Bytes* b) { Patch32(b, 0x6A, 2); },
     "malformed at file offset 0000011Bh: 0000000Ch bytes follow the last section (the file "
     "should end at 0000011Bh, its size is 00000127h)"},
    {"trailing bytes", NoEdit, [](Bytes* b) { b->insert(b->end(), {0, 0, 0}); },
     "malformed at file offset 00000127h: 00000003h bytes follow the last section (the file "
     "should end at 00000127h, its size is 0000012Ah)"},
    // With the images cut short, every later offset must still be where the
    // sections would start.
    {"empty section offset wrong in a cut file",
     [](Module* m) {
       // The code image is declared as A8h to B7h, but the file ends at A9h. Every section behind
       // it is empty and belongs at B8h, past the end of the file; an offset that is one off must
       // still be noticed there.
       Module keep;
       keep.code = {0xC3};
       keep.codeSize = 0x10;
       *m = keep;
     },
     [](Bytes* b) { Patch32(b, 0x5E, 0xB9); },
     "malformed at file offset 0000005Eh: exportOffset is 000000B9h, but the export table must "
     "start at 000000B8h, where the import table ends"},
};

// Each case starts from a new FullModule, so no change carries over to the next. The checks use
// EXPECT, so one failing case does not hide those after it, and the trace puts the case's name
// into the failure message.
TEST(VkxDump, MalformedFiles) {
  for (const BadCase& c : kBadCases) {
    SCOPED_TRACE(c.name);
    Module m = FullModule();
    c.edit(&m);
    Bytes b = Build(m);
    c.patch(&b);
    Result r = Dump(b);
    EXPECT_EQ(r.status, VKXDUMP_MALFORMED);
    EXPECT_EQ(r.err, std::string(c.err) + "\n");
  }
}

// The sections read before the fault are printed; the one holding the fault
// and those behind it are not, not even in part.
TEST(VkxDump, OutputStopsBeforeTheFaultySection) {
  Bytes b = Build(FullModule());
  // The import table starts at C8h and its first name takes 1 + 5 bytes, which puts the count at
  // CEh.
  Patch32(&b, 0xCE, 1000);  // the first import's reference count
  Result r = Dump(b);
  ASSERT_EQ(r.status, VKXDUMP_MALFORMED);
  // The expected text is the full dump cut at the import section's own line, so everything ahead
  // of it must match and even that line must be absent.
  std::string full = kFullModuleDump;
  EXPECT_EQ(r.out, full.substr(0, full.find("section imports ")));
}

// Every prefix of a module whose tables are all in use is malformed, and
// every single-byte change is either accepted or reported: never a crash, a
// read outside the buffer (the sanitizer builds catch those) or a second line.
TEST(VkxDump, EveryTruncationAndByteFlipIsHandled) {
  const Bytes good = Build(FullModule());
  DumpOptions all;
  all.hexCode = all.hexData = all.hexCustom = true;
  // Goes through every length from 0 to one byte short. Each gets its own allocation, since a
  // shortened std::vector keeps its capacity and an overread could stay within it. Length 0 still
  // gets a one-byte array.
  for (size_t n = 0; n < good.size(); ++n) {
    // A copy of exactly n bytes, so that the sanitizers see any overread.
    std::unique_ptr<uint8_t[]> p(new uint8_t[n ? n : 1]);
    std::memcpy(p.get(), good.data(), n);
    std::string out, err;
    ASSERT_EQ(VkxDump(p.get(), n, all, &out, &err), VKXDUMP_MALFORMED) << n;
    ASSERT_EQ(err.find("malformed at file offset "), 0u) << n;
    // The first newline must be the last character, so the message is exactly one line.
    ASSERT_EQ(err.find('\n'), err.size() - 1) << n;
  }
  for (size_t i = 0; i < good.size(); ++i) {
    // The masks flip the lowest bit, the highest bit and all bits. With 295 bytes that makes 885
    // changed modules, each from a new copy of the good one.
    for (uint8_t x : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      Bytes b = good;
      b[i] ^= x;
      Result r = Dump(b, all);
      // Either status can be right: a changed letter in an export name still leaves a valid
      // module, a changed table offset does not. So the test only asks that status and message
      // agree.
      ASSERT_TRUE(r.status == VKXDUMP_OK || r.status == VKXDUMP_MALFORMED) << i;
      if (r.status == VKXDUMP_OK) {
        ASSERT_EQ(r.err, "") << i;
      } else {
        ASSERT_EQ(r.err.find('\n'), r.err.size() - 1) << i << " " << r.err;
      }
    }
  }
}

TEST(VkxDump, NullBufferIsAnEmptyFile) {
  std::string out, err;
  // The null pointer comes with size 0, so the dump has to report the missing signature without
  // reading through it.
  EXPECT_EQ(VkxDump(nullptr, 0, {}, &out, &err), VKXDUMP_MALFORMED);
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("truncated header: signature"), std::string::npos);
}

// --- the program -----------------------------------------------------------

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the name it chose over the six X characters, so this has to be an array that
    // can be modified and not a pointer to a literal.
    char tmpl[] = "/tmp/vkxdump_test.XXXXXX";
    path = mkdtemp(tmpl);
  }
  // Removes the directory with all its contents, including output files that were not made by
  // Write. Paths into it are valid only while the object lives, so each test keeps it until its
  // end.
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string Write(const std::string& name, const Bytes& b) const {
    std::string p = path + "/" + name;
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before its path is handed out.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                             std::streamsize(b.size()));
    return p;
  }
  std::string path;
};

TEST(VkxDumpMain, ArgumentsAndFiles) {
  TempDir dir;
  const std::string good = dir.Write("good.vkx", Build(FullModule()));
  Bytes bad = Build(FullModule());
  // The version follows directly behind the signature, so the expected output is the signature
  // line alone: within the header, the lines ahead of the fault are still printed.
  Patch32(&bad, 0x18, 3);
  const std::string badPath = dir.Write("bad.vkx", bad);
  const std::string missing = dir.path + "/missing.vkx";
  // Taken from the library, so the cases check when the usage text appears and not how it is
  // worded.
  const std::string usage = VkxDumpUsage();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // "*" : the dump of the good file
    std::string err;
  };
  // A wrong argument leaves out empty and sends the usage text to err, while --help sends it to
  // out with an OK status, even behind a file name. A missing file fails when it is opened, a
  // directory only when it is read. Messages about a file start with its path.
  const Case cases[] = {
      {{}, VKXDUMP_USAGE, "", "vkxdump: no file given\n" + usage},
      {{"--hex-code"}, VKXDUMP_USAGE, "", "vkxdump: no file given\n" + usage},
      {{"--bogus", good}, VKXDUMP_USAGE, "", "vkxdump: unknown option '--bogus'\n" + usage},
      {{good, good}, VKXDUMP_USAGE, "", "vkxdump: more than one file given\n" + usage},
      {{"--help"}, VKXDUMP_OK, usage, ""},
      {{good, "--help"}, VKXDUMP_OK, usage, ""},
      {{good}, VKXDUMP_OK, "*", ""},
      {{"--", good}, VKXDUMP_OK, "*", ""},
      {{missing}, VKXDUMP_UNREADABLE, "",
       "vkxdump: " + missing + ": cannot open: No such file or directory\n"},
      {{dir.path}, VKXDUMP_UNREADABLE, "",
       "vkxdump: " + dir.path + ": cannot read: Is a directory\n"},
      {{badPath}, VKXDUMP_MALFORMED, "signature \"Velmora Loadable Module\\x1A\"\n",
       "vkxdump: " + badPath +
           ": malformed at file offset 00000018h: version is 00000003h, expected 00000004h\n"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    std::string out, err;
    EXPECT_EQ(VkxDumpMain(c.args, &out, &err), c.status);
    EXPECT_EQ(out, c.out == "*" ? std::string(kFullModuleDump) : c.out);
    EXPECT_EQ(err, c.err);
  }
}

TEST(VkxDumpMain, OptionsReachTheDump) {
  TempDir dir;
  const std::string good = dir.Write("good.vkx", Build(FullModule()));
  std::string out, err;
  // Only one of the hex options is given, so the single line expected also shows that the other
  // two dumps stay off.
  ASSERT_EQ(VkxDumpMain({"--hex-data", good}, &out, &err), VKXDUMP_OK);
  EXPECT_EQ(LinesStartingWith(out, "hex "),
            "hex data 00000000h 48 69 00 00 04 00 00 00                          |Hi......|\n");
}

#ifdef VKXDUMP_EXE
// The program itself: its streams and exit status.
TEST(VkxDumpProgram, StreamsAndExitStatus) {
  TempDir dir;
  const std::string good = dir.Write("good.vkx", Build(FullModule()));
  Bytes bad = Build(FullModule());
  // 40h bytes end in the middle of customDataOffset, which takes 3Eh to 41h.
  bad.resize(0x40);
  const std::string badPath = dir.Write("bad.vkx", bad);
  // Runs the program through the shell with its two streams sent to files in the temporary
  // directory, then reads them back. Each call overwrites those files and both strings, so nothing
  // is left from the run before.
  auto run = [&](const std::string& args, std::string* out, std::string* err) {
    std::string o = dir.path + "/out", e = dir.path + "/err";
    int rc = std::system((std::string(VKXDUMP_EXE) + " " + args + " >" + o + " 2>" + e).c_str());
    std::ifstream fo(o), fe(e);
    *out = std::string(std::istreambuf_iterator<char>(fo), {});
    *err = std::string(std::istreambuf_iterator<char>(fe), {});
    // system returns a wait status, from which the exit code has to be extracted. Anything but a
    // normal exit gives -1, which matches none of the expected codes.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  };
  std::string out, err;
  EXPECT_EQ(run(good, &out, &err), 0);
  EXPECT_EQ(out, kFullModuleDump);
  EXPECT_EQ(err, "");
  // The statuses are compared as plain numbers because that is what a calling script sees: 0
  // dumped, 1 wrong arguments, 2 unreadable file, 3 malformed module.
  EXPECT_EQ(run(badPath, &out, &err), 3);
  EXPECT_EQ(err, "vkxdump: " + badPath +
                     ": malformed at file offset 0000003Eh: truncated header: customDataOffset "
                     "(00000004h bytes at 0000003Eh) runs past the end of the file (size "
                     "00000040h)\n");
  EXPECT_EQ(run(dir.path + "/none", &out, &err), 2);
  EXPECT_EQ(run("", &out, &err), 1);
  EXPECT_EQ(out, "");
}
#endif

#ifdef VKXDUMP_DOC
// docs/vkxdump.md shows a module's bytes and vkxdump's exact output for it:
// both must stay what the program really does.
TEST(VkxDumpDoc, ExampleIsExact) {
  std::ifstream f(VKXDUMP_DOC);
  ASSERT_TRUE(f) << VKXDUMP_DOC;
  std::string doc((std::istreambuf_iterator<char>(f)), {});
  // The search for blocks starts at this heading, so blocks earlier in the document are not taken.
  size_t at = doc.find("## Example");
  ASSERT_NE(at, std::string::npos);
  // Returns the text of the next fenced block and moves at behind its closing fence, so the next
  // call yields the block after it. Stopping in front of that fence would make it look like an
  // opening one. An opening fence must have its newline directly behind the backquotes.
  auto nextBlock = [&]() {
    size_t open = doc.find("```\n", at);
    size_t close = doc.find("```", open + 4);
    std::string block = doc.substr(open + 4, close - open - 4);
    at = close + 3;
    return block;
  };
  // "OOOO: HH HH ..." lines.
  std::string hexBlock = nextBlock();
  Bytes bytes;
  size_t pos = 0;
  while (pos < hexBlock.size()) {
    size_t end = hexBlock.find('\n', pos);
    std::string line = hexBlock.substr(pos, end - pos);
    // The offset printed on a line must equal the number of bytes collected so far, which catches
    // a line that is missing or out of order.
    ASSERT_EQ(std::stoul(line.substr(0, 4), nullptr, 16), bytes.size()) << line;
    // The offset, the colon and a blank take up characters 0 to 5, and each byte then takes two
    // digits and a blank. The last byte needs no blank behind it.
    for (size_t i = 6; i + 2 <= line.size(); i += 3)
      bytes.push_back(uint8_t(std::stoul(line.substr(i, 2), nullptr, 16)));
    pos = end + 1;
  }
  // The example has to be FullModule itself, so a change to that module means updating the
  // document's bytes and output as well.
  EXPECT_EQ(bytes, Build(FullModule()));
  DumpOptions o;
  // The second block is the dump with the code image's hex lines and no others.
  o.hexCode = true;
  Result r = Dump(bytes, o);
  ASSERT_EQ(r.status, VKXDUMP_OK) << r.err;
  EXPECT_EQ(nextBlock(), r.out);
}
#endif

}  // namespace

