// vkxlink2.cpp: the heap layer, object file access through the block cache,
// and the output file.
#include "fileio/vkxlink2.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/host.h"
#include "messages/vkxlink5.h"
#include "writer/vkxlink8.h"

// ===========================================================================
// The heap.  Small blocks come from chunks in size classes of 8 bytes, each
// with an 8-byte header (requested size, tag); large blocks come from malloc
// with a header that also links them, so that HeapReleaseAll can free
// everything.  Blocks handed out by nalloc/balloc/nrealloc count against the
// budget, and so does the reader's first rbuf: it joins the cache lists like
// any block buffer, and releasing it must give its bytes back.  Block maps do
// not count.  Records that live to the end of the run (nkeep) are packed into
// chunks of their own without a header; they count as nalloc's blocks do.
//
// A chunk is as large as a block buffer with its header.  Both are slots,
// cut from large regions that the system may back with huge pages (the block
// cache alone is as large as the inputs, and page faults would cost more than
// reading them); a block buffer given back is a free slot, so the small
// records of pass 2 move into the memory the cache leaves.  Slots go back to
// the system only with everything else.
//
// The last block of a file is mostly shorter than a block: it is cached as a
// tail, a block buffer with room for just its bytes, packed with other tails
// into runs of slots of their own; the slots of a run whose tails are all
// freed are free slots.
namespace {

constexpr u32 SMALL_MAX = 1016;
constexpr u32 CLASS_COUNT = (SMALL_MAX + 8) / 8 + 1;
static_assert(CLASS_COUNT <= 0x100, "a class fits its tag byte");
constexpr u32 TAG_COUNTED = 0x100;
constexpr u32 TAG_SLOT = 0x200;  // a large block in a slot
constexpr u32 TAG_TAIL = 0x400;  // a tail; bits 16 and up: its offset in its slot
constexpr u32 TAG_CLASS = 0xFF;

struct BigHeader {
  u32 pad[2];
  BigHeader* prev;
  BigHeader* next;
  u32 size;
  u32 tag;
};
static_assert(sizeof(BigHeader) == 32, "payload stays 16-aligned");
// A slot holds a block buffer with its header, rounded so that payloads stay
// 16-aligned.
constexpr size_t CHUNK = (sizeof(BigHeader) + sizeof(BlockBuffer) + 15) & ~size_t(15);
constexpr size_t REGION = size_t(32) << 20;

struct FreeBlock {
  FreeBlock* next;
};

std::vector<void*> regions;
std::vector<void*> chunks;  // slots from malloc when no region could be had
u8* regionPos = nullptr;
u8* regionEnd = nullptr;
// The first region starts with small pages, made a stretch at a time ahead
// of use (one call for many pages costs less than a fault for each), so that
// a small link touches no huge page; the rest of it, and every other region,
// has huge pages, on which links of thousands of modules run quicker.
constexpr size_t SMALL_START = size_t(4) << 20;
u8* preparedEnd = nullptr;  // the small pages are made that far
u8* smallEnd = nullptr;     // and end there
FreeBlock* freeSlots = nullptr;
u8* chunkPos = nullptr;
u8* chunkEnd = nullptr;
u8* keepPos[KEEP_LANES];
u8* keepEnd[KEEP_LANES];
u8* tailArena = nullptr;  // where new tails go
u8* tailPos = nullptr;
FreeBlock* freeLists[CLASS_COUNT];
BigHeader* bigBlocks = nullptr;
size_t budget = 0;
size_t live = 0;

u32* TagOf(void* p) { return reinterpret_cast<u32*>(static_cast<u8*>(p) - 4); }
u32* SizeOf(void* p) { return reinterpret_cast<u32*>(static_cast<u8*>(p) - 8); }

void FreeSlot(void* slot);

// `count` slots one behind the other, not cleared: for one slot, one given
// back if there is one; else the next ones of the region.
u8* NewSlots(u32 count) {
  if (count == 1 && freeSlots) {
    u8* s = reinterpret_cast<u8*>(freeSlots);
    freeSlots = freeSlots->next;
    return s;
  }
  if (!regionPos || regionPos + count * CHUNK > regionEnd) {
    u8* r = static_cast<u8*>(HostMapMemory(REGION, true));
    // The lists of pieces may fail to grow too: then there is no piece.
    if (!r) {
      void* c = std::malloc(count * CHUNK);
      if (!c) return nullptr;
      try {
        chunks.push_back(c);
      } catch (const std::bad_alloc&) {
        std::free(c);
        return nullptr;
      }
      return static_cast<u8*>(c);
    }
    try {
      regions.push_back(r);
    } catch (const std::bad_alloc&) {
      HostUnmapMemory(r, REGION);
      return nullptr;
    }
    // What is left of the old region is given back slot by slot.
    for (; regionPos && regionPos + CHUNK <= regionEnd; regionPos += CHUNK) FreeSlot(regionPos);
    regionPos = r;
    regionEnd = r + REGION;
    preparedEnd = r;
    smallEnd = regions.size() == 1 ? r + SMALL_START : r;
    if (smallEnd > r) HostKeepSmallPages(r, SMALL_START);
  }
  u8* s = regionPos;
  regionPos += count * CHUNK;
  while (preparedEnd < regionPos && preparedEnd < smallEnd) {
    constexpr size_t STRETCH = size_t(256) << 10;
    size_t n = std::min(STRETCH, static_cast<size_t>(smallEnd - preparedEnd));
    HostPrepareMemory(preparedEnd, n);
    preparedEnd += n;
  }
  return s;
}

u8* NewSlot() { return NewSlots(1); }

void FreeSlot(void* slot) {
  FreeBlock* f = static_cast<FreeBlock*>(slot);
  f->next = freeSlots;
  freeSlots = f;
}

// A small block; its payload is cleared when `clear`.
void* SmallAlloc(u32 size, u32 counted, bool clear) {
  u32 cls = (size + 7) / 8 + 1;  // payload rounded to 8, plus the header
  u32 total = cls * 8;
  u8* block;
  if (freeLists[cls]) {
    block = reinterpret_cast<u8*>(freeLists[cls]);
    freeLists[cls] = freeLists[cls]->next;
  } else {
    if (!chunkPos || chunkPos + total > chunkEnd) {
      u8* c = NewSlot();
      if (!c) return nullptr;
      // The old chunk's tail becomes a free block of its own class.
      size_t tail = chunkPos ? static_cast<size_t>(chunkEnd - chunkPos) : 0;
      if (tail >= 16) {
        FreeBlock* f = reinterpret_cast<FreeBlock*>(chunkPos);
        f->next = freeLists[tail / 8];
        freeLists[tail / 8] = f;
      }
      chunkPos = c;
      chunkEnd = chunkPos + CHUNK;
    }
    block = chunkPos;
    chunkPos += total;
  }
  void* p = block + 8;
  *SizeOf(p) = size;
  *TagOf(p) = cls | counted;
  if (clear) std::memset(p, 0, total - 8);
  return p;
}

void* BigAlloc(u32 size, u32 counted, bool clear) {
  if (size == sizeof(BlockBuffer)) {
    BigHeader* h = reinterpret_cast<BigHeader*>(NewSlot());
    if (!h) return nullptr;
    if (clear) std::memset(h + 1, 0, size);
    h->size = size;
    h->tag = counted | TAG_SLOT;
    return h + 1;
  }
  BigHeader* h = static_cast<BigHeader*>(clear ? std::calloc(1, sizeof(BigHeader) + size)
                                               : std::malloc(sizeof(BigHeader) + size));
  if (!h) return nullptr;
  h->size = size;
  h->tag = counted;
  h->prev = nullptr;
  h->next = bigBlocks;
  if (bigBlocks) bigBlocks->prev = h;
  bigBlocks = h;
  return h + 1;
}

// The heap proper: a block, zero-filled when `clear`, or nullptr.
void* HeapAlloc(u32 size, bool counted, bool clear = true) {
  if (size == 0) return nullptr;
  if (counted && budget && live + size > budget) return nullptr;
  void* p = size <= SMALL_MAX ? SmallAlloc(size, counted ? TAG_COUNTED : 0, clear)
                              : BigAlloc(size, counted ? TAG_COUNTED : 0, clear);
  if (p && counted) live += size;
  return p;
}

// A counted, zero-filled, 8-aligned block without a header, packed behind
// the previous one of its lane; it is never freed on its own.
void* KeepAlloc(u32 size, int lane) {
  if (size == 0 || size > CHUNK) return nullptr;
  if (budget && live + size > budget) return nullptr;
  u32 total = (size + 7) & ~7u;
  u8*& pos = keepPos[lane];
  if (!pos || pos + total > keepEnd[lane]) {
    u8* c = NewSlot();
    if (!c) return nullptr;
    pos = c;
    keepEnd[lane] = c + CHUNK;
  }
  void* p = pos;
  pos += total;
  std::memset(p, 0, total);
  live += size;
  return p;
}

// A tail block: counted, not cleared, behind the previous tail of its arena,
// a run of TAIL_SLOTS slots that starts with the count of its tails.  The
// tag keeps the tail's distance from the arena's start, in 8-byte units.
constexpr u32 TAIL_SLOTS = 16;
constexpr size_t TAIL_ARENA = TAIL_SLOTS * CHUNK;

void* TailAlloc(u32 size) {
  if (budget && live + size > budget) return nullptr;
  u32 total = 8 + ((size + 7) & ~7u);
  if (total > TAIL_ARENA - 8) return nullptr;
  if (!tailArena || tailPos + total > tailArena + TAIL_ARENA) {
    u8* arena = NewSlots(TAIL_SLOTS);
    if (!arena) return nullptr;
    *reinterpret_cast<u32*>(arena) = 0;
    tailArena = arena;
    tailPos = arena + 8;
  }
  void* p = tailPos + 8;
  tailPos += total;
  ++*reinterpret_cast<u32*>(tailArena);
  *SizeOf(p) = size;
  *TagOf(p) = TAG_TAIL | TAG_COUNTED | (static_cast<u32>((static_cast<u8*>(p) - tailArena) / 8) << 16);
  live += size;
  return p;
}

void TailFree(void* p) {
  u8* arena = static_cast<u8*>(p) - size_t(*TagOf(p) >> 16) * 8;
  if (--*reinterpret_cast<u32*>(arena)) return;
  if (arena == tailArena) {
    tailPos = arena + 8;  // empty again: filled anew
    return;
  }
  for (u32 k = 0; k < TAIL_SLOTS; ++k) FreeSlot(arena + k * CHUNK);
}

void HeapFree(void* p) {
  if (!p) return;
  u32 tag = *TagOf(p);
  if (tag & TAG_COUNTED) live -= *SizeOf(p);
  if (tag & TAG_TAIL) {
    TailFree(p);
    return;
  }
  u32 cls = tag & TAG_CLASS;
  if (cls) {
    FreeBlock* f = reinterpret_cast<FreeBlock*>(static_cast<u8*>(p) - 8);
    f->next = freeLists[cls];
    freeLists[cls] = f;
    return;
  }
  BigHeader* h = static_cast<BigHeader*>(p) - 1;
  if (tag & TAG_SLOT) {
    FreeSlot(h);
    return;
  }
  if (h->prev) h->prev->next = h->next;
  else bigBlocks = h->next;
  if (h->next) h->next->prev = h->prev;
  std::free(h);
}

// Resizes a block, keeping its contents; nullptr (block untouched) on failure.
void* HeapResize(void* p, u32 size) {
  if (size == 0) return nullptr;
  u32 tag = *TagOf(p);
  u32 old = *SizeOf(p);
  bool counted = tag & TAG_COUNTED;
  if (counted && budget && size > old && live + (size - old) > budget) return nullptr;
  u32 cls = tag & TAG_CLASS;
  if (cls && size <= SMALL_MAX && (size + 7) / 8 + 1 == cls) {
    if (counted) live = live - old + size;
    *SizeOf(p) = size;
    return p;
  }
  if (!cls && !(tag & (TAG_SLOT | TAG_TAIL)) && size > SMALL_MAX) {
    BigHeader* h = static_cast<BigHeader*>(p) - 1;
    BigHeader* prev = h->prev;
    BigHeader* next = h->next;
    BigHeader* n = static_cast<BigHeader*>(std::realloc(h, sizeof(BigHeader) + size));
    if (!n) return nullptr;
    if (prev) prev->next = n;
    else bigBlocks = n;
    if (next) next->prev = n;
    n->size = size;
    if (counted) live = live - old + size;
    return n + 1;
  }
  if (counted) live -= old;  // the new block is counted in full below
  void* q = HeapAlloc(size, counted);
  if (!q) {
    if (counted) live += old;
    return nullptr;
  }
  std::memcpy(q, p, old < size ? old : size);
  if (counted) live += old;
  HeapFree(p);
  return q;
}

}  // namespace

