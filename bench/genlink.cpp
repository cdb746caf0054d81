// genlink: writes a synthetic link of N object modules for the benchmark,
// with its definition files and list files, and prints its figures.
//
// Every module has the same shape:
//   - a code segment _TEXT (class "CODE") of 24 functions; each function
//     loads one word of its module's data (a 32-bit segment-relative fixup)
//     and makes 4 calls (32-bit self-relative fixups) to functions of other
//     modules through EXTDEF names; one call in 16 goes to an import;
//   - a data segment _DATA (class "DATA"): a table of 48 pointers, to the
//     module's functions and to its data (segment-relative fixups), some
//     initialised variables, and a block of iterated data (LIDATA);
//   - publics for every function, for the table and for the variables.
// Module 0 also defines _Prelude and _Stop, the default procedures.
// The definition file names the modules, the imports and the exports through
// list files and asks for a FULLMAP; nomap.def is the same link without a map.
//
// The output is a function of the arguments alone (fixed pseudo-random seed).

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

#include "support/omf.h"

namespace {

struct Shape {
  unsigned modules = 0;
  unsigned imports = 1000;       // names in the import list
  unsigned functions = 24;       // per module
  unsigned callsPerFunction = 4;
  unsigned importEvery = 16;     // one call in this many goes to an import
  unsigned functionSize = 100;   // bytes per function
  unsigned tablePointers = 48;   // data table entries (half code, half data)
  unsigned varsSize = 192;       // initialised variables behind the table
  unsigned iterRows = 16;        // LIDATA: rows x columns of a 4-byte pattern
  unsigned iterCols = 16;
  unsigned exportsPerModule = 2; // the first function and the table
  uint64_t seed = 0x5EED1234ABCDULL;
  bool lowerCaseFiles = false;
  std::string dir = ".";
};

// splitmix64: small, fast and the same everywhere.
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed) {}
  uint64_t Next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }
};

std::string Fmt(const char* f, unsigned a, unsigned b = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}

// Put before the modules' own names (--name-prefix): names that share a long
// start, as namespaces give them.
std::string namePrefix;
std::string FunctionName(unsigned module, unsigned fn) { return namePrefix + Fmt("Mod%05u_Handler%02u", module, fn); }
std::string TableName(unsigned module) { return namePrefix + Fmt("Mod%05u_Table", module); }
std::string StateName(unsigned module) { return namePrefix + Fmt("Mod%05u_State", module); }
std::string ImportName(unsigned i) { return Fmt("SysImport%04u", i); }
std::string ModuleBase(unsigned module) { return Fmt("M%05u", module); }

void Append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "genlink: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(2);
}

void WriteFile(const std::string& path, const void* data, size_t n) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) Die(path);
  if (n && std::fwrite(data, 1, n, f) != n) Die(path);
  if (std::fclose(f) != 0) Die(path);
}

void WriteText(const std::string& path, const std::string& text) { WriteFile(path, text.data(), text.size()); }

// A list file: names on the first line and on following lines that begin
// with a blank, which the definition file reader takes as one list.
std::string ListText(const std::vector<std::string>& names) {
  std::string t;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i % 8 == 0) t += i ? "\n " : "";
    else t += ' ';
    t += names[i];
  }
  t += '\n';
  return t;
}

struct Figures {
  uint64_t objectBytes = 0;
  uint64_t callFixups = 0, importFixups = 0, dataRefFixups = 0, tableFixups = 0;
  uint64_t publics = 0, externals = 0, exports = 0;
  uint64_t codeImage = 0, dataImage = 0, iteratedBytes = 0;
};

// Records whose bodies grow with the shape, split like an assembler does.
void NameRecords(Omf& o, uint8_t type, const Bytes& prefix, const std::vector<Bytes>& entries) {
  const size_t limit = 1024;
  Bytes body = prefix;
  bool any = false;
  for (const Bytes& e : entries) {
    if (any && body.size() + e.size() > limit) {
      o.Record(type, body);
      body = prefix;
      any = false;
    }
    Append(body, e);
    any = true;
  }
  if (any) o.Record(type, body);
}

