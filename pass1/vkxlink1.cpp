// vkxlink1.cpp: pass 1 reads the definition records of every module into the
// link tables; address assignment then lays out both images.
#include "pass1/vkxlink1.h"

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fileio/largearray.h"
#include "fileio/vkxlink2.h"
#include "messages/vkxlink5.h"
#include "pass1/nameindex.h"

bool useLookupIndexes = true;
static bool indexesReleased = false;  // by ReleaseLookupIndexes
// Whether the finds go through the indexes.
static bool Indexed() { return useLookupIndexes && !indexesReleased; }

// ---------------------------------------------------------------------------
// Indexes beside the lists.  They never change what a walk would find; they
// only find it without walking.
namespace {

NameIndex<PublicRecord> publicIndex;
NameIndex<ImportRecord> importIndex;
NameIndex<GroupRecord> groupIndex;

// Per class (compared ignoring case): its last segment, and the number of
// the block of equally spelled segments that ends the class.  A new block
// begins whenever a segment spelled otherwise is placed at the class's end;
// the walk for a run of combined segments searches only the last block.
struct ClassInfo {
  SegmentRecord* last;
  u32 block;
};
std::unordered_map<std::string, ClassInfo> classes;

// Per run of combined public segments (exact class, name, combine type): its
// first and its last segment, and the block of its class it stands in.  A
// run of an earlier block is out of the walk's reach.
struct RunInfo {
  SegmentRecord* head;
  SegmentRecord* last;
  u32 block;
};
std::unordered_map<std::string, RunInfo> runs;

struct PairHash {
  size_t operator()(const std::pair<const void*, const void*>& p) const {
    return std::hash<const void*>()(p.first) * 31 + std::hash<const void*>()(p.second);
  }
};
std::unordered_set<std::pair<const void*, const void*>, PairHash> groupMembers;

// Every public record, in the order CreateSymbol made them, which is the
// order of their memory, mostly: kept for the map's sorts only when a map is
// written, and complete unless it once could not grow.
LargeArray<PublicRecord*> createdPublics(kInOrder);
size_t createdCount = 0;
bool createdComplete = true;

u8* recordBuffer = nullptr;
std::vector<uint64_t> recordHashes;  // of the names of the record being read
u32 recordBufferSize = 0;

}  // namespace

void ResetPass1() {
  recordHashes.clear();
  createdPublics.Release();
  createdCount = 0;
  createdComplete = true;
  publicIndex.clear();
  importIndex.clear();
  groupIndex.clear();
  indexesReleased = false;
  classes.clear();
  runs.clear();
  groupMembers.clear();
  recordBuffer = nullptr;  // heap memory: freed by the heap's reset
  recordBufferSize = 0;
}

void IndexOutOfMemory(size_t bytes) { Error(FATAL, 2, 2, static_cast<unsigned>(bytes)); }

void ReleaseLookupIndexes() {
  publicIndex.clear();
  importIndex.clear();
  groupIndex.clear();
  indexesReleased = true;
}

PublicRecord* FindPublic(const char* name) {
  if (Indexed()) return publicIndex.find(name);
  for (PublicRecord* p = publicListHead; p; p = p->next)
    if (std::strcmp(p->name, name) == 0) return p;
  return nullptr;
}

ImportRecord* FindImport(const char* name) {
  if (Indexed()) return importIndex.find(name);
  for (ImportRecord* r = importListHead; r; r = r->next)
    if (std::strcmp(r->name, name) == 0) return r;
  return nullptr;
}

void IndexImport(ImportRecord* r) { importIndex.put(r); }

size_t numberedFrom = size_t(1) << 16;

bool SymbolsNumbered() { return mapFlag && createdComplete && createdCount >= numberedFrom; }

PublicRecord* const* CreatedPublics(size_t* count) {
  *count = createdComplete ? createdCount : 0;
  return createdPublics.get();
}

void ReleaseCreatedPublics() {
  createdPublics.Release();
  createdCount = 0;  // the numbers given stay good: the externals' tables hold them
}

static GroupRecord* FindGroup(const char* name) {
  if (Indexed()) return groupIndex.find(name);
  for (GroupRecord* g = groupListHead; g; g = g->next)
    if (std::strcmp(g->name, name) == 0) return g;
  return nullptr;
}