unsigned flushCount = 0;

void HeapSetBudget(size_t bytes) { budget = bytes; }
size_t HeapLiveBytes() { return live; }

void HeapReleaseAll() {
  for (void* r : regions) HostUnmapMemory(r, REGION);
  regions.clear();
  regionPos = regionEnd = preparedEnd = smallEnd = nullptr;
  freeSlots = nullptr;
  for (void* c : chunks) std::free(c);
  chunks.clear();
  chunkPos = chunkEnd = nullptr;
  for (int lane = 0; lane < KEEP_LANES; ++lane) keepPos[lane] = keepEnd[lane] = nullptr;
  tailArena = tailPos = nullptr;
  for (auto& f : freeLists) f = nullptr;
  while (bigBlocks) {
    BigHeader* n = bigBlocks->next;
    std::free(bigBlocks);
    bigBlocks = n;
  }
  live = 0;
}

void nfree(void* block) { HeapFree(block); }

// ===========================================================================
// Object file access.
static ModuleRecord* currentModule = nullptr;
static int objectFileHandle = -1;
BlockBuffer* rbuf = nullptr;

ModuleRecord* CurrentModule() { return currentModule; }

static bool BlockBit(const ModuleRecord* m, u32 b) { return m->blockMap[b >> 3] & (1u << (b & 7)); }
static void SetBlockBit(ModuleRecord* m, u32 b) { m->blockMap[b >> 3] |= static_cast<u8>(1u << (b & 7)); }
static void ClearBlockBit(ModuleRecord* m, u32 b) { m->blockMap[b >> 3] &= static_cast<u8>(~(1u << (b & 7))); }

