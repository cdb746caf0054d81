// harness.cpp: in-process links for the fuzz targets, and the rules every
// run must keep.
#include "harness.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "driver/vkxlink0.h"
#include "fileio/host.h"
#include "fileio/vkxlink2.h"
#include "messages/vkxlink5.h"
#include "messages/vkxmsgml.h"

#ifdef VKX_FUZZ_WITH_VKXDUMP
#include "vkxdump_lib.h"
#endif

namespace fs = std::filesystem;

namespace harness {
namespace {

// Runs the linker inside the fuzzing process and aborts when a finished run breaks a rule. Init
// must come first: it moves the process into a fresh folder, whose path is kept here, and installs
// the hook that turns a fatal end into an exception. Restore and Put fill that folder, and Link
// performs one run, copying the linker's globals into an Outcome before they are reset. Check
// judges that Outcome by matching the captured diagnostics against the catalogue's printf formats.
// With the VKX reader it also reads the module from disk, so it has to run before the next
// Restore.
std::string folder;
// Link points the linker's standard output here, so an Outcome holds standard error only.
FILE* devNull = nullptr;

// Carries the exit status from the hook to the catch in Link. Having a type of its own keeps other
// exceptions from passing as a fatal end.
struct LinkEnded {
  int status;
};
// Returning would let the linker run on after its fatal error, so the hook leaves by an exception
// that unwinds to Link.
[[noreturn]] void ThrowEnd(int status) { throw LinkEnded{status}; }

// The fatal diagnostics by exit code, as the catalogue assigns them.
const std::map<int, std::vector<int>>& FatalMessages() {
  // A code may stand in both tables with different messages: 28 means message 58 here but 69 as a
  // counted error, and 39 means 85 or 97 here but 95 there. Check therefore picks the table by how
  // the run ended.
  static const std::map<int, std::vector<int>> table = {
      {1, {1}},        {2, {2}},       {3, {3}},       {9, {1}},   {10, {43}},
      {27, {57}},      {28, {58}},     {34, {116}},    {37, {81, 82, 83}},
      {38, {84}},      {39, {85, 97}}, {40, {86, 96}}, {41, {87}}, {42, {111}},
      {43, {112}},     {44, {113}},    {45, {114}},    {46, {115}}, {50, {106}},
  };
  return table;
}

// The counted errors by the exit code they leave.
const std::map<int, std::vector<int>>& ErrorMessages() {
  static const std::map<int, std::vector<int>> table = {
      {4, {4}},       {5, {7}},        {6, {5}},   {7, {6}},   {8, {8}},
      {11, {12, 55}}, {12, {15, 56}},  {14, {1}},  {20, {52}}, {21, {53}},
      {22, {54}},     {24, {105}},     {28, {69}}, {29, {68}}, {30, {59}},
      {31, {62}},     {32, {61, 65, 109}},         {33, {60, 94}},
      {39, {95}},
  };
  return table;
}

// Check relies on this not returning: it uses the rule it looked up right after the test that the
// rule exists.
[[noreturn]] void Broken(const char* rule, const Outcome& o) {
  fprintf(stderr, "\n*** rule broken: %s\n*** status %d%s, %u error(s), output \"%s\"%s\n", rule,
          o.status, o.fatal ? " (fatal)" : "", o.errors, o.outputName.c_str(),
          o.outputLeft ? " left behind" : "");
  fprintf(stderr, "*** standard error of the run:\n%s*** end\n", o.err.c_str());
  std::abort();
}

// Backtracking matcher with a memo of the states already known to fail.
struct Matcher {
  const char* format;
  size_t formatLength;
  // Held by reference, so the caller's string must outlive the matcher.
  const std::string& text;
  size_t start;
  bool whole;
  // One cell for each pair of format position and text position, the latter counted from start and
  // including the end of the text. The start must not lie past the end, or the unsigned size would
  // wrap.
  std::vector<char> failed;

