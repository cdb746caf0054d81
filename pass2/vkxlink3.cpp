// vkxlink3.cpp: pass 2 reads every module again and hangs each data record on
// its segment.  The most recent data record stays current, so that the
// fixups that follow it (even in the next module) can patch it; the writer
// leaves a current record alone.
#include "pass2/vkxlink3.h"

#include <cstring>

#include "fileio/vkxlink2.h"
#include "messages/vkxlink5.h"
#include "pass1/vkxlink1.h"
#include "pass2/vkxlink4.h"

namespace {
constexpr int64_t SIZE_CAP = int64_t(1) << 40;
}

int64_t IteratedBlockSize(const u8*& p, const u8* end, int depth) {
  if (depth >= LIDATA_DEPTHS || end - p < 4) return -1;
  int64_t repeat = p[0] | (p[1] << 8);
  u32 blocks = p[2] | (u32(p[3]) << 8);
  p += 4;
  int64_t inner = 0;
  if (blocks == 0) {
    if (p >= end) return -1;
    u32 n = *p++;
    if (static_cast<u32>(end - p) < n) return -1;
    p += n;
    inner = n;
  } else {
    for (u32 i = 0; i < blocks; ++i) {
      int64_t s = IteratedBlockSize(p, end, depth + 1);
      if (s < 0) return -1;
      inner += s;
      if (inner > SIZE_CAP) inner = SIZE_CAP;
    }
  }
  int64_t total = repeat * inner;
  return total > SIZE_CAP ? SIZE_CAP : total;
}

int64_t IteratedSize(const u8* data, u32 length) {
  const u8* p = data;
  const u8* end = data + length;
  int64_t total = 0;
  while (p < end) {
    int64_t s = IteratedBlockSize(p, end, 0);
    if (s < 0) return -1;
    total += s;
    if (total > SIZE_CAP) total = SIZE_CAP;
  }
  return total;
}

// The current record is complete: the writer may place it from now on.  An
// empty one belongs to no segment and goes at once.
static void RetireCurrentRecord() {
  DataRecord* r = currentDataBuffer;
  if (!r) return;
  if (r->length) {
    r->type &= 0x0F;
  } else {
    nfree(r);
    currentDataBuffer = nullptr;
  }
}

int ProcessDATA(ModuleRecord* m, const u8* body, u32 bodyLength, u8 recordType) {
  RecordCursor c(m, body, bodyLength);
  SegmentRecord* seg = SegmentAt(m, GetIndex(c));
  u32 offset = c.u32le();
  u32 length = c.remaining();
  int64_t size = length;
  if (recordType == 0xA2) {
    size = IteratedSize(c.p, length);
    if (size < 0) MalformedRecord(m);
  }
  // Bytes past the segment's end would land on the next segment or the tables.
  if (size > 0 && int64_t(offset) + size > int64_t(seg->length))
    RecordError(FATAL, 45, 114, m, seg->name);

  DataRecord* r = static_cast<DataRecord*>(nalloc(sizeof(DataRecord)));
  if (length) r->data = static_cast<u8*>(ncopy(c.p, length));
  r->offset = offset;
  r->length = length;
  r->type = recordType;
  currentSegment = seg;
  // A record without bytes is current (a fixup into it lies outside it) but
  // has nothing to place, so it is not hung on its segment: the writer would
  // otherwise fill the file with zeros up to its offset.
  if (length) {
    if (!seg->dataTail) seg->dataHead = r;
    else seg->dataTail->next = r;
    seg->dataTail = r;
  }
  RetireCurrentRecord();
  r->next = nullptr;
  currentDataBuffer = r;
  return 0;
}

int ProcessMODEND(ModuleRecord* m, const u8* body, u32 bodyLength) {
  RecordCursor c(m, body, bodyLength);
  if (c.byte() & 0x40) Error(WARNING, 0, 67, m->fileName, ModName(m));
  return 0;
}

void Link() {
  if (verboseFlag) fprintf(vkxOut, "Pass 2\n");
  pass = 2;
  u32 bufferSize = 2048;
  u8* buffer = static_cast<u8*>(nalloc(bufferSize));
  bool failed = false;

  for (ModuleRecord* m = moduleListHead; m && !failed; m = m->next) {
    if (verboseFlag) ShowProgress();
    SetCurMod(m);
    u32 recordOffset = 0;
    for (bool ended = false; !ended && !failed;) {
      u8 type;
      u32 bodyLength;
      if (ReadRecordHeader(m, recordOffset, &type, &bodyLength)) {
        failed = true;
        break;
      }
      if (type == 0x80 || type == 0x8A || type == 0x9C || type == 0xA0 || type == 0xA2) {
        currentRecordType = type;
        if (bodyLength > bufferSize) {
          void* p = nrealloc(buffer, bodyLength);
          if (!p) {
            failed = true;
            break;
          }
          buffer = static_cast<u8*>(p);
          bufferSize = bodyLength;
        }
        if (nread(buffer, bodyLength)) {
          failed = true;
          break;
        }
        int r = 0;
        switch (type) {
          case 0x80: r = ProcessTHEADR(m, buffer, bodyLength); break;
          case 0x8A: r = ProcessMODEND(m, buffer, bodyLength); ended = true; break;
          case 0x9C: r = ProcessFIXUPP(m, buffer, bodyLength); break;
          default: r = ProcessDATA(m, buffer, bodyLength, type);
        }
        if (r) failed = true;
      }
      recordOffset += bodyLength + 4;
      m->readPosition = recordOffset;
    }
    // Nothing reads this module again: its last blocks go now, not when
    // memory runs short.
    ReleaseCachedBlocks(m);
  }

  nfree(buffer);
  nclose();
  if (!failed) RetireCurrentRecord();
}
