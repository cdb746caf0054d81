// vkxdump_lib.h: reads a VKX module from memory, checks its structure and
// prints it as plain text, one item per line (the format is documented in
// docs/vkxdump.md).  Nothing here touches a file, so a fuzzer or a test can
// drive it directly; main.cpp only reads the file and passes the bytes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Exit statuses of vkxdump.
enum VkxDumpStatus : int {
  VKXDUMP_OK = 0,
  VKXDUMP_USAGE = 1,       // bad command line
  VKXDUMP_UNREADABLE = 2,  // the file cannot be opened or read
  VKXDUMP_MALFORMED = 3,   // the bytes are not a well-formed VKX module
};

struct DumpOptions {
  bool hexCode = false;    // --hex-code: hex dump of the code image
  bool hexData = false;    // --hex-data: hex dump of the data image
  bool hexCustom = false;  // --hex-custom: hex dump of the custom data
};

// Dumps the module held in data[0..size) to *out.  Returns VKXDUMP_OK, or
// VKXDUMP_MALFORMED with one line "malformed at file offset XXXXXXXXh: ..."
// in *err; *out then holds the lines printed before the fault was found.
// Never reads outside data[0..size).
int VkxDump(const uint8_t* data, size_t size, const DumpOptions& options,
            std::string* out, std::string* err);

// The whole program: args are the arguments after the program name.  Parses
// the options, reads the file and dumps it; returns the exit status.
// Diagnostics are written to *err with the prefix "vkxdump: ".
int VkxDumpMain(const std::vector<std::string>& args, std::string* out,
                std::string* err);

// The usage text printed by --help (to *out) and on a usage error (to *err).
const char* VkxDumpUsage();