  Matcher(const char* f, const std::string& t, size_t at, bool w)
      : format(f), formatLength(std::strlen(f)), text(t), start(at), whole(w),
        failed((formatLength + 1) * (t.size() - at + 1), 0) {}

  // Upper case only, since %X prints no lower-case digits.
  static bool Hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // Only failures are remembered, because a success ends the whole search at once. Without the
  // memo, a format with several %s would try the same pairs over and over on a long text.
  bool Match(size_t f, size_t t) {
    char& known = failed[f * (text.size() - start + 1) + (t - start)];
    if (known) return false;
    bool ok = Step(f, t);
    if (!ok) known = 1;
    return ok;
  }

  bool Step(size_t f, size_t t) {
    if (f == formatLength) return !whole || t == text.size();
    // Looking one character ahead is valid even at the last one, where it finds the terminating
    // zero. A doubled percent sign takes two characters of the format but one of the text.
    if (format[f] != '%' || format[f + 1] == '%') {
      size_t step = format[f] == '%' ? 2 : 1;
      return t < text.size() && text[t] == format[f] && Match(f + step, t + 1);
    }
    // For %08lX the flag loop takes the 0, the width becomes 8, the l is skipped, and g ends just
    // past the X, where the rest of the format begins.
    size_t g = f + 1;
    while (format[g] == '-' || format[g] == '0') ++g;
    size_t width = 0;
    while (Digit(format[g])) width = width * 10 + static_cast<size_t>(format[g++] - '0');
    if (format[g] == 'l') ++g;
    char conversion = format[g++];
    size_t n = text.size();
    switch (conversion) {
      // A %s may be empty and may run across newlines, so each end from t to n is tried, the
      // shortest first.
      case 's':
        for (size_t k = t; k <= n; ++k)
          if (Match(g, k)) return true;
        return false;
      case 'c':
        return t < n && Match(g, t + 1);
      case 'd':
      case 'u': {
        size_t k = t;
        if (conversion == 'd' && k < n && text[k] == '-') ++k;
        size_t first = k;
        // At least one digit is needed, then each longer run is tried. With the format %d3 and the
        // text 123, the run 1 fails and the run 12 leaves the 3 to match.
        while (k < n && Digit(text[k])) {
          ++k;
          if (Match(g, k)) return true;
        }
        (void)first;
        return false;
      }
      case 'X': {
        size_t k = t;
        while (k < n && Hex(text[k])) {
          ++k;
          // The width is a minimum: %04X takes four digits or more, and without a width one digit
          // is enough.
          if (k - t >= (width ? width : 1) && Match(g, k)) return true;
        }
        return false;
      }
      default:
        return false;
    }
  }
};

// The count includes the descriptor that reads the folder itself. Link only uses the difference of
// two counts, where it cancels out.
int OpenFiles() {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++n;
  return n;
}

// Do the two names open the same file?
bool SameFile(const std::string& a, const std::string& b) {
  int fa = HostOpenRead(a.c_str()), fb = HostOpenRead(b.c_str());
  struct stat sa, sb;
  // Device and inode are compared instead of names, so two spellings that open one file count as
  // the same. The order matters: each stat buffer is read only after its fstat succeeded.
  bool same = fa >= 0 && fb >= 0 && fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && sa.st_dev == sb.st_dev &&
              sa.st_ino == sb.st_ino;
  if (fa >= 0) HostClose(fa);
  if (fb >= 0) HostClose(fb);
  return same;
}

bool Exists(const std::string& name) {
  int fd = HostOpenRead(name.c_str());
  if (fd < 0) return false;
  HostClose(fd);
  return true;
}

// Positions just past each line-starting occurrence of `prefix` in `text`.
std::vector<size_t> LineStarts(const std::string& text, const char* prefix) {
  std::vector<size_t> at;
  size_t n = std::strlen(prefix);
  for (size_t p = text.find(prefix); p != std::string::npos; p = text.find(prefix, p + 1))
    if (p == 0 || text[p - 1] == '\n') at.push_back(p + n);
  return at;
}

}  // namespace

bool MatchesFormat(const char* format, const std::string& text, size_t at, bool whole) {
  Matcher m(format, text, at, whole);
  return m.Match(0, at);
}

void Init(const char* tag) {
  // In memory when the machine has a tmpfs: a run creates and truncates files.
  std::error_code ec;
  const char* base = fs::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
  std::string tmpl = std::string(base) + "/vkxfuzz-" + tag + "-XXXXXX";
  // mkdtemp writes the chosen letters over the XXXXXX, so it needs a writable, zero-terminated
  // copy.
  std::vector<char> buffer(tmpl.begin(), tmpl.end());
  buffer.push_back(0);
  if (!mkdtemp(buffer.data()) || chdir(buffer.data()) != 0) {
    perror("fuzz folder");
    std::exit(1);
  }
  folder = buffer.data();
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(folder, ec);
  });
  // A huge but legitimate output ends in the clean write-failure fatal.
  struct rlimit limit;
  limit.rlim_cur = limit.rlim_max = FILE_SIZE_LIMIT;
  setrlimit(RLIMIT_FSIZE, &limit);
  unsetenv("OBJ386");
  devNull = fopen("/dev/null", "w");
  SetExitHook(ThrowEnd);
}

