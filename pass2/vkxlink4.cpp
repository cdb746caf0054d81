// vkxlink4.cpp: applies the fixups of a FIXUPP record to the current data
// record and records what the output's fixup tables need.
#include "pass2/vkxlink4.h"

#include <cstddef>
#include <vector>

#include "messages/vkxlink5.h"
#include "pass1/vkxlink1.h"
#include "pass2/vkxlink3.h"
#include "pass2/vkxlink9.h"

FixupThreads fixupThreads;

namespace {

// What each external of the module being fixed up stands for, taken from the
// symbols once, at the module's first FIXUPP: a fixup then reads one compact
// entry in place of a symbol record scattered through memory.  Resolutions
// are final after address assignment, so the copy cannot go stale in pass 2.
struct ExternalTarget {
  u32 address;
  u8 resolution;
  u8 kind;
  ImportRecord* import;
};
std::vector<ExternalTarget> externalTargets;
const ModuleRecord* externalsOf = nullptr;

// Nothing after this reads the table's pointers, so when a big map is to be
// written each is replaced by its symbol's number (read with the fields
// beside it): the map then lists the externals from that table in place,
// the i-th number in the i-th 4 bytes, which never overtakes the pointers
// still to be read.
void TakeExternals(ModuleRecord* m) {
  constexpr u32 AHEAD = 16;
  u32 n = m->externalCount;
  externalTargets.resize(n);
  bool numbering = SymbolsNumbered();
  for (u32 i = 0; i < n; ++i) {
    if (i + AHEAD < n) {
      // The fields read below may straddle two cache lines.
      const char* ahead = reinterpret_cast<const char*>(m->externals[i + AHEAD]);
      __builtin_prefetch(ahead + offsetof(PublicRecord, resolution));
      __builtin_prefetch(ahead + offsetof(PublicRecord, import) + sizeof(void*) - 1);
    }
    const PublicRecord* p = m->externals[i];
    externalTargets[i] = {p->address, p->resolution, p->kind, p->import};
    if (numbering) SetExternalNumber(m, i, p->number);
  }
  if (numbering) m->externalsNumbered = true;
  externalsOf = m;
}

// While one module is fixed up, the symbols of the next are fetched into the
// cache a few at each FIXUPP, so that its table finds them there.
const ModuleRecord* fetchingOf = nullptr;
u32 fetched = 0;

void FetchNextExternals(const ModuleRecord* m) {
  const ModuleRecord* n = m->next;
  if (!n) return;
  if (fetchingOf != n) {
    // First the table of pointers, then (from the next FIXUPP on) the symbols.
    fetchingOf = n;
    fetched = 0;
    const char* table = reinterpret_cast<const char*>(n->externals);
    for (u32 at = 0; at < n->externalCount * sizeof(PublicRecord*); at += 64)
      __builtin_prefetch(table + at, 0, 2);
    return;
  }
  for (u32 k = 0; k < 8 && fetched < n->externalCount; ++k, ++fetched) {
    const char* p = reinterpret_cast<const char*>(n->externals[fetched]);
    __builtin_prefetch(p + offsetof(PublicRecord, resolution), 0, 2);
    __builtin_prefetch(p + offsetof(PublicRecord, import) + sizeof(void*) - 1, 0, 2);
  }
}

// The checked lookup of an external by index: 0 or beyond the module's count
// is the invalid-index fatal.
const ExternalTarget& ExternalEntry(const ModuleRecord* m, u32 index) {
  if (index == 0 || index > m->externalCount) InvalidIndex(m, index);
  return externalTargets[index - 1];
}

// One index field, as GetIndex reads it.
inline u32 Index(RecordCursor& c) {
  u32 b0 = c.byte();
  if (!(b0 & 0x80)) return b0;
  u32 b1 = c.byte();
  return ((b0 & 0x7F) << 8) + b1;
}

u32 FieldWidth(int locationType) {
  switch (locationType) {
    case 0: case 4: return 1;
    case 1: return 2;
    case 5: return 4;
    default: return 0;  // refused by the rules below
  }
}

u32 Load(const u8* f, u32 width) {
  u32 v = 0;
  for (u32 i = 0; i < width; ++i) v |= u32(f[i]) << (8 * i);
  return v;
}

void Store(u8* f, u32 width, u32 v) {
  for (u32 i = 0; i < width; ++i) f[i] = static_cast<u8>(v >> (8 * i));
}

// What a target or frame resolves to.
struct Resolved {
  u32 address;
  u8 kind;
};

// The kind (and for a target the address) an external stands for.
Resolved External(const ExternalTarget& p, u32 displacement, bool* unresolved) {
  switch (p.resolution) {
    case RES_DEFINED: return {displacement + p.address, p.kind};
    case RES_IMPORTED: return {displacement, KIND_IMPORT};
    default:
      *unresolved = true;
      return {displacement, KIND_IMPORT};
  }
}

}  // namespace

