// The indexes beside pass 1's lists (symbols, imports and groups by name,
// each class's last segment and each run of combined public segments) find
// exactly what the plain walks of the lists find: a generated link, run
// once with the indexes and once without, gives the same bytes.
#include <gtest/gtest.h>

#include <cstdint>

#include "pass1/pass1_helpers.h"
#include "pass1/vkxlink1.h"

using namespace pass1;

namespace {

// Switches pass 1 to the plain walks while it lives.
struct PlainWalks {
  PlainWalks() { useLookupIndexes = false; }
  ~PlainWalks() { useLookupIndexes = true; }
};

struct Rng {
  uint64_t s;
  unsigned operator()(unsigned n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<unsigned>((s >> 33) % n);
  }
};

const std::vector<std::string> kClasses = {"CODE", "code", "Code", "DATA", "data", "Data", "BSS",
                                           "bss",  "CONST", "FAR_DATA", "far_data", "INIT"};
const std::vector<std::string> kSegNames = {"_TEXT", "_DATA", "_BSS", "_CONST", "SEG1", "SEG2", "X", "x"};
const std::vector<std::string> kGroups = {"DGROUP", "dgroup", "CGROUP", "G1", "G2"};
const int kCombines[4] = {0, 2, 4, 7};

// Writes `modules` modules and the definition file; `dirty` adds duplicate
// definitions and unresolved externals.  With `mostlyPlain`, three in four
// segments spell their class "CODE" or "DATA", so that long runs of
// combined segments form and are now and then cut off by a case variant.
void Generate(const Workspace& ws, int modules, bool dirty, uint64_t seed, bool mostlyPlain) {
  Rng rng{seed};
  std::string inputs;
  for (int i = 0; i < modules; ++i) {
    std::string id = std::to_string(i);
    Omf m;
    m.Theadr("gen" + id + ".asm").Marker();
    // LNAMES: "", then the classes, the segment names and the groups.
    Bytes lnames = Name("");
    std::vector<std::string> all;
    for (const auto* pool : {&kClasses, &kSegNames, &kGroups})
      for (const std::string& s : *pool) all.push_back(s);
    for (const std::string& s : all) {
      Bytes n = Name(s);
      lnames.insert(lnames.end(), n.begin(), n.end());
    }
    // Split over two records at a name boundary: numbering runs on.
    size_t half = 0;
    while (half < lnames.size() / 2) half += 1 + lnames[half];
    m.Record(0x96, Bytes(lnames.begin(), lnames.begin() + long(half)));
    m.Record(0x96, Bytes(lnames.begin() + long(half), lnames.end()));
    auto lname = [&](const std::string& s) {
      for (size_t k = 0; k < all.size(); ++k)
        if (all[k] == s) return unsigned(k + 2);
      return 0u;
    };

    unsigned segs = 3 + rng(6);
    std::vector<uint32_t> lengths;
    if (i == 0) {  // the procedures' segment
      m.Segdef(Acbp(1, 2), 16, lname("_TEXT"), lname("CODE"));
      lengths.push_back(16);
    }
    for (unsigned k = 0; k < segs; ++k) {
      int align = 1 + int(rng(6));
      int combine = kCombines[rng(4)];
      uint32_t length = rng(4) == 0 ? 0 : 1 + rng(0x40);
      std::string cls = kClasses[rng(unsigned(kClasses.size()))];
      if (mostlyPlain && rng(4) != 0) cls = rng(2) ? "CODE" : "DATA";
      m.Segdef(Acbp(align, combine), length, lname(kSegNames[rng(unsigned(kSegNames.size()))]), lname(cls));
      lengths.push_back(length);
    }
    unsigned segCount = unsigned(lengths.size());
    for (unsigned g = rng(3); g > 0; --g) {
      Bytes body = Idx(lname(kGroups[rng(unsigned(kGroups.size()))]));
      for (unsigned k = 1 + rng(3); k > 0; --k) {
        Bytes member = Cat({{0xFF}, Idx(1 + rng(segCount))});
        body.insert(body.end(), member.begin(), member.end());
      }
      m.Record(0x9A, body);
    }
    if (i == 0) m.Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
    // Publics: s<i>_0 to s<i>_2 in segments, s<i>_3 absolute.
    for (unsigned k = 0; k < 4; ++k) {
      unsigned seg = 1 + rng(segCount);
      std::string name = "s" + id + "_" + std::to_string(k);
      if (k == 3) m.Pubdef(0, {{name, rng(0x10000)}});
      else m.Pubdef(seg, {{name, lengths[seg - 1] ? rng(lengths[seg - 1]) : 0}});
    }
    if (dirty && i > 0 && rng(3) == 0) m.Pubdef(1, {{"s" + std::to_string(rng(unsigned(i))) + "_0", 0}});
    // Externals: publics of any module, imports, and in a dirty link names
    // nothing defines.
    std::vector<std::string> ext;
    for (unsigned k = 0; k < 6; ++k) {
      unsigned kind = rng(dirty ? 3 : 2);
      if (kind == 0) ext.push_back("s" + std::to_string(rng(unsigned(modules))) + "_" + std::to_string(rng(4)));
      else if (kind == 1) ext.push_back("imp" + std::to_string(rng(24)));
      else ext.push_back("missing" + std::to_string(rng(10)));
    }
    Bytes extBody;
    for (const std::string& e : ext) {
      Bytes b = Cat({Name(e), Idx(0)});
      extBody.insert(extBody.end(), b.begin(), b.end());
    }
    m.Record(0x8C, extBody);
    // Data, with 32-bit fixups in records long enough, to externals that
    // are not absolute.
    std::vector<unsigned> targets;
    for (size_t k = 0; k < ext.size(); ++k)
      if (ext[k].size() < 2 || ext[k].compare(ext[k].size() - 2, 2, "_3") != 0) targets.push_back(unsigned(k + 1));
    for (unsigned s = 1; s <= segCount; ++s) {
      uint32_t length = lengths[s - 1];
      if (!length) continue;
      Bytes data(length);
      for (uint8_t& b : data) b = static_cast<uint8_t>(rng(256));
      m.Ledata(s, 0, data);
      if (length >= 8 && !targets.empty()) {
        Bytes subs;
        for (unsigned at : {0u, 4u}) {
          fix::Fixup f;
          f.offset = at;
          f.frameMethod = 5;
          f.targetMethod = 2;
          f.targetDatum = targets[rng(unsigned(targets.size()))];
          Bytes sub = fix::Sub(f);
          subs.insert(subs.end(), sub.begin(), sub.end());
        }
        m.Record(0x9C, subs);
      }
    }
    m.Modend();
    ws.Write("gen" + id + ".obj", m);
    inputs += " gen" + id;
  }
  // Imports, some named twice: a symbol takes the one named last.
  std::string imports = "IMPORT";
  for (int k = 0; k < 24; ++k) imports += " imp" + std::to_string(k);
  imports += "\nIMPORT imp3 imp7 imp3 unusedImport\n";
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Generated\"\nFULLMAP\nINPUT" + inputs + "\n" + imports);
}

