// vkxlink0.h: the link driver and the definition file reader.
#pragma once

#include "vkxlink.h"

// Runs one whole link as the command line does and returns its exit status
// (fatal errors leave through LinkExit instead).
int VkxLinkMain(int argc, char** argv);
// The size of the allocation the system last refused (set by the program's
// operator new), for the fatal message that ends such a run.
extern size_t refusedAllocationBytes;

// The definition file.
typedef int (*DirectiveHandler)(const char*& cursor, char* token, const char* fileName);

int ProcessArgFile(const char* defFileName);
int GetKeywordToken(const char*& cursor, char* token, const char* fileName);
int GetNextToken(const char*& cursor, char* token, const char* fileName);
int CheckForComment(const char*& cursor);
int ProcessIncludeFile(const char* listFileName, DirectiveHandler handler, const char* namingFile);
int ProcessQuotedString(const char*& cursor, char* token, const char* fileName);
int ConvertStringToUnsignedLong(const char* text, u32* result, u32 minimum, u32 maximum);

int ProcessImportName(const char*& cursor, char* token, const char* fileName);
int ProcessInputModule(const char*& cursor, char* token, const char* fileName);
int ProcessExportName(const char*& cursor, char* token, const char* fileName);
int ProcessModuleName(const char*& cursor, char* token, const char* fileName);
int ProcessModuleType(const char*& cursor, char* token, const char* fileName);
int ProcessOutputModule(const char*& cursor, char* token, const char* fileName);
int ProcessCustomModule(const char*& cursor, char* token, const char* fileName);
int ProcessMapFile(const char*& cursor, char* token, const char* fileName);
int ProcessStartProcedure(const char*& cursor, char* token, const char* fileName);
int ProcessExitProcedure(const char*& cursor, char* token, const char* fileName);
int ProcessCheckProcedure(const char*& cursor, char* token, const char* fileName);

// The token buffer: 128 characters (a quoted string may fill them) and a zero.
constexpr size_t TOKEN_CAP = 129;
// How deeply list files may name list files.
constexpr int LIST_NESTING_MAX = 32;
