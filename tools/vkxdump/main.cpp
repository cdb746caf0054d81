// vkxdump: prints a VKX module and checks its structure.  All the work is in
// vkxdump_lib; this only hands it the arguments and writes what it produced.
#include <cstdio>
#include <string>
#include <vector>

#include "vkxdump_lib.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string out, err;
  int status = VkxDumpMain(args, &out, &err);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  return status;
}
