// vkxlink2.h: object file access through the block cache, the allocator with
// its release and flush rules, and the output file.
#pragma once

#include <cstddef>

#include "vkxlink.h"

// ---- the heap layer --------------------------------------------------------
// Every block comes zero-filled.  A byte budget (0: none) caps the live bytes
// handed out by nalloc, balloc and nrealloc; tests set one so that the release
// and flush rules really run.  HeapReleaseAll frees everything.
void* nalloc(u32 size);
// As nalloc, for a block that is filled at once: a copy of size bytes.
void* ncopy(const void* bytes, u32 size);
// As nalloc, for a small record (at most a few KB) that lives to the end of
// the run and is never freed: packed without a header, counted by its size.
// Records of one lane are packed together, apart from the other lanes', so
// that a walk over one kind touches few pages.
enum KeepLane { RELOCATION_LANE, REFERENCE_LANE, SEGMENT_LANE, NAME_LANE, PUBLIC_LANE, KEEP_LANES };
void* nkeep(u32 size, int lane = 0);
void* balloc(u32 size);
void* nrealloc(void* block, u32 size);
void nfree(void* block);
void HeapSetBudget(size_t bytes);
size_t HeapLiveBytes();
void HeapReleaseAll();
// How often nalloc has flushed finished data records (for tests).
extern unsigned flushCount;

// ---- object files ----------------------------------------------------------
int InitFileIO();
int pathopen(const char* name);
int nopen(ModuleRecord* m);
void SetCurMod(ModuleRecord* m);
void nclose();
// Frees every cached block of the module: pass 2 has read it to its end.
void ReleaseCachedBlocks(ModuleRecord* m);
int nread(void* destination, u32 count);
ModuleRecord* CurrentModule();
// Ensures the current module's file size is known (opening it if needed).
u32 CurrentFileSize();

// ---- the output file -------------------------------------------------------
int OpenOutputFile();
int nwrite(u32 offset, const void* buffer, u32 count);
// Writes what the output's buffer holds, so that the file reads as written
// so far.
void FlushOutputFile();
void CloseOutputFile();
// Deletes the output file (closing it first if it is open).
void DeleteOutputFile();

// The file layer's private state back to its start (called by ResetGlobals).
void ResetFileIO();
