// What omfconv refuses, and how: one line naming the record type and the
// file offset of its type byte, exit status 1, no output.  Malformed input of
// any kind is refused the same way and never read past its end.
#include <gtest/gtest.h>

#include <cstdio>

#include "omf_test_util.h"
#include "omfconv_lib.h"

namespace {

// Uppercase, without prefix or leading zeros, as the expected messages write offsets: 47 gives 2F
// and 0 gives 0.
std::string Hex(size_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zX", v);
  return buf;
}

// The opening of every refusal of a record.
std::string Where(const char* name, uint8_t type, size_t offset) {
  // For a SEGDEF at offset 47 this yields "SEGDEF record (98h) at offset 2Fh: ". The type has two
  // digits at least, the offset as many as it needs.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%s record (%02Xh) at offset %sh: ", name, unsigned(type), Hex(offset).c_str());
  return buf;
}

// Checks a refusal from all sides: the status, the emptied output, and a message that is a single
// line, starts with `where` and contains `reason` somewhere. The EXPECT macros let the remaining
// checks run after one fails, so a wrong message is still shown when the status is wrong too.
void ExpectRefused(const Bytes& in, const std::string& where, const std::string& reason) {
  // Filled beforehand, so that the emptiness check below proves the converter cleared the buffer
  // rather than merely left it alone.
  Bytes out{1, 2, 3};
  std::string err;
  EXPECT_EQ(OmfConvert(in, &out, &err), 1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(err.find('\n'), std::string::npos) << err;
  // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
  EXPECT_EQ(err.rfind(where, 0), 0u) << "message: " << err << "\nexpected to begin with: " << where;
  EXPECT_NE(err.find(reason), std::string::npos) << "message: " << err << "\nexpected to contain: " << reason;
}

// --- NASM sources that cannot be converted --------------------------------

struct NasmRefusal {
  const char* name;
  std::string source;
  uint8_t type;  // the record refused: the nth of its type in nasm's output
  // Counted from 0 within the type, so 1 means the second SEGDEF of the source with two segments.
  int nth;       // (nasm's own translator COMENT not counted)
  const char* recordName;
  // A fragment of the message, not all of it; the text around it may change without breaking the
  // row.
  const char* reason;
};

// Each source assembles without error, so the refusal has to come from the converter. Rows name
// the record by type and ordinal instead of by offset, because the offset depends on what nasm
// writes in front of it.
const NasmRefusal kNasmRefusals[] = {
    {"segment without use32", "segment _TEXT public class=CODE\n nop\n", 0x98, 0, "SEGDEF",
     "segment _TEXT is a 16-bit segment (no use32 attribute)"},
    {"use16 segment after a use32 one",
     "segment _TEXT public class=CODE use32\n nop\nsegment R16 public class=CODE use16\n nop\n", 0x98, 1, "SEGDEF",
     "segment R16 is a 16-bit segment"},
    {"common variable", "segment _TEXT public class=CODE use32\ncommon cvar 4\n nop\n", 0xB0, 0, "COMDEF",
     "vkxlink does not read COMDEF records"},
    {"import directive",
     "segment _TEXT public class=CODE use32\nextern f\nimport f kernel.dll F\n call [f]\n", 0x88, 0, "COMENT",
     "IMPDEF comment"},
    {"export directive", "segment _TEXT public class=CODE use32\nglobal f\nexport f\nf: ret\n", 0x88, 0, "COMENT",
     "EXPDEF comment"},
};

TEST(OmfconvRefuse, NasmConstructsTable) {
  if (NasmPath().empty()) GTEST_SKIP() << "nasm was not found when the build was configured";
  for (const NasmRefusal& nr : kNasmRefusals) {
    SCOPED_TRACE(nr.name);
    Bytes object;
    std::string diag;
    // ASSERT leaves the whole test, so a source nasm rejects also keeps the later rows from
    // running; the scoped trace tells which row it was.
    ASSERT_TRUE(Assemble(nr.source, &object, &diag)) << diag;
    std::vector<Rec> recs;
    std::string why;
    // The expected offset comes from the tests' own record splitter, so the converter's idea of
    // the offset is checked against a separate count.
    ASSERT_TRUE(SplitRecords(object, &recs, &why)) << why;
    size_t offset = 0;
    bool found = false;
    int seen = 0;
    for (const Rec& r : recs) {
      // In a COMENT body byte 0 holds the attributes and byte 1 the class; class 00 is the
      // translator comment that the table does not count. Without this skip, row ordinal 0 would
      // land on nasm's own comment instead of the import or export one.
      if (r.type != nr.type || (r.type == 0x88 && r.body.size() > 1 && r.body[1] == 0x00)) continue;
      // The comparison uses the count before the increment, so nth 0 stops at the first match.
      if (seen++ == nr.nth) {
        offset = r.offset;
        found = true;
        break;
      }
    }
    // Without this check a missing record would be looked for at offset 0 and give a misleading
    // message mismatch.
    ASSERT_TRUE(found);
    ExpectRefused(object, Where(nr.recordName, nr.type, offset), nr.reason);
  }
}

// --- Hand-made records -------------------------------------------------------

struct RawRefusal {
  const char* name;
  // Has to be acceptable to the converter by itself, since processing must get as far as the bad
  // record.
  Bytes before;  // records in front of the refused one
  // Framed by Record, so its length and checksum are right and only its type, content or position
  // can be the cause.
  Bytes bad;     // the refused record (its offset is before.size())
  // The name is expected without regard to the 16-bit or 32-bit form: C2h and C3h are both COMDAT.
  const char* where;  // record name, or nullptr for an unnamed type
  const char* reason;
};

Bytes Start() { return NasmLikeStart(0x40); }
// Adds an LEDATA for segment 1 at offset 0, which gives a following FIXUPP something to apply to.
// The size of `data` decides which fixup offsets are inside the record.
Bytes WithData(const Bytes& data) { return Cat({Start(), Record(0xA0, Cat({Ix(1), B16(0), data}))}); }
// One external, index 1, followed by four zero bytes of data, so external index 2 is the first one
// missing.
Bytes WithExt() { return Cat({Start(), Record(0x8C, Cat({Nm("ext"), {0}})), Record(0xA0, Cat({Ix(1), B16(0), B32(0)}))}); }
// Builds 16-bit LIDATA blocks from the inside out. The innermost has repeat count 1, block count 0
// and the single content byte 'z'; each pass wraps it in a block with repeat count 1 that holds
// one block. Nested(1) is the innermost block alone, and Nested(18) is one level beyond the 17
// named in the refusal.
Bytes Nested(int depth) {
  Bytes b = Cat({B16(1), B16(0), {1, 'z'}});
  for (int i = 1; i < depth; ++i) b = Cat({B16(1), B16(1), b});
  return b;
}

// Most fixup rows vary one valid pattern, E4h 00h 54h 01h: location type 9 at data offset 0, frame
// method 5, target segment 1, no displacement. The location type is four bits here, so ECh gives
// 11, D8h gives 6 and FCh gives 15. In the LIDATA count row the repeat count fills data bytes 0 to
// 3 and the block count bytes 4 and 5, so a field at 4 hits a count. In the 10-bit row E6h 00h
// means offset 200h, just past the 200h bytes present.
const RawRefusal kRawRefusals[] = {
    // Record types vkxlink does not read.
    {"COMDAT", Start(), Record(0xC2, {0x00, 0x00, 0x00, 0x01, 0x00, 0x01}), "COMDAT",
     "vkxlink does not read COMDAT records"},
    {"32-bit COMDAT", Start(), Record(0xC3, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}), "COMDAT",
     "vkxlink does not read COMDAT records"},
    {"LPUBDEF", Start(), Record(0xB6, Cat({{0, 1}, Nm("p"), B16(0), {0}})), "LPUBDEF",
     "vkxlink does not read LPUBDEF records"},
    {"32-bit LPUBDEF", Start(), Record(0xB7, Cat({{0, 1}, Nm("p"), B32(0), {0}})), "LPUBDEF",
     "vkxlink does not read LPUBDEF records"},
    {"LEXTDEF", Start(), Record(0xB4, Cat({Nm("x"), {0}})), "LEXTDEF", "vkxlink does not read LEXTDEF records"},
    {"COMDEF", Start(), Record(0xB0, Cat({Nm("c"), {0, 0x62, 4}})), "COMDEF", "vkxlink does not read COMDEF records"},
    {"LCOMDEF", Start(), Record(0xB8, Cat({Nm("c"), {0, 0x62, 4}})), "LCOMDEF",
     "vkxlink does not read LCOMDEF records"},
    {"CEXTDEF", Start(), Record(0xBC, {0x01, 0x00}), "CEXTDEF", "vkxlink does not read CEXTDEF records"},
    {"BAKPAT", Start(), Record(0xB3, {0x01, 0x02}), "BAKPAT", "vkxlink does not read BAKPAT records"},
    {"ALIAS", Start(), Record(0xC6, Cat({Nm("a"), Nm("b")})), "ALIAS", "vkxlink does not read ALIAS records"},
    {"LLNAMES", Start(), Record(0xCA, Nm("n")), "LLNAMES", "vkxlink does not read LLNAMES records"},
    {"VERNUM", Start(), Record(0xCC, Nm("1.0")), "VERNUM", "vkxlink does not read VERNUM records"},
    {"VENDEXT", Start(), Record(0xCE, {0x00, 0x01}), "VENDEXT", "vkxlink does not read VENDEXT records"},
    {"library header", Start(), Record(0xF0, Bytes(12, 0)), "library header",
     "vkxlink does not read library header records"},
    {"unknown type", Start(), Record(0x42, {0x00}), nullptr, "unknown record type"},
    // Segments.
    {"absolute segment", Cat({Record(0x80, Nm("t")), Record(0x96, Cat({Nm(""), Nm("A"), Nm("DATA")}))}),
     Record(0x98, Cat({{0x01}, B16(0xB800), {0}, B16(16), Ix(2), Ix(3), Ix(1)})), "SEGDEF", "absolute segment"},
    {"16-bit segment", Cat({Record(0x80, Nm("t")), Record(0x96, Cat({Nm(""), Nm("S16"), Nm("CODE")}))}),
     Record(0x98, Cat({{0x68}, B16(16), Ix(2), Ix(3), Ix(1)})), "SEGDEF", "segment S16 is a 16-bit segment"},
    {"4 GB segment", Cat({Record(0x80, Nm("t")), Record(0x96, Cat({Nm(""), Nm("HUGE"), Nm("DATA")}))}),
     Record(0x99, Cat({{0x6B}, B32(0), Ix(2), Ix(3), Ix(1)})), "SEGDEF", "segment HUGE of 4 GB"},
    {"segment name index past LNAMES", Cat({Record(0x80, Nm("t")), Record(0x96, Cat({Nm(""), Nm("A")}))}),
     Record(0x98, Cat({{0x69}, B16(16), Ix(5), Ix(2), Ix(1)})), "SEGDEF",
     "LNAMES index 5 names no LNAMES of this module (it has 2)"},
    {"group of an external", Start(), Record(0x9A, {0x02, 0xFE, 0x01}), "GRPDEF", "group component of type FEh"},
    {"group of a missing segment", Start(), Record(0x9A, {0x02, 0xFF, 0x03}), "GRPDEF",
     "segment index 3 names no segment of this module (it has 1)"},
    {"public in a missing segment", Start(), Record(0x90, Cat({{0x00, 0x02}, Nm("p"), B16(0), {0}})), "PUBDEF",
     "segment index 2 names no segment"},
    {"public in a missing group", Start(), Record(0x90, Cat({{0x01, 0x01}, Nm("p"), B16(0), {0}})), "PUBDEF",
     "group index 1 names no group"},
    // Data records.
    {"LEDATA of a missing segment", Start(), Record(0xA0, Cat({Ix(7), B16(0), {1, 2}})), "LEDATA",
     "segment index 7 names no segment of this module (it has 1)"},
    {"LIDATA repeat count above 65535", Start(),
     Record(0xA3, Cat({Ix(1), B32(0), B32(70000), B16(0), {1, 0xCC}})), "LIDATA",
     "repeat count 70000 is above 65535"},
    {"LIDATA nested 18 levels", Start(), Record(0xA2, Cat({Ix(1), B16(0), Nested(18)})), "LIDATA",
     "nested more than 17 levels deep"},
    // Fixups.
    {"16:32 pointer", WithData(Bytes(6, 0)), Record(0x9D, {0xEC, 0x00, 0x54, 0x01}), "FIXUPP",
     "location type 11 (16:32 pointer) has no equivalent in vkxlink"},
    {"reserved location type 6", WithData(Bytes(6, 0)), Record(0x9D, {0xD8, 0x00, 0x54, 0x01}), "FIXUPP",
     "location type 6 (reserved type 6) has no equivalent"},
    {"reserved location type 15", WithData(Bytes(6, 0)), Record(0x9D, {0xFC, 0x00, 0x54, 0x01}), "FIXUPP",
     "location type 15"},
    {"frame number", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x34, 0x00, 0xB8, 0x01}), "FIXUPP",
     "frame given as an absolute frame number (method 3)"},
    {"target frame number", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x57, 0x00, 0xB8}), "FIXUPP",
     "target given as an absolute frame number (method 3)"},
    {"frame thread with a frame number", WithData(B32(0)), Record(0x9D, {0x4C, 0x00, 0xB8}), "FIXUPP",
     "frame thread with an absolute frame number"},
    {"target thread with a frame number", WithData(B32(0)), Record(0x9D, {0x0C, 0x00, 0xB8}), "FIXUPP",
     "target thread with an absolute frame number"},
    {"undefined target thread", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x5E}), "FIXUPP",
     "target thread 2, which this module has not defined"},
    {"undefined frame thread", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x94, 0x01}), "FIXUPP",
     "frame thread 1, which this module has not defined"},
    {"fixup before any data", Start(), Record(0x9D, {0xE4, 0x00, 0x54, 0x01}), "FIXUPP",
     "no LEDATA or LIDATA record before it"},
    {"field past the data record", WithData({0, 0, 0}), Record(0x9D, {0xE4, 0x00, 0x54, 0x01}), "FIXUPP",
     "lies outside its data record (3 bytes)"},
    {"field past the data record, 10-bit offset", WithData(Bytes(0x200, 0)), Record(0x9D, {0xE6, 0x00, 0x54, 0x01}),
     "FIXUPP", "data offset 200h (4 bytes) lies outside"},
    {"field over a LIDATA count",
     Cat({Start(), Record(0xA3, Cat({Ix(1), B32(0), B32(2), B16(0), {4}, B32(0)}))}),
     Record(0x9D, {0xE4, 0x04, 0x54, 0x01}), "FIXUPP", "overlaps a repeat or block count of its LIDATA"},
    {"target segment missing", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x54, 0x09}), "FIXUPP",
     "segment index 9 names no segment"},
    {"target external missing", WithExt(), Record(0x9D, {0xE4, 0x00, 0x56, 0x02}), "FIXUPP",
     "external index 2 names no external of this module (it has 1)"},
    {"frame group missing", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x14, 0x01, 0x01}), "FIXUPP",
     "group index 1 names no group"},
    {"target index 0", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x54, 0x00}), "FIXUPP",
     "segment index 0 names no segment"},
    {"converted FIXUPP too long", WithData(B32(0)), Record(0x9D, [] {
       // 16000 subrecords of 4 bytes make a 64000-byte body, which still fits the input's 16-bit
       // length field. One more byte per subrecord already means 80000, so it is the converted
       // record that exceeds the limit, not the input.
       Bytes b;
       for (int i = 0; i < 16000; ++i) b.insert(b.end(), {0xA4, 0x00, 0x54, 0x01});
       return b;
     }()),
     "FIXUPP", "longer than 65535 bytes"},
    // Comments.
    {"import comment", Start(), Record(0x88, Cat({{0x00, 0xA0, 0x01, 0x00}, Nm("f"), Nm("k.dll"), Nm("F")})),
     "COMENT", "IMPDEF comment"},
    {"other OMF extension", Start(), Record(0x88, {0x00, 0xA0, 0x05}), "COMENT",
     "OMF extension comment (class A0h, subtype 05h)"},
    {"weak external", Start(), Record(0x88, {0x80, 0xA8, 0x01, 0x02}), "COMENT", "weak external comment"},
    {"lazy external", Start(), Record(0x88, {0x80, 0xA9, 0x01, 0x02}), "COMENT", "lazy external comment"},
    // Module structure.
    {"record before THEADR", {}, Record(0x96, Nm("")), "LNAMES", "does not begin with a THEADR record"},
    {"second THEADR", Start(), Record(0x80, Nm("u")), "THEADR", "a second THEADR"},
    {"physical start address", Start(), Record(0x8A, {0xC0, 0x00, 0x00, 0x10, 0x00}), "MODEND",
     "physical frame:offset"},
    {"a second module after MODEND", Cat({Start(), Modend16()}), Cat({Record(0x80, Nm("m2")), Modend16()}),
     "THEADR", "follows the MODEND record (one module per file)"},
};