// The cache list of a module is doubly linked and indexed by block number, so
// finding and unlinking a cached block costs nothing whatever the file's size.
static BlockBuffer** BlockIndex(const ModuleRecord* m) {
  return reinterpret_cast<BlockBuffer**>(m->blockMap + m->blockMapBytes);
}

// The blocks of the file as first opened (an empty file has one).
static u32 BlockCount(const ModuleRecord* m) {
  u32 blocks = static_cast<u32>((uint64_t(m->fileSize) + BLOCK_SIZE - 1) / BLOCK_SIZE);
  return blocks ? blocks : 1;
}

static void Unlink(ModuleRecord* m, BlockBuffer* b) {
  if (b->prev) b->prev->next = b->next;
  else m->cachedBlocks = b->next;
  if (b->next) b->next->prev = b->prev;
  b->next = b->prev = nullptr;
  BlockIndex(m)[b->blockNumber] = nullptr;
  ClearBlockBit(m, b->blockNumber);
}

template <typename Get>
static void* Balloc(Get get);
static BlockBuffer* TakeFirstCached(ModuleRecord* m);

// Copies n bytes of block buffer b from offset on.  A tail holds the file's
// bytes only; the rest of its block reads as zeros, as in a full buffer.
static void CopyFromBlock(u8* out, BlockBuffer* b, u32 offset, u32 n) {
  if (!(*TagOf(b) & TAG_TAIL)) {
    std::memcpy(out, b->data + offset, n);
    return;
  }
  u32 held = *SizeOf(b) - static_cast<u32>(offsetof(BlockBuffer, data));
  u32 from = offset < held ? held - offset : 0;
  if (from > n) from = n;
  std::memcpy(out, b->data + offset, from);
  std::memset(out + from, 0, n - from);
}

