// vkxlink8.cpp: the images, the relocation, import and export tables, the
// dependent modules, the custom data, the debug records and the header.
#include "writer/vkxlink8.h"

#include <cstring>

#include "fileio/host.h"
#include "fileio/vkxlink2.h"
#include "messages/vkxlink5.h"
#include "pass1/vkxlink1.h"
#include "pass2/vkxlink3.h"
#include "pass2/vkxlink9.h"

int WriteData(u32 offset, const void* bytes, u32 length) { return nwrite(offset, bytes, length); }

// ---------------------------------------------------------------------------
// The images.

int WriteEXE() {
  if (verboseFlag) ShowProgress();
  u32 codeBase = HeaderGet(HDR_CODE_IMAGE_OFFSET);
  u32 dataBase = HeaderGet(HDR_DATA_IMAGE_OFFSET);
  for (SegmentRecord* s = firstSeg; s; s = s->next) {
    DataRecord* keep = nullptr;  // the last record left in the list
    for (DataRecord* r = s->dataHead; r;) {
      DataRecord* next = r->next;
      if (next) {  // the records and their bytes lie apart: fetch ahead
        __builtin_prefetch(next->data);
        if (next->next) __builtin_prefetch(next->next);
      }
      if (r->type & 0xA0) {  // still current: fixups may patch it
        keep = r;
        r = next;
        continue;
      }
      u32 at = s->address + r->offset + (s->kind ? codeBase : dataBase);
      int result = r->type == 0x02 ? WriteLIDATA(at, r->data, r->length)
                                   : WriteData(at, r->data, r->length);
      if (result) return -1;
      if (keep) keep->next = next;
      else s->dataHead = next;
      nfree(r->data);
      nfree(r);
      r = next;
    }
    s->dataTail = keep;
  }
  return 0;
}

namespace {

// Expansion of iterated data through the reader's 4096-byte block buffer.
struct Staging {
  u32 position;  // where the staged bytes go in the file
  u32 fill;
  u8* bytes;
  bool failed;

  void Flush() {
    if (fill && !failed && WriteData(position, bytes, fill)) failed = true;
    position += fill;
    fill = 0;
  }
  void Copy(const u8* p, u32 n) {
    if (fill + n > BLOCK_SIZE) Flush();
    std::memcpy(bytes + fill, p, n);
    fill += n;
  }
  // Stages `count` more copies of the n bytes staged last, at `from`: copies
  // of what is staged, doubling, and the pattern moved to the front whenever
  // the buffer has been written out.
  void Repeat(u32 from, u32 n, u32 count) {
    while (count && !failed) {
      u32 room = (BLOCK_SIZE - fill) / n;
      if (room == 0) {
        Flush();
        std::memmove(bytes, bytes + from, n);
        from = 0;
        fill = n;
        --count;
        continue;
      }
      u32 k = (fill - from) / n;
      if (k > room) k = room;
      if (k > count) k = count;
      std::memcpy(bytes + fill, bytes + from, k * n);
      fill += k * n;
      count -= k;
    }
  }
};

u32 U16(const u8* p) { return p[0] | (u32(p[1]) << 8); }

// Expands one block at *p and moves *p past it.  Blocks that expand to
// nothing are stepped over without running their repetitions.
void ExpandBlock(const u8*& p, const u8* end, int depth, Staging& st) {
  const u8* start = p;
  int64_t size = IteratedBlockSize(p, end, depth);  // also steps over it
  if (size <= 0 || st.failed) return;
  const u8* q = start;
  u32 repeat = U16(q);
  u32 blocks = U16(q + 2);
  q += 4;
  // The first repetition is expanded; the others are copies of its bytes
  // while they are still staged as one piece.
  for (u32 r = 0; r < repeat && !st.failed; ++r) {
    u32 from = st.fill;
    u32 position = st.position;
    if (blocks == 0) {
      st.Copy(q + 1, *q);
    } else {
      const u8* nested = q;
      for (u32 b = 0; b < blocks; ++b) ExpandBlock(nested, end, depth + 1, st);
    }
    if (st.position == position && st.fill > from) {
      st.Repeat(from, st.fill - from, repeat - r - 1);
      return;
    }
  }
}

}  // namespace

int WriteLIDATA(u32 offset, const u8* data, u32 length) {
  rbuf->blockNumber = NO_BLOCK;  // the reader loads its block again
  Staging st{offset, 0, rbuf->data, false};
  const u8* p = data;
  const u8* end = data + length;
  while (p < end && !st.failed) {
    const u8* before = p;
    ExpandBlock(p, end, 0, st);
    if (p == before) break;  // malformed: taken in records never are
  }
  st.Flush();
  return st.failed ? -1 : 0;
}

// ---------------------------------------------------------------------------
// The tables.

