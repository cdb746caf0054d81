// vkxlink0.cpp: main, the definition file reader and the directive handlers.
#include "driver/vkxlink0.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "fileio/host.h"
#include "fileio/vkxlink2.h"
#include "map/vkxlink6.h"
#include "messages/vkxlink5.h"
#include "messages/vkxmsgml.h"
#include "pass1/vkxlink1.h"
#include "pass2/vkxlink3.h"
#include "pass2/vkxlink4.h"
#include "writer/vkxlink8.h"

// ---------------------------------------------------------------------------
// The globals of a link.
u32 VKXStackSize;
ModuleRecord* moduleListHead;
ImportRecord* importListHead;
ExportRecord* exportListHead;
DependentModuleRecord* dependentModuleListHead;
SegmentRecord* firstSeg;
SegmentRecord* lastSeg;
GroupRecord* groupListHead;
PublicRecord* publicListHead;
PublicRecord* publicListTail;
RelocRecord* relocListHead;
DataRecord* currentDataBuffer;
SegmentRecord* currentSegment;
u32 LNameCount;
u8 exitCode;
u32 errorCount;
u32 warnCount;
char outputFileName[FILE_NAME_CAP];
char mapFileName[FILE_NAME_CAP];
char customDataFileName[FILE_NAME_CAP];
char startProcedureName[PROC_NAME_CAP];
char exitProcedureName[PROC_NAME_CAP];
char checkProcedureName[PROC_NAME_CAP];
char VKXScreenName[SCREEN_NAME_CAP];
char VKXThreadName[THREAD_NAME_CAP];
int verboseFlag;
int fullMap;
int mapFlag;
u8 IncludeDebugInfo;
int outputFileCreated;
VkxHeaderImage vkxHeader;
char LinkInProgress;
const char* EnvironmentString;
int pass;
int state;

static ModuleRecord* moduleListTail;
static int includeDepth;

void ResetGlobals() {
  refusedAllocationBytes = 0;
  VKXStackSize = 0x2000;
  moduleListHead = moduleListTail = nullptr;
  importListHead = nullptr;
  exportListHead = nullptr;
  dependentModuleListHead = nullptr;
  firstSeg = lastSeg = nullptr;
  groupListHead = nullptr;
  publicListHead = publicListTail = nullptr;
  relocListHead = nullptr;
  currentDataBuffer = nullptr;
  currentSegment = nullptr;
  LNameCount = 0;
  exitCode = 0;
  errorCount = warnCount = 0;
  outputFileName[0] = mapFileName[0] = customDataFileName[0] = 0;
  startProcedureName[0] = exitProcedureName[0] = checkProcedureName[0] = 0;
  VKXScreenName[0] = VKXThreadName[0] = 0;
  verboseFlag = fullMap = mapFlag = 0;
  IncludeDebugInfo = 0;
  outputFileCreated = 0;
  std::memset(&vkxHeader, 0, sizeof vkxHeader);
  LinkInProgress = '\\';
  EnvironmentString = nullptr;
  pass = 0;
  state = 0;
  includeDepth = 0;
  currentRecordType = 0;
  ResetPass1();
  ResetFixupThreads();
  ResetFileIO();  // last: frees every block the heap handed out
}

void ShowProgress() {
  fprintf(vkxOut, "%c\r", LinkInProgress);
  LinkInProgress = static_cast<char>(0x8B - LinkInProgress);
}

u32 HeaderGet(u32 at) {
  const u8* b = vkxHeader.bytes + at;
  return b[0] | (u32(b[1]) << 8) | (u32(b[2]) << 16) | (u32(b[3]) << 24);
}

void HeaderSet(u32 at, u32 v) {
  u8* b = vkxHeader.bytes + at;
  b[0] = static_cast<u8>(v);
  b[1] = static_cast<u8>(v >> 8);
  b[2] = static_cast<u8>(v >> 16);
  b[3] = static_cast<u8>(v >> 24);
}

const char* LastPathComponent(const char* name) {
  const char* last = name;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
  return last;
}

static void UpperCase(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 32);
}

// The name needs room for the suffix: every caller's buffer has it.
void AppendSuffix(char* name, const char* suffix, int force) {
  char* dot = std::strrchr(name, '.');
  bool hasExtension = dot && !std::strpbrk(dot, ":/\\");
  if (!hasExtension) std::strcat(name, suffix);
  else if (force) std::strcpy(dot, suffix);
  UpperCase(name);
}

