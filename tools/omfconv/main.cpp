// omfconv: converts an assembler's 32-bit OMF object module into the record
// forms vkxlink reads.  Usage: omfconv IN OUT
//
// Exit status: 0 converted; 1 the input was refused (the reason is on
// standard error); 2 wrong command line; 3 a file could not be read or
// written.  OUT exists afterwards only when the conversion succeeded.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "omfconv_lib.h"

namespace {

const char kUsage[] = "Usage: omfconv IN OUT\n"
                      "Converts the 32-bit OMF object module IN (as written by nasm -f obj with use32\n"
                      "segments) into the form vkxlink reads, and writes it to OUT.\n";

bool ReadFile(const char* name, std::vector<uint8_t>* data, std::string* why) {
  std::FILE* f = std::fopen(name, "rb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  if (!ok) *why = std::strerror(errno);
  std::fclose(f);
  return ok;
}

bool WriteFile(const std::string& name, const std::vector<uint8_t>& data, std::string* why) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) {
    *why = std::strerror(errno);
    return false;
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (!ok) *why = std::strerror(errno);
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    *why = std::strerror(errno);
  }
  return ok;
}

// Removes a stale OUT after a failure, but never the input itself.
void RemoveOutput(const char* in, const char* out) {
  std::error_code ec;
  if (!std::filesystem::exists(out, ec)) return;
  if (std::filesystem::equivalent(in, out, ec)) return;
  std::filesystem::remove(out, ec);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const char* in = argv[1];
  const char* out = argv[2];

  std::vector<uint8_t> input;
  std::string why;
  if (!ReadFile(in, &input, &why)) {
    std::fprintf(stderr, "omfconv: cannot read %s: %s\n", in, why.c_str());
    RemoveOutput(in, out);
    return 3;
  }

  std::vector<uint8_t> output;
  std::string err;
  if (OmfConvert(input, &output, &err) != 0) {
    std::fprintf(stderr, "omfconv: %s: %s\n", in, err.c_str());
    RemoveOutput(in, out);
    return 1;
  }

  // Written beside OUT first, so that a failed write leaves no partial OUT.
  std::string temp = std::string(out) + ".omfconv-tmp";
  if (!WriteFile(temp, output, &why)) {
    std::fprintf(stderr, "omfconv: cannot write %s: %s\n", out, why.c_str());
    std::remove(temp.c_str());
    RemoveOutput(in, out);
    return 3;
  }
  std::error_code ec;
  std::filesystem::rename(temp, out, ec);
  if (ec) {
    std::fprintf(stderr, "omfconv: cannot write %s: %s\n", out, ec.message().c_str());
    std::remove(temp.c_str());
    RemoveOutput(in, out);
    return 3;
  }
  return 0;
}
