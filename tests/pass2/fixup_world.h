// fixup_world.h: one module with segments, groups and symbols of every kind,
// and readers of what the fixups left in the output module and the map.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "support/omf.h"
#include "support/run.h"
#include "support/vkx.h"

namespace fw {

// LNAMES of the module.
enum : unsigned { L_CODE = 2, L_TEXT, L_DATA, L_DSEG, L_CONST, L_DGROUP, L_CGROUP };
// Segments: 1 _TEXT (code image, 0x300 bytes at 0), 2 _DATA (data image,
// 0x200 bytes at 0), 3 _CONST (data image, 0x100 bytes at 0x200).
enum : unsigned { S_TEXT = 1, S_DATA = 2, S_CONST = 3 };
// Groups: 1 DGROUP (_DATA, _CONST: data), 2 CGROUP (_TEXT: code).
enum : unsigned { G_DGROUP = 1, G_CGROUP = 2 };
// Externals: dsym (data 0x100), csym (code 0x200), absym (absolute 0x1234),
// impfn and impdat (imports), and, when asked for, nosuch (unresolved).
enum : unsigned { X_DSYM = 1, X_CSYM, X_ABSYM, X_IMPFN, X_IMPDAT, X_NOSUCH };

// Fixup target and frame methods.
enum : int { SEG = 0, GRP = 1, EXT = 2, BAD_TARGET = 3, LOC = 4, TGT = 5 };

inline Omf Base(bool withUnresolved = false, const std::string& theadr = "main.asm") {
  Omf m = Module(theadr, {"CODE", "_TEXT", "DATA", "_DATA", "_CONST", "DGROUP", "CGROUP"});
  m.Segdef(Acbp(1, 2), 0x300, L_TEXT, L_CODE)
      .Segdef(Acbp(1, 2), 0x200, L_DSEG, L_DATA)
      .Segdef(Acbp(1, 2), 0x100, L_CONST, L_DATA)
      .Grpdef(L_DGROUP, {S_DATA, S_CONST})
      .Grpdef(L_CGROUP, {S_TEXT})
      .Pubdef(S_TEXT, {{"_Prelude", 0}, {"_Stop", 1}, {"csym", 0x200}})
      .Pubdef(S_DATA, {{"dsym", 0x100}})
      .Pubdef(0, {{"absym", 0x1234}});
  if (withUnresolved) m.Extdef({"dsym", "csym", "absym", "impfn", "impdat", "nosuch"});
  else m.Extdef({"dsym", "csym", "absym", "impfn", "impdat"});
  return m;
}

inline const char* kDef =
    "OUTPUT prog\nDESCRIPTION \"Fixups\"\nINPUT main\nIMPORT impfn impdat\nFULLMAP\n";

// A fixup subrecord in a few words.
inline Bytes Fx(bool segmentRelative, int locationType, unsigned offset, int frameMethod,
                unsigned frameDatum, int targetMethod, unsigned targetDatum,
                uint32_t displacement = 0) {
  fix::Fixup f;
  f.segmentRelative = segmentRelative;
  f.locationType = locationType;
  f.offset = offset;
  f.frameMethod = frameMethod;
  f.frameDatum = frameDatum;
  f.targetMethod = targetMethod;
  f.targetDatum = targetDatum;
  f.hasDisplacement = displacement != 0;
  f.displacement = displacement;
  return fix::Sub(f);
}

// The file offset of the checksum byte of the record just appended: the
// position every diagnostic of its handler shows.
inline unsigned Pos(const Omf& m) { return static_cast<unsigned>(m.size() - 1); }

inline std::string Hex(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%X", v);
  return b;
}

inline std::string Tail(unsigned pos, const std::string& file = "MAIN.OBJ",
                        const std::string& mod = "main.asm") {
  return file + "(" + mod + ") " + Hex(pos) + "h";
}

inline std::string Banner() {
  return "Ostrel Linker Version 2.0 - Velmora Loadable Module Linker\nLinking PROG.VKX\n";
}

inline std::string Summary(int errors, int warnings) {
  return "\n" + std::to_string(errors) + " Error(s).\n" + std::to_string(warnings) +
         " Warning(s).\n";
}

// The relocation table: its raw entries in file order.
inline std::vector<uint32_t> Relocs(const Vkx& v) {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < v.relocationCount(); ++i) out.push_back(v.U32(v.relocationOffset() + 4 * i));
  return out;
}

