// The fixup engine's decisions, one table each: how the target and the frame
// are resolved, and the rules of self-relative and segment-relative fixups.
// Every row is a whole link; the output module's images and its relocation
// and import tables show what the fixup did, and for a failed fixup the
// diagnostic, the exit status and the map's empty lists show that it did
// nothing.
#include "pass2/fixup_world.h"

using namespace fw;

namespace {

// The filler differs from zero, so a write that runs past a field, or a byte or word fixup that
// spills into its neighbour, shows up when the images are compared. One row of table C puts its
// field at offset 4 of kZero; there these bytes are the field itself and are meant to be
// overwritten.
constexpr uint8_t E = 0xEE;  // bytes no fixup may touch
// A zero dword at offset 0 means a zero addend, so in the segment-relative rows the stored value
// is the target's address with nothing mixed in.
const Bytes kZero = {0, 0, 0, 0, E, E, E, E};

// Entries of the relocation and import tables for a field at code 0x100.
constexpr uint32_t CODE_FIELD = 0x40000000 | 0x100;
// Bit 31 of a relocation entry marks a target in the code image and bit 30 a field in the code
// image; the rest is the field's image offset. A code field at 0x100 that refers to code is
// 0xC0000100, and a data field at 0x40 that refers to code is 0x80000040.
constexpr uint32_t TO_CODE = 0x80000000;
// This is the same bit as TO_CODE, but in an import's reference list, where it tells how the
// reference was made and not where the target lies. Segment-relative fixups to impfn at code 0x100
// record 0xC0000100; self-relative ones leave the bit clear and record 0x40000100.
constexpr uint32_t ABSOLUTE_REF = 0x80000000;  // made by a segment-relative fixup

// Lays out the value low byte first and fills the record up to eight bytes: Dword(0x210) is 10 02
// 00 00 EE EE EE EE. Rows use it both for the contents before the link, where the value is the
// addend, and for the contents expected after it.
Bytes Dword(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24), E, E, E, E}; }

// The text stops after the newline and tab, the point where a diagnostic goes on with the place of
// the failing record, so a row need not know that position. The warnings of table C have a
// different ending, two spaces on the same line.
std::string Err(const std::string& text) { return "ERROR: " + text + "\n\t"; }

}  // namespace

// Table A: the target's address and kind by target method.  The fixups are
// segment-relative dwords, so the field gains the target address and the
// kind shows in what is recorded.
TEST(FixupTargets, EachTargetMethodGivesItsAddressAndKind) {
  // A row gives its name, the segment of the data record, the contents before, the fixup, the exit
  // status, the diagnostic, the contents after, the relocation entries and the import references.
  // The first sum is _CONST at data 0x200 plus displacement 0x10, so 0x210. A group adds no
  // address of its own, so 0x30 stays 0x30. The absolute row starts from 1 and gets 1 + 0x1234 =
  // 0x1235 with no relocation; its frame is the location because an absolute target used as its
  // own frame is refused, as table D shows.
  const std::vector<FixupRow> rows = {
      {"segment: displacement plus the segment's address", S_TEXT, kZero,
       Fx(true, 5, 0, TGT, 0, SEG, S_CONST, 0x10), 0, "", Dword(0x210), {CODE_FIELD}, {}},
      {"code segment", S_TEXT, kZero, Fx(true, 5, 0, TGT, 0, SEG, S_TEXT, 0x20), 0, "", Dword(0x20),
       {CODE_FIELD | TO_CODE}, {}},
      {"group: the displacement alone", S_TEXT, kZero, Fx(true, 5, 0, TGT, 0, GRP, G_DGROUP, 0x30), 0, "",
       Dword(0x30), {CODE_FIELD}, {}},
      {"code group", S_TEXT, kZero, Fx(true, 5, 0, TGT, 0, GRP, G_CGROUP, 0x30), 0, "", Dword(0x30),
       {CODE_FIELD | TO_CODE}, {}},
      {"external defined in the data image", S_TEXT, kZero, Fx(true, 5, 0, TGT, 0, EXT, X_DSYM, 8), 0, "",
       Dword(0x108), {CODE_FIELD}, {}},
      {"external defined in the code image", S_TEXT, kZero, Fx(true, 5, 0, TGT, 0, EXT, X_CSYM), 0, "",
       Dword(0x200), {CODE_FIELD | TO_CODE}, {}},
      {"external defined absolute", S_TEXT, Dword(1), Fx(true, 5, 0, LOC, 0, EXT, X_ABSYM), 0, "",
       Dword(0x1235), {}, {}},
      {"external resolved to an import: the displacement", S_TEXT, kZero,
       Fx(true, 5, 0, TGT, 0, EXT, X_IMPFN, 4), 0, "", Dword(4), {},
       {{"impfn", {CODE_FIELD | ABSOLUTE_REF}}}},
      {"method 3 is refused", S_TEXT, kZero, Fx(true, 5, 0, TGT, 0, BAD_TARGET, 1), 11,
       Err("Attempt to do a fixup to an invalid target frame (target type 3)"), {}, {}, {}},
      {"method 3 is refused before the frame is looked at", S_TEXT, kZero,
       Fx(true, 5, 0, 6, 0, BAD_TARGET, 1), 11,
       Err("Attempt to do a fixup to an invalid target frame (target type 3)"), {}, {}, {}},
  };
  // The last two rows differ only in the frame method. Method 6 alone would give the "Bad frame
  // method 6" text of table B, so getting the target message both times proves that the target is
  // resolved first.
  for (const FixupRow& row : rows) CheckFixupRow(row);
}