static void PushCached(ModuleRecord* m, BlockBuffer* b) {
  b->prev = nullptr;
  b->next = m->cachedBlocks;
  if (m->cachedBlocks) m->cachedBlocks->prev = b;
  m->cachedBlocks = b;
  BlockIndex(m)[b->blockNumber] = b;
  SetBlockBit(m, b->blockNumber);
}

int InitFileIO() {
  objectFileHandle = -1;
  currentModule = nullptr;
  rbuf = static_cast<BlockBuffer*>(HeapAlloc(sizeof(BlockBuffer), true));
  if (!rbuf) Error(FATAL, 2, 2, static_cast<unsigned>(sizeof(BlockBuffer)));
  rbuf->blockNumber = NO_BLOCK;
  return 0;
}

int pathopen(const char* name) {
  if (std::strchr(name, ':')) return HostOpenRead(name);
  int fd = HostOpenRead(name);
  if (fd >= 0) return fd;
  const char* last = LastPathComponent(name);
  fd = HostOpenRead(last);
  if (fd >= 0) return fd;
  if (!EnvironmentString || !*EnvironmentString) return -1;
  const char* e = EnvironmentString;
  while (*e) {
    const char* end = std::strchr(e, ';');
    size_t n = end ? static_cast<size_t>(end - e) : std::strlen(e);
    // An empty entry is skipped; so is a candidate too long for a path.
    if (n > 0) {
      std::string candidate(e, n);
      char tail = candidate.back();
      if (tail != ':' && tail != '/' && tail != '\\') candidate += '/';
      candidate += last;
      if (candidate.size() <= 257) {
        fd = HostOpenRead(candidate.c_str());
        if (fd >= 0) return fd;
      }
    }
    if (!end) break;
    e = end + 1;
  }
  return -1;
}

