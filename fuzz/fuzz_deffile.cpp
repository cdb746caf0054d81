// Fuzz target: the input is a definition file, linked in a folder that holds
// list files, small valid modules (one in a subfolder) and a custom data
// file.  The text is first confined to that folder (fixtures::Confined).
// Any input must end in a clean status (see harness.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fixtures.h"
#include "harness.h"

namespace {
std::vector<fixtures::File> folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness::Init("deffile");
  folder = fixtures::DeffileFolder();
  harness::Restore(folder, true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text = fixtures::Confined(std::string(reinterpret_cast<const char*>(data), size));
  harness::Restore(folder, false);
  harness::Put(fixtures::FuzzDefName(), text.data(), text.size());
  harness::Check(harness::Link(fixtures::FuzzDefName()));
  return 0;
}