// Table B: the frame's kind by frame method.  The target is always dsym in
// the data image, so a frame of kind 0 passes, kind 1 gives message 105,
// kind 2 or 3 message 69: the outcome names the frame kind.
TEST(FixupFrames, EachFrameMethodGivesItsKind) {
  // The field starts at zero and dsym lies at data 0x100, so a frame that passes leaves exactly
  // 0x100. The frame decides whether the fixup is allowed and adds nothing to the value.
  const Bytes ok = Dword(0x100);
  // Bit 31 is clear because dsym is in the data image. The one passing row whose field is itself
  // in the data image expects 0x40 instead, with bit 30 clear too.
  const std::vector<uint32_t> reloc = {CODE_FIELD};
  // The first number is the target's kind and the second the frame's: 0 is the data image, 1 the
  // code image, 2 an import and 3 an absolute value. Kinds 0 and 1 that disagree end here with
  // status 24, while frame kinds 2 and 3 end with status 28 and another text.
  const std::string code = Err("Attempt to do a absolute fixup to an invalid target frame (target frame 0, frame type 1)");
  // The two location rows carry the same fixup and differ only in the record's segment. In _TEXT
  // the frame becomes kind 1 and clashes with dsym; in _DATA it becomes kind 0 and passes. With
  // the target as frame, the kinds agree by construction.
  const std::vector<FixupRow> rows = {
      {"data segment", S_TEXT, kZero, Fx(true, 5, 0, SEG, S_DATA, EXT, X_DSYM), 0, "", ok, reloc, {}},
      {"code segment", S_TEXT, kZero, Fx(true, 5, 0, SEG, S_TEXT, EXT, X_DSYM), 24, code, {}, {}, {}},
      {"data group", S_TEXT, kZero, Fx(true, 5, 0, GRP, G_DGROUP, EXT, X_DSYM), 0, "", ok, reloc, {}},
      {"code group", S_TEXT, kZero, Fx(true, 5, 0, GRP, G_CGROUP, EXT, X_DSYM), 24, code, {}, {}, {}},
      {"external in the data image", S_TEXT, kZero, Fx(true, 5, 0, EXT, X_DSYM, EXT, X_DSYM), 0, "", ok,
       reloc, {}},
      {"external in the code image", S_TEXT, kZero, Fx(true, 5, 0, EXT, X_CSYM, EXT, X_DSYM), 24, code, {},
       {}, {}},
      {"absolute external", S_TEXT, kZero, Fx(true, 5, 0, EXT, X_ABSYM, EXT, X_DSYM), 28,
       Err("Attempt to do an absolute fixup with frame type 3."), {}, {}, {}},
      {"imported external", S_TEXT, kZero, Fx(true, 5, 0, EXT, X_IMPFN, EXT, X_DSYM), 28,
       Err("Attempt to do an absolute fixup with frame type 2."), {}, {}, {}},
      {"location, field in the code image", S_TEXT, kZero, Fx(true, 5, 0, LOC, 0, EXT, X_DSYM), 24, code,
       {}, {}, {}},
      {"location, field in the data image", S_DATA, kZero, Fx(true, 5, 0, LOC, 0, EXT, X_DSYM), 0, "", ok,
       {0x40}, {}},
      {"the target's kind", S_TEXT, kZero, Fx(true, 5, 0, TGT, 0, EXT, X_DSYM), 0, "", ok, reloc, {}},
      {"method 3", S_TEXT, kZero, Fx(true, 5, 0, 3, 1, EXT, X_DSYM), 11,
       Err("Bad frame method 3 in FIXUPP."), {}, {}, {}},
      {"method 6", S_TEXT, kZero, Fx(true, 5, 0, 6, 0, EXT, X_DSYM), 11,
       Err("Bad frame method 6 in FIXUPP."), {}, {}, {}},
      {"method 7", S_TEXT, kZero, Fx(true, 5, 0, 7, 0, EXT, X_DSYM), 11,
       Err("Bad frame method 7 in FIXUPP."), {}, {}, {}},
      {"a bad method also fails a self-relative fixup", S_TEXT, kZero, Fx(false, 5, 0, 7, 0, EXT, X_CSYM),
       11, Err("Bad frame method 7 in FIXUPP."), {}, {}, {}},
  };
  // The last row aims a self-relative fixup at csym, which would succeed with a valid frame
  // method, as the first row of table C shows. It fails with status 11 because the frame method is
  // checked even where the frame's kind has no use.
  for (const FixupRow& row : rows) CheckFixupRow(row);
}

