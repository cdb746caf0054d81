// run.h: runs the linker on files the test wrote into a fresh folder and
// collects what a user would see: stdout, stderr, the exit status and every
// file left in the folder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/omf.h"

struct LinkRun {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, Bytes> files;  // path relative to the folder -> bytes
  unsigned flushes = 0;  // RunInProcess only: how often nalloc flushed finished data
  unsigned cachedBlocks = 0;  // RunInProcess only: object file blocks still cached at the end
  // RunInProcess only: the public list's names from head to tail at the end;
  // empty when its links do not lead back the same way.
  std::vector<std::string> publicsAtEnd;

  bool Has(const std::string& name) const { return files.count(name) != 0; }
  const Bytes& File(const std::string& name) const;
  std::string Text(const std::string& name) const;
};

class Workspace {
 public:
  Workspace();
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Write(const std::string& name, const std::string& text) const;
  void Write(const std::string& name, const Bytes& bytes) const;
  void Write(const std::string& name, const Omf& module) const { Write(name, module.bytes()); }
  void Mkdir(const std::string& name) const;

  // The linker binary as a child process, in the folder, with these arguments
  // (usually just the definition file).  env: extra environment variables;
  // OBJ386 is removed unless given here.
  LinkRun Run(const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env = {}) const;
  LinkRun Run(const std::string& defFile) const { return Run(std::vector<std::string>{defFile}); }

  // The binary as Run does, with a file size limit (RLIMIT_FSIZE, in bytes)
  // set in the child before exec.  Its stdout and stderr are pipes, which
  // the limit does not touch.
  LinkRun RunWithFileSizeLimit(const std::string& defFile, uint64_t fileSizeLimit) const;
  // The same with an address space limit (RLIMIT_AS, in bytes): the system
  // refuses memory past it.
  LinkRun RunWithMemoryLimit(const std::string& defFile, uint64_t addressSpaceLimit) const;

  // The same link in this process, with a heap budget (0: none).
  LinkRun RunInProcess(const std::string& defFile, size_t heapBudget = 0) const;

  // Every file below the folder, by relative path.
  std::map<std::string, Bytes> Files() const;

 private:
  LinkRun RunWithLimit(const std::string& defFile, int resource, uint64_t limitValue) const;
  std::string dir_;
};

// Reads a whole file; empty when it does not exist.
Bytes ReadFile(const std::string& path);

// Links ManyImportsModule's module of `count` imports, all of them listed,
// with `directive` (MAP, FULLMAP or nothing) in the definition file.
LinkRun LinkManyImports(const Workspace& ws, unsigned count, const std::string& directive,
                        std::vector<std::string>* names, std::vector<ImportReference>* references);