// File name settings keep room for the suffix a name may still gain.
static void CopySetting(char* setting, const char* value) {
  size_t n = std::strlen(value);
  if (n > FILE_NAME_CAP - 6) n = FILE_NAME_CAP - 6;
  std::memcpy(setting, value, n);
  setting[n] = 0;
}

size_t refusedAllocationBytes = 0;

// ---------------------------------------------------------------------------
// main: the phases of a link in their order.
static int LinkPhases(int argc, char** argv) {
  if (!vkxOut) vkxOut = stdout;
  if (!vkxErr) vkxErr = stderr;
  if (argc != 2) UsageError();

  ResetGlobals();
  HostInit();
  EnvironmentString = HostGetEnv("OBJ386");
  if (InitFileIO()) return exitCode;
  if (ProcessArgFile(argv[1])) return exitCode;

  if (!outputFileName[0]) Error(FATAL, 27, 57);
  u32 type = HeaderGet(HDR_MODULE_TYPE);
  AppendSuffix(outputFileName, type == 1 ? ".LAN" : type == 2 ? ".DSK" : type == 3 ? ".NAM" : ".VKX", 1);
  if (!moduleListHead) Error(FATAL, 28, 58);
  if (vkxHeader.bytes[HDR_DESCRIPTION_LENGTH] == 0) Error(FATAL, 41, 87);

  fprintf(vkxOut, "%s\n", programMesgTable[0]);
  fprintf(vkxOut, "Linking %s\n", outputFileName);

  if (OpenOutputFile()) return exitCode;
  if (BuildLinkTables()) {
    DeleteOutputFile();  // no failed run leaves an output module behind
    return exitCode;
  }

  if (!startProcedureName[0]) {
    if (!FindPublic("_Prelude")) Error(FATAL, 37, 82);
    std::strcpy(startProcedureName, "_Prelude");
  }
  if (!exitProcedureName[0]) {
    if (!FindPublic("_Stop")) Error(FATAL, 37, 81);
    std::strcpy(exitProcedureName, "_Stop");
  }

  Link();
  WriteEXE();
  WriteRELOCRecords();
  WriteImportRecords();
  WriteExportRecords();
  WriteDependentModuleRecords();
  WriteCustomData();
  WriteDebugInfo();
  WriteVKXHeader();
  CloseOutputFile();

  if (mapFlag) {
    if (!mapFileName[0]) {
      CopySetting(mapFileName, outputFileName);
      AppendSuffix(mapFileName, ".MAP", 1);
    }
    ReleaseLookupIndexes();  // nothing looks names up any more
    WriteMap();
  }

  if (errorCount || warnCount)
    fprintf(vkxOut, programMesgTable[44], static_cast<int>(errorCount), static_cast<int>(warnCount));
  if (errorCount) DeleteOutputFile();
  return exitCode;
}

// Memory the system refuses to the link's own tables (indexes, names kept
// beside them) ends the run as the heap's shortage does, not with an abort.
int VkxLinkMain(int argc, char** argv) {
  try {
    return LinkPhases(argc, argv);
  } catch (const std::bad_alloc&) {
    Error(FATAL, 2, 2, static_cast<unsigned>(refusedAllocationBytes));
  }
  return exitCode;  // not reached: a fatal error ends the run
}

// ---------------------------------------------------------------------------
// The tokenizer.

static bool IsBlank(char c) { return c == ' ' || c == '\t'; }
static bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
static bool EndsToken(char c) { return !c || IsBlank(c) || IsLineEnd(c) || c == ',' || c == '#'; }

int CheckForComment(const char*& cursor) {
  if (*cursor != '#') return 0;
  while (*cursor && !IsLineEnd(*cursor)) ++cursor;
  return 1;
}

// Collects one token into the buffer; 127 characters at most (error 60).
static int CollectToken(const char*& cursor, char* token, const char* fileName) {
  size_t n = 0;
  while (!EndsToken(*cursor)) {
    if (n == NAME_MAX_LEN) {
      token[n] = 0;
      Error(ERROR, 33, 60, token, fileName);
      return 1;
    }
    token[n++] = *cursor++;
  }
  token[n] = 0;
  CheckForComment(cursor);
  return 0;
}

int GetKeywordToken(const char*& cursor, char* token, const char* fileName) {
  for (;;) {
    char c = *cursor;
    if (IsBlank(c) || IsLineEnd(c) || c == ',') ++cursor;
    else if (!CheckForComment(cursor)) break;
  }
  if (!*cursor) return 1;
  if (CollectToken(cursor, token, fileName)) return 1;
  UpperCase(token);
  return 0;
}