TEST(OmfconvRefuse, HandMadeRecordsTable) {
  for (const RawRefusal& rr : kRawRefusals) {
    SCOPED_TRACE(rr.name);
    // The first byte of a record is its type. In the row with a second module `bad` holds two
    // records, and this picks the THEADR, the one to be refused.
    uint8_t type = rr.bad[0];
    std::string where;
    // An unknown type has no name to print, so its message opens differently: "record of type 42h
    // at offset 2Fh: " after the 47 bytes of Start().
    if (rr.where)
      where = Where(rr.where, type, rr.before.size());
    else
      where = "record of type " + Hex(type) + "h at offset " + Hex(rr.before.size()) + "h: ";
    // The closing MODEND completes the module, so the refusal cannot be blamed on a missing end.
    ExpectRefused(Cat({rr.before, rr.bad, Modend16()}), where, rr.reason);
  }
}

// --- Malformed input ---------------------------------------------------------

struct Malformed {
  const char* name;
  // Sets up the names and segments that the bad record refers to, so that a failed lookup does not
  // hide the field that runs out. It is empty where the bad record is the THEADR itself.
  Bytes before;
  Bytes bad;  // a record whose fields run past its own length
  const char* recordName;
  // Names the field that ran out, which tells a check at the right place from a refusal further
  // on.
  const char* reason;
};

