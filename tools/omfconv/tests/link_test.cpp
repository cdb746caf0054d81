// Converted modules linked by vkxlink: the examples link cleanly, calls and
// pointers land where the source says, and the constructs that the linker's
// rules refuse give the messages docs/omfconv.md describes.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "omf_test_util.h"
#include "omfconv_lib.h"

#ifndef OMFCONV_EXAMPLES_DIR
// An empty fallback keeps the file compiling when the build gives no path. The example folders are
// then looked up relative to the working directory, and the existence assert in
// ExamplesLinkCleanly stops the test if they are not there.
#define OMFCONV_EXAMPLES_DIR ""
#endif

namespace {

namespace fs = std::filesystem;

#ifdef OMFCONV_VKXLINK
const char kVkxlink[] = OMFCONV_VKXLINK;
#else
const char kVkxlink[] = "";
#endif

// Expand this directly in the test body and before any work: GTEST_SKIP returns from the function
// that contains it, so inside a helper it would leave only the helper. It expands to two bare if
// statements, so it also cannot be the body of an unbraced if.
#define REQUIRE_LINKER()                                                                          \
  if (NasmPath().empty()) GTEST_SKIP() << "nasm was not found when the build was configured";    \
  if (kVkxlink[0] == '\0') GTEST_SKIP() << "vkxlink is not part of this build"

// Everything one linker run leaves behind. RunLinker fills it, and the check functions then
// compare fields of the output file and bytes of its images with addresses from the map.
struct LinkResult {
  int status = -1;
  std::string out, err;
  Bytes vkx;
  std::string map;
  // CODE, DATA and ABS publics share this one table and the kind is not kept, so a caller must
  // know whether to pass an address to Code or to Data.
  std::map<std::string, uint32_t> publics;       // from the map: name -> image offset
  std::map<std::string, uint32_t> codeSegments;  // first address of each code segment name

  // Reads a little-endian dword of the file header. A file too short for the field gives
  // 0xFFFFFFFF instead of a read past the end, so the comparison in the caller fails in the
  // ordinary way.
  uint32_t Header(size_t at) const { return at + 4 <= vkx.size() ? Le32(&vkx[at]) : 0xFFFFFFFF; }
  uint32_t CodeOffset() const { return Header(0x2A); }
  uint32_t DataOffset() const { return Header(0x32); }
  // Bytes of the code or data image (the file may end before the image does:
  // bytes no data record covers read as zero).
  Bytes Code(uint32_t at, size_t n) const { return Image(CodeOffset(), Header(0x2E), at, n); }
  // Offsets count from the start of the data image, not of the file: the dword at 0x32 gives the
  // image's place in the file and the one at 0x36 its size.
  Bytes Data(uint32_t at, size_t n) const { return Image(DataOffset(), Header(0x36), at, n); }
  // The temporary Bytes lives until the end of the full expression, so the pointer from data() is
  // still valid while Le32 reads through it.
  uint32_t Code32(uint32_t at) const { return Le32(Code(at, 4).data()); }
  uint32_t Data32(uint32_t at) const { return Le32(Data(at, 4).data()); }
  // A missing name is recorded as a failure and 0 is returned, so the calling check runs on and
  // may report follow-up mismatches. ASSERT macros cannot be used here because they need a
  // function returning void.
  uint32_t Public(const std::string& name) const {
    auto it = publics.find(name);
    EXPECT_NE(it, publics.end()) << name << " is not in the map";
    return it == publics.end() ? 0 : it->second;
  }

 private:
  // Returns exactly n bytes whatever happens, so callers may index the result without checking its
  // length. Positions are tested against the image size from the header, and one outside it marks
  // the test as failed but does not stop the loop.
  Bytes Image(uint32_t start, uint32_t size, uint32_t at, size_t n) const {
    Bytes b(n, 0);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_LT(at + i, size) << "outside the image";
      size_t p = size_t(start) + at + i;
      // A byte inside the image but past the end of the file keeps the zero from the vector's
      // construction.
      if (p < vkx.size()) b[i] = vkx[p];
    }
    return b;
  }
};