void Put(const std::string& name, const void* data, size_t size) {
  fs::path p = fs::path(folder) / name;
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  FILE* f = fopen(p.c_str(), "wb");
  if (!f) {
    perror(p.c_str());
    std::abort();
  }
  // An empty file may come with a null data pointer, so nothing is written then; fopen has already
  // created the file.
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

Bytes Read(const std::string& name) {
  Bytes b;
  FILE* f = fopen((fs::path(folder) / name).c_str(), "rb");
  if (!f) return b;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
  fclose(f);
  return b;
}

void Restore(const std::vector<fixtures::File>& files, bool rewrite) {
  std::set<std::string> keep;
  for (const auto& [name, bytes] : files) {
    keep.insert(name);
    // A file such as lib/c.obj also keeps lib, or the folder would be removed with the fixture
    // inside. Names must be relative: the parent of a root path is the root itself, and the loop
    // would not end.
    for (fs::path p = fs::path(name).parent_path(); !p.empty(); p = p.parent_path())
      keep.insert(p.string());
  }
  // Collected first and removed after the walk, so that the iterator does not lose entries it
  // still stands on.
  std::vector<fs::path> extra;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().string().substr(folder.size() + 1);
    if (!keep.count(rel)) {
      extra.push_back(it->path());
      if (it->is_directory()) it.disable_recursion_pending();
    }
  }
  std::error_code ec;
  for (const fs::path& p : extra) fs::remove_all(p, ec);
  if (rewrite)
    for (const auto& [name, bytes] : files) Put(name, bytes.data(), bytes.size());
}

Outcome Link(const char* defFile) {
  Outcome o;
  char* errText = nullptr;
  size_t errLength = 0;
  // The text and length behind this stream are dependable only after a flush or close, so they are
  // read after fclose below and then freed by hand.
  FILE* err = open_memstream(&errText, &errLength);
  vkxOut = devNull;
  vkxErr = err;
  std::string arg0 = "vkxlink", arg1 = defFile;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  int filesBefore = OpenFiles();
  try {
    o.status = VkxLinkMain(2, argv);
  } catch (const LinkEnded& e) {
    o.status = e.status;
    o.fatal = true;
  }
  // The linker's results live in globals, so they are copied out before ResetGlobals clears them.
  o.errors = errorCount;
  o.outputName = outputFileName;
  o.created = outputFileCreated != 0;
  std::string map = mapFlag ? mapFileName : "";
  o.flushes = flushCount;
  o.liveBytes = HeapLiveBytes();
  ResetGlobals();
  vkxOut = vkxErr = nullptr;
  fclose(err);
  o.err.assign(errText, errLength);
  std::free(errText);
  // Counted after the reset, so a file that ResetGlobals closes is not taken for a leak.
  o.leakedFiles = OpenFiles() - filesBefore;
  // A file of that name which the linker did not create itself does not count as its output.
  o.outputLeft = o.created && Exists(o.outputName);
  o.mapOverOutput = o.outputLeft && !map.empty() && SameFile(map, o.outputName);
  return o;
}