// Record gives these short bodies a matching length and checksum, so the framing is in order and
// only the parsing of fields can notice the cut. In most rows the next byte in the file belongs to
// the MODEND added behind, so a parser that checked against the end of the file instead of the
// record would read on into it. Displacements show the two widths: the 9Dh row has 2 bytes of 4,
// the 9Ch row 1 of 2. An index of 81h alone is cut because its high bit calls for a second byte.
const Malformed kMalformed[] = {
    {"THEADR name past the record", {}, Record(0x80, {0x09, 'a', 'b'}), "THEADR", "module name runs past"},
    {"COMENT of one byte", Start(), Record(0x88, {0x00}), "COMENT", "comment type and class"},
    {"LNAMES name past the record", Record(0x80, Nm("t")), Record(0x96, {0x00, 0x05, 'a'}), "LNAMES",
     "a name runs past"},
    {"EXTDEF without type index", Start(), Record(0x8C, Nm("e")), "EXTDEF", "lacks its type index"},
    {"SEGDEF cut in its length", Cat({Record(0x80, Nm("t")), Record(0x96, Cat({Nm(""), Nm("A")}))}),
     Record(0x98, {0x69, 0x10}), "SEGDEF", "segment length runs past"},
    {"SEGDEF cut before the class", Cat({Record(0x80, Nm("t")), Record(0x96, Cat({Nm(""), Nm("A")}))}),
     Record(0x98, {0x69, 0x10, 0x00, 0x02}), "SEGDEF", "name indices run past"},
    {"empty SEGDEF", Start(), Record(0x98, {}), "SEGDEF", "empty SEGDEF"},
    {"big 16-bit segment with a length", Cat({Record(0x80, Nm("t")), Record(0x96, Cat({Nm(""), Nm("A")}))}),
     Record(0x98, Cat({{0x6B}, B16(5), Ix(2), Ix(2), Ix(1)})), "SEGDEF", "non-zero 16-bit segment length"},
    {"GRPDEF component cut", Start(), Record(0x9A, {0x02, 0xFF}), "GRPDEF", "group component runs past"},
    {"PUBDEF offset cut", Start(), Record(0x90, Cat({{0x00, 0x01}, Nm("p"), {0x00}})), "PUBDEF",
     "public offset runs past"},
    {"PUBDEF without base frame", Start(), Record(0x90, {0x00, 0x00, 0x00}), "PUBDEF", "base frame runs past"},
    {"PUBDEF without type index", Start(), Record(0x91, Cat({{0x00, 0x01}, Nm("p"), B32(0)})), "PUBDEF",
     "lacks its type index"},
    {"LINNUM entry cut", Start(), Record(0x94, {0x00, 0x01, 0x01, 0x00, 0x02}), "LINNUM", "line number entry"},
    {"LEDATA without offset", Start(), Record(0xA0, {0x01, 0x00}), "LEDATA", "data offset runs past"},
    {"empty LEDATA", Start(), Record(0xA0, {}), "LEDATA", "empty LEDATA"},
    {"LIDATA block cut", Start(), Record(0xA2, Cat({Ix(1), B16(0), B16(1)})), "LIDATA",
     "iterated data block runs past"},
    {"LIDATA content cut", Start(), Record(0xA2, Cat({Ix(1), B16(0), B16(1), B16(0), {5, 'a'}})), "LIDATA",
     "content runs past"},
    {"LIDATA without content length", Start(), Record(0xA2, Cat({Ix(1), B16(0), B16(1), B16(0)})), "LIDATA",
     "lacks its content length"},
    {"FIXUP cut after its locat", WithData(B32(0)), Record(0x9D, {0xE4, 0x00}), "FIXUPP", "FIXUP subrecord runs past"},
    {"FIXUP without target datum", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x54}), "FIXUPP",
     "target datum runs past"},
    {"FIXUP without frame datum", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x04}), "FIXUPP",
     "frame datum runs past"},
    {"FIXUP displacement cut", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x50, 0x01, 0x00, 0x00}), "FIXUPP",
     "target displacement runs past"},
    {"16-bit FIXUP displacement cut", WithData(B32(0)), Record(0x9C, {0xC4, 0x00, 0x50, 0x01, 0x00}), "FIXUPP",
     "target displacement runs past"},
    {"THREAD without index", WithData(B32(0)), Record(0x9D, {0x00}), "FIXUPP", "THREAD index runs past"},
    {"two-byte index cut", WithData(B32(0)), Record(0x9D, {0xE4, 0x00, 0x54, 0x81}), "FIXUPP",
     "target datum runs past"},
    {"empty MODEND", Start(), Record(0x8A, {}), "MODEND", "without its module type byte"},
    {"MODEND start address cut", Start(), Record(0x8B, {0xC1, 0x00, 0x01, 0x01, 0x00}), "MODEND",
     "start address displacement runs past"},
    {"MODEND with extra bytes", Start(), Record(0x8A, {0x00, 0x00}), "MODEND", "bytes after the end"},
};

