// Conversion of real NASM output: the records that come out, their widened
// fields, and what happens to every kind of fixup.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "omf_test_util.h"
#include "omfconv_lib.h"

#ifndef OMFCONV_EXAMPLES_DIR
#define OMFCONV_EXAMPLES_DIR ""
#endif

namespace {

// This has to be a macro: GTEST_SKIP returns from the function it is expanded in, so inside a
// helper it would leave the helper and the test would go on without nasm.
#define REQUIRE_NASM() \
  if (NasmPath().empty()) GTEST_SKIP() << "nasm was not found when the build was configured"

struct Converted {
  Bytes in, out;
  std::vector<Rec> inRecs, outRecs;
};

::testing::AssertionResult ConvertObject(const Bytes& object, Converted* c) {
  // The input is split into records before it is converted, so a malformed assembler result is
  // reported as such and not as a refusal. On failure the fields reached so far stay filled in.
  c->in = object;
  std::string why;
  if (!SplitRecords(c->in, &c->inRecs, &why)) return ::testing::AssertionFailure() << "nasm output: " << why;
  std::string err;
  if (OmfConvert(c->in, &c->out, &err) != 0) return ::testing::AssertionFailure() << "refused: " << err;
  if (!SplitRecords(c->out, &c->outRecs, &why)) return ::testing::AssertionFailure() << "converted: " << why;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult AssembleAndConvert(const std::string& source, Converted* c) {
  Bytes object;
  std::string diag;
  if (!Assemble(source, &object, &diag)) return ::testing::AssertionFailure() << "nasm failed:\n" << diag;
  return ConvertObject(object, c);
}

// A segment line governs the source text that follows it, so test sources are built by appending
// code to these strings. The segment that comes first in a source gets index 1, which FindFixup
// and the LEDATA checks rely on.
const std::string kText = "segment _TEXT public align=16 class=CODE use32\n";
const std::string kData = "segment _DATA public align=4 class=DATA use32\n";

// --- Every converted module has the shape vkxlink expects ----------------

struct ShapeCase {
  const char* name;
  std::string source;
};

// OnlySelfRelativeFieldsChange also uses the first entry and expects exactly three self-relative
// fixups in it, so changing its calls means changing that count, and the entry must stay first.
const ShapeCase kShapeCases[] = {
    {"calls across segments and modules",
     kText + "extern ext\nglobal start\nstart: call ext\n call ext+4\n call other\n mov eax,[dptr+8]\n ret\n"
             "segment _TEXT2 public align=4 class=CODE use32\n nop\nother: ret\n" +
         kData + "dptr: dd start, other, ext, dptr+4\n resb 16\n"},
    {"data segment first, far pointers, wrt",
     kData + "extern ext, dext\nglobal x\nx: dd ext, dext, dext+8\nd2: dd ext - $\n" + kText +
         " mov eax,[dext]\n call ext\n call far [x]\n dw x\n dd ext wrt _TEXT\n dd d2 wrt _DATA\n"},
    {"group, absolute publics, start address, large reserved segment",
     "extern e0\nglobal K, KBIG\nK equ 1234h\nKBIG equ 12345678h\n" + kText +
         " mov eax,[e0]\n call e0\n mov eax, K\n..start:\n call [tab]\n" + kData +
         " dd e0\ntab: times 3 dd $\ngroup DGROUP _DATA\n resb 100\n"
         "segment BSS public align=4 class=BSS use32\n resb 70000\n"
         "segment _TEXT\n dd e0 wrt DGROUP\n dd tab wrt DGROUP\n"},
    {"code above 64 KB",
     kText + "extern e0\nglobal big\n times 70000 db 0x90\nbig: call e0\n call e0+2\n ret\n" + kData +
         " dd big\n"},
    {"16-bit fields in a 32-bit segment",
     kText + "extern e\n dw e\n dw e - $\n dd e - $ + 10\n dw e + 6\n"},
};

const std::set<uint8_t> kLinkerTypes = {0x6E, 0x80, 0x82, 0x88, 0x8A, 0x8C, 0x8E, 0x90,
                                        0x94, 0x96, 0x98, 0x9A, 0x9C, 0xA0, 0xA2};

// The ASSERT lines leave just this function, so after a fatal failure here the calling test
// carries on with its own checks.
void CheckShape(const Converted& c) {
  // Nothing is dropped or added except the marker, and every record keeps
  // its place with its even type number.
  ASSERT_EQ(c.outRecs.size(), c.inRecs.size() + 1);
  ASSERT_GE(c.outRecs.size(), 3u);
  EXPECT_EQ(c.outRecs[0].type, 0x80);
  EXPECT_EQ(c.outRecs[0].body, c.inRecs[0].body);
  EXPECT_EQ(c.outRecs[1].type, 0x88);
  // The two leading zero bytes are the comment's attribute and class; the marker text follows
  // without a length byte.
  EXPECT_EQ(c.outRecs[1].body, (Bytes{0x00, 0x00, '8', '0', '3', '8', '6'}));
  // The marker takes index 1 of the output, so input record i is found at i + 1. Clearing the
  // lowest bit gives the expected type: an input A1h must come out as A0h, and an A0h stays A0h.
  for (size_t i = 1; i < c.inRecs.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(c.outRecs[i + 1].type, c.inRecs[i].type & 0xFE);
  }
  for (const Rec& r : c.outRecs) {
    EXPECT_TRUE(kLinkerTypes.count(r.type)) << "type " << int(r.type);
    EXPECT_EQ(r.type % 2, 0);
    EXPECT_TRUE(r.checksumOk) << "checksum of the record at " << r.offset;
  }
  EXPECT_EQ(c.outRecs.back().type, 0x8A);
  EXPECT_EQ(FindRecord(c.outRecs, 0x8A, 1), -1);
  // Converting the result again changes nothing.
  Bytes again;
  std::string err;
  // The first result now carries the marker, so this second call goes through the path that checks
  // a module and writes it back, where the first call went through the converting path.
  ASSERT_EQ(OmfConvert(c.out, &again, &err), 0) << err;
  EXPECT_EQ(again, c.out);
}

TEST(OmfconvShape, NasmModulesComeOutInTheLinkersForm) {
  REQUIRE_NASM();
  for (const ShapeCase& sc : kShapeCases) {
    SCOPED_TRACE(sc.name);
    Converted c;
    ASSERT_TRUE(AssembleAndConvert(sc.source, &c));
    CheckShape(c);
  }
}

TEST(OmfconvShape, DebugInformationIsKeptInTheLinkersForm) {
  REQUIRE_NASM();
  TempDir dir;
  std::string src = dir.File("g.asm"), obj = dir.File("g.o");
  ASSERT_TRUE(WriteText(src, kText + "global f\nf: nop\n mov eax, 1\n ret\n" + kData + "d: dd f\n"));
  // nasm is run directly here because the line number records need the -g option, which the
  // Assemble helper is not given.
  ASSERT_EQ(RunShell(Quote(NasmPath()) + " -f obj -g " + Quote(src) + " -o " + Quote(obj)), 0);
  Bytes object;
  ASSERT_TRUE(ReadBytes(obj, &object));
  Converted c;
  ASSERT_TRUE(ConvertObject(object, &c));
  CheckShape(c);
  // LINNUM entries: a 2-byte line number and now a 4-byte offset each.
  int in = FindRecord(c.inRecs, 0x94), out = FindRecord(c.outRecs, 0x94);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  const Bytes& ib = c.inRecs[size_t(in)].body;
  const Bytes& ob = c.outRecs[size_t(out)].body;
  // The body starts with a group and a segment index of one byte each, hence the 2. A 16-bit entry
  // is 4 bytes and a widened one 6, so entry 1 moves from byte 6 to byte 8, and its offset field
  // from byte 8 to byte 10.
  ASSERT_EQ((ib.size() - 2) % 4, 0u);
  size_t entries = (ib.size() - 2) / 4;
  ASSERT_EQ(ob.size(), 2 + entries * 6);
  for (size_t i = 0; i < entries; ++i) {
    EXPECT_EQ(Le16(&ob[2 + 6 * i]), Le16(&ib[2 + 4 * i]));
    EXPECT_EQ(Le32(&ob[4 + 6 * i]), Le16(&ib[4 + 4 * i]));
  }
}

TEST(OmfconvShape, ExampleSourcesConvert) {
  REQUIRE_NASM();
  int seen = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(OMFCONV_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".asm") continue;
    SCOPED_TRACE(entry.path().string());
    Bytes object;
    std::string diag;
    ASSERT_TRUE(AssembleFile(entry.path().string(), &object, &diag)) << diag;
    EXPECT_EQ(diag, "") << "nasm warned";
    Converted c;
    ASSERT_TRUE(ConvertObject(object, &c));
    CheckShape(c);
    // Counting the sources makes a directory without any .asm file fail the test; otherwise the
    // loop would pass without checking anything.
    ++seen;
  }
  EXPECT_GT(seen, 0) << "no example sources under " << OMFCONV_EXAMPLES_DIR;
}

// --- Widened fields --------------------------------------------------------

std::map<std::string, uint32_t> Publics(const std::vector<Rec>& recs) {
  std::map<std::string, uint32_t> result;
  for (const Rec& r : recs) {
    if (r.type != 0x90) continue;
    const Bytes& b = r.body;
    // A segment index of 0 marks an absolute public, and then a 2-byte base frame stands between
    // the indices and the first name.
    size_t p = 2;  // NASM writes 1-byte group and segment indices
    if (b[1] == 0) p += 2;
    while (p < b.size()) {
      std::string name(b.begin() + long(p) + 1, b.begin() + long(p) + 1 + b[p]);
      p += 1 + b[p];
      result[name] = Le32(&b[p]);
      // Each entry is a length byte, the name, a 32-bit offset and a type index taken to be one
      // byte. An entry for "a" is thus 1 + 1 + 4 + 1 = 7 bytes. A 16-bit PUBDEF would be misread
      // here, so this is for converted records.
      p += 4 + 1;
    }
  }
  return result;
}

TEST(OmfconvWiden, PublicOffsetsBecome32Bit) {
  REQUIRE_NASM();
  Converted c;
  ASSERT_TRUE(AssembleAndConvert(kText + "global a, b, c, K\nK equ 0BEEFh\na: times 0x1234 db 0x90\nb: times "
                                         "70000-0x1234 db 0x90\nc: ret\n" +
                                     kData + "global d\n dd 0\nd: dd 0\n",
                                 &c));
  CheckShape(c);
  // The value 70000 does not fit in 16 bits, so a truncated offset would show up as 4464. BEEFh
  // has bit 15 set, so a widening that extended the sign would give FFFFBEEFh.
  std::map<std::string, uint32_t> want = {{"a", 0}, {"b", 0x1234}, {"c", 70000}, {"d", 4}, {"K", 0xBEEF}};
  EXPECT_EQ(Publics(c.outRecs), want);
  // The absolute public keeps its base frame.
  bool sawAbsolute = false;
  for (const Rec& r : c.outRecs)
    if (r.type == 0x90 && r.body[1] == 0) {
      // The flag proves that an absolute public was met at all; without it, a conversion that
      // turned the segment index into something else would skip the check unnoticed.
      sawAbsolute = true;
      EXPECT_EQ(Le16(&r.body[2]), 0u);
    }
  EXPECT_TRUE(sawAbsolute);
}

TEST(OmfconvWiden, SegmentLengthsAndDataOffsetsBecome32Bit) {
  REQUIRE_NASM();
  Converted c;
  ASSERT_TRUE(AssembleAndConvert(kText + " times 70000 db 0x90\n" + kData + " dd 1, 2, 3\n resb 20\n", &c));
  CheckShape(c);
  std::vector<uint32_t> lengths;
  for (const Rec& r : c.outRecs)
    if (r.type == 0x98) {
      ASSERT_EQ(r.body.size(), 8u);  // attributes, 32-bit length, name, class, overlay
      // Bit 0 of the attributes marks a use32 segment and has to survive the widening of the
      // length.
      EXPECT_EQ(r.body[0] & 1, 1);
      lengths.push_back(Le32(&r.body[1]));
    }
  // The data segment is 12 bytes of dwords plus 20 reserved bytes, so its length is 32 although
  // its LEDATA carries only the first 12.
  EXPECT_EQ(lengths, (std::vector<uint32_t>{70000, 32}));

  // The LEDATA records of _TEXT cover 0..70000 without gaps, some of them
  // above 64 KB; those of _DATA hold the three dwords.
  uint32_t next = 0;
  Bytes dataBytes;
  bool above64k = false;
  for (const Rec& r : c.outRecs) {
    if (r.type != 0xA0) continue;
    Ledata d;
    ASSERT_TRUE(DecodeLedata(r.body, &d));
    if (d.segment == 1) {
      EXPECT_EQ(d.offset, next);
      // The end of this record is where the next one must begin, so a gap, an overlap or a wrapped
      // offset fails at the following record, and a short tail fails the comparison with 70000.
      next = d.offset + uint32_t(d.data.size());
      above64k |= d.offset > 0xFFFF;
    } else {
      EXPECT_EQ(d.offset, 0u);
      dataBytes = d.data;
    }
  }
  EXPECT_EQ(next, 70000u);
  EXPECT_TRUE(above64k);
  EXPECT_EQ(dataBytes, Cat({B32(1), B32(2), B32(3)}));
}

TEST(OmfconvWiden, StartAddressOfModendBecomes32Bit) {
  REQUIRE_NASM();
  Converted c;
  ASSERT_TRUE(AssembleAndConvert(kText + " times 0x30 nop\n..start:\n ret\n", &c));
  CheckShape(c);
  const Bytes& m = c.outRecs.back().body;
  // Module type with a logical start address, end data (frame and target by
  // segment), frame datum, target datum, 32-bit displacement.
  ASSERT_EQ(m.size(), 8u);
  // Bit 6 says that a start address is present and bit 0 that it is a logical one, which needs the
  // fields that follow.
  EXPECT_EQ(m[0] & 0x41, 0x41);
  // A clear bit 2 in the end data means that a displacement is present. The label follows 30h
  // one-byte instructions, so that displacement is 30h.
  EXPECT_EQ(m[1] & 0x04, 0);
  EXPECT_EQ(Le32(&m[4]), 0x30u);
}

// --- Fixups ------------------------------------------------------------------

struct FixupCase {
  const char* name;
  std::string source;  // the fixup of interest lies in segment 1
  unsigned where;      // its data record offset
  // False for a self-relative fixup, where the linker subtracts the position of the field, and
  // true where it does not.
  bool segmentRelative;
  unsigned location;
  // Method 0 names a segment, 1 a group and 2 an external. Frame method 5 takes the frame from the
  // target and carries no datum.
  unsigned frameMethod, targetMethod;
  // Converted self-relative fixups carry a displacement even when it is 0, while the
  // segment-relative ones in this table carry none.
  bool hasDisplacement;
  uint32_t displacement;
  Bytes field;  // the field's bytes after conversion
};

// The three nops put the label at offset 3, so a reference to it has a nonzero addend that can be
// followed: a call to other+256 must end with displacement 3 + 256 = 103h.
const std::string kOther = "segment _TEXT2 public align=4 class=CODE use32\n nop\n nop\n nop\nother: ret\n";
const std::string kDat = kData + "dat: dd 0\n";

// A self-relative fixup counts from the end of its field, but $ is the start of the statement. So
// "dd ext - $ + 10" gives 10 + 4 = 14, "dw ext - $" gives 2, and "dw ext - $ - 8" gives 2 - 8 =
// -6, or FFFFFFFAh. A call already counts from the end of its field, so "call ext+4" gives just 4.
// For the one-byte opcodes used here the field begins at 1; after 181h nops it begins at 182h,
// which needs the high bits of the fixup's data offset.
const FixupCase kFixupCases[] = {
    // Self-relative: the addend leaves the field for the displacement.
    {"call to an external", kText + "extern ext\n call ext\n", 1, false, 5, 0, 2, true, 0, B32(0)},
    {"call to an external plus 4", kText + "extern ext\n call ext+4\n", 1, false, 5, 0, 2, true, 4, B32(0)},
    {"call to an external minus 8", kText + "extern ext\n call ext-8\n", 1, false, 5, 0, 2, true, 0xFFFFFFF8,
     B32(0)},
    {"call to a label in another segment", kText + " call other\n" + kOther, 1, false, 5, 5, 0, true, 3, B32(0)},
    {"call to a label in another segment plus 256", kText + " call other+256\n" + kOther, 1, false, 5, 5, 0, true,
     0x103, B32(0)},
    {"jump to an external", kText + "extern ext\n nop\n jmp ext\n", 2, false, 5, 0, 2, true, 0, B32(0)},
    {"dword distance to an external", kText + "extern ext\n dd ext - $ + 10\n", 0, false, 5, 0, 2, true, 14,
     B32(0)},
    {"word distance to an external", kText + "extern ext\n dw ext - $\n", 0, false, 1, 0, 2, true, 2, B16(0)},
    {"negative word distance to an external", kText + "extern ext\n dw ext - $ - 8\n", 0, false, 1, 0, 2, true,
     0xFFFFFFFA, B16(0)},
    {"fixup above data offset 255", kText + "extern ext\n times 0x181 nop\n call ext+1\n", 0x182, false, 5, 0, 2,
     true, 1, B32(0)},
    // Segment-relative: the addend stays in the field, no displacement.
    {"load from local data plus 8", kText + " mov eax, [dat+8]\n" + kDat, 1, true, 5, 5, 0, false, 0, B32(8)},
    {"pointer to an external plus 3", kText + "extern ext\n dd ext+3\n", 0, true, 5, 0, 2, false, 0, B32(3)},
    {"pointer to a label in another segment", kText + " dd other\n" + kOther, 0, true, 5, 5, 0, false, 0, B32(3)},
    {"16-bit pointer to a local label", kText + " dw dat+2\n" + kDat, 0, true, 1, 5, 0, false, 0, B16(2)},
    {"segment base", kText + " mov eax, seg dat\n" + kDat, 1, true, 2, 5, 0, false, 0, B16(0)},
    {"pointer relative to a group", kText + " dd dat+4 wrt DGROUP\n" + kDat + "group DGROUP _DATA\n", 0, true, 5,
     1, 0, false, 0, B32(4)},
    {"external declared before any segment", "extern ext\n" + kText + " dd ext\n", 0, true, 5, 5, 2, false, 0,
     B32(0)},
};

// Finds the fixup at `where` of segment 1 and the converted field it patches.
::testing::AssertionResult FindFixup(const Converted& c, unsigned where, Fix* fix, Bytes* data) {
  // A FIXUPP record patches the data record before it, so the last LEDATA seen is kept while
  // walking. The offset compared is relative to that record, not to the segment, so a source with
  // several data records for segment 1 would yield the first match.
  Ledata last;
  for (const Rec& r : c.outRecs) {
    if (r.type == 0xA0) {
      if (!DecodeLedata(r.body, &last)) return ::testing::AssertionFailure() << "bad LEDATA";
      continue;
    }
    if (r.type != 0x9C) continue;
    std::vector<Fix> fixes;
    std::string why;
    if (!DecodeFixupp(r.body, &fixes, &why)) return ::testing::AssertionFailure() << why;
    for (const Fix& f : fixes) {
      // Thread subrecords define a frame or target for later use and have no data offset, so they
      // are passed over.
      if (!f.thread && last.segment == 1 && f.offset == where) {
        *fix = f;
        *data = last.data;
        return ::testing::AssertionSuccess();
      }
    }
  }
  return ::testing::AssertionFailure() << "no fixup at offset " << where;
}

TEST(OmfconvFixup, NasmFixupsTable) {
  REQUIRE_NASM();
  for (const FixupCase& fc : kFixupCases) {
    SCOPED_TRACE(fc.name);
    Converted c;
    ASSERT_TRUE(AssembleAndConvert(fc.source, &c));
    Fix f;
    Bytes data;
    ASSERT_TRUE(FindFixup(c, fc.where, &f, &data));
    EXPECT_EQ(f.segmentRelative, fc.segmentRelative);
    EXPECT_EQ(f.location, fc.location);
    // Bit 5 is the highest bit of the location type. It is set in types 9 and 13 and clear in 5,
    // so it shows whether the renumbering was done.
    EXPECT_EQ(f.locatBit5, 0u);
    EXPECT_EQ(f.frameMethod, fc.frameMethod);
    EXPECT_EQ(f.targetMethod, fc.targetMethod);
    EXPECT_EQ(f.hasDisplacement, fc.hasDisplacement);
    if (fc.hasDisplacement) {
      EXPECT_EQ(f.displacement, fc.displacement);
    }
    // This bound must hold before the iterators below are formed; a field cut short by the
    // conversion then fails here and is not read past its end.
    ASSERT_LE(fc.where + fc.field.size(), data.size());
    EXPECT_EQ(Bytes(data.begin() + fc.where, data.begin() + long(fc.where + fc.field.size())), fc.field);
  }
}

TEST(OmfconvFixup, OnlySelfRelativeFieldsChange) {
  // Apart from the fields of self-relative fixups, which are cleared, the
  // data bytes are those NASM wrote.
  REQUIRE_NASM();
  Converted c;
  ASSERT_TRUE(AssembleAndConvert(kShapeCases[0].source, &c));
  std::vector<Bytes> inData, outData;
  for (const Rec& r : c.inRecs)
    if ((r.type & 0xFE) == 0xA0) {
      // One byte of segment index and the data offset, 4 bytes in an odd-numbered record and 2 in
      // an even one, come before the data. The input can hold either form, while the output is
      // decoded as the 32-bit form.
      size_t skip = 1 + (r.type & 1 ? 4 : 2);
      inData.emplace_back(r.body.begin() + long(skip), r.body.end());
    }
  std::vector<std::pair<size_t, unsigned>> selfFields;  // (data record, offset)
  for (const Rec& r : c.outRecs) {
    if (r.type == 0xA0) {
      Ledata d;
      ASSERT_TRUE(DecodeLedata(r.body, &d));
      outData.push_back(d.data);
    } else if (r.type == 0x9C) {
      std::vector<Fix> fixes;
      std::string why;
      ASSERT_TRUE(DecodeFixupp(r.body, &fixes, &why)) << why;
      for (const Fix& f : fixes)
        if (!f.thread && !f.segmentRelative) selfFields.emplace_back(outData.size() - 1, f.offset);
    }
  }
  ASSERT_EQ(inData.size(), outData.size());
  ASSERT_EQ(selfFields.size(), 3u);  // call ext, call ext+4, call other
  // Clearing the dword of each self-relative fixup in the input copy applies the one change that
  // is allowed, so the full comparison below also catches a changed byte anywhere else.
  for (auto [rec, off] : selfFields)
    for (unsigned i = 0; i < 4; ++i) inData[rec][off + i] = 0;
  EXPECT_EQ(inData, outData);
}

// Hand-made FIXUPP records, for forms NASM does not write.
struct RawFixupCase {
  const char* name;
  uint8_t fixuppType;   // 9Ch or 9Dh as written
  Bytes subrecords;     // as written
  Bytes ledataData;     // the data the fixup patches (LEDATA A0h, segment 1, offset 0)
  // In the first byte the location type takes bits 5 to 2, so A4h (type 9) becomes 94h (type 5),
  // and F4h (type 13) becomes D4h. In the fix data byte a set bit 2 means no displacement, so
  // adding one turns 54h into 50h, or 8Ch into 88h.
  Bytes wantSubrecords; // after conversion
  Bytes wantData;
};

// The addend is added to a displacement that is already there: 10h + 5 = 15h. It counts as signed
// at the width of its field, so the word FFFEh is -2 and 100h - 2 = FEh, and the byte FEh becomes
// FFFFFFFEh. Segment-relative fixups keep their field; a 16-bit displacement beside it just gains
// two zero bytes.
const RawFixupCase kRawFixupCases[] = {
    {"self-relative with a displacement already present", 0x9D,
     {0xA4, 0x00, 0x50, 0x01, 0x10, 0x00, 0x00, 0x00}, B32(5), {0x94, 0x00, 0x50, 0x01, 0x15, 0x00, 0x00, 0x00},
     B32(0)},
    {"16-bit FIXUPP: displacement widened, segment-relative field kept", 0x9C, {0xC4, 0x00, 0x50, 0x01, 0x34, 0x12},
     B16(7), {0xC4, 0x00, 0x50, 0x01, 0x34, 0x12, 0x00, 0x00}, B16(7)},
    {"16-bit FIXUPP: self-relative word, addend added to the displacement", 0x9C,
     {0x84, 0x00, 0x50, 0x01, 0x00, 0x01}, B16(0xFFFE), {0x84, 0x00, 0x50, 0x01, 0xFE, 0x00, 0x00, 0x00}, B16(0)},
    {"loader-resolved 16-bit offset becomes a 16-bit offset", 0x9C, {0xD4, 0x00, 0x54, 0x01}, B16(9),
     {0xC4, 0x00, 0x54, 0x01}, B16(9)},
    {"loader-resolved 32-bit offset becomes type 5", 0x9D, {0xF4, 0x00, 0x54, 0x01}, B32(9),
     {0xD4, 0x00, 0x54, 0x01}, B32(9)},
    {"self-relative byte: the addend is sign-extended", 0x9D, {0x80, 0x01, 0x54, 0x01}, {0x90, 0xFE},
     {0x80, 0x01, 0x50, 0x01, 0xFE, 0xFF, 0xFF, 0xFF}, {0x90, 0x00}},
    {"threads are kept and fixups through them converted", 0x9D,
     {0x00, 0x01, 0x54, 0xA4, 0x00, 0x8C}, B32(0x20),
     {0x00, 0x01, 0x54, 0x94, 0x00, 0x88, 0x20, 0x00, 0x00, 0x00}, B32(0)},
    {"frame thread with an index", 0x9D, {0x40, 0x01, 0xE4, 0x00, 0x84, 0x01}, B32(0x11),
     {0x40, 0x01, 0xD4, 0x00, 0x84, 0x01}, B32(0x11)},
};

TEST(OmfconvFixup, HandMadeFixuppTable) {
  for (const RawFixupCase& rc : kRawFixupCases) {
    SCOPED_TRACE(rc.name);
    // The data record must come directly before the fixup record, since that is the record the
    // fixup patches.
    Bytes in = Cat({NasmLikeStart(), Record(0xA0, Cat({Ix(1), B16(0), rc.ledataData})),
                    Record(rc.fixuppType, rc.subrecords), Modend16()});
    Bytes out;
    std::string err;
    ASSERT_EQ(OmfConvert(in, &out, &err), 0) << err;
    std::vector<Rec> recs;
    std::string why;
    ASSERT_TRUE(SplitRecords(out, &recs, &why)) << why;
    int fi = FindRecord(recs, 0x9C), li = FindRecord(recs, 0xA0);
    ASSERT_GE(fi, 0);
    ASSERT_GE(li, 0);
    EXPECT_EQ(recs[size_t(fi)].body, rc.wantSubrecords);
    Ledata d;
    ASSERT_TRUE(DecodeLedata(recs[size_t(li)].body, &d));
    EXPECT_EQ(d.data, rc.wantData);
  }
}

TEST(OmfconvFixup, TwoByteExternalIndex) {
  // 200 externals: the last one takes a two-byte index in the fixup.
  Bytes names;
  for (int i = 1; i <= 200; ++i) names = Cat({names, Nm("e" + std::to_string(i)), {0x00}});
  // Indices above 127 take two bytes, the high one first with its top bit set, so 200 is written
  // 80h C8h. A converter that copied one byte would misplace the displacement it appends after the
  // index.
  Bytes in = Cat({NasmLikeStart(), Record(0x8C, names), Record(0xA0, Cat({Ix(1), B16(0), {0xE8}, B32(6)})),
                  Record(0x9D, Cat({{0xA4, 0x01, 0x56}, Ix(200)})), Modend16()});
  Bytes out;
  std::string err;
  ASSERT_EQ(OmfConvert(in, &out, &err), 0) << err;
  std::vector<Rec> recs;
  std::string why;
  ASSERT_TRUE(SplitRecords(out, &recs, &why)) << why;
  std::vector<Fix> fixes;
  ASSERT_TRUE(DecodeFixupp(recs[size_t(FindRecord(recs, 0x9C))].body, &fixes, &why)) << why;
  ASSERT_EQ(fixes.size(), 1u);
  EXPECT_EQ(fixes[0].targetDatum, 200u);
  EXPECT_EQ(fixes[0].displacement, 6u);
  EXPECT_EQ(fixes[0].offset, 1u);
}

// --- Iterated data -----------------------------------------------------------

TEST(OmfconvLidata, SixteenBitLidataGetsA32BitOffset) {
  // A block count of 0 marks a leaf: a length byte and that many content bytes. Repeat counts are
  // 16 bits wide in this record form already, so the blocks must come out byte for byte and just
  // the offset grows.
  Bytes blocks = Cat({B16(3), B16(0), {2, 'a', 'b'}});
  Bytes in = Cat({NasmLikeStart(), Record(0xA2, Cat({Ix(1), B16(0x20), blocks})), Modend16()});
  Bytes out;
  std::string err;
  ASSERT_EQ(OmfConvert(in, &out, &err), 0) << err;
  std::vector<Rec> recs;
  std::string why;
  ASSERT_TRUE(SplitRecords(out, &recs, &why)) << why;
  int i = FindRecord(recs, 0xA2);
  ASSERT_GE(i, 0);
  EXPECT_EQ(recs[size_t(i)].body, Cat({Ix(1), B32(0x20), blocks}));
}

TEST(OmfconvLidata, ThirtyTwoBitRepeatCountsAreNarrowedAndFixupsFollowTheContent) {
  // Outer block: repeat 2, two nested blocks; the second leaf holds a dword
  // that a self-relative fixup patches.  Input layout of the data:
  //   0: rep32 4: count16 6: [rep32 count16 len 'x'] 14: [rep32 count16 len d0 d1 d2 d3]
  // so the dword is at 14 + 7 = 21; in the output (rep16) at 4 + 6 + 5 = 15.
  Bytes in32 = Cat({B32(2), B16(2), B32(3), B16(0), {1, 'x'}, B32(1), B16(0), {4}, B32(0x44)});
  // Each of the three repeat counts shrinks from 4 bytes to 2, which moves the dword by 6, from 21
  // to 15. The dword itself is cleared because its value 44h goes into the fixup's displacement.
  Bytes out16 = Cat({B16(2), B16(2), B16(3), B16(0), {1, 'x'}, B16(1), B16(0), {4}, B32(0)});
  Bytes in = Cat({NasmLikeStart(), Record(0x8C, Cat({Nm("ext"), {0}})), Record(0xA3, Cat({Ix(1), B32(0x10000), in32})),
            Record(0x9D, {0xA4, 21, 0x56, 0x01}), Modend16()});
  Bytes out;
  std::string err;
  ASSERT_EQ(OmfConvert(in, &out, &err), 0) << err;
  std::vector<Rec> recs;
  std::string why;
  ASSERT_TRUE(SplitRecords(out, &recs, &why)) << why;
  int li = FindRecord(recs, 0xA2), fi = FindRecord(recs, 0x9C);
  ASSERT_GE(li, 0);
  ASSERT_GE(fi, 0);
  EXPECT_EQ(recs[size_t(li)].body, Cat({Ix(1), B32(0x10000), out16}));
  std::vector<Fix> fixes;
  ASSERT_TRUE(DecodeFixupp(recs[size_t(fi)].body, &fixes, &why)) << why;
  ASSERT_EQ(fixes.size(), 1u);
  // A data offset left at 21 would point past the end of the 19 bytes of narrowed blocks, so the
  // fixup has to be rewritten together with the data it refers to.
  EXPECT_EQ(fixes[0].offset, 15u);
  EXPECT_EQ(fixes[0].location, 5u);
  EXPECT_EQ(fixes[0].displacement, 0x44u);
}

// --- Segment attributes ------------------------------------------------------

TEST(OmfconvSegdef, BigSixteenBitLengthBecomes64K) {
  // The names get indices 1 to 3 in this order, and the SEGDEF below refers to them as segment
  // name 2, class 3 and overlay 1.
  Bytes in = Cat({Record(0x80, Nm("t.asm")), Record(0x96, Cat({Nm(""), Nm("_BSS"), Nm("BSS")})),
                  Record(0x98, Cat({{0x6B}, B16(0), Ix(2), Ix(3), Ix(1)})), Modend16()});
  Bytes out;
  std::string err;
  ASSERT_EQ(OmfConvert(in, &out, &err), 0) << err;
  std::vector<Rec> recs;
  std::string why;
  ASSERT_TRUE(SplitRecords(out, &recs, &why)) << why;
  int i = FindRecord(recs, 0x98);
  ASSERT_GE(i, 0);
  // In the 16-bit form a length of 0 with attribute bit 1 set stands for 64 KB. The 32-bit field
  // can hold 10000h directly, so that bit is cleared and 6Bh becomes 69h; the alignment, combine
  // and use32 bits stay.
  EXPECT_EQ(recs[size_t(i)].body, Cat({{0x69}, B32(0x10000), Ix(2), Ix(3), Ix(1)}));
}

}  // namespace
