// Tables far larger than the pieces the writer gathers them in: every entry
// must land where the format puts it, with none lost or doubled at the seams,
// and an import's reference count, known only after its references, must
// reach its place even when the bytes around it have already been written.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/run.h"
#include "support/vkx.h"
#include "writer/module_reader.h"

namespace {

constexpr unsigned kRelocs = 20000;      // 80 KB of relocation entries
constexpr unsigned kReferences = 17000;  // 68 KB of references to one import
constexpr unsigned kPublics = 3000;      // about 100 KB each of exports and debug records

std::string PublicName(unsigned i) {
  char b[64];
  std::snprintf(b, sizeof b, "Handler_with_a_long_name_%04u", i);
  return b;
}

// A segment-relative 32-bit fixup whose frame is its target's.
Bytes Abs(unsigned offset, int targetMethod, unsigned datum) {
  fix::Fixup f;
  f.offset = offset;
  f.targetMethod = targetMethod;
  f.targetDatum = datum;
  return fix::Sub(f);
}

// The fields patched by fixup k: the dwords of the 1 KB record in turn.
unsigned Field(unsigned k) { return (4 * k) % 0x400; }

}  // namespace

TEST(LargeTables, EveryEntryInItsPlace) {
  Workspace ws;
  // Segments: 1 _TEXT (code, at 0), 2 _DATA.  External 1: the import.
  Omf m = Module("big.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  m.Segdef(Acbp(1, 2), 0x400, 3, 2).Segdef(Acbp(1, 2), 0x10, 5, 4);
  m.Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
  std::string exports;
  for (unsigned first = 0; first < kPublics; first += 500) {
    std::vector<std::pair<std::string, uint32_t>> names;
    for (unsigned i = first; i < first + 500; ++i) {
      names.emplace_back(PublicName(i), i % 0x400);
      exports += PublicName(i) + (i % 8 == 7 ? "\n " : " ");  // lines go on indented
    }
    m.Pubdef(1, names);
  }
  m.Extdef({"impfn"});
  m.Ledata(1, 0, Bytes(0x400, 0));
  std::vector<Bytes> fixups;
  auto flush = [&] {
    m.Fixupp(fixups);
    fixups.clear();
  };
  for (unsigned k = 0; k < kRelocs; ++k) {
    fixups.push_back(Abs(Field(k), 0, 2));
    if (fixups.size() == 8000) flush();
  }
  flush();
  for (unsigned k = 0; k < kReferences; ++k) {
    fixups.push_back(Abs(Field(k), 2, 1));
    if (fixups.size() == 8000) flush();
  }
  flush();
  m.Modend();
  ws.Write("big.obj", m);
  ws.Write("exports.lst", exports);
  ws.Write("prog.def",
           "OUTPUT prog\nDESCRIPTION \"Large\"\nINPUT big\nIMPORT impfn\nEXPORT @exports.lst\nDEBUG\n");

  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Vkx v(r.File("PROG.VKX"));
  ModuleSections s = ReadSections(v);
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(v.b.size(), s.end);

  // Newest first: a field of the code image that holds a data-image offset.
  std::vector<uint32_t> relocs;
  for (unsigned k = kRelocs; k-- > 0;) relocs.push_back(Field(k) | 0x40000000u);
  EXPECT_TRUE(s.relocations == relocs) << s.relocations.size() << " relocation entries";

  // Segment-relative references from the code image, newest first.
  ASSERT_EQ(s.imports.size(), 1u);
  EXPECT_EQ(s.imports[0].name, "impfn");
  std::vector<uint32_t> references;
  for (unsigned k = kReferences; k-- > 0;) references.push_back(Field(k) | 0xC0000000u);
  EXPECT_TRUE(s.imports[0].references == references) << s.imports[0].references.size() << " references";

  // Exports in the reverse order of the list, debug records in the reverse
  // order of definition: both hold code-image offsets.
  ASSERT_EQ(s.exports.size(), kPublics);
  for (unsigned n = 0; n < kPublics; ++n) {
    unsigned i = kPublics - 1 - n;
    ASSERT_EQ(s.exports[n].name, PublicName(i)) << "export " << n;
    ASSERT_EQ(s.exports[n].value, (i % 0x400) | 0x80000000u) << "export " << n;
  }
  ASSERT_EQ(s.debug.size(), kPublics + 2);
  for (unsigned n = 0; n < kPublics; ++n) {
    unsigned i = kPublics - 1 - n;
    ASSERT_EQ(s.debug[n].name, PublicName(i)) << "debug record " << n;
    ASSERT_EQ(s.debug[n].kind, 1u) << "debug record " << n;
    ASSERT_EQ(s.debug[n].offset, i % 0x400) << "debug record " << n;
  }
  EXPECT_EQ(s.debug[kPublics].name, "_Stop");
  EXPECT_EQ(s.debug[kPublics + 1].name, "_Prelude");
}