int GetNextToken(const char*& cursor, char* token, const char* fileName) {
  for (;;) {
    for (;;) {
      if (IsBlank(*cursor) || *cursor == ',') ++cursor;
      else if (!CheckForComment(cursor)) break;
    }
    if (!IsLineEnd(*cursor)) break;
    // A following line continues the list when it starts with a blank or a
    // comma; empty lines and comment lines in between do not end it.
    const char* p = cursor;
    while (IsLineEnd(*p)) ++p;
    if (*p == '#') {
      cursor = p;
      CheckForComment(cursor);
      continue;
    }
    if (IsBlank(*p) || *p == ',') {
      cursor = p;
      continue;
    }
    cursor = p;
    return 1;
  }
  if (!*cursor) return 1;
  return CollectToken(cursor, token, fileName);
}

// Reads a whole file into a zero-terminated text of its own.  Text mode drops
// carriage returns and ends the text at a Ctrl-Z.
static char* ReadTextFile(int fd, const char* name) {
  int64_t length = HostFileSize(fd);
  if (length < 0) length = 0;
  if (length > 0xFFFFFFF0ll) length = 0xFFFFFFF0ll;
  char* text = static_cast<char*>(nalloc(static_cast<u32>(length) + 1));
  long got = HostRead(fd, text, static_cast<size_t>(length));
  if (got < 0) {
    HostClose(fd);
    Error(FATAL, 3, 3, name, static_cast<int>(got));
  }
  size_t n = HostTextMode(text, static_cast<size_t>(got));
  text[n] = 0;
  return text;
}

static int DispatchDirective(const char*& cursor, char* token, const char* fileName);

int ProcessArgFile(const char* defFileName) {
  std::vector<char> name(std::strlen(defFileName) + 8);
  std::strcpy(name.data(), defFileName);
  AppendSuffix(name.data(), ".DEF", 0);
  const char* fileName = name.data();

  int fd = HostOpenRead(fileName);
  if (fd < 0) Error(FATAL, 1, 1, fileName, -1);
  char* text = ReadTextFile(fd, fileName);
  HostClose(fd);  // before any directive can end the run

  char token[TOKEN_CAP] = {};
  const char* cursor = text;
  int result = 0;
  while (GetKeywordToken(cursor, token, fileName) == 0) {
    if (DispatchDirective(cursor, token, fileName)) {
      result = 1;
      break;
    }
  }
  nfree(text);
  return result;
}

int ProcessIncludeFile(const char* listFileName, DirectiveHandler handler, const char* namingFile) {
  if (includeDepth >= LIST_NESTING_MAX) Error(FATAL, 34, 116, listFileName, namingFile);
  int fd = pathopen(listFileName);
  if (fd < 0) Error(FATAL, 1, 1, listFileName, -1);
  char* text = ReadTextFile(fd, listFileName);
  HostClose(fd);

  std::string name(listFileName);  // the caller's token buffer is reused
  char token[TOKEN_CAP] = {};
  const char* cursor = text;
  ++includeDepth;
  handler(cursor, token, name.c_str());
  --includeDepth;
  nfree(text);
  return 0;
}

// ---------------------------------------------------------------------------
// Directive helpers.

static int MissingArgument(const char* token, const char* fileName) {
  Error(ERROR, 31, 62, token, fileName);
  return 1;
}

static char* CopyName(const char* s) {
  size_t n = std::strlen(s);
  char* p = static_cast<char*>(nalloc(static_cast<u32>(n + 1)));
  std::memcpy(p, s, n + 1);
  return p;
}

int ProcessQuotedString(const char*& cursor, char* token, const char* fileName) {
  for (;;) {
    while (IsBlank(*cursor)) ++cursor;
    if (*cursor == '"') break;
    while (IsLineEnd(*cursor)) ++cursor;
    if (!IsBlank(*cursor)) return MissingArgument(token, fileName);
  }
  char keyword[TOKEN_CAP];
  std::strcpy(keyword, token);
  ++cursor;
  size_t n = 0;
  for (;;) {
    char c = *cursor;
    if (c == '"') {
      ++cursor;
      break;
    }
    if (!c || IsLineEnd(c)) {
      Error(ERROR, 32, 109, keyword, fileName);
      return 1;
    }
    if (n == TOKEN_CAP - 1) {
      while (*cursor && *cursor != '"') ++cursor;
      if (*cursor) ++cursor;
      Error(WARNING, 0, 110, keyword, fileName);
      break;
    }
    token[n++] = c;
    ++cursor;
  }
  token[n] = 0;
  return 0;
}