TEST(OmfconvMalformed, FieldsRunningPastTheirRecordTable) {
  for (const Malformed& m : kMalformed) {
    SCOPED_TRACE(m.name);
    ExpectRefused(Cat({m.before, m.bad, Modend16()}), Where(m.recordName, m.bad[0], m.before.size()), m.reason);
  }
}

TEST(OmfconvMalformed, BadFraming) {
  Bytes start = Start();
  // These tails are written out by hand because Record cannot produce a wrong length. All start
  // with 96h, so the message can still name LNAMES even when only two bytes of the header are
  // there.
  struct Case {
    const char* name;
    Bytes tail;
    const char* reason;
  } cases[] = {
      {"length 0", {0x96, 0x00, 0x00}, "record length 0"},
      {"length past the end", {0x96, 0x10, 0x00, 0x00, 0x01}, "record length 16 runs past the end of the file"},
      {"header cut", {0x96, 0x01}, "record header cut short"},
  };
  // No MODEND is appended here: more bytes would turn the cut header into a complete one and give
  // the long record data to cover.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefused(Cat({start, c.tail}), Where("LNAMES", 0x96, start.size()), c.reason);
  }
  Bytes out;
  std::string err;
  // These two messages are compared whole, since no record is at fault and there is no record
  // prefix to check. Empty input and a module that stops between two records end the same way,
  // differing only in the offset.
  EXPECT_EQ(OmfConvert({}, &out, &err), 1);
  EXPECT_EQ(err, "input ends at offset 0h without a MODEND record");
  EXPECT_EQ(OmfConvert(start, &out, &err), 1);
  EXPECT_EQ(err, "input ends at offset " + Hex(start.size()) + "h without a MODEND record");
}