// Table C: self-relative fixups store the distance from the end of the field
// to the target, whatever the field held, and record a reference only for an
// import.  The field is at code 0x100 (plus its offset), or data 0x40 or 0x210.
TEST(FixupSelfRelative, DistanceRulesWarningsAndErrors) {
  // Four different non-zero bytes show two things: a dword result that owes nothing to the old
  // contents, and, for narrower fields, which bytes were left alone. A byte fixup at offset 0 must
  // keep 22 33 44.
  const Bytes junk = {0x11, 0x22, 0x33, 0x44, E, E, E, E};
  // For byte fields whose distance lies outside -128 to 127. The place is the image kind and the
  // field's offset in hex, so "0001:0100" is code 0x100. The link still succeeds and the low byte
  // is stored: 0x1C8 - 0x100 - 1 is 199, stored as C7.
  auto warn14 = [](const std::string& at) {
    return "WARNING: Relative fixup at " + at + " exceeds field width.  ";
  };
  // The counterpart for word fields, outside -32768 to 32767. From code 0x100 the target 0x8101
  // gives 0x8101 - 0x102 = 0x7FFF and fits; 0x8102 gives 0x8000, which warns and is stored as 00
  // 80.
  auto warn13 = [](const std::string& at) {
    return "WARNING: Relative fixup at " + at + " out of range.  ";
  };
  // Rows append the location type's number and the closing text. This check, status 33, comes
  // before the general one for location types: type 4 to an import ends here, while type 4 to csym
  // ends with status 12.
  const std::string mode94 = "Bad relative fixup mode to imported external. Mode=";
  // The value is target minus field address minus field width, so the width matters: csym at 0x200
  // seen from code 0x100 gives 0xFC as a dword but 0xFE as a word. A field at offset 4 aiming at
  // 0x10 gives 0x10 - 0x104 - 4 = -0xF8, stored as 08 FF FF FF. The negative word targets rely on
  // 32-bit wrapping: 0xFFFF8102 - 0x102 is -32768. For an import the field gets just the
  // displacement minus 4, so 0x10 becomes 0x0C, and the reference list carries the field's place.
  const std::vector<FixupRow> rows = {
      {"a call: 0x200 - 0x100 - 4, the field's contents ignored", S_TEXT, junk,
       Fx(false, 5, 0, TGT, 0, EXT, X_CSYM), 0, "", Dword(0xFC), {}, {}},
      {"segment target with displacement", S_TEXT, junk, Fx(false, 5, 0, LOC, 0, SEG, S_TEXT, 0x180), 0, "",
       Dword(0x7C), {}, {}},
      {"backwards, from a field at offset 4", S_TEXT, kZero, Fx(false, 5, 4, LOC, 0, SEG, S_TEXT, 0x10), 0,
       "", {0, 0, 0, 0, 0x08, 0xFF, 0xFF, 0xFF}, {}, {}},
      {"data to data: 0x100 - 0x210 - 4", S_CONST, junk, Fx(false, 5, 0, TGT, 0, EXT, X_DSYM), 0, "",
       Dword(0xFFFFFEEC), {}, {}},
      {"code group target: the displacement is its address", S_TEXT, junk,
       Fx(false, 5, 0, TGT, 0, GRP, G_CGROUP, 0x300), 0, "", Dword(0x1FC), {}, {}},
      {"the frame is worked out but not used", S_TEXT, junk, Fx(false, 5, 0, EXT, X_ABSYM, EXT, X_CSYM), 0,
       "", Dword(0xFC), {}, {}},
      {"byte, 127 fits", S_TEXT, junk, Fx(false, 0, 0, LOC, 0, SEG, S_TEXT, 0x180), 0, "",
       {0x7F, 0x22, 0x33, 0x44, E, E, E, E}, {}, {}},
      {"byte, 200 bytes ahead: 199 stored with warning 14", S_TEXT, junk,
       Fx(false, 0, 0, LOC, 0, SEG, S_TEXT, 0x1C8), 0, warn14("0001:0100"),
       {0xC7, 0x22, 0x33, 0x44, E, E, E, E}, {}, {}},
      {"byte, 128 warns", S_TEXT, junk, Fx(false, 0, 0, LOC, 0, SEG, S_TEXT, 0x181), 0, warn14("0001:0100"),
       {0x80, 0x22, 0x33, 0x44, E, E, E, E}, {}, {}},
      {"byte, -128 fits", S_TEXT, junk, Fx(false, 0, 0, LOC, 0, SEG, S_TEXT, 0x81), 0, "",
       {0x80, 0x22, 0x33, 0x44, E, E, E, E}, {}, {}},
      {"byte, -129 warns", S_TEXT, junk, Fx(false, 0, 0, LOC, 0, SEG, S_TEXT, 0x80), 0, warn14("0001:0100"),
       {0x7F, 0x22, 0x33, 0x44, E, E, E, E}, {}, {}},
      {"byte in the data image: the warning shows kind 0 and the field's offset", S_CONST, junk,
       Fx(false, 0, 2, LOC, 0, SEG, S_CONST, 0xDB), 0, warn14("0000:0212"),
       {0x11, 0x22, 0xC8, 0x44, E, E, E, E}, {}, {}},
      {"word", S_TEXT, junk, Fx(false, 1, 0, TGT, 0, EXT, X_CSYM), 0, "", {0xFE, 0x00, 0x33, 0x44, E, E, E, E},
       {}, {}},
      {"word, 32767 fits", S_TEXT, junk, Fx(false, 1, 0, LOC, 0, SEG, S_TEXT, 0x8101), 0, "",
       {0xFF, 0x7F, 0x33, 0x44, E, E, E, E}, {}, {}},
      {"word, 32768 warns with 13 and is stored", S_TEXT, junk, Fx(false, 1, 0, LOC, 0, SEG, S_TEXT, 0x8102),
       0, warn13("0001:0100"), {0x00, 0x80, 0x33, 0x44, E, E, E, E}, {}, {}},
      {"word, -32768 fits", S_TEXT, junk, Fx(false, 1, 0, LOC, 0, SEG, S_TEXT, 0xFFFF8102), 0, "",
       {0x00, 0x80, 0x33, 0x44, E, E, E, E}, {}, {}},
      {"word, -32769 warns", S_TEXT, junk, Fx(false, 1, 0, LOC, 0, SEG, S_TEXT, 0xFFFF8101), 0,
       warn13("0001:0100"), {0xFF, 0x7F, 0x33, 0x44, E, E, E, E}, {}, {}},
      {"import: displacement 0 stores -4 and one relative reference", S_TEXT, junk,
       Fx(false, 5, 0, TGT, 0, EXT, X_IMPFN), 0, "", Dword(0xFFFFFFFC), {}, {{"impfn", {CODE_FIELD}}}},
      {"import with displacement 0x10", S_TEXT, junk, Fx(false, 5, 0, SEG, S_DATA, EXT, X_IMPFN, 0x10), 0, "",
       Dword(0x0C), {}, {{"impfn", {CODE_FIELD}}}},
      {"import from the data image", S_DATA, junk, Fx(false, 5, 0, LOC, 0, EXT, X_IMPDAT), 0, "",
       Dword(0xFFFFFFFC), {}, {{"impdat", {0x40}}}},
      {"absolute target", S_TEXT, junk, Fx(false, 5, 0, LOC, 0, EXT, X_ABSYM), 29,
       Err("Invalid self relative fixup target type 3."), {}, {}, {}},
      {"absolute target is tested before the location type", S_TEXT, junk,
       Fx(false, 6, 0, LOC, 0, EXT, X_ABSYM), 29, Err("Invalid self relative fixup target type 3."), {}, {},
       {}},
      {"code field to a data target", S_TEXT, junk, Fx(false, 5, 0, TGT, 0, EXT, X_DSYM), 22,
       Err("Attempt to do a self relative fixup from frame 0 to to frame 1"), {}, {}, {}},
      {"data field to a code target", S_DATA, junk, Fx(false, 5, 0, TGT, 0, EXT, X_CSYM), 22,
       Err("Attempt to do a self relative fixup from frame 1 to to frame 0"), {}, {}, {}},
      {"images differ: tested before the location type", S_TEXT, junk, Fx(false, 7, 0, TGT, 0, SEG, S_DATA),
       22, Err("Attempt to do a self relative fixup from frame 0 to to frame 1"), {}, {}, {}},
      {"import by word", S_TEXT, junk, Fx(false, 1, 0, TGT, 0, EXT, X_IMPFN), 33,
       Err(mode94 + "1 (should be a dword fixup)"), {}, {}, {}},
      {"import by byte", S_TEXT, junk, Fx(false, 0, 0, TGT, 0, EXT, X_IMPFN), 33,
       Err(mode94 + "0 (should be a dword fixup)"), {}, {}, {}},
      {"import by high byte: 94 before 15", S_TEXT, junk, Fx(false, 4, 0, TGT, 0, EXT, X_IMPFN), 33,
       Err(mode94 + "4 (should be a dword fixup)"), {}, {}, {}},
      {"import by type 2", S_TEXT, junk, Fx(false, 2, 0, TGT, 0, EXT, X_IMPFN), 33,
       Err(mode94 + "2 (should be a dword fixup)"), {}, {}, {}},
      {"high byte", S_TEXT, junk, Fx(false, 4, 0, TGT, 0, EXT, X_CSYM), 12, Err("Bad relative fixup mode 4."),
       {}, {}, {}},
      {"type 2", S_TEXT, junk, Fx(false, 2, 0, TGT, 0, EXT, X_CSYM), 12, Err("Bad relative fixup mode 2."), {},
       {}, {}},
      {"type 3", S_TEXT, junk, Fx(false, 3, 0, TGT, 0, EXT, X_CSYM), 12, Err("Bad relative fixup mode 3."), {},
       {}, {}},
      {"type 6", S_TEXT, junk, Fx(false, 6, 0, TGT, 0, EXT, X_CSYM), 12, Err("Bad relative fixup mode 6."), {},
       {}, {}},
      {"type 7", S_TEXT, junk, Fx(false, 7, 0, TGT, 0, EXT, X_CSYM), 12, Err("Bad relative fixup mode 7."), {},
       {}, {}},
  };
  // The failing rows also fix the order of the checks. Type 6 to an absolute target reports the
  // target, status 29, and type 7 to the other image reports the images, status 22; both types
  // would otherwise give status 12. In the status 22 text the first number matches the target's
  // kind and the second the field's, with 0 for data and 1 for code.
  for (const FixupRow& row : rows) CheckFixupRow(row);
}

