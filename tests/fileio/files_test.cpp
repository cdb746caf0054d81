// The output file written at absolute offsets, the search for object files,
// opening names ignoring case, and the block cache between the two passes.
#include <algorithm>
#include <cstring>

#include "driver/link_helpers.h"
#include "fileio/fileio_fixture.h"
#include "fileio/host.h"
#include "support/vkx.h"

namespace {

// What pathopen opened: the bytes of the file behind the handle.
std::string Opened(int fd) {
  if (fd < 0) return "<none>";
  char buf[256];
  long n = HostRead(fd, buf, sizeof buf);
  HostClose(fd);
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// The output file.

class OutputFile : public FileLayer {
 protected:
  void SetUp() override {
    FileLayer::SetUp();
    std::strcpy(outputFileName, "OUT.BIN");
    ASSERT_EQ(OpenOutputFile(), 0);
    EXPECT_EQ(outputFileCreated, 1);
  }
  void Write(u32 offset, size_t count, u8 fill) {
    Bytes b(count, fill);
    ASSERT_EQ(nwrite(offset, b.data(), static_cast<u32>(count)), 0);
  }
  Bytes Close() {
    CloseOutputFile();
    return ReadFile(ws.Path("OUT.BIN"));
  }
  static Bytes Span(size_t count, u8 fill) { return Bytes(count, fill); }
};

TEST_F(OutputFile, IsCreatedEmpty) {
  EXPECT_TRUE(ws.Files().count("OUT.BIN"));
  EXPECT_EQ(Close(), Bytes{});
}

TEST_F(OutputFile, GapBehindTheEndIsFilledWithZeros) {
  Write(0, 100, 0xAA);
  Write(3000, 10, 0xBB);
  Bytes expected = Cat({Span(100, 0xAA), Span(2900, 0), Span(10, 0xBB)});
  EXPECT_EQ(Close(), expected);
}

TEST_F(OutputFile, WritesInsideAndAtTheEnd) {
  Write(0, 100, 0xAA);
  Write(100, 20, 0xBB);   // at the end: appended, no gap
  Write(10, 5, 0xCC);     // inside: overwritten in place
  Write(115, 10, 0xDD);   // runs past the end
  EXPECT_EQ(Close(), Cat({Span(10, 0xAA), Span(5, 0xCC), Span(85, 0xAA), Span(15, 0xBB), Span(10, 0xDD)}));
}

TEST_F(OutputFile, NothingWrittenBeyondTheEndStillFills) {
  Write(0, 3, 0xAA);
  ASSERT_EQ(nwrite(5000, nullptr, 0), 0);
  EXPECT_EQ(Close(), Cat({Span(3, 0xAA), Span(4997, 0)}));
}

TEST_F(OutputFile, GapsOfEveryLengthAroundTheFillBlock) {
  // Gaps of 1, 1023, 1024, 1025 and 2049 bytes, in writes out of order.
  Bytes expected;
  u32 at = 0;
  for (u32 gap : {1u, 1023u, 1024u, 1025u, 2049u}) {
    at += gap;
    Write(at, 1, 0x77);
    expected.resize(at + 1, 0);
    expected[at] = 0x77;
    at += 1;
  }
  Write(2, 1, 0x55);  // back into the first gap
  expected[2] = 0x55;
  EXPECT_EQ(Close(), expected);
}

TEST_F(OutputFile, AFatalErrorDeletesItEvenWhileOpen) {
  Write(0, 10, 0xAA);
  EXPECT_EQ(EndStatus([] { Error(FATAL, 37, 82); }), 37);
  EXPECT_FALSE(ws.Files().count("OUT.BIN"));
  EXPECT_EQ(Err(), "FATAL: No start procedure name was specified.\n");
}

TEST_F(OutputFile, ErrorsAndWarningsKeepIt) {
  Write(0, 10, 0xAA);
  Error(ERROR, 31, 8, "x");
  Error(WARNING, 99, 91, "y");
  EXPECT_EQ(exitCode, 31);
  EXPECT_EQ(errorCount, 1u);
  EXPECT_EQ(warnCount, 1u);
  EXPECT_EQ(Close().size(), 10u);
}

// A write that the system cuts short ends the run with message 43 and no
// output left behind: the linker runs with a file size limit below its output.
TEST(OutputFileLimit, AShortWriteIsFatal) {
  Workspace ws;
  Omf m = Module("big.asm", {"CODE", "_TEXT"});
  m.Segdef(Acbp(1, 2), 9000, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
  m.Ledata(1, 0, Bytes(3000, 0x90)).Ledata(1, 3000, Bytes(3000, 0x90)).Ledata(1, 6000, Bytes(3000, 0x90));
  ws.Write("big.obj", m.Modend());
  ws.Write("prog.def", Def("", "big"));
  LinkRun r = ws.RunWithFileSizeLimit("prog", 4096);
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out, Banner("PROG.VKX"));
  EXPECT_EQ(r.err.rfind("FATAL: Problem writing file PROG.VKX (Error = ", 0), 0u) << r.err;
  EXPECT_TRUE(r.err.ends_with(").\n")) << r.err;
  EXPECT_FALSE(r.Has("PROG.VKX"));
}

// ---------------------------------------------------------------------------
// Finding object files.

class Search : public FileLayer {
 protected:
  void SetUp() override {
    FileLayer::SetUp();
    EnvironmentString = nullptr;
  }
  std::string Find(const char* name, const char* path) {
    EnvironmentString = path;
    return Opened(pathopen(name));
  }
};

TEST_F(Search, CandidatesInOrder) {
  ws.Write("src/main.obj", std::string("src"));
  ws.Write("main.obj", std::string("cwd"));
  ws.Write("one/main.obj", std::string("one"));
  ws.Write("two/main.obj", std::string("two"));
  ws.Write("two/other.obj", std::string("two other"));
  ws.Write("two/only.obj", std::string("two only"));
  struct Case {
    const char* name;
    const char* path;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"src/main.obj", "one;two", "src"},       // the name unchanged
      {"src\\main.obj", "one;two", "src"},      // "\" separates folders
      {"lib\\main.obj", "one;two", "cwd"},      // then its last component here
      {"lib/other.obj", "one;two", "two other"},  // then each entry in turn
      {"other.obj", "two;one", "two other"},
      {"only.obj", "one;two", "two only"},
      {"only.obj", "one\\;two\\", "two only"},  // entries ending in a separator
      {"only.obj", "one/;two/", "two only"},
      {"only.obj", ";;two;", "two only"},       // empty entries are skipped
      {"only.obj", ";", "<none>"},
      {"only.obj", "", "<none>"},
      {"only.obj", nullptr, "<none>"},
      {"ONLY.OBJ", "TWO", "two only"},          // entries and names ignore case
      {"absent.obj", "one;two", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " along " + (c.path ? c.path : "(unset)"));
    EXPECT_EQ(Find(c.name, c.path), c.found);
  }
}

// A name with ":" is opened exactly as written and never searched for; an
// entry ending in ":" gets no separator.
TEST_F(Search, NamesWithAColon) {
  ws.Write("main.obj", std::string("cwd"));
  ws.Write("one/main.obj", std::string("one"));
  ws.Write("x:main.obj", std::string("colon"));
  EXPECT_EQ(Find("x:main.obj", "one"), "colon");
  EXPECT_EQ(Find("a:main.obj", "one"), "<none>");
  EXPECT_EQ(Find("a:one/main.obj", "one"), "<none>");
  ws.Write("y:only.obj", std::string("y colon"));
  EXPECT_EQ(Find("only.obj", "y:"), "y colon");
}

// The candidate path may hold 257 characters; a longer one is skipped even
// when the file exists.
TEST_F(Search, CandidatePathsOfAtMost257Characters) {
  const std::string name = "m.obj";
  for (size_t total : {256u, 257u, 258u}) {
    SCOPED_TRACE(total);
    // folder + "/" + name == total characters
    std::string folder = "d" + std::to_string(total) + "_";
    folder += std::string(total - 1 - name.size() - folder.size(), 'x');
    ws.Write(folder + "/" + name, std::string("found"));
    const std::string expected = total <= 257 ? "found" : "<none>";
    EXPECT_EQ(Find(name.c_str(), folder.c_str()), expected);
    EXPECT_EQ(Find(name.c_str(), (folder + "/").c_str()), expected);
    EXPECT_EQ(Find(name.c_str(), ("none;" + folder).c_str()), expected);
  }
}

// Opening for reading: the name as spelled, else each component matched
// ignoring case (the first in byte order when several match); folders are
// never opened as files.
TEST_F(Search, NamesIgnoreCase) {
  ws.Write("Lib/Sub/hello.obj", std::string("hello"));
  ws.Write("multi/Main.obj", std::string("Main"));
  ws.Write("multi/MAIN.obj", std::string("MAIN"));
  ws.Write("multi/main.OBJ", std::string("main.OBJ"));
  ws.Write("exact/Main.obj", std::string("Main"));
  ws.Write("exact/MAIN.OBJ", std::string("MAIN.OBJ"));
  ws.Write("Dup/x.obj", std::string("upper folder"));
  ws.Write("dup/y.obj", std::string("lower folder"));
  ws.Mkdir("shadow/HELLO.OBJ");
  ws.Write("shadow/hello.obj", std::string("file beside a folder"));
  ws.Mkdir("onlydir/HELLO.OBJ");
  struct Case {
    const char* name;
    std::string found;
  };
  const std::vector<Case> cases = {
      {"LIB/SUB/HELLO.OBJ", "hello"},
      {"lib\\sub\\Hello.Obj", "hello"},
      {"multi/MAIN.OBJ", "MAIN"},         // first in byte order: "MAIN.obj"
      {"exact/MAIN.OBJ", "MAIN.OBJ"},     // spelled exactly
      {"exact/main.obj", "MAIN.OBJ"},     // "MAIN.OBJ" < "Main.obj"
      {"DUP/x.obj", "upper folder"},      // folder "Dup" comes first
      {"DUP/y.obj", "<none>"},            // and only that folder is searched
      {"dup/y.obj", "lower folder"},
      {"shadow/HELLO.OBJ", "file beside a folder"},
      {"onlydir/HELLO.OBJ", "<none>"},
      {"onlydir", "<none>"},
      {"Lib/", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Opened(HostOpenRead(c.name)), c.found);
  }
}

// Creating resolves the folders ignoring case and the last component as
// spelled.
TEST_F(Search, CreatingResolvesFoldersAndKeepsTheName) {
  ws.Mkdir("Out/Deep");
  std::string created;
  int fd = HostCreate("OUT\\DEEP\\New.Vkx", &created);
  ASSERT_GE(fd, 0);
  HostClose(fd);
  EXPECT_EQ(created, "Out/Deep/New.Vkx");
  EXPECT_TRUE(ws.Files().count("Out/Deep/New.Vkx"));
  EXPECT_LT(HostCreate("missing/New.Vkx", &created), 0);
  EXPECT_LT(HostCreate("Out", &created), 0);
}

// A file created over an old one has its first bytes cleared at once, so
// that a run that dies before it ends (killed, the machine down) cannot leave
// the old module looking whole; the rest stays until the run cuts the file
// to what it wrote.
TEST_F(Search, CreatingOverAnOldFileClearsItsStartAtOnce) {
  for (size_t old : {size_t(10), size_t(64), size_t(1000)}) {
    SCOPED_TRACE(old);
    ws.Write("OLD.VKX", Bytes(old, 0xEE));
    std::string created;
    int fd = HostCreate("OLD.VKX", &created);
    ASSERT_GE(fd, 0);
    Bytes now = ReadFile(ws.Path("OLD.VKX"));
    size_t cleared = std::min<size_t>(old, 64);
    Bytes want(cleared, 0);
    want.resize(old, 0xEE);
    EXPECT_EQ(now, want);
    ASSERT_EQ(HostWriteAt(fd, "new", 3, 0), 3);
    HostClose(fd);
    EXPECT_EQ(ReadFile(ws.Path("OLD.VKX")), (Bytes{'n', 'e', 'w'}));
  }
}

// The same rules in whole links: INPUT names are upper-cased, the files on
// disk are not.
TEST(ObjectFiles, FoundIgnoringCaseAndAlongTheSearchPath) {
  Workspace ws;
  ws.Write("hello.obj", StartStopModule("hello.asm"));
  ws.Write("Libs/Data1.Obj", DataModule("d1.asm", 4, 0x11));
  ws.Write("more/data2.obj", DataModule("d2.asm", 4, 0x22));
  ws.Mkdir("data2.obj");  // a folder in the way is passed over
  ws.Write("prog.def", Def("", "hello lib\\data1 data2"));
  LinkRun r = ws.Run({"prog"}, {{"OBJ386", "nothing;;LIBS;more/"}});
  ASSERT_EQ(r.status, 0) << r.err;
  Vkx v(r.File("PROG.VKX"));
  EXPECT_EQ(v.dataImageSize(), 8u);
  EXPECT_EQ(v.Data32(0), 0x11111111u);
  EXPECT_EQ(v.Data32(4), 0x22222222u);

  LinkRun bare = ws.Run("prog");
  EXPECT_EQ(bare.status, 9);
  EXPECT_EQ(bare.err, "FATAL: Can't open file LIB\\DATA1.OBJ (error = -1).\n");
  EXPECT_EQ(bare.out, Banner("PROG.VKX"));
  EXPECT_FALSE(bare.Has("PROG.VKX"));
}

// ---------------------------------------------------------------------------
// The block cache.

class Cache : public FileLayer {};

TEST_F(Cache, PassTwoReadsFromMemoryAndReleasesBehindItself) {
  ModuleRecord* m = AddModule("m.obj", 3);
  ReadInPass1(m);
  nclose();
  ASSERT_EQ(Cached(m), (std::vector<u32>{2, 1, 0}));
  ASSERT_EQ(unlink("m.obj"), 0);  // the disk is out of reach from here on

  pass = 2;
  SetCurMod(m);
  EXPECT_EQ(m->readPosition, 0u);
  u8 buf[8];
  ASSERT_EQ(nread(buf, 8), 0);
  EXPECT_EQ(std::string(buf, buf + 8), "AAAAAAAA");
  EXPECT_EQ(Cached(m), (std::vector<u32>{2, 1, 0}));

  // A read across a block boundary comes from two blocks.
  m->readPosition = BLOCK_SIZE - 4;
  ASSERT_EQ(nread(buf, 8), 0);
  EXPECT_EQ(std::string(buf, buf + 8), "AAAABBBB");
  EXPECT_EQ(m->readPosition, BLOCK_SIZE + 4);
  EXPECT_EQ(Cached(m), (std::vector<u32>{2, 1}));  // block 0 is behind

  // A read of nothing still moves into its block and releases the one behind.
  m->readPosition = 2 * BLOCK_SIZE;
  ASSERT_EQ(nread(buf, 0), 0);
  EXPECT_EQ(m->readPosition, 2 * BLOCK_SIZE);
  EXPECT_EQ(Cached(m), (std::vector<u32>{2}));
  ASSERT_EQ(nread(buf, 8), 0);
  EXPECT_EQ(std::string(buf, buf + 8), "CCCCCCCC");
  // The last block stays cached.
  EXPECT_EQ(Cached(m), (std::vector<u32>{2}));
  nclose();
  EXPECT_EQ(Err(), "");
}

TEST_F(Cache, PassTwoReadsMissingBlocksFromDiskWithoutKeepingThem) {
  ModuleRecord* m = AddModule("m.obj", 3);
  ReadInPass1(m);
  nclose();
  // Take block 1 away as the allocator would.
  BlockBuffer* b2 = m->cachedBlocks;
  BlockBuffer* b1 = b2->next;
  b2->next = b1->next;
  if (b1->next) b1->next->prev = b2;
  m->blockMap[0] &= static_cast<u8>(~2u);
  nfree(b1);

  pass = 2;
  SetCurMod(m);
  m->readPosition = BLOCK_SIZE + 100;
  u8 buf[4];
  ASSERT_EQ(nread(buf, 4), 0);
  EXPECT_EQ(std::string(buf, buf + 4), "BBBB");
  EXPECT_EQ(rbuf->blockNumber, 1u);
  EXPECT_EQ(Cached(m), (std::vector<u32>{2}));
  // A second read of the block comes from rbuf, even without the file.
  ASSERT_EQ(unlink("m.obj"), 0);
  ASSERT_EQ(nread(buf, 4), 0);
  EXPECT_EQ(std::string(buf, buf + 4), "BBBB");
}

// When balloc has nothing to give in pass 1 the block is still delivered; it
// is simply not kept.
TEST_F(Cache, PassOneWithoutMemoryForTheCache) {
  ModuleRecord* m = AddModule("m.obj", 2);
  pass = 1;
  ASSERT_EQ(nopen(m), 0);
  Exhaust();
  u8 buf[6];
  m->readPosition = BLOCK_SIZE - 3;
  ASSERT_EQ(nread(buf, 6), 0);
  EXPECT_EQ(std::string(buf, buf + 6), "AAABBB");
  EXPECT_EQ(Cached(m), std::vector<u32>{});
  EXPECT_EQ(rbuf->blockNumber, 1u);
  EXPECT_EQ(Err(), "");
}

// Blocks that are not kept come from the file each time they are needed,
// in whatever order, far apart or close together; and a file opened again
// is read as it is now.
TEST_F(Cache, UncachedBlocksOfALargeFileComeFromTheFileInAnyOrder) {
  constexpr unsigned kBlocks = 40;  // 160 KB
  ModuleRecord* m = AddModule("big.obj", kBlocks);
  pass = 1;
  ASSERT_EQ(nopen(m), 0);
  Exhaust();  // nothing can be kept
  auto expected = [](u32 at, u32 n, char first) {
    std::string s;
    for (u32 i = at; i < at + n; ++i) s += static_cast<char>(first + i / BLOCK_SIZE);
    return s;
  };
  std::vector<u32> starts;
  for (u32 b = 0; b < kBlocks; b += 3) starts.push_back(b * BLOCK_SIZE + 4090);  // forward
  for (u32 b = kBlocks - 1; b-- > 0;) starts.push_back(b * BLOCK_SIZE + 4093);   // backward
  for (u32 b : {0u, 39u, 1u, 20u, 17u, 38u, 2u}) starts.push_back(b * BLOCK_SIZE);  // jumps
  for (u32 at : starts) {
    SCOPED_TRACE("read at " + std::to_string(at));
    u32 n = at + 12 <= kBlocks * BLOCK_SIZE ? 12 : kBlocks * BLOCK_SIZE - at;
    u8 buf[12];
    m->readPosition = at;
    ASSERT_EQ(nread(buf, n), 0);
    ASSERT_EQ(std::string(buf, buf + n), expected(at, n, 'A'));
    EXPECT_EQ(m->readPosition, at + n);
  }
  EXPECT_EQ(Cached(m), std::vector<u32>{});

  Bytes changed;
  for (unsigned b = 0; b < kBlocks; ++b) changed.insert(changed.end(), BLOCK_SIZE, static_cast<uint8_t>('a' + b % 26));
  ws.Write("big.obj", changed);
  ASSERT_EQ(nopen(m), 0);
  u8 buf[8];
  m->readPosition = BLOCK_SIZE - 4;
  ASSERT_EQ(nread(buf, 8), 0);
  EXPECT_EQ(std::string(buf, buf + 8), "aaaabbbb");
  nclose();
  EXPECT_EQ(Err(), "");
}

// The last block of a file that ends inside it is kept in the room its bytes
// take; read from memory it is the same block: its bytes, then zeros to the
// block's end.  Given back by the allocator while rbuf is empty, it becomes
// rbuf's block all the same.
TEST_F(Cache, ShortLastBlockIsKeptInItsOwnRoom) {
  Bytes bytes(BLOCK_SIZE, 'A');
  bytes.insert(bytes.end(), 100, 'B');
  ws.Write("short.obj", bytes);
  ws.Write("next.obj", Bytes(300, 'C'));
  ModuleRecord* m = AddModule("full.obj", 1);  // a module in front of it
  ModuleRecord* s = static_cast<ModuleRecord*>(nalloc(sizeof(ModuleRecord)));
  ModuleRecord* t = static_cast<ModuleRecord*>(nalloc(sizeof(ModuleRecord)));
  s->fileName = static_cast<char*>(nalloc(16));
  t->fileName = static_cast<char*>(nalloc(16));
  std::strcpy(s->fileName, "short.obj");
  std::strcpy(t->fileName, "next.obj");
  m->next = s;
  s->next = t;
  ReadInPass1(m);
  pass = 1;
  ASSERT_EQ(nopen(s), 0);
  size_t before = HeapLiveBytes();
  u8 buf[200];
  s->readPosition = BLOCK_SIZE - 50;
  ASSERT_EQ(nread(buf, 150), 0);
  // The short block costs its 100 bytes and the buffer's head, not a block.
  EXPECT_LT(HeapLiveBytes() - before, sizeof(BlockBuffer) + 200);
  EXPECT_EQ(Cached(s), (std::vector<u32>{1, 0}));
  EXPECT_EQ(rbuf->blockNumber, NO_BLOCK);
  ReadInPass1(t);  // its short block lies right behind
  nclose();
  ASSERT_EQ(unlink("short.obj"), 0);  // from here on only memory can serve

  pass = 2;
  SetCurMod(s);
  s->readPosition = BLOCK_SIZE + 90;
  ASSERT_EQ(nread(buf, 20), 0);  // past the file's end: zeros, as in a full block
  EXPECT_EQ(std::string(buf, buf + 20), std::string(10, 'B') + std::string(10, '\0'));
  EXPECT_EQ(Cached(s), (std::vector<u32>{1}));

  // Given back while rbuf is empty: rbuf takes the block.
  Exhaust();
  ASSERT_NE(nalloc(16), nullptr);  // m's block first
  Exhaust();
  size_t held = HeapLiveBytes();
  ASSERT_NE(nalloc(16), nullptr);  // then s's
  // rbuf stays a whole buffer: what goes back is the short block's room.
  EXPECT_LT(held - HeapLiveBytes(), 200u);
  EXPECT_EQ(Cached(m), std::vector<u32>{});
  EXPECT_EQ(Cached(s), std::vector<u32>{});
  ASSERT_EQ(rbuf->blockNumber, 1u);
  s->readPosition = BLOCK_SIZE + 98;
  ASSERT_EQ(nread(buf, 4), 0);
  EXPECT_EQ(std::string(buf, buf + 4), std::string("BB") + std::string(2, '\0'));
  EXPECT_EQ(Err(), "");
}

TEST_F(Cache, MissingObjectFileIsFatal) {
  ModuleRecord* m = AddModule("m.obj", 1);
  ASSERT_EQ(unlink("m.obj"), 0);
  EXPECT_EQ(EndStatus([&] { nopen(m); }), 9);
  EXPECT_EQ(Err(), "FATAL: Can't open file m.obj (error = -1).\n");
}

// ---------------------------------------------------------------------------
// Whole links under memory pressure give the same module as without it.

namespace {

// Five modules of about 20 KB each: code, data and iterated data.
void WriteBigLink(const Workspace& ws) {
  std::string input;
  for (int i = 0; i < 5; ++i) {
    std::string n = "m" + std::to_string(i);
    Omf m = Module(n + ".asm", {"CODE", "_TEXT", "DATA", "_DATA"});
    m.Segdef(Acbp(1, 2), 12000, 3, 2).Segdef(Acbp(4, 2), 9000, 5, 4);
    if (i == 0) m.Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
    for (u32 at = 0; at < 12000; at += 1000) {
      Bytes code(1000, static_cast<uint8_t>(i * 16 + at / 1000));
      m.Ledata(1, at, code);
      m.Fixupp({fix::Sub({.offset = 8, .targetDatum = 2})});
    }
    m.Lidata(2, 0, LeafBlock(300, Str("0123456789")));
    m.Ledata(2, 3000, Bytes(6000, static_cast<uint8_t>(0xA0 + i)));
    ws.Write(n + ".obj", m.Modend());
    input += n + " ";
  }
  ws.Write("prog.def", Def("", input));
}

}  // namespace

TEST(MemoryPressure, SameModuleAtTheSmallestBudget) {
  Workspace ws;
  WriteBigLink(ws);
  LinkRun free = ws.RunInProcess("prog");
  ASSERT_EQ(free.status, 0) << free.err;
  const Bytes& expected = free.File("PROG.VKX");
  ASSERT_GT(expected.size(), 100000u);

  // The smallest budget that still links, found by halving.
  size_t lo = 0, hi = 1 << 22;
  ASSERT_EQ(ws.RunInProcess("prog", hi).status, 0);
  while (hi - lo > 256) {
    size_t mid = (lo + hi) / 2;
    (ws.RunInProcess("prog", mid).status == 0 ? hi : lo) = mid;
  }
  // Far below the object files' size: the cache was given back and pending
  // data flushed early.
  EXPECT_LT(hi, 60000u);
  LinkRun tight = ws.RunInProcess("prog", hi);
  ASSERT_EQ(tight.status, 0) << tight.err;
  EXPECT_GT(tight.flushes, 0u);
  EXPECT_EQ(tight.out, free.out);
  EXPECT_EQ(tight.err, "");
  EXPECT_EQ(tight.File("PROG.VKX"), expected);

  std::remove(ws.Path("PROG.VKX").c_str());
  LinkRun starved = ws.RunInProcess("prog", lo);
  EXPECT_EQ(starved.status, 2);
  EXPECT_EQ(starved.err.rfind("FATAL: Unable to allocate ", 0), 0u) << starved.err;
  EXPECT_TRUE(starved.err.ends_with(" bytes of memory.\n")) << starved.err;
  EXPECT_FALSE(starved.Has("PROG.VKX"));
}