int nopen(ModuleRecord* m) {
  nclose();
  objectFileHandle = pathopen(m->fileName);
  if (objectFileHandle < 0) Error(FATAL, 9, 1, m->fileName, -1);
  if (!m->blockMap) {
    int64_t size = HostFileSize(objectFileHandle);
    if (size < 0) size = 0;
    if (size > 0xFFFFFFFFll) size = 0xFFFFFFFFll;
    // One bit and one index entry for each block of the file.
    u32 blocks = static_cast<u32>((static_cast<uint64_t>(size) + BLOCK_SIZE - 1) / BLOCK_SIZE);
    if (blocks == 0) blocks = 1;
    u32 bytes = (blocks + 7) / 8;
    bytes = (bytes + 7) & ~7u;  // the block index behind the bits stays pointer-aligned
    u32 total = bytes + blocks * static_cast<u32>(sizeof(BlockBuffer*));
    m->blockMap = static_cast<u8*>(HeapAlloc(total, false));
    if (!m->blockMap) Error(FATAL, 2, 2, bytes);
    m->blockMapBytes = bytes;
    m->fileSize = static_cast<u32>(size);
  }
  m->readPosition = 0;
  currentModule = m;
  return 0;
}

// One read of the object file brings up to READ_AHEAD bytes; the blocks the
// reader then takes from disk are copied from here, so a small file costs one
// system call.  It holds bytes of the open file only.
namespace {
constexpr u32 READ_AHEAD = 64 * 1024;
u8 ahead[READ_AHEAD];
uint64_t aheadStart = 0;
u32 aheadLength = 0;
bool aheadHeld = false;

// Block `block` of the open file into `into`; the bytes read (0 at the end of
// the file), or -1.
long ReadBlock(u32 block, u8* into) {
  uint64_t at = uint64_t(block) * BLOCK_SIZE;
  if (!aheadHeld || at < aheadStart || at >= aheadStart + aheadLength) {
    // Asking for no more than the file holds spares the read that finds its end.
    uint64_t size = currentModule->fileSize;
    size_t want = at < size && size - at < READ_AHEAD ? static_cast<size_t>(size - at) : READ_AHEAD;
    long got = HostReadAt(objectFileHandle, ahead, want, at);
    if (got < 0) return -1;
    aheadStart = at;
    aheadLength = static_cast<u32>(got);
    aheadHeld = true;
  }
  uint64_t left = aheadStart + aheadLength - at;
  u32 n = left < BLOCK_SIZE ? static_cast<u32>(left) : BLOCK_SIZE;
  std::memcpy(into, ahead + (at - aheadStart), n);
  return n;
}
}  // namespace

