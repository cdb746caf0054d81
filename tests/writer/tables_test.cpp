// The sections behind the images: relocation, import and export tables, the
// dependent modules, the custom data and the debug records, and the chain of
// offsets in the header that ties them together.
#include <gtest/gtest.h>

#include "support/run.h"
#include "support/vkx.h"
#include "writer/module_reader.h"

namespace {

const std::string kBanner = "Ostrel Linker Version 2.0 - Velmora Loadable Module Linker\nLinking PROG.VKX\n";

// Segment-relative 32-bit fixup at `offset` of the current data record; the
// frame is the target's unless given.
Bytes Abs(unsigned offset, int targetMethod, unsigned datum, uint32_t displacement = 0,
          int frameMethod = 5) {
  fix::Fixup f;
  f.segmentRelative = true;
  f.frameMethod = frameMethod;
  f.offset = offset;
  f.targetMethod = targetMethod;
  f.targetDatum = datum;
  f.hasDisplacement = displacement != 0;
  f.displacement = displacement;
  return fix::Sub(f);
}

// Self-relative 32-bit fixup.
Bytes Rel(unsigned offset, int targetMethod, unsigned datum, uint32_t displacement = 0) {
  fix::Fixup f;
  f.segmentRelative = false;
  f.offset = offset;
  f.targetMethod = targetMethod;
  f.targetDatum = datum;
  f.hasDisplacement = displacement != 0;
  f.displacement = displacement;
  return fix::Sub(f);
}

std::vector<std::string> Names(const std::vector<ExportEntry>& v) {
  std::vector<std::string> out;
  for (const ExportEntry& e : v) out.push_back(e.name);
  return out;
}

// The usual start: _INIT (0x100 bytes, nothing written) puts _TEXT at code
// offset 0x100; _DATA is the first data segment.  Segments: 1 _INIT,
// 2 _TEXT, 3 _DATA.
Omf StandardModule(const std::string& theadr) {
  Omf m = Module(theadr, {"CODE", "_TEXT", "DATA", "_DATA", "_INIT"});
  m.Segdef(Acbp(1, 2), 0x100, 6, 2).Segdef(Acbp(1, 2), 0x40, 3, 2).Segdef(Acbp(1, 2), 0x20, 5, 4);
  m.Pubdef(2, {{"_Prelude", 0}, {"_Stop", 1}});
  return m;
}

}  // namespace

// One relocation per load-dependent fixup, newest first: bit 30 when the
// field is in the code image, bit 31 when its value is a code-image offset.
// Self-relative fixups and fixups to absolute symbols record none.
TEST(Tables, RelocationEntriesAndTheirBits) {
  Workspace ws;
  Omf m = StandardModule("rel.asm");
  Bytes code(16, 0);
  code[0] = 5;  // an addend the fixup keeps
  m.Pubdef(0, {{"AbsSym", 0x1234}});
  m.Extdef({"AbsSym"});
  m.Ledata(2, 0x10, code)
      .Fixupp({Abs(0, 0, 3, 8), Abs(4, 0, 2, 0x20), Rel(8, 0, 2), Abs(12, 2, 1, 0, 4)})
      .Ledata(3, 8, Bytes(8, 0))
      .Fixupp({Abs(0, 0, 2, 0x30), Abs(4, 0, 3, 4)})
      .Modend();
  ws.Write("rel.obj", m);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Relocs\"\nINPUT rel\n");
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Vkx v(r.File("PROG.VKX"));
  ModuleSections s = ReadSections(v);
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(Hex32(s.relocations),
            (std::vector<std::string>{"0000000C", "80000008", "C0000114", "40000110"}));
  EXPECT_EQ(v.Code32(0x110), 0x0Du);
  EXPECT_EQ(v.Code32(0x114), 0x120u);
  EXPECT_EQ(v.Code32(0x118), 0x100u - 0x118 - 4);
  EXPECT_EQ(v.Code32(0x11C), 0x1234u);
  EXPECT_EQ(v.Data32(8), 0x130u);
  EXPECT_EQ(v.Data32(12), 4u);
  EXPECT_EQ(v.importCount(), 0u);
  EXPECT_EQ(v.importOffset(), v.relocationOffset() + 16);
  EXPECT_EQ(v.b.size(), s.end);
}

