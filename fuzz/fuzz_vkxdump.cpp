// Fuzz target for the VKX module reader: any bytes must give either a dump
// (status 0) or one "malformed at file offset" line (status 3), and never a
// read outside the buffer.  The first byte picks the hex-dump options, so the
// hex dumps (including the zero-filled tail of a cut image) are fuzzed too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vkxdump_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DumpOptions options;
  if (size > 0) {
    options.hexCode = (data[0] & 1) != 0;
    options.hexData = (data[0] & 2) != 0;
    options.hexCustom = (data[0] & 4) != 0;
    ++data;
    --size;
  }
  std::string out, err;
  int status = VkxDump(data, size, options, &out, &err);
  if (status == VKXDUMP_OK) {
    if (!err.empty()) std::abort();
  } else if (status == VKXDUMP_MALFORMED) {
    if (err.rfind("malformed at file offset ", 0) != 0 || err.find('\n') != err.size() - 1)
      std::abort();
  } else {
    std::abort();
  }
  return 0;
}