void nclose() {
  aheadHeld = false;
  if (objectFileHandle != -1) {
    if (HostClose(objectFileHandle) != 0 && currentModule)
      Error(WARNING, 0, 51, currentModule->fileName, -1);
  }
  if (rbuf) rbuf->blockNumber = NO_BLOCK;
  objectFileHandle = -1;
}

void SetCurMod(ModuleRecord* m) {
  nclose();
  m->readPosition = 0;
  currentModule = m;
}

int nread(void* destination, u32 count) {
  ModuleRecord* m = currentModule;
  u8* out = static_cast<u8*>(destination);
  for (;;) {
    u32 block = m->readPosition / BLOCK_SIZE;
    u32 offset = m->readPosition % BLOCK_SIZE;
    u32 available = BLOCK_SIZE - offset;

    // Pass 2 reads forward only: the block behind is no longer needed.
    if (pass == 2 && block > 0 && m->blockMap && block - 1 < BlockCount(m) &&
        BlockBit(m, block - 1)) {
      BlockBuffer* b = BlockIndex(m)[block - 1];
      Unlink(m, b);
      nfree(b);
    }

    BlockBuffer* source;
    if (rbuf->blockNumber == block) {
      source = rbuf;
    } else if (m->blockMap && block < BlockCount(m) && BlockBit(m, block)) {
      source = BlockIndex(m)[block];
    } else {
      if (objectFileHandle == -1) {
        u32 position = m->readPosition;
        if (nopen(m) != 0) return -1;
        m->readPosition = position;
      }
      long got = ReadBlock(block, rbuf->data);
      if (got < 0) Error(FATAL, 3, 3, m->fileName, -1);
      std::memset(rbuf->data + got, 0, BLOCK_SIZE - static_cast<u32>(got));
      rbuf->blockNumber = block;
      source = rbuf;
      if (pass == 1 && block < BlockCount(m) && got < static_cast<long>(BLOCK_SIZE)) {
        // The file's last block is kept in the room its bytes take.
        u32 size = static_cast<u32>(offsetof(BlockBuffer, data) + static_cast<u32>(got));
        BlockBuffer* tail = static_cast<BlockBuffer*>(Balloc([size] { return TailAlloc(size); }));
        if (tail) {
          tail->blockNumber = block;
          std::memcpy(tail->data, rbuf->data, static_cast<size_t>(got));
          PushCached(m, tail);
          rbuf->blockNumber = NO_BLOCK;
          source = tail;
        }
      } else if (pass == 1 && block < BlockCount(m)) {
        BlockBuffer* fresh = static_cast<BlockBuffer*>(
            Balloc([] { return HeapAlloc(sizeof(BlockBuffer), true, false); }));
        if (fresh) {
          fresh->blockNumber = NO_BLOCK;
          PushCached(m, rbuf);
          rbuf = fresh;
        }
      }
    }

    if (available < count) {
      CopyFromBlock(out, source, offset, available);
      out += available;
      m->readPosition += available;
      count -= available;
      continue;
    }
    CopyFromBlock(out, source, offset, count);
    m->readPosition += count;
    return 0;
  }
}