// Only imports with references get a record, in import-list order (newest
// name first); each reference list is newest first, bit 30 for a field in
// the code image, bit 31 for a segment-relative reference.
TEST(Tables, ImportTable) {
  Workspace ws;
  Omf m = StandardModule("imp.asm");
  m.Extdef({"ImpA", "ImpB", "ImpC"})  // externals 1, 2, 3
      .Ledata(3, 0, Bytes(12, 0))
      .Fixupp({Abs(4, 2, 1), Abs(8, 2, 1, 0x10)})
      .Ledata(2, 0, Bytes(12, 0x90))
      .Fixupp({Abs(1, 2, 3), Rel(5, 2, 1)})
      .Modend();
  ws.Write("imp.obj", m);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Imports\"\nINPUT imp\nIMPORT ImpA ImpB\nIMPORT ImpC\n");
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Vkx v(r.File("PROG.VKX"));
  ModuleSections s = ReadSections(v);
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(v.relocationCount(), 0u);
  EXPECT_EQ(v.importOffset(), v.relocationOffset());
  ASSERT_EQ(v.importCount(), 2u);
  ASSERT_EQ(s.imports.size(), 2u);
  EXPECT_EQ(s.imports[0].name, "ImpC");
  EXPECT_EQ(Hex32(s.imports[0].references), (std::vector<std::string>{"C0000101"}));
  EXPECT_EQ(s.imports[1].name, "ImpA");
  EXPECT_EQ(Hex32(s.imports[1].references),
            (std::vector<std::string>{"40000105", "80000008", "80000004"}));
  EXPECT_EQ(v.Code32(5 + 0x100), 0xFFFFFFFCu);  // the displacement minus 4
  EXPECT_EQ(v.Data32(8), 0x10u);
  EXPECT_EQ(v.exportOffset(), v.importOffset() + (1 + 4 + 4 + 4) + (1 + 4 + 4 + 12));
  EXPECT_EQ(v.b.size(), s.end);
}

// Every referenced import has its entry, in the import list's order, with
// its references newest first, whatever the number of imports: forty imports
// with none to five references each, in code and in data, absolute and
// relative.
TEST(Tables, ImportTableOfManyImports) {
  const unsigned imports = 40;
  Workspace ws;
  std::vector<std::string> names;
  std::vector<ImportReference> references;
  LinkRun r = LinkManyImports(ws, imports, "", &names, &references);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> want(imports);  // each import's entries, newest first
  for (const ImportReference& f : references)
    want[f.import].insert(want[f.import].begin(),
                          Hex32(f.offset | (f.inCode ? 0x40000000u : 0) | (f.absolute ? 0x80000000u : 0)));
  Vkx v(r.File("PROG.VKX"));
  ModuleSections s = ReadSections(v);
  EXPECT_EQ(s.problem, "");
  std::vector<std::string> gotNames, wantNames;
  for (unsigned i = imports; i-- > 0;)
    if (!want[i].empty()) wantNames.push_back(names[i]);
  for (const ImportEntry& e : s.imports) gotNames.push_back(e.name);
  ASSERT_EQ(gotNames, wantNames);
  EXPECT_EQ(v.importCount(), wantNames.size());
  for (const ImportEntry& e : s.imports)
    EXPECT_EQ(Hex32(e.references), want[std::stoul(e.name.substr(3))]) << e.name;
}