// Walks the map text line by line, with the last heading seen deciding how a row is read. An empty
// map leaves both tables empty.
void ParseMap(LinkResult* r) {
  std::istringstream in(r->map);
  std::string line, section;
  while (std::getline(in, line)) {
    // The headings below are compared whole, so a carriage return left by CRLF line ends would
    // keep them from matching.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Headings whose rows are not used are listed too, because recognising them ends the section
    // before. Without that, rows under "Data Segment Table" would be taken for code segments.
    if (line == "Code Segment Table" || line == "Data Segment Table" || line == "Publics By Name" ||
        line == "Publics By Address" || line == "Groups") {
      section = line;
      continue;
    }
    std::istringstream f(line);
    if (section == "Code Segment Table") {
      std::string start, length, align, combine, name;
      // Blank lines and rows with too few fields fail the extraction. The eight-character test on
      // the start address runs before std::stoul, which throws on text that holds no number.
      if (f >> start >> length >> align >> combine >> name && start.size() == 8) {
        uint32_t a = uint32_t(std::stoul(start, nullptr, 16));
        // Several modules can contribute to a segment of the same name. Only the first row counts,
        // so the stored address is where the first listed piece begins.
        if (!r->codeSegments.count(name)) r->codeSegments[name] = a;
      }
    } else if (section == "Publics By Name") {
      std::string kind, address, name;
      // The kind and the address width together tell a real entry from other text in this section.
      if (f >> kind >> address >> name && address.size() == 8 && (kind == "CODE" || kind == "DATA" || kind == "ABS"))
        r->publics[name] = uint32_t(std::stoul(address, nullptr, 16));
    }
  }
}

// Runs the linker inside the temporary directory, so the bare file names in the definition file
// resolve there. The def name goes into the command unquoted and must hold no spaces or shell
// characters.
void RunLinker(const TempDir& dir, const std::string& def, const std::string& output, LinkResult* r) {
  r->status = RunShell("cd " + Quote(dir.path()) + " && " + Quote(kVkxlink) + " " + def + " >link.out 2>link.err");
  r->out = ReadText(dir.File("link.out"));
  r->err = ReadText(dir.File("link.err"));
  // A failed read is not reported here, since some cases expect the link to be refused. Both tests
  // check the size of vkx before they call a check function.
  ReadBytes(dir.File(output), &r->vkx);
  // The map name is the output name with its extension replaced: HELLO.VKX gives HELLO.MAP.
  std::string mapName = output.substr(0, output.rfind('.')) + ".MAP";
  if (fs::exists(dir.File(mapName))) r->map = ReadText(dir.File(mapName));
  ParseMap(r);
}

// --- The examples ----------------------------------------------------------

struct ExampleCase {
  const char* dir;
  const char* def;
  const char* output;
  // Also runs when the exit status or error text was wrong, as those are EXPECT checks; only a
  // file that is too short prevents it.
  std::function<void(const LinkResult&)> check;
};

// A `call rel32` at `site` lands at `target`.
void ExpectCall(const LinkResult& r, uint32_t site, uint32_t target) {
  Bytes op = r.Code(site, 1);
  // This assert leaves only ExpectCall, so the remaining checks of the caller still run.
  ASSERT_EQ(op[0], 0xE8) << "no call at " << site;
  // The displacement counts from the end of the five-byte instruction, and unsigned wraparound
  // handles backward calls. A call at 0x10 to 0x04 holds 0xFFFFFFEF, and 0x15 + 0xFFFFFFEF wraps
  // to 0x04.
  EXPECT_EQ(site + 5 + r.Code32(site + 1), target) << "call at " << site;
}

