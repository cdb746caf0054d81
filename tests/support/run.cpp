/*
 * Runs the linker on the files of a temporary folder and gathers the outcome in a LinkRun. A link
 * runs in a child process with its output sent to files, in a child under a resource limit with
 * its output drained through pipes, or in the test process itself through VkxLinkMain. The last
 * way can also read the linker's global lists, which it must do before resetting them. Each run
 * ends by reading back the folder's regular files; the folder lives as long as its Workspace.
 */
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "driver/vkxlink0.h"
#include "fileio/vkxlink2.h"
#include "messages/vkxlink5.h"

namespace fs = std::filesystem;

const Bytes& LinkRun::File(const std::string& name) const {
  // Static, so the returned reference stays valid when the name is missing. A missing and an empty
  // file look alike here; Has tells them apart.
  static const Bytes none;
  auto it = files.find(name);
  return it == files.end() ? none : it->second;
}

std::string LinkRun::Text(const std::string& name) const {
  const Bytes& b = File(name);
  return std::string(b.begin(), b.end());
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Workspace::Workspace() {
  // mkdtemp writes the final name over the Xs, so this must be a writable array.
  char tmpl[] = "/tmp/vkxtest-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
}

Workspace::~Workspace() {
  std::error_code ec;
  // Gives the owner's rights back in case a test took them from the folder, which would block the
  // removal. The error_code forms keep the destructor from throwing.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
}

void Workspace::Write(const std::string& name, const std::string& text) const {
  fs::create_directories(fs::path(Path(name)).parent_path());
  // The temporary stream closes at the end of this statement, so the text is on file before a
  // linker run starts.
  std::ofstream(Path(name), std::ios::binary) << text;
}

void Workspace::Write(const std::string& name, const Bytes& bytes) const {
  fs::create_directories(fs::path(Path(name)).parent_path());
  std::ofstream out(Path(name), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void Workspace::Mkdir(const std::string& name) const { fs::create_directories(Path(name)); }

std::map<std::string, Bytes> Workspace::Files() const {
  std::map<std::string, Bytes> files;
  std::error_code ec;
  // With ec, a failing walk ends early and leaves the files found so far instead of throwing.
  for (auto it = fs::recursive_directory_iterator(dir_, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file()) files[fs::relative(it->path(), dir_).string()] = ReadFile(it->path());
  }
  return files;
}

static std::string Slurp(const std::string& path) {
  Bytes b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

LinkRun Workspace::Run(const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) const {
  // These lie beside the folder, not in it, so that Files does not report them as linker output.
  std::string outPath = dir_ + ".out", errPath = dir_ + ".err";
  pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the exit handlers and the buffered output that the child inherited from the test
    // process. Status 127 stands for a failed chdir or exec.
    if (chdir(dir_.c_str()) != 0) _exit(127);
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    unsetenv("OBJ386");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(VKXLINK_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VKXLINK_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  LinkRun r;
  // A child killed by signal 9 reports 137.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = Slurp(outPath);
  r.err = Slurp(errPath);
  fs::remove(outPath);
  fs::remove(errPath);
  r.files = Files();
  return r;
}

LinkRun Workspace::RunWithFileSizeLimit(const std::string& defFile, uint64_t fileSizeLimit) const {
  return RunWithLimit(defFile, RLIMIT_FSIZE, fileSizeLimit);
}

LinkRun Workspace::RunWithMemoryLimit(const std::string& defFile, uint64_t addressSpaceLimit) const {
  return RunWithLimit(defFile, RLIMIT_AS, addressSpaceLimit);
}

LinkRun Workspace::RunWithLimit(const std::string& defFile, int resource, uint64_t limitValue) const {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0 || pipe(errPipe) != 0) throw std::runtime_error("pipe");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(127);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(errPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    unsetenv("OBJ386");
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(limitValue);
    // Set last, just before exec, which keeps the limit in force; 126 tells a refused limit from a
    // failed exec.
    if (setrlimit(resource, &limit) != 0) _exit(126);
    std::string arg = defFile;
    char* argv[] = {const_cast<char*>(VKXLINK_BINARY), arg.data(), nullptr};
    execv(VKXLINK_BINARY, argv);
    _exit(127);
  }
  // While the parent held a write end open, read would never see end of file and the loop below
  // would not finish.
  close(outPipe[1]);
  close(errPipe[1]);
  LinkRun r;
  struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int live = 2;
  // Both pipes are drained before waitpid and side by side, since a child blocked on a full pipe
  // would never exit. An interrupted poll is simply repeated.
  while (live > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the other pipe can go on alone.
        fds[i].fd = -1;
        --live;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.files = Files();
  return r;
}

namespace {
struct ExitSignal {
  int status;
};
// Serves as the exit hook: the throw unwinds out of the linker to RunInProcess, where a plain exit
// would end the test process.
[[noreturn]] void ThrowExit(int status) { throw ExitSignal{status}; }
}  // namespace

LinkRun Workspace::RunInProcess(const std::string& defFile, size_t heapBudget) const {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) throw std::runtime_error("getcwd");
  if (chdir(dir_.c_str()) != 0) throw std::runtime_error("chdir");
  FILE* out = tmpfile();
  FILE* err = tmpfile();
  vkxOut = out;
  vkxErr = err;
  SetExitHook(ThrowExit);
  HeapSetBudget(heapBudget);
  std::string arg0 = "vkxlink", arg1 = defFile;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  LinkRun r;
  try {
    r.status = VkxLinkMain(2, argv);
  } catch (const ExitSignal& e) {
    r.status = e.status;
  }
  // The counters and lists are linker globals, so they are read before ResetGlobals; the names are
  // copied into strings.
  r.flushes = flushCount;
  for (ModuleRecord* m = moduleListHead; m; m = m->next)
    for (BlockBuffer* b = m->cachedBlocks; b; b = b->next) ++r.cachedBlocks;
  const PublicRecord* last = nullptr;
  for (const PublicRecord* p = publicListHead; p; last = p, p = p->next) {
    // A wrong back link stops the walk with last short of the tail, and the check below then
    // empties the result. If C in A, B, C points back to A, last is B while the tail is C.
    if (p->prev != last) break;
    r.publicsAtEnd.push_back(p->name);
  }
  if (last != publicListTail) r.publicsAtEnd.clear();
  ResetGlobals();
  HeapSetBudget(0);
  SetExitHook(nullptr);
  // Cleared before the streams are closed, so the globals do not keep closed files.
  vkxOut = vkxErr = nullptr;
  auto text = [](FILE* f) {
    std::string s;
    fflush(f);
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
  };
  r.out = text(out);
  r.err = text(err);
  if (chdir(cwd) != 0) throw std::runtime_error("chdir back");
  r.files = Files();
  return r;
}

LinkRun LinkManyImports(const Workspace& ws, unsigned count, const std::string& directive,
                        std::vector<std::string>* names, std::vector<ImportReference>* references) {
  // This call also fills names, which the IMPORT line below is built from, so it has to come
  // first. Two imports give "IMPORT Imp00 Imp01".
  ws.Write("imp.obj", ManyImportsModule(count, names, references));
  std::string list;
  for (const std::string& name : *names) list += " " + name;
  ws.Write("prog.def", "OUTPUT prog\nDESCRIPTION \"Imports\"\nINPUT imp\nIMPORT" + list + "\n" + directive + "\n");
  return ws.Run("prog.def");
}
