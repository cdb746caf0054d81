// The allocator's release rules under a heap budget: which cached blocks go
// first, the single flush per call in pass 2, balloc's stop at the current
// module, and the released block that becomes the reader's buffer.
#include <cstring>

#include "fileio/fileio_fixture.h"

using Blocks = std::vector<u32>;

class Heap : public FileLayer {
 protected:
  // Three modules of three blocks each, all cached by pass 1.
  void SetUp() override {
    FileLayer::SetUp();
    a = AddModule("a.obj", 3);
    b = AddModule("b.obj", 3);
    c = AddModule("c.obj", 3);
    for (ModuleRecord* m : {a, b, c}) ReadInPass1(m);
    nclose();
  }

  // One small allocation that cannot be had without a release; its block must
  // come back zero-filled.
  void SmallAllocation() {
    Exhaust();
    auto* p = static_cast<u8*>(nalloc(100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    std::memset(p, 0xFF, 100);
  }

  void ExpectCaches(const Blocks& ea, const Blocks& eb, const Blocks& ec) {
    EXPECT_EQ(Cached(a), ea);
    EXPECT_EQ(Cached(b), eb);
    EXPECT_EQ(Cached(c), ec);
  }

  ModuleRecord *a, *b, *c;
};

TEST_F(Heap, PassOneCachesEveryBlockNewestFirst) {
  ExpectCaches({2, 1, 0}, {2, 1, 0}, {2, 1, 0});
  EXPECT_EQ(rbuf->blockNumber, NO_BLOCK);
}

// Before a flush only the modules up to the current one give blocks back,
// front of the list first, newest block first; in pass 1 nothing is flushed.
TEST_F(Heap, PassOneReleasesUpToTheCurrentModuleThenFails) {
  pass = 1;
  SetCurMod(b);
  const std::vector<std::pair<Blocks, Blocks>> steps = {
      {{1, 0}, {2, 1, 0}}, {{0}, {2, 1, 0}}, {{}, {2, 1, 0}},
      {{}, {1, 0}},  // b's block 2 becomes rbuf
      {{}, {0}},     {{}, {}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("allocation " + std::to_string(i + 1));
    SmallAllocation();
    ExpectCaches(steps[i].first, steps[i].second, {2, 1, 0});
  }
  EXPECT_EQ(rbuf->blockNumber, 2u);
  Exhaust();
  EXPECT_EQ(EndStatus([] { nalloc(100); }), 2);
  EXPECT_EQ(Err(), "FATAL: Unable to allocate 100 bytes of memory.\n");
  EXPECT_EQ(flushCount, 0u);
  ExpectCaches({}, {}, {2, 1, 0});
}

// In pass 2 a call that finds nothing up to the current module flushes once,
// and only then takes blocks of the modules behind it.
TEST_F(Heap, PassTwoFlushesOncePerCallBeforeGoingBehindTheCurrentModule) {
  pass = 2;
  SetCurMod(b);
  for (int i = 0; i < 6; ++i) SmallAllocation();
  ExpectCaches({}, {}, {2, 1, 0});
  EXPECT_EQ(flushCount, 0u);

  const std::vector<Blocks> behind = {{1, 0}, {0}, {}};
  for (size_t i = 0; i < behind.size(); ++i) {
    SCOPED_TRACE("allocation behind the current module " + std::to_string(i + 1));
    SmallAllocation();
    EXPECT_EQ(flushCount, i + 1);
    ExpectCaches({}, {}, behind[i]);
  }
  Exhaust();
  EXPECT_EQ(EndStatus([] { nalloc(64); }), 2);
  EXPECT_EQ(flushCount, 4u);
  EXPECT_EQ(Err(), "FATAL: Unable to allocate 64 bytes of memory.\n");
}

// A request for 0 bytes can never be met: it takes every block it may,
// flushes once, and ends the run showing 0.
TEST_F(Heap, ZeroBytesReleaseEverythingThenFail) {
  pass = 2;
  SetCurMod(b);
  EXPECT_EQ(EndStatus([] { nalloc(0); }), 2);
  EXPECT_EQ(Err(), "FATAL: Unable to allocate 0 bytes of memory.\n");
  EXPECT_EQ(flushCount, 1u);
  ExpectCaches({}, {}, {});
}

TEST_F(Heap, ZeroBytesInPassOneLeaveTheModulesBehind) {
  pass = 1;
  SetCurMod(a);
  EXPECT_EQ(EndStatus([] { nalloc(0); }), 2);
  EXPECT_EQ(flushCount, 0u);
  ExpectCaches({}, {2, 1, 0}, {2, 1, 0});
}

// The block that nalloc takes from the current module while rbuf is empty
// becomes rbuf, and the reader finds it there without the disk.
TEST_F(Heap, ReleasedBlockOfTheCurrentModuleServesTheNextRead) {
  pass = 2;
  SetCurMod(a);
  ASSERT_EQ(unlink("a.obj"), 0);  // any read from disk would now be fatal
  SmallAllocation();
  EXPECT_EQ(Cached(a), (Blocks{1, 0}));
  ASSERT_EQ(rbuf->blockNumber, 2u);

  a->readPosition = 2 * BLOCK_SIZE + 10;
  u8 bytes[20];
  ASSERT_EQ(nread(bytes, sizeof bytes), 0);
  for (u8 x : bytes) EXPECT_EQ(x, 'C');
  EXPECT_EQ(a->readPosition, 2 * BLOCK_SIZE + 30);
  // Reading in block 2 has released block 1, the one behind it.
  EXPECT_EQ(Cached(a), (Blocks{0}));
  EXPECT_EQ(Err(), "");
}

// While rbuf holds a block, a released block of the current module is freed.
TEST_F(Heap, ReleasedBlockIsFreedWhileRbufHoldsABlock) {
  pass = 2;
  SetCurMod(a);
  a->readPosition = 0;
  ASSERT_EQ(unlink("a.obj"), 0);
  SmallAllocation();  // block 2 becomes rbuf
  SmallAllocation();  // block 1 is freed
  EXPECT_EQ(rbuf->blockNumber, 2u);
  EXPECT_EQ(Cached(a), (Blocks{0}));
  a->readPosition = BLOCK_SIZE;
  u8 x;
  EXPECT_EQ(EndStatus([&] { nread(&x, 1); }), 9);  // block 1 is gone from memory
  EXPECT_EQ(Err(), "FATAL: Can't open file a.obj (error = -1).\n");
}

// balloc releases only blocks of modules in front of the current one and
// gives up in silence.
TEST_F(Heap, BallocStopsAtTheCurrentModule) {
  pass = 1;
  SetCurMod(b);
  for (const Blocks& left : {Blocks{1, 0}, Blocks{0}, Blocks{}}) {
    Exhaust();
    EXPECT_NE(balloc(100), nullptr);
    ExpectCaches(left, {2, 1, 0}, {2, 1, 0});
  }
  Exhaust();
  EXPECT_EQ(balloc(100), nullptr);
  ExpectCaches({}, {2, 1, 0}, {2, 1, 0});

  SetCurMod(a);
  pass = 2;
  EXPECT_EQ(balloc(100), nullptr);
  ExpectCaches({}, {2, 1, 0}, {2, 1, 0});
  EXPECT_EQ(flushCount, 0u);
  EXPECT_EQ(Err(), "");
}

TEST_F(Heap, NreallocOfNothingIsNalloc) {
  pass = 1;
  SetCurMod(b);
  Exhaust();
  auto* p = static_cast<u8*>(nrealloc(nullptr, 50));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(p[i], 0);
  ExpectCaches({1, 0}, {2, 1, 0}, {2, 1, 0});
}

TEST_F(Heap, NreallocReleasesUntilTheBlockCanGrow) {
  pass = 1;
  SetCurMod(c);
  auto* p = static_cast<u8*>(nalloc(1000));
  for (int i = 0; i < 1000; ++i) p[i] = static_cast<u8>(i);
  Exhaust();
  // Growing by 6000 bytes needs two released blocks.
  p = static_cast<u8*>(nrealloc(p, 7000));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], static_cast<u8>(i));
  EXPECT_EQ(Cached(a), (Blocks{0}));
  EXPECT_EQ(Cached(b), (Blocks{2, 1, 0}));
}

// What the flush writes: every finished data record goes to the output file
// and is freed; the current one stays for the fixups.
TEST_F(Heap, FlushWritesFinishedDataAndKeepsTheCurrentRecord) {
  std::strcpy(outputFileName, "FLUSH.BIN");
  ASSERT_EQ(OpenOutputFile(), 0);
  HeaderSet(HDR_DATA_IMAGE_OFFSET, 100);
  auto* seg = static_cast<SegmentRecord*>(nalloc(sizeof(SegmentRecord)));
  seg->address = 16;
  firstSeg = lastSeg = seg;
  DataRecord* last = nullptr;
  for (int i = 0; i < 3; ++i) {
    auto* r = static_cast<DataRecord*>(nalloc(sizeof(DataRecord)));
    r->offset = static_cast<u32>(i) * 3000;
    r->length = 3000;
    r->type = i == 2 ? 0xA0 : 0x00;
    r->data = static_cast<u8*>(nalloc(3000));
    std::memset(r->data, '1' + i, 3000);
    (last ? last->next : seg->dataHead) = r;
    last = r;
  }
  seg->dataTail = last;
  currentDataBuffer = last;

  pass = 2;
  SetCurMod(a);
  moduleListHead = nullptr;  // no cached blocks to give back: only the flush helps
  Exhaust();
  ASSERT_NE(nalloc(5000), nullptr);
  EXPECT_EQ(flushCount, 1u);
  EXPECT_EQ(seg->dataHead, last);
  EXPECT_EQ(seg->dataTail, last);
  CloseOutputFile();
  Bytes file = ReadFile(ws.Path("FLUSH.BIN"));
  ASSERT_EQ(file.size(), 100u + 16 + 6000);
  for (size_t i = 0; i < 116; ++i) ASSERT_EQ(file[i], 0) << i;
  for (size_t i = 116; i < 116 + 6000; ++i) ASSERT_EQ(file[i], i < 3116 ? '1' : '2') << i;
}

// Every way the link takes memory keeps nalloc's rules: the same blocks go in
// the same order, the flush comes at the same call, the end shows the size
// asked for; and each counts exactly its size, so a budget runs out at the
// same point whichever is used.
struct Way {
  const char* name;
  void* (*get)(u32 size);
  int fill;  // what the block holds: 0 (zero-filled) or the copied byte
};

const u8* CopySource() {
  static u8 bytes[256];
  std::memset(bytes, 0x5A, sizeof bytes);
  return bytes;
}

class HeapWays : public Heap, public ::testing::WithParamInterface<Way> {};

TEST_P(HeapWays, ReleaseFlushAndFailAsNalloc) {
  const Way& way = GetParam();
  pass = 2;
  SetCurMod(b);
  size_t before = HeapLiveBytes();
  ASSERT_NE(way.get(100), nullptr);
  EXPECT_EQ(HeapLiveBytes(), before + 100);

  const std::vector<std::pair<Blocks, Blocks>> steps = {
      {{1, 0}, {2, 1, 0}}, {{0}, {2, 1, 0}}, {{}, {2, 1, 0}}, {{}, {1, 0}}, {{}, {0}}, {{}, {}},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("allocation " + std::to_string(i + 1));
    Exhaust();
    auto* p = static_cast<u8*>(way.get(100));
    ASSERT_NE(p, nullptr);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(p[k], way.fill) << k;
    std::memset(p, 0xFF, 100);
    ExpectCaches(steps[i].first, steps[i].second, {2, 1, 0});
  }
  EXPECT_EQ(flushCount, 0u);
  for (const Blocks& left : {Blocks{1, 0}, Blocks{0}, Blocks{}}) {
    Exhaust();
    ASSERT_NE(way.get(100), nullptr);
    ExpectCaches({}, {}, left);
  }
  EXPECT_EQ(flushCount, 3u);
  Exhaust();
  EXPECT_EQ(EndStatus([&] { way.get(64); }), 2);
  EXPECT_EQ(flushCount, 4u);
  EXPECT_EQ(Err(), "FATAL: Unable to allocate 64 bytes of memory.\n");
}

INSTANTIATE_TEST_SUITE_P(
    Heap, HeapWays,
    ::testing::Values(Way{"nalloc", [](u32 n) { return nalloc(n); }, 0},
                      Way{"ncopy", [](u32 n) { return ncopy(CopySource(), n); }, 0x5A},
                      Way{"nkeep", [](u32 n) { return nkeep(n); }, 0}),
    [](const ::testing::TestParamInfo<Way>& way) { return std::string(way.param.name); });

// Blocks of every size, freed, grown and taken again in a shuffled order,
// never overlap: each keeps its own bytes, and a reused one comes back
// cleared.
TEST_F(FileLayer, BlocksOfMixedSizesNeverOverlap) {
  struct Held {
    u8* p;
    u32 size;
    u8 fill;
    bool kept;  // from nkeep: never freed
  };
  std::vector<Held> held;
  uint32_t seed = 12345;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8 & 0xFFFF; };
  auto intact = [](const Held& h) {
    for (u32 k = 0; k < h.size; ++k)
      if (h.p[k] != h.fill) return false;
    return true;
  };
  auto cleared = [](const u8* p, u32 n) {
    for (u32 k = 0; k < n; ++k)
      if (p[k]) return false;
    return true;
  };
  u8 source[300];
  for (int round = 0; round < 6000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    u32 size = 1 + next() % 300;
    u8 fill = static_cast<u8>(1 + round % 250);
    Held h{nullptr, size, fill, false};
    switch (next() % 3) {
      case 0:
        h.p = static_cast<u8*>(nalloc(size));
        ASSERT_TRUE(cleared(h.p, size));
        break;
      case 1:
        std::memset(source, fill, size);
        h.p = static_cast<u8*>(ncopy(source, size));
        break;
      default:
        h.p = static_cast<u8*>(nkeep(size, static_cast<int>(next() % KEEP_LANES)));
        ASSERT_TRUE(cleared(h.p, size));
        h.kept = true;
    }
    std::memset(h.p, fill, size);
    held.push_back(h);

    // Now and then free or grow one of the blocks that may be freed.
    size_t i = next() % held.size();
    Held& victim = held[i];
    if (victim.kept || next() % 2) continue;
    ASSERT_TRUE(intact(victim));
    if (next() % 2) {
      nfree(victim.p);
      victim = held.back();
      held.pop_back();
    } else {
      u32 grown = victim.size + 1 + next() % 200;
      victim.p = static_cast<u8*>(nrealloc(victim.p, grown));
      ASSERT_NE(victim.p, nullptr);
      std::memset(victim.p + victim.size, victim.fill, grown - victim.size);
      victim.size = grown;
    }
  }
  for (const Held& h : held) ASSERT_TRUE(intact(h));
}
