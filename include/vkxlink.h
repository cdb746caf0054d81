// vkxlink.h: the records of one link, the globals that hold them, and the
// few helpers every phase shares.  The link is a fixed sequence of phases over
// these plain records; main (driver/vkxlink0) is the only code that knows the
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef int32_t i32;

// ---------------------------------------------------------------------------
// Image kinds, carried by segments, groups and symbols.
enum : u8 {
  KIND_DATA = 0,
  KIND_CODE = 1,
  KIND_IMPORT = 2,  // derived by the fixup engine, never stored
  KIND_ABS = 3,
};

// Symbol resolution.
enum : u8 {
  RES_REFERRED = 0,
  RES_DEFINED = 1,
  RES_IMPORTED = 2,
};

// Severities are the numbers of their prefix texts in the catalogue.
enum Severity : int {
  WARNING = 18,
  ERROR = 19,
  FATAL = 50,
};

constexpr u32 BLOCK_SIZE = 4096;
constexpr u32 NO_BLOCK = 0xFFFFFFFFu;  // blockNumber of an empty buffer
constexpr int NAME_MAX_LEN = 127;      // settings, tokens and symbol names

struct SegmentRecord;
struct GroupRecord;
struct PublicRecord;
struct ImportRecord;
struct DataRecord;
struct ImportFixupRecord;

// One cached 4096-byte block of an object file.
struct BlockBuffer {
  u32 blockNumber;  // NO_BLOCK when the buffer holds nothing
  BlockBuffer* next;
  BlockBuffer* prev;
  u8 data[BLOCK_SIZE];
};

struct ModuleRecord {
  char* fileName;
  char* theadrName;
  u32 readPosition;
  u8* blockMap;
  BlockBuffer* cachedBlocks;
  u32 segmentCount;
  u32 groupCount;
  u32 externalCount;
  char** lnames;
  SegmentRecord** segments;
  GroupRecord** groups;
  PublicRecord** externals;
  ModuleRecord* next;
  // Kept by the file layer: the size of the object file as first opened, so
  // that nothing is ever read past its end, and the tables' capacities.
  u32 fileSize;
  u32 blockMapBytes;
  u32 lnamesCap, segmentsCap, groupsCap, externalsCap;
  // Set by pass 2 when it has taken the externals and a big map is to be
  // written (SymbolsNumbered): the table then holds each external's number
  // (PublicRecord::number, a u32 in the i-th 4 bytes) in place of the
  // pointers, for the map alone.
  bool externalsNumbered;
};

// Where the i-th external's number lies in a numbered table, and the number
// itself (copied bytes, not a u32 read through the table's pointers' type).
inline char* ExternalNumberPlace(const ModuleRecord* m, u32 i) {
  return reinterpret_cast<char*>(m->externals) + 4 * size_t(i);
}
inline u32 ExternalNumberAt(const ModuleRecord* m, u32 i) {
  u32 number;
  std::memcpy(&number, ExternalNumberPlace(m, i), 4);
  return number;
}
inline void SetExternalNumber(ModuleRecord* m, u32 i, u32 number) {
  std::memcpy(ExternalNumberPlace(m, i), &number, 4);
}

struct SegmentRecord {
  u8 acbp;
  u8 kind;
  u32 address;
  u32 length;
  char* name;
  char* className;
  DataRecord* dataHead;
  DataRecord* dataTail;
  SegmentRecord* next;
  SegmentRecord* prev;
};

struct GroupRecord {
  u8 kind;
  char* name;
  u32 segmentCount;
  SegmentRecord** segments;
  GroupRecord* next;
  u32 segmentsCap;
};

// next and prev come first: the list sorter relinks any record of this shape.
struct PublicRecord {
  PublicRecord* next;
  PublicRecord* prev;
  u8 resolution;
  u8 kind;
  // Kept by pass 1 when a map is written: the symbol's place in the order
  // it made the symbols in.
  u32 number;
  char* name;
  u32 address;
  SegmentRecord* segment;
  ImportRecord* import;
};

struct ImportRecord {
  char* name;
  ImportFixupRecord* references;
  ImportRecord* next;
};

struct ExportRecord {
  char* name;
  PublicRecord* symbol;
  ExportRecord* next;
};

struct DependentModuleRecord {
  char* name;
  DependentModuleRecord* next;
};

// A LEDATA or LIDATA record of pass 2, pending until the writer places it.
struct DataRecord {
  DataRecord* next;
  u32 offset;
  u32 length;
  u8 type;  // 0xA0/0xA2 while current; low four bits once complete
  u8* data;
};

