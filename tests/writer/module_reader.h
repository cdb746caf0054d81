// module_reader.h: reads the sections behind the images of an output module
// by walking the header's offsets and counts, and checks that each section
// starts where the one before it ended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/vkx.h"

// One record of the import table: a name, a 32-bit count and that many reference words. The words
// are kept raw, so a caller sees the flag bits as well as the field offset.
struct ImportEntry {
  std::string name;
  std::vector<uint32_t> references;
};

struct ExportEntry {
  std::string name;
  uint32_t value;
};

struct DebugEntry {
  uint8_t kind;
  uint32_t offset;
  std::string name;
};

struct ModuleSections {
  std::vector<uint32_t> relocations;
  std::vector<ImportEntry> imports;
  std::vector<ExportEntry> exports;
  std::vector<std::string> dependents;
  Bytes custom;
  std::vector<DebugEntry> debug;
  size_t end = 0;       // just past the debug records
  std::string problem;  // empty when every offset is where it must be
};

// Mismatched offsets don't stop the walk. They are collected in problem while reading goes on from
// the running position, not from the header's offset, so one wrong field doesn't shift the
// sections after it.
inline ModuleSections ReadSections(const Vkx& v) {
  ModuleSections s;
  std::ostringstream problem;
  // The fixed part is 149 bytes. The description and two length bytes found inside the header
  // account for the rest.
  size_t headerLength = 149u + v.descriptionLength() + v.U8(v.varPart() + 13) + v.U8(v.threadPart());
  auto expect = [&](const char* field, size_t actual, size_t wanted) {
    if (actual != wanted) problem << field << " is " << actual << ", expected " << wanted << "; ";
  };
  // Takes the position by reference and leaves it after the name: "LibA" moves it by 1 + 4 = 5
  // bytes.
  auto name = [&](size_t& at) {
    size_t n = v.U8(at);
    std::string text = v.Chars(at + 1, n);
    at += 1 + n;
    return text;
  };
  expect("codeImageOffset", v.codeImageOffset(), headerLength);
  expect("dataImageOffset", v.dataImageOffset(), size_t(v.codeImageOffset()) + v.codeImageSize());
  // From here on a single position runs through all the sections. It comes from the header only
  // this once.
  size_t at = size_t(v.dataImageOffset()) + v.dataImageSize();
  expect("relocationOffset", v.relocationOffset(), at);
  for (uint32_t i = 0; i < v.relocationCount(); ++i, at += 4) s.relocations.push_back(v.U32(at));
  expect("importOffset", v.importOffset(), at);
  // The test against the file size ends the loop early when a count is larger than the file can
  // hold.
  for (uint32_t i = 0; i < v.importCount() && at < v.b.size(); ++i) {
    ImportEntry e;
    e.name = name(at);
    uint32_t count = v.U32(at);
    at += 4;
    for (uint32_t k = 0; k < count && at < v.b.size(); ++k, at += 4) e.references.push_back(v.U32(at));
    s.imports.push_back(e);
  }
  expect("exportOffset", v.exportOffset(), at);
  for (uint32_t i = 0; i < v.exportCount() && at < v.b.size(); ++i) {
    ExportEntry e;
    e.name = name(at);
    e.value = v.U32(at);
    at += 4;
    s.exports.push_back(e);
  }
  expect("dependentModuleOffset", v.dependentModuleOffset(), at);
  for (uint32_t i = 0; i < v.dependentModuleCount() && at < v.b.size(); ++i)
    s.dependents.push_back(name(at));
  expect("customDataOffset", v.customDataOffset(), at);
  // Data that would pass the end of the file leaves custom empty, but the position still advances
  // by the declared size.
  if (at + v.customDataSize() <= v.b.size())
    s.custom.assign(v.b.begin() + long(at), v.b.begin() + long(at + v.customDataSize()));
  at += v.customDataSize();
  expect("debugInfoOffset", v.debugInfoOffset(), at);
  for (uint32_t i = 0; i < v.debugRecordCount() && at < v.b.size(); ++i) {
    DebugEntry e;
    e.kind = v.U8(at);
    e.offset = v.U32(at + 1);
    // Steps over the kind byte and the 4-byte offset, which puts the position on the name's length
    // byte.
    at += 5;
    e.name = name(at);
    s.debug.push_back(e);
  }
  // Callers compare this with the file size to show that nothing follows the last section.
  s.end = at;
  s.problem = problem.str();
  return s;
}

// Printable forms for comparisons with readable failure output.
inline std::string Hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

inline std::vector<std::string> Hex32(const std::vector<uint32_t>& values) {
  std::vector<std::string> out;
  for (uint32_t v : values) out.push_back(Hex32(v));
  return out;
}
