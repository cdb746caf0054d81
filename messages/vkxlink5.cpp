// vkxlink5.cpp: Error and UsageError, the exit path, and the checked readers
// of object record fields.
#include "messages/vkxlink5.h"

#include <climits>
#include <cstdarg>
#include <cstdlib>

#include "fileio/vkxlink2.h"
#include "messages/vkxmsgml.h"

// Turns a failed check on an object record into a printed message and, when fatal, the end of the
// run. The table lookups and the cursor call the malformed-module reporters, which pass through
// Error to LinkExit, so a caller that gets a value back needs no check of its own. The streams,
// the exit hook and the current record type are shared by the whole run.
FILE* vkxOut = nullptr;
FILE* vkxErr = nullptr;
int currentRecordType = 0;

static ExitHook exitHook = nullptr;

void SetExitHook(ExitHook hook) { exitHook = hook; }

void LinkExit(int status) {
  FILE* out = vkxOut ? vkxOut : stdout;
  FILE* err = vkxErr ? vkxErr : stderr;
  // Flushed before the hook, which unwinds and does not come back here.
  fflush(out);
  fflush(err);
  if (exitHook) exitHook(status);
  std::exit(status);
}

static void Count(u32* counter) {
  if (*counter < UINT_MAX) ++*counter;  // counters never wrap
}

void Error(int severity, int code, int message, ...) {
  FILE* err = vkxErr ? vkxErr : stderr;
  // The severity doubles as a message number: its text is the line's prefix.
  fputs(programMesgTable[severity], err);
  va_list ap;
  va_start(ap, message);
  vfprintf(err, programMesgTable[message], ap);
  va_end(ap);
  fputc('\n', err);

  switch (severity) {
    case WARNING:
      Count(&warnCount);
      break;
    case ERROR:
      // A later error replaces the code of an earlier one; warnings leave it alone.
      exitCode = static_cast<u8>(code);
      Count(&errorCount);
      break;
    default:
      if (outputFileCreated) DeleteOutputFile();
      LinkExit(code & 0xFF);
  }
}

void UsageError() {
  FILE* err = vkxErr ? vkxErr : stderr;
  fprintf(err, "%s\n", programMesgTable[20]);
  LinkExit(1);
}

const char* ModName(const ModuleRecord* m) { return m->theadrName ? m->theadrName : ""; }

void MalformedRecord(const ModuleRecord* m) {
  RecordError(FATAL, 44, 113, m, currentRecordType);
  LinkExit(44);  // not reached
}

void InvalidIndex(const ModuleRecord* m, unsigned i) {
  RecordError(FATAL, 43, 112, m, i);
  LinkExit(43);
}

void UnexpectedEnd(const ModuleRecord* m, u32 position) {
  Error(FATAL, 42, 111, m->fileName, ModName(m), static_cast<unsigned long>(position));
  LinkExit(42);
}

u32 GetIndex(RecordCursor& c) {
  u32 b0 = c.byte();
  if (!(b0 & 0x80)) return b0;
  u32 b1 = c.byte();
  // The high byte comes first: 0x81 0x05 gives (1 << 8) + 5 = 261.
  return ((b0 & 0x7F) << 8) + b1;
}

char* LNameAt(const ModuleRecord* m, u32 index) {
  // The limit is the global LNameCount, which pass 1 zeroes for each module, so only the module
  // being read can be looked up.
  if (index == 0 || index > LNameCount) InvalidIndex(m, index);
  return m->lnames[index - 1];
}

SegmentRecord* SegmentAt(const ModuleRecord* m, u32 index) {
  if (index == 0 || index > m->segmentCount) InvalidIndex(m, index);
  return m->segments[index - 1];
}

GroupRecord* GroupAt(const ModuleRecord* m, u32 index) {
  if (index == 0 || index > m->groupCount) InvalidIndex(m, index);
  return m->groups[index - 1];
}

PublicRecord* ExternalAt(const ModuleRecord* m, u32 index) {
  if (index == 0 || index > m->externalCount) InvalidIndex(m, index);
  return m->externals[index - 1];
}