namespace {

// Builds one packed table entry before it is written in one piece.
struct Entry {
  u8 bytes[4 + 1 + 256 + 4];
  u32 n = 0;
  void Byte(u32 v) { bytes[n++] = static_cast<u8>(v); }
  void U32(u32 v) {
    for (int i = 0; i < 4; ++i) bytes[n++] = static_cast<u8>(v >> (8 * i));
  }
  void Name(const char* s) {
    u32 len = static_cast<u32>(std::strlen(s));
    if (len > 255) len = 255;
    Byte(len);
    std::memcpy(bytes + n, s, len);
    n += len;
  }
  u32 WriteAt(u32 at) {
    WriteData(at, bytes, n);
    return at + n;
  }
};

// Gathers the entries of a table as they follow one another in the file and
// writes them in large pieces; the owner flushes it at the table's end.
struct Sink {
  u32 start;  // the file offset of bytes[0]
  u32 n = 0;
  static constexpr u32 CAP = 1 << 16;
  static u8 bytes[CAP];

  explicit Sink(u32 at) : start(at) {}
  u32 At() const { return start + n; }
  void Flush() {
    u32 k = n;
    n = 0;
    if (k) WriteData(start, bytes, k);
    start += k;
  }
  void Put(const Entry& e) {
    if (n + e.n > CAP) Flush();
    std::memcpy(bytes + n, e.bytes, e.n);
    n += e.n;
  }
  // Sets 4 bytes already put, in the buffer or in the file.
  void Patch(u32 at, u32 v) {
    Entry e;
    e.U32(v);
    if (at >= start && at - start + 4 <= n) std::memcpy(bytes + (at - start), e.bytes, 4);
    else e.WriteAt(at);
  }
};
u8 Sink::bytes[Sink::CAP];

u32 Bits(u32 offset, bool bit30, bool bit31) {
  return offset | (bit30 ? 0x40000000u : 0) | (bit31 ? 0x80000000u : 0);
}

void Heading(const char* text) {
  if (verboseFlag) fputs(text, vkxOut);
}

void Progress() {
  if (verboseFlag) ShowProgress();
}

}  // namespace

int WriteRELOCRecords() {
  Heading("Writing Relocatable Records\n");
  u32 at = HeaderGet(HDR_RELOCATION_OFFSET);
  u32 count = HeaderGet(HDR_RELOCATION_COUNT);
  Sink out(at + 4 * count);
  for (RelocRecord* r = relocListHead; r; r = r->next) {
    Progress();
    Entry e;
    e.U32(Bits(r->offset, r->locationKind != 0, r->targetKind != 0));
    out.Put(e);
    ++count;
  }
  out.Flush();
  HeaderSet(HDR_RELOCATION_COUNT, count);
  return 0;
}

int WriteImportRecords() {
  Heading("Writing Import Records\n");
  u32 at = HeaderGet(HDR_RELOCATION_OFFSET) + 4 * HeaderGet(HDR_RELOCATION_COUNT);
  HeaderSet(HDR_IMPORT_OFFSET, at);
  u32 count = 0;
  Sink out(at);
  ReferenceCopies copies;
  for (ImportRecord* r = importListHead; r; r = r->next) {
    Progress();
    if (!r->references) continue;
    Entry name;
    name.Name(r->name);
    out.Put(name);
    u32 countAt = out.At();
    Entry zero;
    zero.U32(0);
    out.Put(zero);
    u32 references = 0;
    for (const ImportFixupRecord* f = copies.Of(r); f; f = f->next) {
      Entry e;
      e.U32(Bits(f->offset, f->locationKind != 0, f->isSegmentRelative != 0));
      out.Put(e);
      ++references;
    }
    out.Patch(countAt, references);
    ++count;
  }
  at = out.At();
  out.Flush();
  HeaderSet(HDR_IMPORT_COUNT, count);
  HeaderSet(HDR_EXPORT_OFFSET, at);
  HeaderSet(HDR_EXPORT_COUNT, 0);
  return 0;
}

int WriteExportRecords() {
  Heading("Writing Export Records\n");
  u32 at = HeaderGet(HDR_EXPORT_OFFSET);
  u32 count = 0;
  Sink out(at);
  for (ExportRecord* x = exportListHead; x; x = x->next) {
    Progress();
    PublicRecord* p = FindPublic(x->name);
    if (p && p->resolution == RES_DEFINED && p->kind != KIND_ABS) {
      x->symbol = p;
      Entry e;
      e.Name(x->name);
      e.U32(p->address | (p->kind ? 0x80000000u : 0));
      out.Put(e);
      ++count;
    } else if (!FindImport(x->name)) {
      Error(WARNING, 35, 91, x->name);
    }
  }
  at = out.At();
  out.Flush();
  HeaderSet(HDR_EXPORT_COUNT, count);
  HeaderSet(HDR_DEPENDENT_MODULE_OFFSET, at);
  return 0;
}