// Exports in export-list order (newest first), resolved case-sensitively
// against the defined symbols; a name only an import carries is passed over
// in silence, every other unresolved export draws warning 91.
TEST(Tables, ExportTable) {
  Workspace ws;
  Omf m = StandardModule("exp.asm");
  m.Pubdef(2, {{"Alpha", 0x10}, {"Gamma", 0x20}, {"ImpDef", 0x30}})
      .Pubdef(3, {{"Beta", 0x10}, {"DataSym", 4}})
      .Pubdef(0, {{"AbsSym", 0x1234}, {"AbsImp", 0x99}})
      .Ledata(2, 0, {0xC3})
      .Modend();
  ws.Write("exp.obj", m);
  ws.Write("prog.def",
           "OUTPUT prog\nDESCRIPTION \"Exports\"\nINPUT exp\nIMPORT ImpOnly AbsImp ImpDef\n"
           "EXPORT Alpha Beta ImpDef\nEXPORT ImpOnly gamma AbsSym AbsImp Missing DataSym\n");
  LinkRun r = ws.Run("prog.def");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "WARNING: Export Missing is unresolved\n"
            "WARNING: Export AbsSym is unresolved\n"
            "WARNING: Export gamma is unresolved\n");
  EXPECT_EQ(r.out, kBanner + "\n0 Error(s).\n3 Warning(s).\n");
  ASSERT_TRUE(r.Has("PROG.VKX"));
  Vkx v(r.File("PROG.VKX"));
  ModuleSections s = ReadSections(v);
  EXPECT_EQ(s.problem, "");
  ASSERT_EQ(v.exportCount(), 4u);
  EXPECT_EQ(Names(s.exports), (std::vector<std::string>{"DataSym", "ImpDef", "Beta", "Alpha"}));
  std::vector<uint32_t> values;
  for (const ExportEntry& e : s.exports) values.push_back(e.value);
  EXPECT_EQ(Hex32(values), (std::vector<std::string>{"00000004", "80000130", "00000010", "80000110"}));
  EXPECT_EQ(v.b.size(), s.end);
}

// Dependent modules as written, newest first; "@" means nothing here.
TEST(Tables, DependentModules) {
  Workspace ws;
  Omf m = StandardModule("dep.asm");
  m.Ledata(2, 0, {0xC3}).Modend();
  ws.Write("dep.obj", m);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Deps\"\nINPUT dep\nMODULE LibA libB\nMODULE @abc\n");
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  ModuleSections s = ReadSections(v);
  EXPECT_EQ(s.problem, "");
  EXPECT_EQ(v.dependentModuleCount(), 3u);
  EXPECT_EQ(s.dependents, (std::vector<std::string>{"@abc", "libB", "LibA"}));
  EXPECT_EQ(v.customDataOffset(), v.dependentModuleOffset() + 5 + 5 + 5);
  EXPECT_EQ(v.b.size(), s.end);
}

// The custom data file is copied whole; its name is upper-cased by CUSTOM and
// found ignoring case.  An empty file gives the layout of no file at all.
TEST(Tables, CustomData) {
  Bytes big(10000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 256);
  Bytes page(4096);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(255 - i % 251);
  struct Case {
    const char* name;
    const char* directive;  // empty: no CUSTOM
    const char* file;
    Bytes content;
  };
  std::vector<Case> cases = {
      {"none", "", "", {}},
      {"empty file", "CUSTOM custom.dat\n", "custom.dat", {}},
      {"10000 bytes", "CUSTOM Custom.Dat\n", "custom.dat", big},
      {"exactly one piece", "CUSTOM blob\n", "BLOB", page},
      {"in a folder", "CUSTOM extra\\Blob.bin\n", "Extra/blob.BIN", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    Omf m = StandardModule("cus.asm");
    m.Ledata(2, 0, {0xC3}).Modend();
    ws.Write("cus.obj", m);
    if (*c.file) ws.Write(c.file, c.content);
    ws.Write("prog.def", std::string("OUTPUT prog\nDESCRIPTION \"Custom\"\nINPUT cus\nMODULE X\n") +
                             c.directive + "DEBUG\n");
    LinkRun r = ws.Run("prog.def");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Vkx v(r.File("PROG.VKX"));
    ModuleSections s = ReadSections(v);
    EXPECT_EQ(s.problem, "");
    EXPECT_EQ(v.customDataOffset(), v.dependentModuleOffset() + 2);
    EXPECT_EQ(v.customDataSize(), c.content.size());
    EXPECT_EQ(s.custom, c.content);
    EXPECT_EQ(v.debugInfoOffset(), v.customDataOffset() + c.content.size());
    EXPECT_EQ(v.b.size(), s.end);
  }
}

// A custom data file that cannot be opened ends the link: message 1, exit 9,
// no output left (nor a map).
TEST(Tables, CustomDataFileMissing) {
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "no such file");
    Workspace ws;
    Omf m = StandardModule("cus.asm");
    m.Ledata(2, 0, {0xC3}).Modend();
    ws.Write("cus.obj", m);
    if (folder) ws.Mkdir("nope.dat");
    ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Custom\"\nINPUT cus\nCUSTOM nope.dat\nMAP\n");
    LinkRun r = ws.Run("prog.def");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "FATAL: Can't open file NOPE.DAT (error = -1).\n");
    EXPECT_EQ(r.out, kBanner);
    EXPECT_FALSE(r.Has("PROG.VKX"));
    EXPECT_FALSE(r.Has("PROG.MAP"));
  }
}