int ConvertStringToUnsignedLong(const char* text, u32* result, u32 minimum, u32 maximum) {
  while (IsBlank(*text)) ++text;
  uint64_t v = 0;
  bool digits = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + static_cast<u32>(*text - '0');
    if (v > 0xFFFFFFFFull) return 1;
    digits = true;
  }
  *result = static_cast<u32>(v);
  if (!digits) return 1;
  if (*result < minimum || *result > maximum) return 1;
  return 0;
}

enum ListKind { LIST_INPUT, LIST_IMPORT, LIST_EXPORT, LIST_MODULE };

static int ListDirective(const char*& cursor, char* token, const char* fileName, ListKind kind,
                         DirectiveHandler self) {
  while (GetNextToken(cursor, token, fileName) == 0) {
    if (kind != LIST_MODULE && token[0] == '@') {
      ProcessIncludeFile(token + 1, self, fileName);
      continue;
    }
    switch (kind) {
      case LIST_INPUT: {
        char name[FILE_NAME_CAP];
        CopySetting(name, token);
        AppendSuffix(name, ".OBJ", 0);
        ModuleRecord* m = static_cast<ModuleRecord*>(nalloc(sizeof(ModuleRecord)));
        m->fileName = CopyName(name);
        if (moduleListTail) moduleListTail->next = m;
        else moduleListHead = m;
        moduleListTail = m;
        break;
      }
      case LIST_IMPORT: {
        ImportRecord* r = static_cast<ImportRecord*>(nalloc(sizeof(ImportRecord)));
        r->name = CopyName(token);
        r->next = importListHead;
        importListHead = r;
        IndexImport(r);
        break;
      }
      case LIST_EXPORT: {
        ExportRecord* r = static_cast<ExportRecord*>(nalloc(sizeof(ExportRecord)));
        r->name = CopyName(token);
        r->next = exportListHead;
        exportListHead = r;
        break;
      }
      case LIST_MODULE: {
        DependentModuleRecord* r =
            static_cast<DependentModuleRecord*>(nalloc(sizeof(DependentModuleRecord)));
        r->name = CopyName(token);
        r->next = dependentModuleListHead;
        dependentModuleListHead = r;
        break;
      }
    }
  }
  return 0;
}

int ProcessImportName(const char*& c, char* t, const char* f) {
  return ListDirective(c, t, f, LIST_IMPORT, ProcessImportName);
}
int ProcessInputModule(const char*& c, char* t, const char* f) {
  return ListDirective(c, t, f, LIST_INPUT, ProcessInputModule);
}
int ProcessExportName(const char*& c, char* t, const char* f) {
  return ListDirective(c, t, f, LIST_EXPORT, ProcessExportName);
}
int ProcessModuleName(const char*& c, char* t, const char* f) {
  return ListDirective(c, t, f, LIST_MODULE, ProcessModuleName);
}

int ProcessModuleType(const char*& cursor, char* token, const char* fileName) {
  if (GetNextToken(cursor, token, fileName)) return MissingArgument(token, fileName);
  u32 value;
  if (ConvertStringToUnsignedLong(token, &value, 0, 2147483647u)) {
    Error(ERROR, 30, 59, token, fileName);
    return 1;
  }
  HeaderSet(HDR_MODULE_TYPE, value);
  return 0;
}

static int FileNameSetting(const char*& cursor, char* token, const char* fileName, char* setting,
                           int code, int message) {
  if (setting[0]) {
    Error(ERROR, code, message, fileName);
    return 1;
  }
  if (GetNextToken(cursor, token, fileName)) return MissingArgument(token, fileName);
  CopySetting(setting, token);
  UpperCase(setting);
  return 0;
}

int ProcessOutputModule(const char*& c, char* t, const char* f) {
  return FileNameSetting(c, t, f, outputFileName, 32, 61);
}
int ProcessCustomModule(const char*& c, char* t, const char* f) {
  return FileNameSetting(c, t, f, customDataFileName, 39, 95);
}

int ProcessMapFile(const char*& cursor, char* token, const char* fileName) {
  if (GetNextToken(cursor, token, fileName) == 0) {
    CopySetting(mapFileName, token);
    AppendSuffix(mapFileName, ".MAP", 0);
  }
  mapFlag = 1;
  return 0;
}

