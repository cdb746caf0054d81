// harness.h: runs whole links in this process for the fuzz targets and
// checks what every run must hold, whatever its input: it ends with a status
// that a diagnostic of the catalogue gives, a fatal end names a message that
// belongs to its exit code, and no output module is left after an error.
// A broken rule aborts, which libFuzzer reports as a finding.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fixtures.h"

namespace harness {

// Once per process: a fresh folder under /tmp (the process works in it from
// then on), the file size limit, the exit hook and the output streams.
void Init(const char* tag);

// Removes everything but the fixture files from the folder, and with
// `rewrite` writes them anew.  A run creates files only under the upper-case
// names the linker gives them, so the lower-case fixtures survive every run.
void Restore(const std::vector<fixtures::File>& folder, bool rewrite);

// Writes one file into the folder; reads one back (empty when missing).
void Put(const std::string& name, const void* data, size_t size);
Bytes Read(const std::string& name);

struct Outcome {
  int status = 0;
  bool fatal = false;         // ended through the exit hook
  unsigned errors = 0;        // errors counted
  std::string outputName;     // as the linker settled it ("" before OUTPUT)
  bool created = false;       // the linker created the output file
  bool outputLeft = false;    // it still exists afterwards
  bool mapOverOutput = false; // the map was written to the output file's place
  unsigned flushes = 0;       // finished data flushed by the allocator
  size_t liveBytes = 0;       // heap bytes still held when the link ended
  int leakedFiles = 0;        // file descriptors the run left open
  std::string err;            // everything written to standard error
};

// One whole link of `defFile`, then the globals reset.
Outcome Link(const char* defFile);

// Aborts when the outcome breaks a rule.  After a link without errors the
// output module must also read back as a well-formed VKX module (when the
// build has the VKX reader).
void Check(const Outcome& o);

// The largest file the linker may write (RLIMIT_FSIZE).
constexpr unsigned long FILE_SIZE_LIMIT = 16ul << 20;

// Does `text` begin with a match of the printf format `format` (the
// conversions of the catalogue: %s %d %u %c %X %lX, with widths)?  With
// `whole`, the match must take all of `text`.
bool MatchesFormat(const char* format, const std::string& text, size_t at, bool whole);

}  // namespace harness