void ExpectSameLink(const LinkRun& indexed, const LinkRun& walked) {
  EXPECT_EQ(indexed.status, walked.status);
  EXPECT_EQ(indexed.out, walked.out);
  EXPECT_EQ(indexed.err, walked.err);
  EXPECT_EQ(indexed.Has("PROG.VKX"), walked.Has("PROG.VKX"));
  EXPECT_TRUE(indexed.File("PROG.VKX") == walked.File("PROG.VKX"));
  ASSERT_TRUE(indexed.Has("PROG.MAP"));
  EXPECT_EQ(indexed.Text("PROG.MAP"), walked.Text("PROG.MAP"));
}

}  // namespace

TEST(LookupIndexes, GiveWhatThePlainWalksGive) {
  for (uint64_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Workspace ws;
    Generate(ws, 80, false, seed, seed % 2 == 0);
    LinkRun indexed = ws.RunInProcess("prog.def");
    ASSERT_EQ(indexed.status, 0) << indexed.err;
    ASSERT_TRUE(indexed.Has("PROG.VKX"));
    LinkRun walked;
    {
      PlainWalks plain;
      walked = ws.RunInProcess("prog.def");
    }
    ExpectSameLink(indexed, walked);
    // The link is what it is meant to be: several spellings of one class
    // stand together in the map, and the repeated imports are listed.
    std::string map = indexed.Text("PROG.MAP");
    EXPECT_NE(map.find(" code\n"), std::string::npos);
    EXPECT_NE(map.find(" Code\n"), std::string::npos);
    EXPECT_NE(map.find("  imp3 "), std::string::npos);
  }
}

TEST(LookupIndexes, GiveWhatThePlainWalksGiveWithErrors) {
  Workspace ws;
  Generate(ws, 60, true, 7, true);
  LinkRun indexed = ws.RunInProcess("prog.def");
  ASSERT_NE(indexed.err.find("multiply defined"), std::string::npos) << indexed.err;
  ASSERT_NE(indexed.err.find("Unresolved external missing"), std::string::npos);
  LinkRun walked;
  {
    PlainWalks plain;
    walked = ws.RunInProcess("prog.def");
  }
  ExpectSameLink(indexed, walked);
}