// Grows a table by one entry; the capacity doubles so that growing costs
// nothing per entry.
template <typename T>
static void Append(T**& table, u32& count, u32& capacity, T* entry) {
  if (count == capacity) {
    u32 cap = capacity ? capacity * 2 : 8;
    void* p = nrealloc(table, cap * static_cast<u32>(sizeof(T*)));
    if (!p) Error(FATAL, 2, 2, static_cast<unsigned>(cap * sizeof(T*)));
    table = static_cast<T**>(p);
    capacity = cap;
  }
  table[count++] = entry;
}

static char* CopyName(const u8* s, u32 n) {
  char* p = static_cast<char*>(nalloc(n + 1));
  std::memcpy(p, s, n);
  p[n] = 0;
  return p;
}

// ---------------------------------------------------------------------------
// The record loop.

int ReadRecordHeader(ModuleRecord* m, u32 recordOffset, u8* type, u32* bodyLength) {
  uint64_t size = CurrentFileSize();
  if (uint64_t(recordOffset) + 3 > size) UnexpectedEnd(m, recordOffset);
  u8 h[3];
  if (nread(h, 3)) return -1;
  u32 length = h[1] | (u32(h[2]) << 8);
  if (length == 0 || uint64_t(recordOffset) + 3 + length > size) UnexpectedEnd(m, recordOffset + 3);
  *type = h[0];
  *bodyLength = length - 1;
  return 0;
}

static u8* ReadBody(u32 bodyLength) {
  if (bodyLength > recordBufferSize) {
    void* p = nrealloc(recordBuffer, bodyLength);
    if (!p) Error(FATAL, 2, 2, static_cast<unsigned>(bodyLength));
    recordBuffer = static_cast<u8*>(p);
    recordBufferSize = bodyLength;
  }
  if (nread(recordBuffer, bodyLength)) return nullptr;
  return recordBuffer;
}

static int AbandonPass1() {
  if (recordBuffer) nfree(recordBuffer);
  recordBuffer = nullptr;
  recordBufferSize = 0;
  nclose();
  return -1;
}

int BuildLinkTables() {
  if (verboseFlag) fprintf(vkxOut, "Pass 1\n");
  pass = 1;
  // A map sorts the publics in arrays as large as the index's last tables.
  publicIndex.keepOutgrownTables(mapFlag);
  recordBuffer = static_cast<u8*>(nalloc(2048));
  recordBufferSize = 2048;

  for (ModuleRecord* m = moduleListHead; m; m = m->next) {
    if (verboseFlag) ShowProgress();
    LNameCount = 0;
    if (nopen(m)) return AbandonPass1();
    u32 recordOffset = 0;
    state = 0;
    for (;;) {
      u8 type;
      u32 bodyLength;
      if (ReadRecordHeader(m, recordOffset, &type, &bodyLength)) return AbandonPass1();
      currentRecordType = type;
      bool moduleEnd = false;
      int (*handler)(ModuleRecord*, const u8*, u32) = nullptr;
      switch (type) {
        case 0x80: handler = ProcessTHEADR; break;
        case 0x88: handler = Process386COMENT; break;
        case 0x96: handler = ProcessLNAMES; break;
        case 0x98: handler = ProcessSEGDEF; break;
        case 0x9A: handler = ProcessGRPDEF; break;
        case 0x90: handler = ProcessPUBDEF; break;
        case 0x8C: handler = ProcessEXTDEF; break;
        case 0x8A:
          if (state < 2) {
            Error(ERROR, 21, 53, m->fileName);
            return AbandonPass1();
          }
          moduleEnd = true;
          break;
        case 0x6E: case 0x82: case 0x8E: case 0x94: case 0x9C: case 0xA0: case 0xA2:
          break;
        default:
          Error(ERROR, 4, 4, static_cast<int>(type), m->fileName, ModName(m),
                static_cast<unsigned long>(m->readPosition - 3));
      }
      if (handler) {
        const u8* body = ReadBody(bodyLength);
        if (!body) return AbandonPass1();
        if (type == 0x88) {
          if (state == 1 && handler(m, body, bodyLength) == 0) state = 2;
        } else {
          if (handler(m, body, bodyLength)) return AbandonPass1();
          if (type == 0x80) state = 1;
        }
      }
      recordOffset += bodyLength + 4;
      m->readPosition = recordOffset;
      if (moduleEnd) break;
    }
  }

  nfree(recordBuffer);
  recordBuffer = nullptr;
  recordBufferSize = 0;
  nclose();
  LocateSegs();
  LocateGrps();
  LocatePubs();
  return 0;
}