TEST(OmfconvMalformed, ZeroPaddingAfterModendIsAccepted) {
  // A run of zeros reads as a record of length 0, which is refused in front of the MODEND; behind
  // it the same bytes count as padding.
  Bytes in = Cat({Start(), Modend16(), Bytes(13, 0)});
  Bytes out;
  std::string err;
  ASSERT_EQ(OmfConvert(in, &out, &err), 0) << err;
  std::vector<Rec> recs;
  std::string why;
  // Also shows that the padding is not copied: SplitRecords fails on a length of 0, so zeros at
  // the end of the output would be caught here.
  ASSERT_TRUE(SplitRecords(out, &recs, &why)) << why;
  EXPECT_EQ(recs.back().type, 0x8A);
}

// A module with a bit of everything, for the cut and mutation tests.
Bytes RichModule() {
  // Mixes 16-bit and 32-bit records. The first FIXUPP defines target thread 0 (segment 1) and
  // frame thread 0 (method 5), then has a self-relative fixup to the external and, at the same
  // data offset 1, one with fix data 8Ch that uses both threads. In the LIDATA, the counts and the
  // content length take data bytes 0 to 12, so the second FIXUPP's offset 13 is exactly the start
  // of the 4-byte content. Indices must keep matching: group 1 holds segment 2, which that fixup
  // uses as frame and target.
  return Cat({Record(0x80, Nm("rich.asm")), Record(0x88, {0x00, 0x00, 'x'}),
              Record(0x96, Cat({Nm(""), Nm("_TEXT"), Nm("CODE"), Nm("_DATA"), Nm("DATA"), Nm("DGROUP")})),
              Record(0x98, Cat({{0x69}, B16(0x20), Ix(2), Ix(3), Ix(1)})),
              Record(0x99, Cat({{0xA9}, B32(0x10), Ix(4), Ix(5), Ix(1)})), Record(0x9A, {0x06, 0xFF, 0x02}),
              Record(0x90, Cat({{0x00, 0x01}, Nm("f"), B16(0), {0}})), Record(0x90, Cat({{0, 0}, B16(0), Nm("K"), B16(5), {0}})),
              Record(0x8C, Cat({Nm("ext"), {0}})), Record(0xA0, Cat({Ix(1), B16(0), {0xE8}, B32(4), {0xC3}})),
              Record(0x9D, {0x00, 0x01, 0x54, 0xA4, 0x01, 0x56, 0x01, 0xE4, 0x01, 0x8C}),
              Record(0xA3, Cat({Ix(2), B32(0), B32(2), B16(1), B32(3), B16(0), {4}, B32(7)})),
              Record(0x9D, {0xE4, 13, 0x14, 0x01, 0x02}), Record(0x95, Cat({{0x00, 0x01}, B16(3), B32(0)})),
              Record(0x8B, {0xC1, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00})});
}