void ReleaseCachedBlocks(ModuleRecord* m) {
  while (m->cachedBlocks) HeapFree(TakeFirstCached(m));
}

u32 CurrentFileSize() {
  ModuleRecord* m = currentModule;
  if (!m->blockMap) {
    u32 position = m->readPosition;
    nopen(m);
    m->readPosition = position;
  }
  return m->fileSize;
}

// ===========================================================================
// The allocator's release rules.

// Takes the most recently cached block of module m off its list.
static BlockBuffer* TakeFirstCached(ModuleRecord* m) {
  BlockBuffer* b = m->cachedBlocks;
  Unlink(m, b);
  return b;
}

// nalloc's rules around one way of getting the block: release cached blocks,
// flush once in pass 2, and end the run when nothing is left.
template <typename Get>
static void* Obtain(u32 size, Get get) {
  bool flushed = false;
  for (;;) {
    void* p = get();
    if (p) return p;

    // Release from the modules up to the current one; after a flush also
    // from those behind it.
    ModuleRecord* chosen = nullptr;
    for (ModuleRecord* m = moduleListHead; m; m = m->next) {
      if (m->cachedBlocks) {
        chosen = m;
        break;
      }
      if (m == currentModule && !flushed) break;
    }
    if (chosen) {
      BlockBuffer* b = TakeFirstCached(chosen);
      if (chosen == currentModule && rbuf->blockNumber == NO_BLOCK) {
        // The reader still finds the block in rbuf.
        if (*TagOf(b) & TAG_TAIL) {
          CopyFromBlock(rbuf->data, b, 0, BLOCK_SIZE);
          rbuf->blockNumber = b->blockNumber;
          HeapFree(b);
        } else {
          HeapFree(rbuf);
          rbuf = b;
        }
      } else {
        HeapFree(b);
      }
      continue;
    }
    if (pass == 2 && !flushed) {
      ++flushCount;
      WriteEXE();
      flushed = true;
      continue;
    }
    Error(FATAL, 2, 2, static_cast<unsigned>(size));
  }
}

void* nalloc(u32 size) {
  return Obtain(size, [size] { return HeapAlloc(size, true); });
}

void* ncopy(const void* bytes, u32 size) {
  void* p = Obtain(size, [size] { return HeapAlloc(size, true, false); });
  std::memcpy(p, bytes, size);
  return p;
}

void* nkeep(u32 size, int lane) {
  return Obtain(size, [size, lane] { return KeepAlloc(size, lane); });
}

// balloc's rules around one way of getting the block: only blocks of the
// modules in front of the current one are released.
template <typename Get>
static void* Balloc(Get get) {
  for (;;) {
    void* p = get();
    if (p) return p;
    ModuleRecord* chosen = nullptr;
    for (ModuleRecord* m = moduleListHead; m; m = m->next) {
      if (m == currentModule) return nullptr;
      if (m->cachedBlocks) {
        chosen = m;
        break;
      }
    }
    if (!chosen) return nullptr;
    HeapFree(TakeFirstCached(chosen));
  }
}

void* balloc(u32 size) {
  return Balloc([size] { return HeapAlloc(size, true); });
}

void* nrealloc(void* block, u32 size) {
  if (!block) return nalloc(size);
  void* p = HeapResize(block, size);
  if (p) return p;
  HeapFree(nalloc(size));
  return HeapResize(block, size);
}