int ProcessTHEADR(ModuleRecord* m, const u8* body, u32 bodyLength) {
  RecordCursor c(m, body, bodyLength);
  u32 n;
  const u8* name = c.name(&n);
  char* copy = CopyName(name, n);
  if (m->theadrName) nfree(m->theadrName);
  m->theadrName = copy;
  return 0;
}

int ProcessLNAMES(ModuleRecord* m, const u8* body, u32 bodyLength) {
  RecordCursor c(m, body, bodyLength);
  u32 count = 0;
  while (!c.atEnd()) {
    u32 n;
    c.name(&n);
    ++count;
  }
  c = RecordCursor(m, body, bodyLength);
  for (u32 i = 0; i < count; ++i) {
    u32 n;
    const u8* s = c.name(&n);
    // Kept to the end, with the other modules' names: the segment tables
    // read them one module after the other.
    char* name = static_cast<char*>(nkeep(n + 1, NAME_LANE));
    std::memcpy(name, s, n);
    Append(m->lnames, LNameCount, m->lnamesCap, name);
  }
  return 0;
}

int Process386COMENT(ModuleRecord*, const u8* body, u32 bodyLength) {
  static const u8 sevenByteForm[7] = {0x80, 0x86, 0x00, 0x20, 0x4C, 0x4F, 0x4E};
  if (bodyLength >= 7 && std::memcmp(body + 2, "80386", 5) == 0) return 0;
  if (bodyLength >= 7 && std::memcmp(body, sevenByteForm, 7) == 0) return 0;
  return -1;
}

// ---------------------------------------------------------------------------
// Segments and groups.

static int Combine(const SegmentRecord* s) { return (s->acbp >> 2) & 7; }

static bool EqualNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return *a == *b;
}

static std::string Folded(const char* s) {
  std::string f(s);
  for (char& ch : f)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
  return f;
}

static std::string RunKey(const char* cls, const char* name, int combine) {
  std::string k(cls);
  k += '\0';
  k += name;
  k += '\0';
  k += static_cast<char>('0' + combine);
  return k;
}

// Boundaries ranked: byte < word < double word < paragraph < page < 4K page.
static int AlignRank(int code) {
  static const int rank[8] = {0, 0, 1, 3, 4, 2, 5, 0};
  return rank[code & 7];
}

static void RaiseAlignment(SegmentRecord* head, int code) {
  if (AlignRank(code) > AlignRank(head->acbp >> 5))
    head->acbp = static_cast<u8>((head->acbp & 0x1F) | (code << 5));
}

// The plain walk: from the class's last segment back through the segments of
// exactly the same class, looking for the last piece of the same public
// segment.  Returns it (and raises its run's head), or nullptr.
static SegmentRecord* WalkForRun(SegmentRecord* classLast, const char* cls, const char* name,
                                 int combine, int align) {
  for (SegmentRecord* s = classLast; s && std::strcmp(s->className, cls) == 0; s = s->prev) {
    if (std::strcmp(s->name, name) == 0 && Combine(s) == combine) {
      SegmentRecord* head = s;
      while (head->prev && std::strcmp(head->prev->name, name) == 0 &&
             Combine(head->prev) == combine && std::strcmp(head->prev->className, cls) == 0)
        head = head->prev;
      RaiseAlignment(head, align);
      return s;
    }
  }
  return nullptr;
}