// One debug record per defined symbol, in public-list order (the symbol
// named first stands last); imported symbols get none.
TEST(Tables, DebugRecords) {
  Workspace ws;
  Omf a = StandardModule("a.asm");  // _Prelude, _Stop
  a.Extdef({"Later", "ImpX"})
      .Pubdef(3, {{"DataSym", 4}})
      .Pubdef(0, {{"AbsSym", 0x1234}})
      .Ledata(2, 0, {0xC3})
      .Modend();
  Omf b = Module("b.asm", {"CODE", "_TEXT"});
  b.Segdef(Acbp(1, 2), 0x10, 3, 2).Pubdef(1, {{"Later", 2}, {"OwnB", 3}}).Modend();
  ws.Write("a.obj", a);
  ws.Write("b.obj", b);
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Debug\"\nINPUT a b\nIMPORT ImpX\nDEBUG\n");
  LinkRun r = ws.Run("prog.def");
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  ModuleSections s = ReadSections(v);
  EXPECT_EQ(s.problem, "");
  std::vector<std::string> got;
  for (const DebugEntry& e : s.debug)
    got.push_back(std::to_string(e.kind) + " " + Hex32(e.offset) + " " + e.name);
  // b's _TEXT follows a's: 0x100 + 0x40.
  EXPECT_EQ(got, (std::vector<std::string>{"1 00000143 OwnB", "3 00001234 AbsSym", "0 00000004 DataSym",
                                           "1 00000142 Later", "1 00000101 _Stop", "1 00000100 _Prelude"}));
  EXPECT_EQ(v.debugRecordCount(), 6u);
  EXPECT_EQ(v.b.size(), s.end);
}

// Every combination of sections present and absent: each section starts
// where the one before it ends, empty ones take no room, and the file ends
// with the last section.
TEST(Tables, HeaderChainsTheSections) {
  enum { RELOC = 1, IMPORT = 2, EXPORT = 4, DEPEND = 8, CUSTOM = 16, DEBUG = 32 };
  for (int mask = 0; mask < 64; ++mask) {
    SCOPED_TRACE(mask);
    Workspace ws;
    Omf m = StandardModule("all.asm");
    m.Extdef({"ImpX"});
    m.Ledata(3, 0, Bytes(0x20, 0x11));  // covers all of _DATA
    if (mask & RELOC) m.Fixupp({Abs(0, 0, 2, 4)});
    if (mask & IMPORT) m.Fixupp({Abs(4, 2, 1)});
    m.Ledata(2, 0, {0xC3}).Modend();
    ws.Write("all.obj", m);
    ws.Write("custom.dat", Bytes{9, 8, 7, 6, 5});
    std::string def = "OUTPUT prog\nDESCRIPTION \"Chain\"\nINPUT all\nIMPORT ImpX\n";
    if (mask & EXPORT) def += "EXPORT _Stop\n";
    if (mask & DEPEND) def += "MODULE Dep1 Dep22\n";
    if (mask & CUSTOM) def += "CUSTOM custom.dat\n";
    if (mask & DEBUG) def += "DEBUG\n";
    ws.Write("prog.def", def);
    LinkRun r = ws.Run("prog.def");
    ASSERT_EQ(r.status, 0) << r.err;
    Vkx v(r.File("PROG.VKX"));
    ModuleSections s = ReadSections(v);
    EXPECT_EQ(s.problem, "");
    EXPECT_EQ(v.relocationCount(), (mask & RELOC) ? 1u : 0u);
    EXPECT_EQ(v.importCount(), (mask & IMPORT) ? 1u : 0u);
    EXPECT_EQ(v.exportCount(), (mask & EXPORT) ? 1u : 0u);
    EXPECT_EQ(v.dependentModuleCount(), (mask & DEPEND) ? 2u : 0u);
    EXPECT_EQ(v.customDataSize(), (mask & CUSTOM) ? 5u : 0u);
    EXPECT_EQ(v.debugRecordCount(), (mask & DEBUG) ? 2u : 0u);  // _Stop, _Prelude
    size_t expectedEnd = size_t(v.dataImageOffset()) + 0x20 + ((mask & RELOC) ? 4 : 0) +
                         ((mask & IMPORT) ? 1 + 4 + 4 + 4 : 0) + ((mask & EXPORT) ? 1 + 5 + 4 : 0) +
                         ((mask & DEPEND) ? 5 + 6 : 0) + ((mask & CUSTOM) ? 5 : 0) +
                         ((mask & DEBUG) ? (6 + 5) + (6 + 8) : 0);
    EXPECT_EQ(s.end, expectedEnd);
    EXPECT_EQ(v.b.size(), expectedEnd);
  }
}