static int ProcedureName(const char*& cursor, char* token, const char* fileName, char* setting) {
  if (GetNextToken(cursor, token, fileName)) return MissingArgument(token, fileName);
  if (std::strlen(token) >= PROC_NAME_CAP) {
    Error(ERROR, 32, 65, token, fileName);
    return 1;
  }
  std::strcpy(setting, token);
  return 0;
}

int ProcessStartProcedure(const char*& c, char* t, const char* f) {
  return ProcedureName(c, t, f, startProcedureName);
}
int ProcessExitProcedure(const char*& c, char* t, const char* f) {
  return ProcedureName(c, t, f, exitProcedureName);
}
int ProcessCheckProcedure(const char*& c, char* t, const char* f) {
  return ProcedureName(c, t, f, checkProcedureName);
}

// DESCRIPTION, SCREENNAME, THREADNAME: a quoted string cut to the setting's
// limit.  Returns the kept length, or -1 after an error.
static int LimitedString(const char*& cursor, char* token, const char* fileName, size_t limit,
                         int warning) {
  if (ProcessQuotedString(cursor, token, fileName)) return -1;
  size_t n = std::strlen(token);
  if (n > limit) {
    Error(WARNING, 0, warning, fileName);
    n = limit;
    token[n] = 0;
  }
  return static_cast<int>(n);
}

// STACK: an optional sign and decimal digits, stopping at anything else.
static u32 DecimalValue(const char* s) {
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  u32 v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + static_cast<u32>(*s - '0');
  return negative ? 0u - v : v;
}

static int DispatchDirective(const char*& cursor, char* token, const char* fileName) {
  const char* k = token;
  auto is = [k](const char* w) { return std::strcmp(k, w) == 0; };
  if (is("IMPORT")) return ProcessImportName(cursor, token, fileName);
  if (is("INPUT")) return ProcessInputModule(cursor, token, fileName);
  if (is("EXPORT")) return ProcessExportName(cursor, token, fileName);
  if (is("MODULE")) return ProcessModuleName(cursor, token, fileName);
  if (is("TYPE")) return ProcessModuleType(cursor, token, fileName);
  if (is("DESCRIPTION")) {
    int n = LimitedString(cursor, token, fileName, NAME_MAX_LEN, 64);
    if (n < 0) return 1;
    std::memset(vkxHeader.bytes + HDR_DESCRIPTION, 0, NAME_MAX_LEN + 1);
    vkxHeader.bytes[HDR_DESCRIPTION_LENGTH] = static_cast<u8>(n);
    std::memcpy(vkxHeader.bytes + HDR_DESCRIPTION, token, static_cast<size_t>(n));
    return 0;
  }
  if (is("SCREENNAME")) {
    if (LimitedString(cursor, token, fileName, SCREEN_NAME_CAP - 1, 107) < 0) return 1;
    std::strcpy(VKXScreenName, token);
    return 0;
  }
  if (is("THREADNAME")) {
    if (LimitedString(cursor, token, fileName, THREAD_NAME_CAP - 1, 108) < 0) return 1;
    std::strcpy(VKXThreadName, token);
    return 0;
  }
  if (is("OUTPUT")) return ProcessOutputModule(cursor, token, fileName);
  if (is("CUSTOM")) return ProcessCustomModule(cursor, token, fileName);
  if (is("MAP")) return ProcessMapFile(cursor, token, fileName);
  if (is("DEBUG")) {
    IncludeDebugInfo = 1;
    return 0;
  }
  if (is("START")) return ProcessStartProcedure(cursor, token, fileName);
  if (is("EXIT")) return ProcessExitProcedure(cursor, token, fileName);
  if (is("CHECK")) return ProcessCheckProcedure(cursor, token, fileName);
  if (is("REENTRANT") || is("MULTIPLE") || is("SYNCHRONIZE")) {
    u32 bit = is("REENTRANT") ? 0x1 : is("MULTIPLE") ? 0x2 : 0x4;
    HeaderSet(HDR_FLAGS, HeaderGet(HDR_FLAGS) | bit);
    return 0;
  }
  if (is("FULLMAP")) {
    fullMap = 1;
    return ProcessMapFile(cursor, token, fileName);
  }
  if (is("VERBOSE")) {
    verboseFlag = 1;
    return 0;
  }
  if (is("STACK") || is("STACKSIZE")) {
    if (GetNextToken(cursor, token, fileName)) return MissingArgument(token, fileName);
    VKXStackSize = DecimalValue(token);
    return 0;
  }
  Error(ERROR, 30, 59, token, fileName);
  return 1;
}