Omf BuildModule(const Shape& s, unsigned mi, Figures& fig) {
  Rng rng(s.seed ^ (uint64_t(mi) * 0x100000001B3ULL));
  enum : unsigned { kCodeSeg = 1, kDataSeg = 2 };
  Omf o = Module(Fmt("mod%05u.c", mi), {"_TEXT", "CODE", "_DATA", "DATA"});

  const unsigned calls = s.functions * s.callsPerFunction;
  const uint32_t codeLength = s.functions * s.functionSize;
  const uint32_t tableBytes = s.tablePointers * 4;
  const uint32_t iterOffset = tableBytes + s.varsSize;
  const uint32_t iterBytes = s.iterRows * s.iterCols * 4;
  const uint32_t dataLength = iterOffset + iterBytes;
  o.Segdef(Acbp(5, 2), codeLength, 2, 3);  // dword aligned, public
  o.Segdef(Acbp(5, 2), dataLength, 4, 5);

  // Call targets and the externals table (one entry per distinct name).
  std::vector<unsigned> callExt(calls);
  std::vector<std::string> extNames;
  std::unordered_map<std::string, unsigned> seen;
  for (unsigned n = 0; n < calls; ++n) {
    std::string name;
    if (s.imports && n % s.importEvery == s.importEvery - 1) {
      name = ImportName(rng.Below(s.imports));
      ++fig.importFixups;
    } else {
      unsigned other = rng.Below(s.modules - 1);
      if (other >= mi) ++other;
      name = FunctionName(other, rng.Below(s.functions));
      ++fig.callFixups;
    }
    auto [it, added] = seen.emplace(name, static_cast<unsigned>(extNames.size() + 1));
    if (added) extNames.push_back(name);
    callExt[n] = it->second;
  }
  fig.externals += extNames.size();

  std::vector<Bytes> ext;
  for (const std::string& n : extNames) ext.push_back(Cat({Name(n), Idx(0)}));
  NameRecords(o, 0x8C, {}, ext);

  std::vector<Bytes> pubs;
  for (unsigned f = 0; f < s.functions; ++f)
    pubs.push_back(Cat({Name(FunctionName(mi, f)), U32(f * s.functionSize), Idx(0)}));
  if (mi == 0) {
    pubs.push_back(Cat({Name("_Prelude"), U32(0), Idx(0)}));
    pubs.push_back(Cat({Name("_Stop"), U32(s.functionSize), Idx(0)}));
  }
  fig.publics += pubs.size() + 2;
  NameRecords(o, 0x90, Cat({Idx(0), Idx(kCodeSeg)}), pubs);
  NameRecords(o, 0x90, Cat({Idx(0), Idx(kDataSeg)}),
              {Cat({Name(TableName(mi)), U32(0), Idx(0)}),
               Cat({Name(StateName(mi)), U32(tableBytes), Idx(0)})});

  // Code: one LEDATA and one FIXUPP per function.
  //   55 / 8B EC / A1 <data> / { E8 <rel32> / filler } x calls / 5D C3 / pad
  const unsigned fixed = 3 + 5 + 2;
  const unsigned filler = (s.functionSize - fixed) / s.callsPerFunction - 5;
  for (unsigned f = 0; f < s.functions; ++f) {
    Bytes code(s.functionSize, 0x90);
    std::vector<Bytes> fixups;
    size_t at = 0;
    code[at++] = 0x55;
    code[at++] = 0x8B;
    code[at++] = 0xEC;
    code[at++] = 0xA1;
    uint32_t dataOffset = tableBytes + 4 * rng.Below(s.varsSize / 4);
    Put32(code, at, dataOffset);  // the addend, kept by a segment-relative fixup
    fix::Fixup dref;
    dref.segmentRelative = true;
    dref.offset = static_cast<unsigned>(at);
    dref.targetMethod = 0;
    dref.targetDatum = kDataSeg;
    fixups.push_back(fix::Sub(dref));
    ++fig.dataRefFixups;
    at += 4;
    for (unsigned c = 0; c < s.callsPerFunction; ++c) {
      code[at++] = 0xE8;
      fix::Fixup call;
      call.segmentRelative = false;
      call.offset = static_cast<unsigned>(at);
      call.targetMethod = 2;
      call.targetDatum = callExt[f * s.callsPerFunction + c];
      fixups.push_back(fix::Sub(call));
      at += 4;
      for (unsigned k = 0; k < filler; ++k) code[at++] = static_cast<uint8_t>(rng.Next());
    }
    code[at++] = 0x5D;
    code[at++] = 0xC3;
    o.Ledata(kCodeSeg, f * s.functionSize, code);
    Bytes body;
    for (const Bytes& x : fixups) Append(body, x);
    o.Record(0x9C, body);
  }

  // Data: the pointer table and the variables in one LEDATA, its FIXUPP, then
  // the iterated block.
  Bytes data(iterOffset);
  Bytes table;
  for (unsigned p = 0; p < s.tablePointers; ++p) {
    bool toCode = p % 2 == 0;
    uint32_t target = toCode ? (p / 2 % s.functions) * s.functionSize
                             : tableBytes + 4 * rng.Below(s.varsSize / 4);
    Put32(data, 4 * p, target);
    fix::Fixup ptr;
    ptr.segmentRelative = true;
    ptr.offset = 4 * p;
    ptr.targetMethod = 0;
    ptr.targetDatum = toCode ? kCodeSeg : kDataSeg;
    Append(table, fix::Sub(ptr));
    ++fig.tableFixups;
  }
  for (uint32_t i = tableBytes; i < iterOffset; ++i) data[i] = static_cast<uint8_t>(rng.Next());
  o.Ledata(kDataSeg, 0, data);
  o.Record(0x9C, table);
  o.Lidata(kDataSeg, iterOffset,
           NestedBlock(s.iterRows, {LeafBlock(s.iterCols, {0x11, 0x22, 0x33, static_cast<uint8_t>(mi)})}));
  o.Modend();

  fig.codeImage += codeLength;
  fig.dataImage += dataLength;
  fig.iteratedBytes += iterBytes;
  return o;
}