struct Import {
  std::string name;
  std::vector<uint32_t> refs;
  bool operator==(const Import& o) const { return name == o.name && refs == o.refs; }
};

inline std::ostream& operator<<(std::ostream& os, const Import& i) {
  os << i.name << "{";
  for (uint32_t r : i.refs) os << " " << Hex(r);
  return os << " }";
}

// The import table, record by record.
inline std::vector<Import> Imports(const Vkx& v) {
  std::vector<Import> out;
  size_t at = v.importOffset();
  for (uint32_t i = 0; i < v.importCount(); ++i) {
    Import imp;
    uint8_t n = v.U8(at);
    imp.name = v.Chars(at + 1, n);
    at += 1 + n;
    uint32_t count = v.U32(at);
    at += 4;
    for (uint32_t k = 0; k < count && k < 1000; ++k, at += 4) imp.refs.push_back(v.U32(at));
    out.push_back(imp);
  }
  return out;
}

// The lines of a map section from its heading up to the next empty line.
inline std::string MapSection(const std::string& map, const std::string& heading) {
  size_t at = map.find("\n" + heading + "\n");
  if (at == std::string::npos) return "<no " + heading + ">";
  at += heading.size() + 2;
  size_t end = map.find("\n\n", at);
  return map.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

inline Bytes Slice(const Bytes& b, size_t at, size_t n) {
  if (at + n > b.size()) return Bytes{};
  return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
}

inline LinkRun LinkMain(const Omf& m, const std::string& def = kDef) {
  Workspace ws;
  ws.Write("main.obj", m);
  ws.Write("prog.def", def);
  return ws.Run("prog.def");
}

}  // namespace fw

namespace fw {

// The map's record of the link's fixup lists when nothing was recorded.
inline const char* kNoImportReferences =
    "  impdat                           (Not Referenced)\n"
    "  impfn                            (Not Referenced)\n"
    "          2 import items\n";

// One FIXUP subrecord applied to an 8-byte data record of the base module.
// The record stands at _TEXT:0x100 (code 0x100), _DATA:0x40 (data 0x40) or
// _CONST:0x10 (data 0x210).
struct FixupRow {
  const char* name;
  unsigned seg;
  Bytes before;
  Bytes sub;
  int status;
  std::string message;  // with its prefix, up to the tail; "" for none
  Bytes after;          // the record's bytes in the output module
  std::vector<uint32_t> relocs;
  std::vector<Import> imports;
};

inline uint32_t RecordOffset(unsigned seg) {
  return seg == S_TEXT ? 0x100 : seg == S_DATA ? 0x40 : 0x10;
}

inline void CheckFixupRow(const FixupRow& row) {
  SCOPED_TRACE(row.name);
  Omf m = Base();
  m.Ledata(row.seg, RecordOffset(row.seg), row.before);
  m.Fixupp({row.sub});
  unsigned pos = Pos(m);
  m.Modend();
  LinkRun r = LinkMain(m);
  EXPECT_EQ(r.status, row.status);
  bool error = row.message.rfind("ERROR: ", 0) == 0;
  bool warning = row.message.rfind("WARNING: ", 0) == 0;
  EXPECT_EQ(r.err, row.message.empty() ? "" : row.message + Tail(pos) + "\n");
  EXPECT_EQ(r.out, Banner() + (error || warning ? Summary(error, warning) : ""));
  std::string map = r.Text("PROG.MAP");
  if (error) {
    // A failed fixup records nothing and the output module is deleted.
    EXPECT_FALSE(r.Has("PROG.VKX"));
    EXPECT_EQ(MapSection(map, "Relocation Items"), "<no Relocation Items>");
    EXPECT_EQ(MapSection(map, "Import Items"), kNoImportReferences);
    return;
  }
  ASSERT_TRUE(r.Has("PROG.VKX")) << r.err;
  Vkx v(r.File("PROG.VKX"));
  size_t image = row.seg == S_TEXT ? v.codeImageOffset() : v.dataImageOffset();
  size_t at = image + (row.seg == S_CONST ? 0x200 : 0) + RecordOffset(row.seg);
  EXPECT_EQ(Slice(v.b, at, row.after.size()), row.after);
  EXPECT_EQ(Relocs(v), row.relocs);
  EXPECT_EQ(Imports(v), row.imports);
}

}  // namespace fw
