// fileio_fixture.h: the file layer driven directly, in a fresh folder, with
// fatal errors caught as exceptions and the heap under a byte budget.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/vkxlink0.h"
#include "fileio/vkxlink2.h"
#include "messages/vkxlink5.h"
#include "support/run.h"

struct LinkEnded {
  int status;
};

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    home_ = cwd;
    ASSERT_EQ(chdir(ws.dir().c_str()), 0);
    ResetGlobals();
    err_ = tmpfile();
    out_ = tmpfile();
    vkxErr = err_;
    vkxOut = out_;
    SetExitHook([](int status) { throw LinkEnded{status}; });
    InitFileIO();
  }

  void TearDown() override {
    ResetGlobals();
    HeapSetBudget(0);
    SetExitHook(nullptr);
    vkxErr = vkxOut = nullptr;
    fclose(err_);
    fclose(out_);
    EXPECT_EQ(chdir(home_.c_str()), 0);
  }

  // A module record for a file of `blocks` 4096-byte blocks whose every byte
  // tells its block (block b holds the byte 'A' + b), appended to the list.
  ModuleRecord* AddModule(const std::string& name, unsigned blocks) {
    Bytes bytes;
    for (unsigned b = 0; b < blocks; ++b) bytes.insert(bytes.end(), BLOCK_SIZE, static_cast<uint8_t>('A' + b));
    ws.Write(name, bytes);
    auto* m = static_cast<ModuleRecord*>(nalloc(sizeof(ModuleRecord)));
    m->fileName = static_cast<char*>(nalloc(static_cast<u32>(name.size() + 1)));
    name.copy(m->fileName, name.size());
    ModuleRecord** link = &moduleListHead;
    while (*link) link = &(*link)->next;
    *link = m;
    return m;
  }

  // Pass 1 over the whole file: every block comes from disk and is kept.
  void ReadInPass1(ModuleRecord* m) {
    pass = 1;
    ASSERT_EQ(nopen(m), 0);
    u8 buf[1000];
    u32 size = CurrentFileSize();
    for (u32 at = 0; at < size; at += sizeof buf) {
      u32 n = size - at < sizeof buf ? size - at : static_cast<u32>(sizeof buf);
      ASSERT_EQ(nread(buf, n), 0);
    }
  }

  // The block numbers on the module's cache list, from its front, checked
  // against its block map.
  static std::vector<u32> Cached(const ModuleRecord* m) {
    std::vector<u32> blocks;
    for (BlockBuffer* b = m->cachedBlocks; b; b = b->next) {
      blocks.push_back(b->blockNumber);
      EXPECT_TRUE(m->blockMap[b->blockNumber / 8] & (1u << (b->blockNumber % 8)));
    }
    size_t bits = 0;
    for (u32 i = 0; m->blockMap && i < m->blockMapBytes; ++i) bits += __builtin_popcount(m->blockMap[i]);
    EXPECT_EQ(bits, blocks.size()) << "block map and cache list disagree";
    return blocks;
  }

  // Makes the next counted allocation of any size fail unless something is
  // released first.
  static void Exhaust() { HeapSetBudget(HeapLiveBytes()); }

  // Runs f and returns the status the run ended with (-1: it did not end).
  static int EndStatus(const std::function<void()>& f) {
    try {
      f();
    } catch (const LinkEnded& e) {
      return e.status;
    }
    return -1;
  }

  std::string Err() const {
    fflush(err_);
    rewind(err_);
    std::string s;
    char buf[1024];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, err_)) > 0) s.append(buf, n);
    return s;
  }

  Workspace ws;

 private:
  std::string home_;
  FILE* err_ = nullptr;
  FILE* out_ = nullptr;
};