// The checks find instructions at fixed byte distances from a public label. Changing an example's
// source ahead of a checked instruction, or the length of its encoding, means working out these
// distances again.
const ExampleCase kExamples[] = {
    {"hello", "hello.def", "HELLO.VKX",
     [](const LinkResult& r) {
       EXPECT_EQ(r.Header(0x6E), r.Public("_Prelude"));  // start procedure
       EXPECT_EQ(r.Header(0x72), r.Public("_Stop"));     // exit procedure
       EXPECT_EQ(r.Header(0x5A), 1u);                    // one import
       EXPECT_EQ(r.Header(0x62), 1u);                    // one export
       // _Prelude: push greeting (greeting opens the data image), call PrintLine.
       uint32_t prelude = r.Public("_Prelude");
       // Opcode 68 is push imm32: one opcode byte and four operand bytes, which puts the address
       // at +1 and the following call at +5.
       EXPECT_EQ(r.Code(prelude, 1), Bytes{0x68});
       EXPECT_EQ(r.Code32(prelude + 1), 0u);
       ExpectCall(r, prelude + 5, r.Public("PrintLine"));
       // PrintLine: push [esp+4] (4 bytes), push lineFormat (5), call ConsolePrintf:
       // an imported call holds -4 for the loader.
       uint32_t print = r.Public("PrintLine");
       EXPECT_EQ(r.Code(print + 9, 5), (Bytes{0xE8, 0xFC, 0xFF, 0xFF, 0xFF}));
     }},
    {"dispatch", "dispatch.def", "DISPATCH.VKX",
     [](const LinkResult& r) {
       EXPECT_EQ(r.Header(0x6E), r.Public("DispatchInit"));
       EXPECT_EQ(r.Header(0x72), r.Public("DispatchDone"));
       // Dispatch: mov eax,[esp+4] (4 bytes), then the call into _INIT,
       // where CheckRange stands 2 bytes in.
       ASSERT_TRUE(r.codeSegments.count("_INIT"));
       ExpectCall(r, r.Public("Dispatch") + 4, r.codeSegments.at("_INIT") + 2);
       // The handler table opens the data image and points into code.
       EXPECT_EQ(r.Data32(0), r.Public("CmdHelp"));
       EXPECT_EQ(r.Data32(4), r.Public("CmdList"));
       EXPECT_EQ(r.Data32(8), r.Public("CmdQuit"));
       // DispatchInit: mov dword [commandCount], 0 (C7 05 addr32 imm32), then call ResetStats.
       uint32_t init = r.Public("DispatchInit");
       // Opcode and ModRM take 2 bytes, the address 4 and the immediate 4, so the address stands
       // at +2 and the call at +10.
       EXPECT_EQ(r.Code(init, 2), (Bytes{0xC7, 0x05}));
       EXPECT_EQ(r.Code32(init + 2), r.Public("commandCount"));
       ExpectCall(r, init + 10, r.Public("ResetStats"));
     }},
    {"counter", "counter.def", "COUNTER.VKX",
     [](const LinkResult& r) {
       EXPECT_EQ(r.Header(0x6E), r.Public("CounterInit"));
       EXPECT_EQ(r.Header(0x72), r.Public("CounterExit"));
       EXPECT_EQ(r.Header(0x76), r.Public("CounterCanUnload"));
       EXPECT_EQ(r.Header(0x4A), 1u);  // MODULE SEMLIB
       EXPECT_EQ(r.Header(0x5A), 4u);  // imports
       EXPECT_EQ(r.Header(0x62), 2u);  // exports
       EXPECT_EQ(r.Header(0x7E), 1u);  // REENTRANT
       // Step: mov eax,[counterValue] reaches counter.asm's data through DGROUP.
       uint32_t step = r.Public("Step");
       // Opcode A1 loads eax from a 32-bit address that follows directly, hence the operand at +1.
       EXPECT_EQ(r.Code(step, 1), Bytes{0xA1});
       EXPECT_EQ(r.Code32(step + 1), r.Public("counterValue"));
       // and mov eax,[steps+eax*4] (8B 04 85 disp32) points at the table 1, 2, 3, 5.
       EXPECT_EQ(r.Code(step + 8, 3), (Bytes{0x8B, 0x04, 0x85}));
       // The disp32 follows the three bytes checked above, 8 + 3 = 11, and is the table's offset
       // in the data image.
       uint32_t steps = r.Code32(step + 11);
       EXPECT_EQ(r.Data32(steps), 1u);
       // The fourth dword, index 3, is at 3 * 4 = 12.
       EXPECT_EQ(r.Data32(steps + 12), 5u);
       // CounterNext: push [counterLock] (6), call WaitSemaphore (5), add esp,4 (3), call Step.
       ExpectCall(r, r.Public("CounterNext") + 14, step);
     }},
};