// Guards the two tests below, which mean little if the unchanged module is refused. Converting the
// output again must give the same bytes, so converted records have to be valid input and already
// in their final form.
TEST(OmfconvMalformed, RichModuleConverts) {
  Bytes out;
  std::string err;
  ASSERT_EQ(OmfConvert(RichModule(), &out, &err), 0) << err;
  Bytes again;
  ASSERT_EQ(OmfConvert(out, &again, &err), 0) << err;
  EXPECT_EQ(again, out);
}

TEST(OmfconvMalformed, EveryCutIsRefused) {
  // Cut at every byte, the module lacks its MODEND or a record runs past the
  // end of the file; either way it is refused with a message.
  Bytes full = RichModule();
  // Starts at 0, the empty file, and stops one byte short of the full module, which would convert.
  for (size_t n = 0; n < full.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    // A copy holding just the first n bytes, so what was cut off is not sitting behind the input.
    Bytes cut(full.begin(), full.begin() + long(n));
    Bytes out;
    std::string err;
    EXPECT_EQ(OmfConvert(cut, &out, &err), 1);
    EXPECT_FALSE(err.empty());
    EXPECT_TRUE(out.empty());
  }
}

TEST(OmfconvMalformed, MutatedModulesAreConvertedOrRefusedCleanly) {
  // Deterministic mutations of a valid module: each result is either a
  // well-framed output with valid checksums and only even record types, or
  // a refusal with a message and no output.
  Bytes full = RichModule();
  // The fixed seed repeats the same mutations on each run, so a failing round can be reproduced.
  // It must not be 0, because shifts and XORs would keep the state at 0 for good.
  uint32_t state = 0x2545F491;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  int converted = 0, refused = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes m = full;
    // One to four edits. Two may hit the same byte, and one may write the value already there, so
    // a round can leave the module unchanged.
    int edits = 1 + int(next() % 4);
    // Checksums are not recomputed after an edit. Lengths, types and indices are hit as well as
    // data, so framing and field checks both get exercised.
    for (int e = 0; e < edits; ++e) m[next() % m.size()] = uint8_t(next());
    Bytes out;
    std::string err;
    int rc = OmfConvert(m, &out, &err);
    if (rc == 0) {
      ++converted;
      std::vector<Rec> recs;
      std::string why;
      // Stops at the first bad round instead of repeating the failure up to 20000 times.
      ASSERT_TRUE(SplitRecords(out, &recs, &why)) << why;
      for (const Rec& r : recs) {
        // Odd types are the 32-bit forms, such as 99h beside 98h; none may remain after
        // conversion.
        ASSERT_EQ(r.type % 2, 0);
        ASSERT_TRUE(r.checksumOk);
      }
      ASSERT_EQ(recs.back().type, 0x8A);
    } else {
      ++refused;
      // Statuses other than 0 and 1 fail here, so a refusal has just one form.
      ASSERT_EQ(rc, 1);
      ASSERT_FALSE(err.empty());
      ASSERT_TRUE(out.empty());
    }
  }
  // The mutations reach both outcomes.
  EXPECT_GT(converted, 100);
  // Both bounds are far below the 20000 rounds. They fail if nearly all mutations end the same
  // way, in which case one branch above would hardly be tested.
  EXPECT_GT(refused, 100);
}

}  // namespace