void Usage() {
  std::fprintf(stderr,
               "usage: genlink --modules N [--out DIR] [--imports N] [--function-size BYTES]\n"
               "               [--vars BYTES] [--iter ROWSxCOLS] [--seed N] [--lower-case]\n"
               "               [--name-prefix TEXT]\n");
  std::exit(2);
}

unsigned Number(const char* s) {
  char* end = nullptr;
  unsigned long v = std::strtoul(s, &end, 0);
  if (!*s || *end) Usage();
  return static_cast<unsigned>(v);
}

}  // namespace

int main(int argc, char** argv) {
  Shape s;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--modules") s.modules = Number(value());
    else if (a == "--out") s.dir = value();
    else if (a == "--imports") s.imports = Number(value());
    else if (a == "--function-size") s.functionSize = Number(value());
    else if (a == "--vars") s.varsSize = Number(value());
    else if (a == "--seed") s.seed = Number(value());
    else if (a == "--lower-case") s.lowerCaseFiles = true;
    else if (a == "--name-prefix") namePrefix = value();
    else if (a == "--iter") {
      std::string v = value();
      size_t x = v.find('x');
      if (x == std::string::npos) Usage();
      s.iterRows = Number(v.substr(0, x).c_str());
      s.iterCols = Number(v.substr(x + 1).c_str());
    } else Usage();
  }
  // Field offsets of a FIXUP are 10 bits: a function must stay below 1024
  // bytes, as must the table and variables record.
  if (s.modules < 2 || s.functionSize < 10 + 9 * s.callsPerFunction || s.functionSize > 1024 ||
      s.functionSize % 4 || s.varsSize < 4 || s.varsSize % 4 || s.tablePointers * 4 + s.varsSize > 1024 ||
      s.iterRows == 0 || s.iterCols == 0 || s.iterRows > 0xFFFF || s.iterCols > 0xFFFF ||
      namePrefix.size() > 100)  // a symbol's name has at most 127 characters
    Usage();
  if (mkdir(s.dir.c_str(), 0777) != 0 && errno != EEXIST) Die(s.dir);

  Figures fig;
  std::vector<std::string> inputs, exports, imports;
  for (unsigned mi = 0; mi < s.modules; ++mi) {
    Omf o = BuildModule(s, mi, fig);
    std::string file = ModuleBase(mi) + ".OBJ";
    if (s.lowerCaseFiles)
      for (char& c : file) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    WriteFile(s.dir + "/" + file, o.bytes().data(), o.size());
    fig.objectBytes += o.size();
    inputs.push_back(ModuleBase(mi));
    exports.push_back(FunctionName(mi, 0));
    if (s.exportsPerModule > 1) exports.push_back(TableName(mi));
  }
  for (unsigned i = 0; i < s.imports; ++i) imports.push_back(ImportName(i));
  fig.exports = exports.size();

  WriteText(s.dir + "/modules.lst", ListText(inputs));
  WriteText(s.dir + "/imports.lst", ListText(imports));
  WriteText(s.dir + "/exports.lst", ListText(exports));
  const std::string common =
      "DESCRIPTION \"Benchmark link\"\n"
      "OUTPUT prog\n"
      "INPUT @modules.lst\n"
      "IMPORT @imports.lst\n"
      "EXPORT @exports.lst\n";
  WriteText(s.dir + "/prog.def", "# generated by genlink\n" + common + "FULLMAP\n");
  WriteText(s.dir + "/nomap.def", "# generated by genlink, without a map\n" + common);

  uint64_t fixups = fig.callFixups + fig.importFixups + fig.dataRefFixups + fig.tableFixups;
  std::printf("modules          %u\n", s.modules);
  std::printf("object bytes     %llu\n", static_cast<unsigned long long>(fig.objectBytes));
  std::printf("fixups           %llu (calls %llu, import calls %llu, data references %llu, table pointers %llu)\n",
              static_cast<unsigned long long>(fixups), static_cast<unsigned long long>(fig.callFixups),
              static_cast<unsigned long long>(fig.importFixups),
              static_cast<unsigned long long>(fig.dataRefFixups),
              static_cast<unsigned long long>(fig.tableFixups));
  std::printf("publics          %llu defined, %u imports listed\n", static_cast<unsigned long long>(fig.publics),
              s.imports);
  std::printf("externals        %llu\n", static_cast<unsigned long long>(fig.externals));
  std::printf("exports          %llu\n", static_cast<unsigned long long>(fig.exports));
  std::printf("image bytes      %llu (code %llu, data %llu of which iterated %llu)\n",
              static_cast<unsigned long long>(fig.codeImage + fig.dataImage),
              static_cast<unsigned long long>(fig.codeImage), static_cast<unsigned long long>(fig.dataImage),
              static_cast<unsigned long long>(fig.iteratedBytes));
  return 0;
}
