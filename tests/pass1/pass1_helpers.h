// pass1_helpers.h: what the pass 1 tests share: a module that supplies the
// start and exit procedures, the definition file, positions, and pieces of
// the map.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/omf.h"
#include "support/run.h"

namespace pass1 {

// _Prelude and _Stop in a one-byte private code segment "_ENTRY".
inline Omf EntryModule() {
  Omf m = Module("entry.asm", {"CODE", "_ENTRY"});
  m.Segdef(Acbp(1, 0), 1, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 0}}).Modend();
  return m;
}

// A definition file linking the given modules (names without suffix) into
// PROG.VKX, with a map unless `rest` says otherwise.
inline std::string DefFor(const std::vector<std::string>& inputs, const std::string& rest = "MAP\n") {
  std::string d = "OUTPUT prog\nDESCRIPTION \"Pass one\"\nINPUT";
  for (const std::string& i : inputs) d += " " + i;
  return d + "\n" + rest;
}

// The file offset of the checksum byte of the record just appended: the
// position a handler's diagnostics show.
inline unsigned Pos(const Omf& m) { return static_cast<unsigned>(m.size() - 1); }

inline std::string Hex(unsigned long v) {
  char b[24];
  std::snprintf(b, sizeof b, "%lX", v);
  return b;
}

// "\n\tFILE(module) POSh", the tail of a record diagnostic.
inline std::string Tail(const std::string& file, const std::string& mod, unsigned long pos) {
  return "\n\t" + file + "(" + mod + ") " + Hex(pos) + "h";
}

inline std::string Banner() {
  return "Ostrel Linker Version 2.0 - Velmora Loadable Module Linker\nLinking PROG.VKX\n";
}

inline std::string Summary(int errors, int warnings) {
  return "\n" + std::to_string(errors) + " Error(s).\n" + std::to_string(warnings) + " Warning(s).\n";
}

// The text of the map from `from` up to (not including) `to`, or to the end.
inline std::string MapPart(const std::string& map, const std::string& from, const std::string& to) {
  size_t a = map.find(from);
  if (a == std::string::npos) return "<no " + from + ">";
  size_t b = to.empty() ? std::string::npos : map.find(to, a + from.size());
  return map.substr(a, b == std::string::npos ? std::string::npos : b - a);
}

// The lines of a map section from its heading up to the next empty line.
inline std::string MapSection(const std::string& map, const std::string& heading) {
  size_t at = map.find("\n" + heading + "\n");
  if (at == std::string::npos) return "<no " + heading + ">";
  at += heading.size() + 2;
  size_t end = map.find("\n\n", at);
  return map.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

// The segment lines of both tables of the map, under "code:" and "data:".
inline std::string SegmentLines(const std::string& map) {
  const std::string heading = "Start    Length                   Name                 Class\n";
  auto body = [&](const std::string& table) {
    size_t at = map.find(table + "\n" + heading);
    if (at == std::string::npos) return std::string("<no ") + table + ">\n";
    at += table.size() + 1 + heading.size();
    if (at >= map.size() || map[at] == '\n') return std::string();  // an empty table
    size_t end = map.find("\n\n", at);
    return map.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
  };
  return "code:\n" + body("Code Segment Table") + "data:\n" + body("Data Segment Table");
}

// A run that a diagnostic stopped in pass 1 or in address assignment: its
// message, its exit status, the banner alone on standard output and nothing
// written.
inline void ExpectStopped(const LinkRun& r, int status, const std::string& err) {
  EXPECT_EQ(r.status, status);
  EXPECT_EQ(r.err, err);
  EXPECT_EQ(r.out, Banner());
  EXPECT_FALSE(r.Has("PROG.VKX"));
  EXPECT_FALSE(r.Has("PROG.MAP"));
}

}  // namespace pass1