int WriteDependentModuleRecords() {
  Heading("Writing Dependent Module Records\n");
  u32 at = HeaderGet(HDR_DEPENDENT_MODULE_OFFSET);
  u32 count = 0;
  Sink out(at);
  for (DependentModuleRecord* d = dependentModuleListHead; d; d = d->next) {
    Progress();
    Entry e;
    e.Name(d->name);
    out.Put(e);
    ++count;
  }
  at = out.At();
  out.Flush();
  HeaderSet(HDR_DEPENDENT_MODULE_COUNT, count);
  HeaderSet(HDR_CUSTOM_DATA_OFFSET, at);
  return 0;
}

int WriteCustomData() {
  u32 start = HeaderGet(HDR_CUSTOM_DATA_OFFSET);
  HeaderSet(HDR_DEBUG_INFO_OFFSET, start);
  if (!customDataFileName[0]) return 0;
  Heading("Writing Custom Data\n");
  FlushOutputFile();  // the file may be the output module itself
  int fd = HostOpenRead(customDataFileName);
  if (fd < 0) Error(FATAL, 9, 1, customDataFileName, -1);
  // The file is copied as it was when opened: a file that grows while it is
  // read (the output module itself, named by CUSTOM) would never end.
  int64_t size = HostFileSize(fd);
  uint64_t remaining = size < 0 ? UINT64_MAX : static_cast<uint64_t>(size);
  u8* buffer = static_cast<u8*>(nalloc(BLOCK_SIZE));
  u32 at = start;
  for (;;) {
    Progress();
    size_t want = remaining < BLOCK_SIZE ? static_cast<size_t>(remaining) : BLOCK_SIZE;
    long n = want ? HostRead(fd, buffer, want) : 0;
    if (n < 0) Error(FATAL, 3, 3, customDataFileName, -1);
    if (n == 0) break;
    WriteData(at, buffer, static_cast<u32>(n));
    at += static_cast<u32>(n);
    remaining -= static_cast<uint64_t>(n);
  }
  nfree(buffer);
  if (HostClose(fd) != 0) Error(WARNING, 0, 51, customDataFileName, -1);
  HeaderSet(HDR_CUSTOM_DATA_SIZE, at - start);
  HeaderSet(HDR_DEBUG_INFO_OFFSET, at);
  return 0;
}

int WriteDebugInfo() {
  if (!IncludeDebugInfo) return 0;
  Heading("Writing Debug Information\n");
  u32 at = HeaderGet(HDR_DEBUG_INFO_OFFSET);
  u32 count = 0;
  Sink out(at);
  for (PublicRecord* p = publicListHead; p; p = p->next) {
    Progress();
    if (p->resolution != RES_DEFINED) continue;
    Entry e;
    e.Byte(p->kind);
    e.U32(p->address);
    e.Name(p->name);
    out.Put(e);
    ++count;
  }
  out.Flush();
  HeaderSet(HDR_DEBUG_RECORD_COUNT, count);
  return 0;
}

// ---------------------------------------------------------------------------
// The header.

// Resolves one procedure to its code-image offset.  notInCode and unresolved
// are the message numbers with their exit codes.
static void Procedure(const char* name, u32 field, int notInCodeCode, int notInCode,
                      int unresolvedCode, int unresolved, bool required) {
  PublicRecord* p = FindPublic(name);
  if (!p) {
    if (required) Error(FATAL, unresolvedCode, unresolved, name);
    return;
  }
  if (p->kind != KIND_CODE) Error(FATAL, notInCodeCode, notInCode, p->name);
  if (p->resolution != RES_DEFINED) Error(FATAL, unresolvedCode, unresolved, name);
  HeaderSet(field, p->address);
}

int WriteVKXHeader() {
  Heading("Writing VKX Header\n");
  std::memcpy(vkxHeader.bytes + HDR_SIGNATURE, "Velmora Loadable Module\x1A", 24);
  HeaderSet(HDR_VERSION, 4);
  const char* component = LastPathComponent(outputFileName);
  size_t n = std::strlen(component);
  if (n > 12) {
    component += n - 12;
    n = 12;
  }
  vkxHeader.bytes[HDR_MODULE_NAME_LENGTH] = static_cast<u8>(n);
  std::memset(vkxHeader.bytes + HDR_MODULE_NAME, 0, 13);
  std::memcpy(vkxHeader.bytes + HDR_MODULE_NAME, component, n);

  Procedure(startProcedureName, HDR_START_OFFSET, 37, 83, 38, 84, true);
  Procedure(exitProcedureName, HDR_EXIT_OFFSET, 39, 85, 40, 86, true);
  if (checkProcedureName[0])
    Procedure(checkProcedureName, HDR_CHECK_UNLOAD_OFFSET, 39, 97, 40, 96, false);

  return WriteData(0, vkxHeader.bytes, HeaderGet(HDR_CODE_IMAGE_OFFSET));
}