void Check(const Outcome& o) {
  // VKX_FUZZ_SHOW=1 prints every outcome (for running a corpus by hand).
  static const bool show = std::getenv("VKX_FUZZ_SHOW") != nullptr;
  if (show)
    fprintf(stderr, "--- status %d%s, %u error(s), %u flush(es)%s\n%s", o.status, o.fatal ? " (fatal)" : "",
            o.errors, o.flushes, o.outputLeft ? ", output left" : "", o.err.c_str());
  // Tests and fuzzers run many links in one process: a run closes all it opened.
  if (o.leakedFiles > 0) Broken("the run left files open", o);
  if (o.fatal) {
    auto rule = FatalMessages().find(o.status);
    if (rule == FatalMessages().end()) Broken("a fatal end with an exit code no fatal message has", o);
    if (o.err.empty() || o.err.back() != '\n') Broken("a fatal end without its diagnostic line", o);
    std::string body = o.err.substr(0, o.err.size() - 1);
    bool named = false;
    // The match must take everything up to the final newline, so only the last diagnostic can
    // satisfy it, even when an inserted string holds newlines.
    for (size_t at : LineStarts(body, programMesgTable[FATAL])) {
      for (int message : rule->second)
        if (MatchesFormat(programMesgTable[message], body, at, true)) named = true;
      if (named) break;
    }
    if (!named) Broken("the last diagnostic of a fatal end is not the catalogue's message for its code", o);
    if (o.outputLeft) Broken("an output module left behind after a fatal error", o);
    return;
  }
  if (o.status == 0) {
    if (o.errors > 0) Broken("a run that counted errors ended with status 0", o);
  } else {
    auto rule = ErrorMessages().find(o.status);
    if (rule == ErrorMessages().end()) Broken("an exit status no error message has", o);
    if (o.errors == 0) Broken("a failure status without a counted error", o);
    std::vector<size_t> starts = LineStarts(o.err, programMesgTable[ERROR]);
    bool named = false;
    for (size_t k = starts.size(); k-- > 0 && !named;) {
      // The piece may hold several lines; the limit of 2048 characters keeps the matcher's table
      // small.
      std::string line = o.err.substr(starts[k], 2048);
      // The newline added to the format stops a message from matching just the beginning of a
      // longer line.
      for (int message : rule->second)
        if (MatchesFormat((std::string(programMesgTable[message]) + "\n").c_str(), line, 0, false))
          named = true;
    }
    if (!named) Broken("no error of the catalogue gives this exit status", o);
  }
  if (o.errors > 0 && o.outputLeft) Broken("an output module left behind after an error", o);
  if (o.errors == 0 && !o.outputLeft) Broken("a run without errors left no output module", o);
#ifdef VKX_FUZZ_WITH_VKXDUMP
  // A definition may name the map after the output file: the map then takes
  // the module's place, as asked.
  if (o.errors == 0 && !o.mapOverOutput) {
    int fd = HostOpenRead(o.outputName.c_str());
    Bytes module;
    if (fd >= 0) {
      module.resize(static_cast<size_t>(HostFileSize(fd)));
      // A failed open or a short read leaves the module empty, and the reader then judges zero
      // bytes.
      if (HostRead(fd, module.data(), module.size()) != static_cast<long>(module.size())) module.clear();
      HostClose(fd);
    }
    std::string out, err;
    if (VkxDump(module.data(), module.size(), DumpOptions{}, &out, &err) != VKXDUMP_OK) {
      fprintf(stderr, "\n*** the output module does not read back: %s", err.c_str());
      Broken("a linked module that is not well formed", o);
    }
  }
#endif
}

}  // namespace harness