void ResetFixupThreads() {
  fixupThreads = FixupThreads{};
  externalsOf = nullptr;
  fetchingOf = nullptr;
}

static int ApplyFixups(ModuleRecord* m, const u8* body, u32 bodyLength) {
  if (externalsOf != m) TakeExternals(m);
  FetchNextExternals(m);
  RecordCursor c(m, body, bodyLength);
  while (!c.atEnd()) {
    u8 first = c.byte();
    if (!(first & 0x80)) {
      bool frame = first & 0x40;
      FixupThread& t = frame ? fixupThreads.frame[first & 3] : fixupThreads.target[first & 3];
      t.method = (first >> 2) & 7;
      t.index = (!frame || t.method < 4) ? Index(c) : 0;
      t.defined = true;
      continue;
    }

    u8 second = c.byte();
    u8 fix = c.byte();
    if (!currentDataBuffer) MalformedRecord(m);
    u32 recordOffset = ((first & 3u) << 8) | second;
    bool segmentRelative = first & 0x40;
    int locationType = (first >> 2) & 7;

    int frameMethod = (fix >> 4) & 7;
    u32 frameDatum = 0;
    bool frameUndefined = false;
    if (!(fix & 0x80)) {
      if (frameMethod < 4) frameDatum = Index(c);
    } else {
      if (frameMethod > 3) MalformedRecord(m);
      const FixupThread& t = fixupThreads.frame[frameMethod];
      frameUndefined = !t.defined;
      if (t.method < 4) frameDatum = t.index;
      frameMethod = t.method & 7;
    }

    int targetMethod = fix & 3;
    u32 targetDatum;
    bool targetUndefined = false;
    if (!(fix & 0x08)) {
      targetDatum = Index(c);
    } else {
      const FixupThread& t = fixupThreads.target[targetMethod];
      targetUndefined = !t.defined;
      targetDatum = t.index;
      targetMethod = t.method & 3;
    }
    u32 displacement = (fix & 0x04) ? 0 : c.u32le();

    // The location: the field in the current data record.
    u8 locationKind = currentSegment->kind;
    u32 locationAddress = currentSegment->address + currentDataBuffer->offset + recordOffset;
    u32 width = FieldWidth(locationType);
    if (width && recordOffset + width > currentDataBuffer->length) MalformedRecord(m);
    // In iterated data the field's offset counts the record's own bytes, which
    // may reach past the segment: its relocation would point outside the image.
    if (width && uint64_t(currentDataBuffer->offset) + recordOffset + width > currentSegment->length)
      RecordError(FATAL, 45, 114, m, currentSegment->name);
    u8* field = width ? currentDataBuffer->data + recordOffset : nullptr;

    // The target, then the frame.
    bool unresolved = false;
    Resolved target;
    const ExternalTarget* external = nullptr;
    if (targetUndefined) InvalidIndex(m, 0);
    switch (targetMethod) {
      case 0: {
        const SegmentRecord* s = SegmentAt(m, targetDatum);
        target = {displacement + s->address, s->kind};
        break;
      }
      case 1:
        target = {displacement, GroupAt(m, targetDatum)->kind};
        break;
      case 2:
        external = &ExternalEntry(m, targetDatum);
        target = External(*external, displacement, &unresolved);
        break;
      default:
        RecordError(ERROR, 11, 55, m, targetMethod);
        return 0;
    }

    u8 frameKind;
    if (frameUndefined) InvalidIndex(m, 0);
    switch (frameMethod) {
      case 0: frameKind = SegmentAt(m, frameDatum)->kind; break;
      case 1: frameKind = GroupAt(m, frameDatum)->kind; break;
      case 2: frameKind = External(ExternalEntry(m, frameDatum), 0, &unresolved).kind; break;
      case 4: frameKind = locationKind; break;
      case 5: frameKind = target.kind; break;
      default:
        RecordError(ERROR, 11, 12, m, frameMethod);
        return 0;
    }

    if (!segmentRelative) {
      u32 value;
      if (target.kind == KIND_ABS) {
        RecordError(ERROR, 29, 68, m, static_cast<int>(target.kind));
        return 0;
      }
      if (target.kind == KIND_IMPORT) {
        value = target.address;
      } else if (target.kind != locationKind) {
        RecordError(ERROR, 22, 54, m, unsigned(target.kind), unsigned(locationKind));
        return 0;
      } else {
        value = target.address - locationAddress;
      }
      if (target.kind == KIND_IMPORT && !unresolved) {
        if (locationType != 5) {
          RecordError(ERROR, 33, 94, m, locationType);
          return 0;
        }
        AddImportRecord(external->import, 0, locationKind, locationAddress);
      }
      i32 v;
      switch (locationType) {
        case 0:
          v = static_cast<i32>(value - 1);
          if (v < -128 || v > 127)
            RecordError(WARNING, 0, 14, m, unsigned(locationKind), unsigned(locationAddress & 0xFFFF));
          break;
        case 1:
          v = static_cast<i32>(value - 2);
          if (v < -32768 || v > 32767)
            RecordError(WARNING, 0, 13, m, unsigned(locationKind), unsigned(locationAddress & 0xFFFF));
          break;
        case 5:
          v = static_cast<i32>(value - 4);
          break;
        default:
          RecordError(ERROR, 12, 15, m, locationType);
          return 0;
      }
      Store(field, width, static_cast<u32>(v));
      continue;
    }

    if (frameKind == KIND_ABS || (frameKind == KIND_IMPORT && target.kind != KIND_IMPORT)) {
      RecordError(ERROR, 28, 69, m, static_cast<int>(frameKind));
      return 0;
    }
    if ((target.kind == KIND_DATA || target.kind == KIND_CODE) && frameKind != target.kind) {
      RecordError(ERROR, 24, 105, m, static_cast<int>(target.kind), static_cast<int>(frameKind));
      return 0;
    }
    if ((target.kind != KIND_ABS && locationType != 5) || width == 0) {
      RecordError(ERROR, 12, 56, m, unsigned(locationType));
      return 0;
    }
    u32 add = locationType == 4 ? (target.address >> 8) : target.address;
    Store(field, width, Load(field, width) + add);
    if (target.kind == KIND_DATA || target.kind == KIND_CODE)
      AddRelocRecord(target.kind, locationKind, locationAddress);
    else if (target.kind == KIND_IMPORT && !unresolved)
      AddImportRecord(external->import, 1, locationKind, locationAddress);
  }
  return 0;
}

// The fields of iterated data include its repeat and block counts: once
// fixups have patched them, the record must still be well formed and still
// fit its segment, as when it was taken in.
int ProcessFIXUPP(ModuleRecord* m, const u8* body, u32 bodyLength) {
  ApplyFixups(m, body, bodyLength);
  const DataRecord* r = currentDataBuffer;
  if (r && r->type == 0xA2) {
    int64_t size = IteratedSize(r->data, r->length);
    if (size < 0) MalformedRecord(m);
    if (size > 0 && int64_t(r->offset) + size > int64_t(currentSegment->length))
      RecordError(FATAL, 45, 114, m, currentSegment->name);
  }
  return 0;
}