int ProcessSEGDEF(ModuleRecord* m, const u8* body, u32 bodyLength) {
  RecordCursor c(m, body, bodyLength);
  u8 acbp = c.byte();
  u32 length = c.u32le();
  char* name = LNameAt(m, GetIndex(c));
  int align = acbp >> 5;
  if (align == 0) {
    RecordError(ERROR, 20, 52, m, name);
    return -1;
  }
  char* cls = LNameAt(m, GetIndex(c));
  if (align == 7) {
    RecordError(ERROR, 5, 7, m, align, name);
    return -1;
  }
  u8 kind = std::strcmp(cls, "CODE") == 0 ? KIND_CODE : KIND_DATA;
  int combine = (acbp >> 2) & 7;
  bool isPublic = combine == 2 || combine == 4 || combine == 7;
  if (!isPublic && combine != 0) {
    RecordError(ERROR, 6, 5, m, combine, name);
    return -1;
  }

  // The class's last segment, and the insertion point.
  SegmentRecord* classLast = nullptr;
  ClassInfo* info = nullptr;
  std::string folded;
  if (useLookupIndexes) {
    folded = Folded(cls);
    auto it = classes.find(folded);
    if (it != classes.end()) {
      info = &it->second;
      classLast = info->last;
    }
  } else {
    for (SegmentRecord* s = lastSeg; s; s = s->prev)
      if (EqualNoCase(s->className, cls)) {
        classLast = s;
        break;
      }
  }
  SegmentRecord* insertAfter = classLast ? classLast : lastSeg;

  std::string runKey;
  RunInfo* run = nullptr;
  if (isPublic && classLast) {
    SegmentRecord* found = nullptr;
    if (useLookupIndexes) {
      // The walk stops at once unless the class ends with this spelling.
      if (std::strcmp(classLast->className, cls) == 0) {
        runKey = RunKey(cls, name, combine);
        auto it = runs.find(runKey);
        if (it != runs.end() && it->second.block == info->block) {
          run = &it->second;
          found = run->last;
          RaiseAlignment(run->head, align);
        }
      }
    } else {
      found = WalkForRun(classLast, cls, name, combine, align);
    }
    if (found) insertAfter = found;
  }

  // Segments live to the end; packed together, the walks of the segment list
  // find them a few to a cache line instead of one to a page.
  SegmentRecord* s = static_cast<SegmentRecord*>(nkeep(sizeof(SegmentRecord), SEGMENT_LANE));
  s->acbp = acbp;
  s->kind = kind;
  s->length = length;
  s->name = name;
  s->className = cls;
  if (!insertAfter) {
    firstSeg = lastSeg = s;
  } else {
    s->prev = insertAfter;
    s->next = insertAfter->next;
    if (insertAfter->next) insertAfter->next->prev = s;
    insertAfter->next = s;
    if (insertAfter == lastSeg) lastSeg = s;
  }

  if (useLookupIndexes) {
    if (!info) {
      info = &classes.emplace(folded, ClassInfo{s, 0}).first->second;
    } else if (insertAfter == info->last) {
      if (std::strcmp(info->last->className, cls) != 0) ++info->block;
      info->last = s;
    }
    if (isPublic) {
      if (run) {
        run->last = s;  // s follows the run's last piece
      } else {
        if (runKey.empty()) runKey = RunKey(cls, name, combine);
        runs[runKey] = RunInfo{s, s, info->block};
      }
    }
  }

  Append(m->segments, m->segmentCount, m->segmentsCap, s);
  return 0;
}

int ProcessGRPDEF(ModuleRecord* m, const u8* body, u32 bodyLength) {
  RecordCursor c(m, body, bodyLength);
  char* name = LNameAt(m, GetIndex(c));
  GroupRecord* g = FindGroup(name);
  if (!g) {
    g = static_cast<GroupRecord*>(nalloc(sizeof(GroupRecord)));
    g->name = name;
    g->next = groupListHead;
    groupListHead = g;
    groupIndex.put(g);
  }
  while (!c.atEnd()) {
    c.byte();
    SegmentRecord* s = SegmentAt(m, GetIndex(c));
    bool member;
    if (useLookupIndexes) {
      member = !groupMembers.insert({g, s}).second;
    } else {
      member = false;
      for (u32 i = 0; i < g->segmentCount; ++i)
        if (g->segments[i] == s) member = true;
    }
    if (!member) Append(g->segments, g->segmentCount, g->segmentsCap, s);
  }
  Append(m->groups, m->groupCount, m->groupsCap, g);
  return 0;
}

