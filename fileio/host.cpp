// host.cpp: POSIX file services behind the names the linker uses.
#include "fileio/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <csignal>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <algorithm>
#include <map>
#include <unordered_map>

namespace {

std::string Slashes(const char* name) {
  std::string s(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

bool IsDir(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FoldCase(const char* s) {
  std::string f(s);
  for (char& c : f)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return f;
}

// The entries of each folder searched so far, by their name folded to lower
// case, each list in byte order.  A link opens thousands of files in one
// folder; reading the folder once keeps every lookup after the first cheap.
// A listing is read again when its folder has changed since.
struct Listing {
  struct timespec modified;
  std::unordered_map<std::string, std::vector<std::string>> names;
};
std::map<std::pair<dev_t, ino_t>, Listing> listings;

const std::vector<std::string>* Listed(const std::string& dir, const std::string& component) {
  const char* path = dir.empty() ? "." : dir.c_str();
  struct stat st;
  if (stat(path, &st) != 0) return nullptr;
  Listing& l = listings[{st.st_dev, st.st_ino}];
  if (l.modified.tv_sec != st.st_mtim.tv_sec || l.modified.tv_nsec != st.st_mtim.tv_nsec ||
      l.names.empty()) {
    l.names.clear();
    DIR* d = opendir(path);
    if (!d) return nullptr;
    while (struct dirent* e = readdir(d)) l.names[FoldCase(e->d_name)].push_back(e->d_name);
    closedir(d);
    for (auto& entry : l.names) std::sort(entry.second.begin(), entry.second.end());
    l.modified = st.st_mtim;
  }
  auto match = l.names.find(FoldCase(component.c_str()));
  return match == l.names.end() ? nullptr : &match->second;
}

// Finds the entry of folder `dir` that matches `component` ignoring case:
// the one spelled exactly when it exists, else the first in byte order.
// wantDir chooses folders or regular files.
bool MatchComponent(const std::string& dir, const std::string& component, bool wantDir,
                    std::string* out) {
  std::string prefix = dir.empty() ? std::string() : (dir == "/" ? dir : dir + "/");
  std::string exact = prefix + component;
  if (wantDir ? IsDir(exact) : IsFile(exact)) {
    *out = exact;
    return true;
  }
  const std::vector<std::string>* spellings = Listed(dir, component);
  if (!spellings) return false;
  for (const std::string& name : *spellings) {
    std::string candidate = prefix + name;
    if (wantDir ? IsDir(candidate) : IsFile(candidate)) {
      *out = candidate;
      return true;
    }
  }
  return false;
}

// Resolves the folders of `path` ignoring case; the last component is kept
// as spelled when lastAsSpelled, else matched as a regular file.
bool Resolve(const std::string& path, bool lastAsSpelled, std::string* out) {
  std::vector<std::string> parts;
  size_t i = 0;
  std::string dir;
  if (!path.empty() && path[0] == '/') {
    dir = "/";
    i = 1;
  }
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::string& c = parts[k];
    bool last = k + 1 == parts.size();
    if (last) {
      if (c.empty()) return false;
      if (lastAsSpelled) {
        *out = dir.empty() ? c : (dir == "/" ? dir + c : dir + "/" + c);
        return true;
      }
      return MatchComponent(dir, c, false, out);
    }
    if (c.empty()) continue;  // "a//b"
    if (c == "." || c == "..") {
      dir = dir.empty() ? c : (dir == "/" ? dir + c : dir + "/" + c);
      continue;
    }
    std::string next;
    if (!MatchComponent(dir, c, true, &next)) return false;
    dir = next;
  }
  return false;
}

// Every descriptor handed out and not yet closed, so that a run that ends
// early (a fatal error) leaves none open behind it: HostCloseAll.
std::vector<int> openFiles;

int Opened(int fd) {
  if (fd >= 0) openFiles.push_back(fd);
  return fd;
}

int openedFd = -1;  // see OpenRegular

void Forget(int fd) {
  if (fd == openedFd) openedFd = -1;
  for (size_t i = 0; i < openFiles.size(); ++i)
    if (openFiles[i] == fd) {
      openFiles.erase(openFiles.begin() + static_cast<long>(i));
      return;
    }
}

// The size of the file opened last, as its open saw it: asked for right
// after, and forgotten when the file is closed.
int64_t openedSize = 0;

// A file created over an existing one is written over in place instead of
// being emptied when it is opened: emptying the module or the map of the
// previous link (many megabytes) costs the system more than writing them
// anew.  The bytes left from before, past what this run has written, are
// cut off when the file is closed, or at once when anything opens the file
// for reading, so that nobody sees them: the file reads exactly as one
// emptied at its creation would.  One file is created at a time.
struct Rewritten {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t oldSize = 0;  // the bytes there before
  uint64_t written = 0;  // the end of what this run has written
};
Rewritten rewritten;

// Cuts the file to what this run wrote; false when it cannot.
bool CutRewritten() {
  if (rewritten.fd < 0) return true;
  bool ok = rewritten.oldSize <= rewritten.written ||
            ftruncate(rewritten.fd, static_cast<off_t>(rewritten.written)) == 0;
  rewritten.fd = -1;  // from here on the file only grows, as any new one
  return ok;
}

void Wrote(int fd, uint64_t end) {
  if (fd == rewritten.fd && end > rewritten.written) rewritten.written = end;
}

int OpenRegular(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  if (rewritten.fd >= 0 && st.st_dev == rewritten.dev && st.st_ino == rewritten.ino) {
    // The file being written (a module named as its own input or custom
    // data): it must read as written so far, without what was there before.
    CutRewritten();
    if (fstat(fd, &st) != 0) {
      close(fd);
      return -1;
    }
  }
  openedFd = fd;
  openedSize = st.st_size;
  return fd;
}

}  // namespace

int HostOpenRead(const char* name) {
  std::string path = Slashes(name);
  if (path.empty()) return -1;
  int fd = OpenRegular(path);
  if (fd >= 0) return Opened(fd);
  std::string resolved;
  if (!Resolve(path, false, &resolved)) return -1;
  return Opened(OpenRegular(resolved));
}

int HostCreate(const char* name, std::string* created) {
  std::string path = Slashes(name);
  std::string resolved;
  if (path.empty() || !Resolve(path, true, &resolved)) return -1;
  int fd = Opened(open(resolved.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // A file that cannot be kept track of is emptied now, as it always was.
    if (ftruncate(fd, 0) != 0) {
      HostClose(fd);
      return -1;
    }
  } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // Its start is cleared at once, so that a run that dies before it ends
    // (killed, or the machine down) cannot leave the old file looking whole
    // (a module's header is written last).  The cut at the end takes these
    // bytes as the run leaves them.
    static const char zeros[64] = {};
    size_t n = std::min(sizeof zeros, static_cast<size_t>(st.st_size));
    if (pwrite(fd, zeros, n, 0) != static_cast<ssize_t>(n) && ftruncate(fd, 0) != 0) {
      HostClose(fd);
      return -1;
    }
    CutRewritten();  // a file created before (there is none: one at a time)
    rewritten.fd = fd;
    rewritten.dev = st.st_dev;
    rewritten.ino = st.st_ino;
    rewritten.oldSize = static_cast<uint64_t>(st.st_size);
    rewritten.written = 0;
  }
  if (created) *created = resolved;
  return fd;
}

FILE* HostCreateText(const char* name) {
  std::string path;
  int fd = HostCreate(name, &path);
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, "w");
  if (!f) {
    HostClose(fd);
    return nullptr;
  }
  Forget(fd);  // the stream owns it now
  // A buffered stream would send a piece as a block's worth and the rest,
  // two writes, the first copied once more.
  setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

int HostCloseText(FILE* file) {
  int fd = fileno(file);
  bool ok = fflush(file) == 0;
  if (fd == rewritten.fd) {
    off_t end = lseek(fd, 0, SEEK_CUR);
    if (end < 0) ok = false;
    else Wrote(fd, static_cast<uint64_t>(end));
    ok = CutRewritten() && ok;
  }
  return fclose(file) == 0 && ok ? 0 : -1;
}

int HostFinishWrite(int fd) {
  if (fd != rewritten.fd) return 0;
  return CutRewritten() ? 0 : -1;
}

int64_t HostFileSize(int fd) {
  if (fd == openedFd) return openedSize;
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  return st.st_size;
}

long HostRead(int fd, void* buffer, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = read(fd, static_cast<char*>(buffer) + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

long HostReadAt(int fd, void* buffer, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pread(fd, static_cast<char*>(buffer) + done, n - done,
                      static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<long>(done);
}

long HostWriteAt(int fd, const void* buffer, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = pwrite(fd, static_cast<const char*>(buffer) + done, n - done,
                       static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return done ? static_cast<long>(done) : -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  Wrote(fd, offset + done);
  return static_cast<long>(done);
}

int HostClose(int fd) {
  bool cut = HostFinishWrite(fd) == 0;
  Forget(fd);
  return close(fd) == 0 && cut ? 0 : -1;
}

void HostCloseAll() {
  openedFd = -1;
  CutRewritten();
  for (int fd : openFiles) close(fd);
  openFiles.clear();
}

int HostDelete(const char* path) { return unlink(path) == 0 ? 0 : -1; }

size_t HostTextMode(char* text, size_t length) {
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (c == '\x1A') break;
    if (c == '\r') continue;
    text[out++] = c;
  }
  return out;
}

const char* HostGetEnv(const char* name) { return std::getenv(name); }

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
constexpr size_t kSmallPage = size_t(4) << 10;
size_t WholePages(size_t bytes, size_t page) {
  return bytes > SIZE_MAX - page ? bytes : (bytes + page - 1) & ~(page - 1);
}

// The hints the memory functions give the system, -1 where it has none; a
// hint refused changes nothing.
#ifdef MADV_HUGEPAGE
constexpr int kHintHugePages = MADV_HUGEPAGE, kHintSmallPages = MADV_NOHUGEPAGE;
#else
constexpr int kHintHugePages = -1, kHintSmallPages = -1;
#endif
#ifdef MADV_POPULATE_WRITE
constexpr int kHintMakePages = MADV_POPULATE_WRITE;
#else
constexpr int kHintMakePages = -1;
#endif
void Advise(void* memory, size_t bytes, int hint) {
  if (hint >= 0) madvise(memory, bytes, hint);
}
}  // namespace

void* HostMapMemory(size_t bytes, bool hugePages) {
  if (!hugePages) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
  }
  // Huge pages back only the aligned stretches of a mapping: it is placed
  // on a huge page's boundary, what lies around it given back at once.
  if (bytes > SIZE_MAX - 2 * kHugePage) return nullptr;
  size_t span = bytes + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t start = reinterpret_cast<uintptr_t>(p);
  uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
  if (aligned > start) munmap(p, aligned - start);
  if (size_t tail = start + span - (aligned + bytes)) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  p = reinterpret_cast<void*>(aligned);
  Advise(p, bytes, kHintHugePages);  // fewer page faults
  return p;
}

void HostUnmapMemory(void* memory, size_t bytes) { munmap(memory, bytes); }

void HostKeepSmallPages(void* memory, size_t bytes) { Advise(memory, bytes, kHintSmallPages); }

void HostPrepareMemory(void* memory, size_t bytes) { Advise(memory, bytes, kHintMakePages); }

namespace {
struct Spare {
  void* memory = nullptr;
  size_t bytes = 0;
};
Spare spares[2];
}  // namespace

void* HostTakeMemory(size_t bytes, size_t* got, bool spareOnly, bool inOrder) {
  Spare* best = nullptr;
  for (Spare& s : spares)
    if (s.memory && s.bytes >= bytes && (!best || s.bytes < best->bytes)) best = &s;
  if (!best) {
    *got = 0;
    if (spareOnly) return nullptr;
    HostReleaseSpares();
    // A huge-page piece has its last huge page whole, not in small ones.
    bytes = WholePages(bytes, inOrder ? kSmallPage : kHugePage);
    void* p = HostMapMemory(bytes, !inOrder);
    if (p && inOrder) HostPrepareMemory(p, bytes);
    *got = p ? bytes : 0;
    return p;
  }
  void* p = best->memory;
  *got = best->bytes;
  *best = Spare();
  return p;
}

void HostGiveMemory(void* memory, size_t bytes) {
  if (!memory) return;
  Spare* slot = &spares[0];
  for (Spare& s : spares)
    if (s.bytes < slot->bytes) slot = &s;  // the empty one, else the smaller
  if (slot->bytes >= bytes) {
    HostUnmapMemory(memory, bytes);
    return;
  }
  if (slot->memory) HostUnmapMemory(slot->memory, slot->bytes);
  *slot = Spare{memory, bytes};
}

void* HostGrowMemory(void* memory, size_t bytes, size_t newBytes) {
#ifdef MREMAP_MAYMOVE
  void* p = mremap(memory, bytes, newBytes, MREMAP_MAYMOVE);
  return p == MAP_FAILED ? nullptr : p;
#else
  (void)memory, (void)bytes, (void)newBytes;
  return nullptr;
#endif
}

size_t HostSpareBytes() { return spares[0].bytes + spares[1].bytes; }

void HostReleaseSpares() {
  for (Spare& s : spares) {
    if (s.memory) HostUnmapMemory(s.memory, s.bytes);
    s = Spare();
  }
}

void HostInit() {
  std::signal(SIGXFSZ, SIG_IGN);
  listings.clear();
  rewritten = Rewritten();
}