// Table D: segment-relative fixups add the target's address to what the
// field holds (the addend), wrapping in the field's width, and record a
// relocation item for an image target or an absolute reference for an import.
TEST(FixupSegmentRelative, AddendsLocationTypesAndTheOrderOfTheChecks) {
  // Addition stays inside the field, with no carry into the next byte: 0xF0 + 0x12 is 0x102 and
  // leaves 02 01, and the word 0xF000 + 0x1234 leaves 34 02. Byte, word and high byte fields are
  // accepted here for absolute targets, while the image and import rows that try them are refused.
  // A relocation names the field and not its record: offset 3 in a record at data 0x210 gives
  // 0x213. An import target passes with a data, code or import frame, so its frame need not match.
  const std::vector<FixupRow> rows = {
      {"public at data 0x100 from code, field 0", S_TEXT, kZero, Fx(true, 5, 0, GRP, G_DGROUP, EXT, X_DSYM),
       0, "", Dword(0x100), {CODE_FIELD}, {}},
      {"the same with 0x10 in the field: the addend stays in", S_TEXT, Dword(0x10),
       Fx(true, 5, 0, GRP, G_DGROUP, EXT, X_DSYM), 0, "", Dword(0x110), {CODE_FIELD}, {}},
      {"the addend wraps in 32 bits", S_TEXT, Dword(0xFFFFFFFF), Fx(true, 5, 0, TGT, 0, EXT, X_DSYM), 0, "",
       Dword(0xFF), {CODE_FIELD}, {}},
      {"code target from code, external frame", S_TEXT, kZero, Fx(true, 5, 0, EXT, X_CSYM, EXT, X_CSYM, 4),
       0, "", Dword(0x204), {CODE_FIELD | TO_CODE}, {}},
      {"code target from the data image", S_DATA, Dword(2), Fx(true, 5, 0, TGT, 0, EXT, X_CSYM), 0, "",
       Dword(0x202), {TO_CODE | 0x40}, {}},
      {"field at offset 3 of the record", S_CONST, {1, 2, 3, 0, 0, 0, 0, 9},
       Fx(true, 5, 3, TGT, 0, SEG, S_CONST), 0, "", {1, 2, 3, 0x00, 0x02, 0, 0, 9}, {0x213}, {}},
      {"import with a data frame", S_TEXT, Dword(1), Fx(true, 5, 0, SEG, S_DATA, EXT, X_IMPFN, 0x20), 0, "",
       Dword(0x21), {}, {{"impfn", {CODE_FIELD | ABSOLUTE_REF}}}},
      {"import with a code frame", S_TEXT, Dword(1), Fx(true, 5, 0, GRP, G_CGROUP, EXT, X_IMPFN), 0, "",
       Dword(1), {}, {{"impfn", {CODE_FIELD | ABSOLUTE_REF}}}},
      {"import with an import frame", S_TEXT, kZero, Fx(true, 5, 0, EXT, X_IMPDAT, EXT, X_IMPFN), 0, "",
       Dword(0), {}, {{"impfn", {CODE_FIELD | ABSOLUTE_REF}}}},
      {"import from the data image", S_DATA, kZero, Fx(true, 5, 0, TGT, 0, EXT, X_IMPDAT, 8), 0, "", Dword(8),
       {}, {{"impdat", {ABSOLUTE_REF | 0x40}}}},
      {"absolute 0x1234, dword", S_TEXT, Dword(1), Fx(true, 5, 0, LOC, 0, EXT, X_ABSYM), 0, "", Dword(0x1235),
       {}, {}},
      {"absolute 0x1234, high byte adds 0x12", S_TEXT, {0x01, E, E, E, E, E, E, E},
       Fx(true, 4, 0, LOC, 0, EXT, X_ABSYM), 0, "", {0x13, E, E, E, E, E, E, E}, {}, {}},
      {"high byte wraps in its byte", S_TEXT, {0xF0, 0x01, E, E, E, E, E, E},
       Fx(true, 4, 0, LOC, 0, EXT, X_ABSYM), 0, "", {0x02, 0x01, E, E, E, E, E, E}, {}, {}},
      {"absolute 0x1234, low byte adds 0x34", S_TEXT, {0x01, E, E, E, E, E, E, E},
       Fx(true, 0, 0, LOC, 0, EXT, X_ABSYM), 0, "", {0x35, E, E, E, E, E, E, E}, {}, {}},
      {"low byte wraps in its byte", S_TEXT, {0xF0, 0x01, E, E, E, E, E, E},
       Fx(true, 0, 0, LOC, 0, EXT, X_ABSYM), 0, "", {0x24, 0x01, E, E, E, E, E, E}, {}, {}},
      {"word wraps in 16 bits", S_TEXT, {0x00, 0xF0, 0x01, E, E, E, E, E}, Fx(true, 1, 0, LOC, 0, EXT, X_ABSYM),
       0, "", {0x34, 0x02, 0x01, E, E, E, E, E}, {}, {}},
      {"absolute with a data segment frame and displacement", S_DATA, kZero,
       Fx(true, 5, 0, SEG, S_DATA, EXT, X_ABSYM, 0x10), 0, "", Dword(0x1244), {}, {}},
      {"frame kind 3", S_TEXT, kZero, Fx(true, 5, 0, EXT, X_ABSYM, EXT, X_ABSYM), 28,
       Err("Attempt to do an absolute fixup with frame type 3."), {}, {}, {}},
      {"absolute target as its own frame", S_TEXT, kZero, Fx(true, 5, 0, TGT, 0, EXT, X_ABSYM), 28,
       Err("Attempt to do an absolute fixup with frame type 3."), {}, {}, {}},
      {"import frame for an absolute target", S_TEXT, kZero, Fx(true, 0, 0, EXT, X_IMPFN, EXT, X_ABSYM), 28,
       Err("Attempt to do an absolute fixup with frame type 2."), {}, {}, {}},
      {"import frame for a code target, tested before the location type", S_TEXT, kZero,
       Fx(true, 1, 0, EXT, X_IMPFN, EXT, X_CSYM), 28, Err("Attempt to do an absolute fixup with frame type 2."),
       {}, {}, {}},
      {"data target, code frame", S_TEXT, kZero, Fx(true, 5, 0, LOC, 0, EXT, X_DSYM), 24,
       Err("Attempt to do a absolute fixup to an invalid target frame (target frame 0, frame type 1)"), {}, {},
       {}},
      {"code target, data frame", S_TEXT, kZero, Fx(true, 5, 0, SEG, S_DATA, EXT, X_CSYM), 24,
       Err("Attempt to do a absolute fixup to an invalid target frame (target frame 1, frame type 0)"), {}, {},
       {}},
      {"frames differ: tested before the location type", S_TEXT, kZero,
       Fx(true, 0, 0, GRP, G_CGROUP, SEG, S_CONST), 24,
       Err("Attempt to do a absolute fixup to an invalid target frame (target frame 0, frame type 1)"), {}, {},
       {}},
      {"data target by word", S_TEXT, kZero, Fx(true, 1, 0, TGT, 0, EXT, X_DSYM), 12, Err("Bad fixup locus 1"),
       {}, {}, {}},
      {"code target by high byte", S_TEXT, kZero, Fx(true, 4, 0, TGT, 0, EXT, X_CSYM), 12,
       Err("Bad fixup locus 4"), {}, {}, {}},
      {"import by byte", S_TEXT, kZero, Fx(true, 0, 0, TGT, 0, EXT, X_IMPFN), 12, Err("Bad fixup locus 0"), {},
       {}, {}},
      {"absolute by type 2", S_TEXT, kZero, Fx(true, 2, 0, LOC, 0, EXT, X_ABSYM), 12, Err("Bad fixup locus 2"),
       {}, {}, {}},
      {"absolute by type 3", S_TEXT, kZero, Fx(true, 3, 0, LOC, 0, EXT, X_ABSYM), 12, Err("Bad fixup locus 3"),
       {}, {}, {}},
      {"absolute by type 6", S_TEXT, kZero, Fx(true, 6, 0, LOC, 0, EXT, X_ABSYM), 12, Err("Bad fixup locus 6"),
       {}, {}, {}},
      {"absolute by type 7", S_TEXT, kZero, Fx(true, 7, 0, LOC, 0, EXT, X_ABSYM), 12, Err("Bad fixup locus 7"),
       {}, {}, {}},
  };
  // The order pinned down here is frame kind, then agreement of frame and target, then location
  // type. An import frame with a word field gives status 28, a code frame for a data target with a
  // byte field gives 24, and status 12 appears once the frame has passed. Moving a check changes
  // which diagnostic such doubly wrong rows produce.
  for (const FixupRow& row : rows) CheckFixupRow(row);
}