// ---------------------------------------------------------------------------
// Symbols.

// A name's characters end at its first zero byte, as in a zero-ended copy.
static u32 NameLength(const u8* s, u32 n) {
  return static_cast<u32>(strnlen(reinterpret_cast<const char*>(s), n));
}

// A public or external name: at most 127 characters.
static const u8* SymbolName(RecordCursor& c, u32* n) {
  const u8* s = c.name(n);
  if (*n > NAME_MAX_LEN) MalformedRecord(c.module);
  *n = NameLength(s, *n);
  return s;
}

// The names of a PUBDEF or EXTDEF record are looked up one after the other,
// and each lookup waits on memory.  Before the record is taken in, a scan
// that checks and reports nothing hashes its names; the lookups then ask for
// the slots and the records of the names a few places ahead of their turn.
namespace {
void HashNames(const u8* body, u32 bodyLength, u32 start, bool publics) {
  recordHashes.clear();
  const u8* p = body + start;
  const u8* end = body + bodyLength;
  while (p < end) {
    u32 n = *p++;
    if (static_cast<u32>(end - p) < n) break;
    recordHashes.push_back(HashName(reinterpret_cast<const char*>(p), NameLength(p, n)));
    p += n;
    if (publics) p += 4;
    if (p < end) p += (*p & 0x80) ? 2 : 1;  // the type index
  }
  if (useLookupIndexes)
    for (size_t k = 0; k < recordHashes.size() && k < 16; ++k) publicIndex.prefetchSlot(recordHashes[k]);
}

// The hash of the k-th name, fetching ahead for the names behind it.
uint64_t NameHash(size_t k, const u8* s, u32 n) {
  size_t count = recordHashes.size();
  if (useLookupIndexes) {
    if (k + 16 < count) publicIndex.prefetchSlot(recordHashes[k + 16]);
    if (k + 8 < count) publicIndex.prefetchRecord(recordHashes[k + 8]);
  }
  return k < count ? recordHashes[k] : HashName(reinterpret_cast<const char*>(s), n);
}
}  // namespace

static PublicRecord* LookupSymbol(const u8* s, u32 n, uint64_t h) {
  const char* name = reinterpret_cast<const char*>(s);
  if (useLookupIndexes) return publicIndex.find(name, n, h);
  for (PublicRecord* p = publicListHead; p; p = p->next)
    if (std::strncmp(p->name, name, n) == 0 && p->name[n] == 0) return p;
  return nullptr;
}

// The record and its name in one block, so that a lookup touches one place.
static PublicRecord* CreateSymbol(const u8* s, u32 n, uint64_t h) {
  PublicRecord* p = static_cast<PublicRecord*>(nkeep(static_cast<u32>(sizeof(PublicRecord)) + n + 1, PUBLIC_LANE));
  p->name = reinterpret_cast<char*>(p + 1);
  std::memcpy(p->name, s, n);
  p->name[n] = 0;
  p->next = publicListHead;
  if (publicListHead) publicListHead->prev = p;
  else publicListTail = p;
  publicListHead = p;
  publicIndex.put(p, h);
  if (mapFlag && createdComplete) {
    p->number = static_cast<u32>(createdCount);
    if (!createdPublics.Push(&createdCount, p)) createdComplete = false;
  }
  return p;
}

int ProcessPUBDEF(ModuleRecord* m, const u8* body, u32 bodyLength) {
  RecordCursor c(m, body, bodyLength);
  GetIndex(c);  // the base group: publics are always relative to their segment
  u32 segIndex = GetIndex(c);
  SegmentRecord* seg = nullptr;
  if (segIndex == 0) c.skip(2);
  else seg = SegmentAt(m, segIndex);
  HashNames(body, bodyLength, static_cast<u32>(c.p - body), true);
  for (size_t k = 0; !c.atEnd(); ++k) {
    u32 n;
    const u8* s = SymbolName(c, &n);
    u32 offset = c.u32le();
    GetIndex(c);
    uint64_t h = NameHash(k, s, n);
    PublicRecord* p = LookupSymbol(s, n, h);
    if (p && p->resolution != RES_REFERRED) {
      std::string name(reinterpret_cast<const char*>(s), n);
      RecordError(ERROR, 7, 6, m, name.c_str());
      continue;
    }
    if (!p) p = CreateSymbol(s, n, h);
    if (seg) p->segment = seg;
    p->address = offset;
    p->resolution = RES_DEFINED;
  }
  return 0;
}

