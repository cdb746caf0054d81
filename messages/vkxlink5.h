// vkxlink5.h: reporting (Error, UsageError), the one way out of a run, and the
// bounded reader of object record fields with its checked table lookups.
#pragma once

#include <cstdio>

#include "vkxlink.h"

// Where the linker prints: standard output and standard error unless a test
// or fuzzer points them elsewhere.
extern FILE* vkxOut;
extern FILE* vkxErr;

// Reports a diagnostic: severity (WARNING, ERROR, FATAL), exit code, message
// number, then the message's arguments.  Never returns for FATAL.
void Error(int severity, int code, int message, ...);
[[noreturn]] void UsageError();

// Every end of a run goes through here.  The command line exits the process;
// tests and fuzzers install a hook that unwinds back to them (it must not
// return).  The hook sees the exit status.
typedef void (*ExitHook)(int status);
void SetExitHook(ExitHook hook);
[[noreturn]] void LinkExit(int status);

// The module name for the "%s(%s)" tail: empty before the first THEADR.
const char* ModName(const ModuleRecord* m);

// A diagnostic about an object record: the message's own arguments, then the
// tail "%s(%s) %lXh" with the module's file name, THEADR name and readPosition.
template <typename... A>
void RecordError(int severity, int code, int message, const ModuleRecord* m, A... args) {
  Error(severity, code, message, args..., m->fileName, ModName(m),
        static_cast<unsigned long>(m->readPosition));
}

// The malformed-module fatals.
[[noreturn]] void MalformedRecord(const ModuleRecord* m);          // 113
[[noreturn]] void InvalidIndex(const ModuleRecord* m, unsigned i);  // 112
[[noreturn]] void UnexpectedEnd(const ModuleRecord* m, u32 position);  // 111

// The type of the record whose body is being read (for message 113).
extern int currentRecordType;

// Reads the fields of one record body and never past its end: a field that
// would run past it is the malformed-record fatal.
struct RecordCursor {
  const u8* p;
  const u8* end;
  const ModuleRecord* module;

  RecordCursor(const ModuleRecord* m, const u8* body, u32 length)
      : p(body), end(body + length), module(m) {}
  u32 remaining() const { return static_cast<u32>(end - p); }
  bool atEnd() const { return p >= end; }
  void need(u32 n) const {
    if (remaining() < n) MalformedRecord(module);
  }
  u8 byte() {
    need(1);
    return *p++;
  }
  u32 u16le() {
    need(2);
    u32 v = p[0] | (u32(p[1]) << 8);
    p += 2;
    return v;
  }
  u32 u32le() {
    need(4);
    u32 v = p[0] | (u32(p[1]) << 8) | (u32(p[2]) << 16) | (u32(p[3]) << 24);
    p += 4;
    return v;
  }
  void skip(u32 n) {
    need(n);
    p += n;
  }
  // A name field: its length byte, then the characters; returns them in place.
  const u8* name(u32* length) {
    u32 n = byte();
    need(n);
    const u8* s = p;
    p += n;
    *length = n;
    return s;
  }
};

// One index field (1 or 2 bytes).
u32 GetIndex(RecordCursor& c);

// Checked lookups by index: 0 or beyond the module's count is fatal 112.
char* LNameAt(const ModuleRecord* m, u32 index);
SegmentRecord* SegmentAt(const ModuleRecord* m, u32 index);
GroupRecord* GroupAt(const ModuleRecord* m, u32 index);
PublicRecord* ExternalAt(const ModuleRecord* m, u32 index);