// ===========================================================================
// The output file.  Writes land at absolute offsets; sequential writes are
// gathered in one buffer, which is flushed before any write out of its order,
// at close and before the file is deleted.  The file's length is kept here:
// the process is its only writer.
namespace {

constexpr size_t OUT_CAP = 256 << 10;
int outputFileHandle = -1;
std::string outputPath;
// Not allocated: the allocator writes finished data through it when memory
// runs short.
u8 outBuffer[OUT_CAP];
uint64_t bufStart = 0;
size_t bufLen = 0;
uint64_t fileLength = 0;  // including what the buffer holds
const u8 zeroBlock[1024] = {};

void WriteFailed(long result) { Error(FATAL, 10, 43, outputFileName, static_cast<int>(result)); }

void FlushOutput() {
  if (!bufLen) return;
  size_t n = bufLen;
  bufLen = 0;
  long r = HostWriteAt(outputFileHandle, outBuffer, n, bufStart);
  if (r != static_cast<long>(n)) WriteFailed(r);
}

void Put(uint64_t at, const u8* p, size_t n) {
  if (bufLen && at >= bufStart && at <= bufStart + bufLen && at - bufStart + n <= OUT_CAP) {
    std::memcpy(outBuffer + (at - bufStart), p, n);
    size_t end = static_cast<size_t>(at - bufStart) + n;
    if (end > bufLen) bufLen = end;
  } else {
    FlushOutput();
    if (n >= OUT_CAP) {
      long r = HostWriteAt(outputFileHandle, p, n, at);
      if (r != static_cast<long>(n)) WriteFailed(r);
    } else {
      bufStart = at;
      std::memcpy(outBuffer, p, n);
      bufLen = n;
    }
  }
  if (at + n > fileLength) fileLength = at + n;
}

}  // namespace

int OpenOutputFile() {
  outputFileHandle = HostCreate(outputFileName, &outputPath);
  if (outputFileHandle < 0) Error(FATAL, 9, 1, outputFileName, -1);
  outputFileCreated = 1;
  fileLength = 0;
  bufLen = 0;
  return 0;
}

int nwrite(u32 offset, const void* buffer, u32 count) {
  // Gaps behind the end of the file read as zero bytes.
  while (offset > fileLength) {
    uint64_t gap = offset - fileLength;
    size_t n = gap > sizeof zeroBlock ? sizeof zeroBlock : static_cast<size_t>(gap);
    Put(fileLength, zeroBlock, n);
  }
  if (count) Put(offset, static_cast<const u8*>(buffer), count);
  return 0;
}

void FlushOutputFile() {
  if (outputFileHandle >= 0) FlushOutput();
}

void CloseOutputFile() {
  if (outputFileHandle < 0) return;
  FlushOutput();
  if (HostFinishWrite(outputFileHandle) != 0) WriteFailed(-1);
  int r = HostClose(outputFileHandle);
  outputFileHandle = -1;
  if (r != 0) Error(WARNING, 0, 51, outputFileName, -1);
}

void DeleteOutputFile() {
  if (outputFileHandle >= 0) {
    if (bufLen) HostWriteAt(outputFileHandle, outBuffer, bufLen, bufStart);
    bufLen = 0;
    HostClose(outputFileHandle);
    outputFileHandle = -1;
  }
  if (!outputPath.empty()) HostDelete(outputPath.c_str());
}

void ResetFileIO() {
  if (objectFileHandle >= 0) HostClose(objectFileHandle);
  objectFileHandle = -1;
  aheadHeld = false;
  currentModule = nullptr;
  rbuf = nullptr;
  if (outputFileHandle >= 0) HostClose(outputFileHandle);
  outputFileHandle = -1;
  outputPath.clear();
  bufLen = 0;
  bufStart = 0;
  fileLength = 0;
  flushCount = 0;
  HostCloseAll();  // files a fatal error left open (custom data, list files)
  HeapReleaseAll();
  HostReleaseSpares();
}