int ProcessEXTDEF(ModuleRecord* m, const u8* body, u32 bodyLength) {
  RecordCursor c(m, body, bodyLength);
  HashNames(body, bodyLength, 0, false);
  for (size_t k = 0; !c.atEnd(); ++k) {
    u32 n;
    const u8* s = SymbolName(c, &n);
    GetIndex(c);
    uint64_t h = NameHash(k, s, n);
    PublicRecord* p = LookupSymbol(s, n, h);
    if (!p) p = CreateSymbol(s, n, h);
    Append(m->externals, m->externalCount, m->externalsCap, p);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Address assignment.

static u32 Boundary(int code) {
  static const u32 b[8] = {1, 1, 2, 16, 256, 4, 4096, 1};
  return b[code & 7];
}

void LocateSegs() {
  uint64_t size[2] = {0, 0};
  for (SegmentRecord* s = firstSeg; s; s = s->next) {
    uint64_t& counter = size[s->kind ? 1 : 0];
    u32 b = Boundary(s->acbp >> 5);
    uint64_t address = (counter + b - 1) & ~uint64_t(b - 1);
    counter = address + s->length;
    // The tables of the output cannot carry larger offsets.
    if (counter > 0x3FFFFFFF) Error(FATAL, 46, 115, s->kind ? "CODE" : "DATA");
    s->address = static_cast<u32>(address);
  }

  u32 d = vkxHeader.bytes[HDR_DESCRIPTION_LENGTH];
  u32 at = HDR_DESCRIPTION + d + 1;
  HeaderSet(at, VKXStackSize);
  HeaderSet(at + 4, 0);
  std::memcpy(vkxHeader.bytes + at + 8, " LONG", 5);
  at += 13;
  for (const char* text : {static_cast<const char*>(VKXScreenName), static_cast<const char*>(VKXThreadName)}) {
    u32 n = static_cast<u32>(std::strlen(text));
    vkxHeader.bytes[at] = static_cast<u8>(n);
    std::memcpy(vkxHeader.bytes + at + 1, text, n + 1);
    at += n + 2;
  }
  u32 codeSize = static_cast<u32>(size[1]);
  u32 dataSize = static_cast<u32>(size[0]);
  HeaderSet(HDR_CODE_IMAGE_OFFSET, at);
  HeaderSet(HDR_CODE_IMAGE_SIZE, codeSize);
  HeaderSet(HDR_DATA_IMAGE_OFFSET, at + codeSize);
  HeaderSet(HDR_DATA_IMAGE_SIZE, dataSize);
  HeaderSet(HDR_UNINITIALIZED_DATA_SIZE, 0);
  HeaderSet(HDR_RELOCATION_OFFSET, at + codeSize + dataSize);
  HeaderSet(HDR_RELOCATION_COUNT, 0);
}

void LocateGrps() {
  for (GroupRecord* g = groupListHead; g; g = g->next) {
    if (g->segmentCount == 0) Error(FATAL, 50, 106, g->name);
    u8 kind = g->segments[0]->kind;
    for (u32 i = 1; i < g->segmentCount; ++i)
      if (g->segments[i]->kind != kind) {
        Error(WARNING, 25, 66, g->name);
        break;
      }
    g->kind = kind;
  }
}

void LocatePubs() {
  for (PublicRecord* p = publicListHead; p; p = p->next) {
    if (p->resolution == RES_REFERRED) {
      if (ImportRecord* r = FindImport(p->name)) {
        p->resolution = RES_IMPORTED;
        p->import = r;
      } else {
        Error(ERROR, 8, 8, p->name);
      }
    } else if (p->resolution == RES_DEFINED) {
      if (p->segment) {
        p->address += p->segment->address;
        p->kind = p->segment->kind;
      } else {
        p->kind = KIND_ABS;
      }
    }
  }
}