// Assembles and converts every .asm file of an example, links the results with the example's own
// definition file and inspects the output. A failed ASSERT in the loop ends the whole test, so
// later examples are not tried.
TEST(OmfconvLink, ExamplesLinkCleanly) {
  REQUIRE_LINKER();
  for (const ExampleCase& ex : kExamples) {
    SCOPED_TRACE(ex.dir);
    TempDir dir;
    fs::path src = fs::path(OMFCONV_EXAMPLES_DIR) / ex.dir;
    ASSERT_TRUE(fs::exists(src / ex.def));
    fs::copy_file(src / ex.def, dir.File(ex.def));
    for (const auto& e : fs::directory_iterator(src)) {
      if (e.path().extension() != ".asm") continue;
      std::string stem = e.path().stem().string(), upper = stem;
      // The cast matters because std::toupper is undefined for negative values other than EOF,
      // which a plain char can hold.
      for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
      // The assembler's object and the converted one get different names, so hello.asm gives
      // hello.o and then HELLO.OBJ, the form the linker is meant to pick up.
      std::string obj = dir.File(stem + ".o");
      ASSERT_EQ(RunShell(Quote(NasmPath()) + " -f obj " + Quote(e.path().string()) + " -o " + Quote(obj)), 0);
      // Through the program, as the README says.
      ASSERT_EQ(RunShell(Quote(OMFCONV_BINARY) + " " + Quote(obj) + " " + Quote(dir.File(upper + ".OBJ"))), 0);
    }
    LinkResult r;
    RunLinker(dir, ex.def, ex.output, &r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Covers the highest header field the checks read, the dword at 0x7E that ends at 0x82, and
    // makes the 24-byte signature range below valid.
    ASSERT_GE(r.vkx.size(), 0x84u);
    EXPECT_EQ(std::string(r.vkx.begin(), r.vkx.begin() + 24), std::string("Velmora Loadable Module\x1A"));
    ex.check(r);
  }
}

// --- Fixups through the linker -----------------------------------------------

struct Module {
  const char* name;  // the INPUT name; the file is NAME.OBJ
  std::string source;
};

// One link of small modules given as source text. Refused links have a null check and are judged
// by status and messages alone.
struct LinkCase {
  const char* name;
  std::vector<Module> modules;  // linked after BASE, which holds _Prelude and _Stop
  // Must not be null, because the test looks at its first character to decide whether to write an
  // IMPORT line.
  const char* imports;          // IMPORT list, or ""
  int status;
  // Compared as substrings, so the texts can stop at "A.OBJ(" and leave open what follows. An
  // empty list demands that standard error is empty, so an expected warning has to be listed even
  // when the status is 0.
  std::vector<std::string> messages;  // each must appear on standard error
  std::function<void(const LinkResult&)> check;
};

// These strings must stay above kBase and kLinkCases: objects in one source file are initialised
// in order of definition, and the later ones copy from them.
const std::string kText = "segment _TEXT public align=16 class=CODE use32\n";
const std::string kData = "segment _DATA public align=4 class=DATA use32\n";
const std::string kBase = kText + "global _Prelude, _Stop\n_Prelude: ret\n_Stop: ret\n";

// Check functions locate code by public labels, so a label that a check looks up needs a global
// line in its module.
const LinkCase kLinkCases[] = {
    {"call to a label in another segment, with an addend",
     {{"A", kText + "global f, other\nf: call other+1\n ret\n"
                    "segment _TEXT2 public align=16 class=CODE use32\n nop\n nop\nother: nop\n nop\n ret\n"}},
     "", 0, {},
     [](const LinkResult& r) {
       // The two nops before the label account for the 2. The call adds 1 more and so lands one
       // byte past the label, which shows that the addend survived.
       EXPECT_EQ(r.Public("other"), r.codeSegments.at("_TEXT2") + 2);
       ExpectCall(r, r.Public("f"), r.Public("other") + 1);
     }},
    {"call to another module's function plus 4",
     {{"A", kText + "extern g\nglobal f\nf: call g+4\n ret\n"},
      {"B", kText + "global g\n times 3 nop\ng: times 8 nop\n ret\n"}},
     "", 0, {}, [](const LinkResult& r) { ExpectCall(r, r.Public("f"), r.Public("g") + 4); }},
    {"dword distance to another module's label",
     {{"A", kText + "extern g\nglobal f\nf: dd g - $ + 10\n"}, {"B", kText + "global g\n nop\ng: ret\n"}},
     "", 0, {}, [](const LinkResult& r) { EXPECT_EQ(r.Code32(r.Public("f")), r.Public("g") - r.Public("f") + 10); }},
    {"segment-relative addend kept",
     {{"A", kText + "global f\nf: mov eax, [tab+8]\n ret\n" + kData + " dd 0\nglobal tab\ntab: dd 1, 2, 3\n"}},
     "", 0, {}, [](const LinkResult& r) { EXPECT_EQ(r.Code32(r.Public("f") + 1), r.Public("tab") + 8); }},
    {"pointer table in data to code of another module",
     {{"A", kText + "extern g, h\n" + kData + "global tab\ntab: dd g, h+1\n"},
      {"B", kText + "global g, h\n nop\ng: nop\nh: ret\n"}},
     "", 0, {},
     [](const LinkResult& r) {
       EXPECT_EQ(r.Data32(r.Public("tab")), r.Public("g"));
       // In module B, g is 1 byte in and h 2 bytes in, so this entry points 3 bytes into B's code.
       EXPECT_EQ(r.Data32(r.Public("tab") + 4), r.Public("h") + 1);
     }},
    {"data external declared in a data segment",
     {{"A", kData + "extern d\n" + kText + "global f\nf: mov eax, [d+4]\n ret\n"},
      {"B", kData + "global d\n dd 0\nd: dd 0, 0\n"}},
     "", 0, {}, [](const LinkResult& r) { EXPECT_EQ(r.Code32(r.Public("f") + 1), r.Public("d") + 4); }},
    {"data external declared in a code segment",
     {{"A", kText + "extern d\nglobal f\nf: mov eax, [d]\n ret\n"}, {"B", kData + "global d\nd: dd 0\n"}},
     "", 24,
     {"ERROR: Attempt to do a absolute fixup to an invalid target frame (target frame 0, frame type 1)\n\tA.OBJ("},
     nullptr},
    {"data external through a group",
     {{"A", kData + "extern d:wrt DGROUP\n" + kText + "global f\nf: mov eax, [d]\n ret\n" + kData +
                "group DGROUP _DATA\n"},
      {"B", kData + "global d\n dd 0\nd: dd 0\ngroup DGROUP _DATA\n"}},
     "", 0, {}, [](const LinkResult& r) { EXPECT_EQ(r.Code32(r.Public("f") + 1), r.Public("d")); }},
    {"imported function",
     {{"A", kText + "extern Imp\nglobal f\nf: call Imp\n call Imp+4\n ret\n"}},
     "Imp", 0, {},
     [](const LinkResult& r) {
       // Two calls to the same name still make one import.
       EXPECT_EQ(r.Header(0x5A), 1u);
       // The addend is added to the usual -4: the first call holds FC FF FF FF, and for Imp+4 the
       // sum is -4 + 4 = 0.
       EXPECT_EQ(r.Code(r.Public("f"), 10), (Bytes{0xE8, 0xFC, 0xFF, 0xFF, 0xFF, 0xE8, 0x00, 0x00, 0x00, 0x00}));
     }},
    {"imported pointer in data with an addend",
     {{"A", kData + "extern Imp\nglobal p\np: dd Imp+8\n"}},
     "Imp", 0, {}, [](const LinkResult& r) { EXPECT_EQ(r.Data32(r.Public("p")), 8u); }},
    {"equ constant from another module, extern in a code segment",
     {{"A", "global K\nK equ 1234h\n"}, {"B", kText + "extern K\nglobal f\nf: mov eax, K+1\n ret\n"}},
     "", 0, {}, [](const LinkResult& r) { EXPECT_EQ(r.Code32(r.Public("f") + 1), 0x1235u); }},
    {"equ constant from another module, extern before any segment",
     {{"A", "global K\nK equ 1234h\n"}, {"B", "extern K\n" + kText + "global f\nf: mov eax, K\n ret\n"}},
     "", 28, {"ERROR: Attempt to do an absolute fixup with frame type 3.\n\tB.OBJ("}, nullptr},
    {"call to an equ constant",
     {{"A", "global K\nK equ 1234h\n"}, {"B", kText + "extern K\nf: call K\n"}},
     "", 29, {"ERROR: Invalid self relative fixup target type 3.\n\tB.OBJ("}, nullptr},
    {"dw label", {{"A", kText + "f: ret\n" + kData + " dw f\n"}}, "", 12, {"ERROR: Bad fixup locus 1\n\tA.OBJ("},
     nullptr},
    {"seg label", {{"A", kText + "f: mov eax, seg f\n"}}, "", 12, {"ERROR: Bad fixup locus 2\n\tA.OBJ("}, nullptr},
    {"far call", {{"A", kText + "f: call far f\n"}}, "", 12, {"ERROR: Bad fixup locus 2\n\tA.OBJ("}, nullptr},
    {"group over code and data",
     {{"A", kText + "global f\nf: mov eax, [dat]\n ret\n" + kData + "dat: dd f\ngroup MIXED _TEXT _DATA\n"}},
     "", 24,
     {"WARNING: Group MIXED contains segments of both data and code type.",
      "ERROR: Attempt to do a absolute fixup to an invalid target frame (target frame 0, frame type 1)"},
     nullptr},
    {"stack segment", {{"A", "segment STK stack class=STACK use32\n resb 256\n"}}, "", 6,
     {"ERROR: Bad combine type 5 in SEGDEF STK.\n\tA.OBJ("}, nullptr},
    {"start address in the source",
     {{"A", kText + "global s\n..start:\ns: ret\n"}}, "", 0,
     {"WARNING: A MODEND record specified a starting procedure address in A.OBJ("},
     [](const LinkResult& r) { EXPECT_EQ(r.Header(0x6E), r.Public("_Prelude")); }},
    {"16-bit distance to an import", {{"A", kText + "extern Imp\n dw Imp - $\n"}}, "Imp", 33,
     {"ERROR: Bad relative fixup mode to imported external. Mode=1 (should be a dword fixup)\n\tA.OBJ("}, nullptr},
    {"call from code into data",
     {{"A", kText + "f: call x\n" + kData + "x: ret\n"}},
     "", 22, {"ERROR: Attempt to do a self relative fixup from frame 0 to to frame 1\n\tA.OBJ("}, nullptr},
};

// Unlike the examples, these modules are assembled and converted through the helper functions, and
// the definition file is written here from the table row.
TEST(OmfconvLink, FixupsThroughTheLinkerTable) {
  REQUIRE_LINKER();
  for (const LinkCase& lc : kLinkCases) {
    SCOPED_TRACE(lc.name);
    TempDir dir;
    // BASE goes first and supplies _Prelude and _Stop. The start address case relies on this,
    // expecting header field 0x6E to hold _Prelude although module A names a start of its own.
    std::vector<Module> modules = {{"BASE", kBase}};
    modules.insert(modules.end(), lc.modules.begin(), lc.modules.end());
    std::string inputs;
    for (const Module& m : modules) {
      Bytes object, converted;
      std::string diag, err;
      ASSERT_TRUE(Assemble(m.source, &object, &diag)) << m.name << ":\n" << diag;
      ASSERT_EQ(OmfConvert(object, &converted, &err), 0) << m.name << ": " << err;
      ASSERT_TRUE(WriteBytes(dir.File(std::string(m.name) + ".OBJ"), converted));
      inputs += std::string(" ") + m.name;
    }
    // The MAP line is needed because Public and codeSegments are filled from the map. With modules
    // A and B the input line reads "INPUT BASE A B".
    std::string def = "DESCRIPTION \"omfconv link test\"\nOUTPUT t.vkx\nINPUT" + inputs + "\nMAP\n";
    if (lc.imports[0]) def += std::string("IMPORT ") + lc.imports + "\n";
    ASSERT_TRUE(WriteText(dir.File("t.def"), def));
    LinkResult r;
    // The definition says t.vkx but the file is read as T.VKX, so on a case-sensitive file system
    // the test depends on the linker writing upper-case names.
    RunLinker(dir, "t.def", "T.VKX", &r);
    EXPECT_EQ(r.status, lc.status) << r.err;
    for (const std::string& m : lc.messages) EXPECT_NE(r.err.find(m), std::string::npos) << "missing: " << m << "\nin:\n" << r.err;
    if (lc.messages.empty()) {
      EXPECT_EQ(r.err, "");
    }
    // A std::function made from nullptr tests false, which is how the refused links skip this
    // block.
    if (lc.check) {
      ASSERT_FALSE(r.vkx.empty());
      lc.check(r);
    }
  }
}

}  // namespace
