// Fuzz entry for the object module converter.  Any input must either be
// refused with a message and no output, or converted into records that a
// second conversion gives back unchanged.
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined \
//     -Itools/omfconv fuzz/fuzz_omfconv.cpp tools/omfconv/omfconv_lib.cpp -o fuzz_omfconv
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "omfconv_lib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> in(data, data + size), out;
  std::string err;
  int rc = OmfConvert(in, &out, &err);
  if (rc == 0) {
    std::vector<uint8_t> again;
    std::string err2;
    if (OmfConvert(out, &again, &err2) != 0 || again != out) __builtin_trap();
  } else if (rc != 1 || err.empty() || !out.empty()) {
    __builtin_trap();
  }
  return 0;
}