// The copy of the module as its own custom data holds every byte written
// before it, those still in the output's buffer too: the images and tables
// as they stand in the finished module, and zeros where the header is
// written last.
TEST(Tables, TheModuleAsItsOwnCustomDataHoldsAllWrittenBeforeIt) {
  for (uint32_t codeSize : {0x100u, 0x4000u, 0x90000u}) {
    SCOPED_TRACE(codeSize);
    Workspace ws;
    Omf m = Module("self.asm", {"CODE", "_TEXT"});
    m.Segdef(Acbp(1, 2), codeSize, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
    for (uint32_t at = 0; at < codeSize; at += 0x100) m.Ledata(1, at, Bytes(0x100, static_cast<uint8_t>(at >> 8)));
    m.Modend();
    ws.Write("self.obj", m);
    ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Self\"\nINPUT self\nCUSTOM prog.vkx\n");
    LinkRun r = ws.RunWithFileSizeLimit("prog.def", 64u << 20);
    ASSERT_EQ(r.status, 0) << r.err;
    Vkx v(r.File("PROG.VKX"));
    uint32_t offset = v.customDataOffset(), header = v.codeImageOffset();
    ASSERT_EQ(v.customDataSize(), offset);
    ASSERT_GE(v.b.size(), size_t(2) * offset);
    auto at = [&v](size_t from, size_t n) { return Bytes(v.b.begin() + from, v.b.begin() + from + n); };
    EXPECT_EQ(at(offset, header), Bytes(header, 0));
    EXPECT_EQ(at(offset + header, offset - header), at(header, offset - header));
  }
}

// CUSTOM naming the output module itself: the file grows while it is
// copied, so the copy takes the file as it was when opened and the link
// ends (run with a file size limit, so that a copy that never ends fails
// instead of filling the disk).
TEST(Tables, CustomDataFileIsTheOutputModule) {
  for (uint32_t codeSize : {0x4000u, 3u << 20}) {
    SCOPED_TRACE(codeSize);
    Workspace ws;
    Omf m = Module("self.asm", {"CODE", "_TEXT"});
    m.Segdef(Acbp(1, 2), codeSize, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
    for (uint32_t at = 0; at < codeSize; at += 0x4000)
      m.Lidata(1, at, LeafBlock(0x1000, {0x90, 0x90, 0x90, 0xC3}));
    m.Modend();
    ws.Write("self.obj", m);
    ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Self\"\nINPUT self\nCUSTOM prog.vkx\n");
    LinkRun r = ws.RunWithFileSizeLimit("prog.def", 64u << 20);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Vkx v(r.File("PROG.VKX"));
    ModuleSections s = ReadSections(v);
    EXPECT_EQ(s.problem, "");
    EXPECT_LE(v.customDataSize(), v.customDataOffset());
    EXPECT_EQ(v.b.size(), s.end);
  }
}