struct RelocRecord {
  u8 targetKind;
  u8 locationKind;
  u32 offset;
  RelocRecord* next;
};

struct ImportFixupRecord {
  u8 isSegmentRelative;
  u8 locationKind;
  u32 offset;
  ImportFixupRecord* next;
};

// The module header as the exact bytes it is written as: the fixed part, then
// the description and the variable part packed behind it.
constexpr size_t VKX_HEADER_MAX = 363;
struct VkxHeaderImage {
  u8 bytes[VKX_HEADER_MAX];
};

// Offsets of the fixed fields.
enum : u32 {
  HDR_SIGNATURE = 0x00,
  HDR_VERSION = 0x18,
  HDR_MODULE_NAME_LENGTH = 0x1C,
  HDR_MODULE_NAME = 0x1D,
  HDR_CODE_IMAGE_OFFSET = 0x2A,
  HDR_CODE_IMAGE_SIZE = 0x2E,
  HDR_DATA_IMAGE_OFFSET = 0x32,
  HDR_DATA_IMAGE_SIZE = 0x36,
  HDR_UNINITIALIZED_DATA_SIZE = 0x3A,
  HDR_CUSTOM_DATA_OFFSET = 0x3E,
  HDR_CUSTOM_DATA_SIZE = 0x42,
  HDR_DEPENDENT_MODULE_OFFSET = 0x46,
  HDR_DEPENDENT_MODULE_COUNT = 0x4A,
  HDR_RELOCATION_OFFSET = 0x4E,
  HDR_RELOCATION_COUNT = 0x52,
  HDR_IMPORT_OFFSET = 0x56,
  HDR_IMPORT_COUNT = 0x5A,
  HDR_EXPORT_OFFSET = 0x5E,
  HDR_EXPORT_COUNT = 0x62,
  HDR_DEBUG_INFO_OFFSET = 0x66,
  HDR_DEBUG_RECORD_COUNT = 0x6A,
  HDR_START_OFFSET = 0x6E,
  HDR_EXIT_OFFSET = 0x72,
  HDR_CHECK_UNLOAD_OFFSET = 0x76,
  HDR_MODULE_TYPE = 0x7A,
  HDR_FLAGS = 0x7E,
  HDR_DESCRIPTION_LENGTH = 0x82,
  HDR_DESCRIPTION = 0x83,
};

u32 HeaderGet(u32 fieldOffset);
void HeaderSet(u32 fieldOffset, u32 value);

// ---------------------------------------------------------------------------
// Globals of the link.  ResetGlobals puts every one of them (and the private
// state of every module) back into its initial state and frees all memory the
// heap layer handed out.
extern u32 VKXStackSize;
extern ModuleRecord* moduleListHead;
extern ImportRecord* importListHead;
extern ExportRecord* exportListHead;
extern DependentModuleRecord* dependentModuleListHead;
extern SegmentRecord* firstSeg;
extern SegmentRecord* lastSeg;
extern GroupRecord* groupListHead;
extern PublicRecord* publicListHead;
extern PublicRecord* publicListTail;
extern RelocRecord* relocListHead;
extern DataRecord* currentDataBuffer;
extern SegmentRecord* currentSegment;
extern u32 LNameCount;
extern u8 exitCode;
extern u32 errorCount;
extern u32 warnCount;
extern char outputFileName[];
extern char mapFileName[];
extern char customDataFileName[];
extern char startProcedureName[];
extern char exitProcedureName[];
extern char checkProcedureName[];
extern char VKXScreenName[];
extern char VKXThreadName[];
extern int verboseFlag;
extern int fullMap;
extern int mapFlag;
extern u8 IncludeDebugInfo;
extern int outputFileCreated;
extern VkxHeaderImage vkxHeader;
extern char LinkInProgress;
extern const char* EnvironmentString;
extern int pass;
extern int state;
extern BlockBuffer* rbuf;

// Capacities of the name settings (with their terminating zero).  File names
// may grow past 127 characters when they gain a suffix; they are kept whole.
constexpr size_t FILE_NAME_CAP = 256;
constexpr size_t PROC_NAME_CAP = 39;
constexpr size_t SCREEN_NAME_CAP = 71;
constexpr size_t THREAD_NAME_CAP = 18;

void ResetGlobals();

// The progress spinner of verbose mode: "%c\r", then '\' <-> '/'.
void ShowProgress();

// Shared helpers.
void AppendSuffix(char* name, const char* suffix, int force);
const char* LastPathComponent(const char* name);
