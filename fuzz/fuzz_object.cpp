// Fuzz target: the input is one object module, FUZZ.OBJ, linked after a
// valid module with a fixed definition file that asks for every section and
// the full map.  Any input must end in a clean status (see harness.h), and
// the same link under a small heap budget, where cached blocks are released and
// finished data is flushed in the middle of pass 2, must give the very same
// module and map, or run out of memory cleanly.  That second link writes its
// map from the tables a big link's map uses, with the externals told by
// number, the first from the symbols.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fileio/vkxlink2.h"
#include "fixtures.h"
#include "map/vkxlink6.h"
#include "pass1/vkxlink1.h"
#include "harness.h"


namespace {

std::vector<fixtures::File> folder;

// A budget fixed by the input, between half of what the finished link still
// holds and a little more than that: around the least the link needs, so
// that pass 2 runs short of memory (or the link runs out of it).
size_t BudgetFor(const uint8_t* data, size_t size, size_t live) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return live / 2 + h % (live / 2 + 2048);
}

[[noreturn]] void Differs(const char* what, const harness::Outcome& o, size_t budget) {
  fprintf(stderr, "\n*** with a heap budget of %zu bytes the %s differs (status %d%s)\n%s", budget, what,
          o.status, o.fatal ? " fatal" : "", o.err.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness::Init("object");
  folder = fixtures::ObjectFolder();
  harness::Restore(folder, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  harness::Restore(folder, false);
  harness::Put(fixtures::FuzzObjectName(), data, size);
  harness::Outcome o = harness::Link("PROG.DEF");
  harness::Check(o);
  if (o.fatal || o.errors) return 0;

  Bytes module = harness::Read("PROG.VKX");
  Bytes map = harness::Read("PROG.MAP");

  size_t budget = BudgetFor(data, size, o.liveBytes);
  harness::Restore(folder, false);
  harness::Put(fixtures::FuzzObjectName(), data, size);
  HeapSetBudget(budget);
  size_t tablesFrom = mapTablesFrom, numbersFrom = numberedFrom;
  mapTablesFrom = numberedFrom = 0;
  harness::Outcome b = harness::Link("PROG.DEF");
  mapTablesFrom = tablesFrom;
  numberedFrom = numbersFrom;
  HeapSetBudget(0);
  harness::Check(b);
  if (b.fatal && b.status == 2) return 0;  // out of memory: the one other clean end
  if (b.fatal || b.status != o.status || b.errors != o.errors) Differs("outcome", b, budget);
  if (b.err != o.err) Differs("standard error", b, budget);
  if (harness::Read("PROG.VKX") != module) Differs("module", b, budget);
  if (harness::Read("PROG.MAP") != map) Differs("map", b, budget);
  return 0;
}
