// host.h: the platform layer.  The only code that knows it runs on POSIX.
//
// Names from the definition file may use "\" as well as "/" between folders.
// Opening for reading tries the name as spelled and then matches every path
// component case-insensitively against its folder; creating resolves the
// folders the same way and creates the last component as spelled.  A folder
// is never opened as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Opens an existing regular file read-only; -1 when there is none.
int HostOpenRead(const char* name);
// Creates a file for reading and writing, or empties an existing one; -1 on
// failure.  The path actually created is stored in *created (used to delete
// it later).  An existing file is written over and cut to its new length
// when it is finished (HostFinishWrite, HostClose); until then, opening it
// for reading cuts it first, so it always reads as if emptied at the start.
int HostCreate(const char* name, std::string* created);
// The same for a text file written through a stream; nullptr on failure.
// The stream has no buffer of its own: its writer gathers large pieces, and
// each goes to the file in one write.
FILE* HostCreateText(const char* name);
// Flushes and closes it, cut to its length; -1 when any of that failed.
int HostCloseText(FILE* file);
// Cuts a file from HostCreate to the length written; -1 on failure.
int HostFinishWrite(int fd);

int64_t HostFileSize(int fd);
// Reads up to n bytes at the file position; returns the count or -1.
long HostRead(int fd, void* buffer, size_t n);
// Reads up to n bytes at offset; returns the count or -1.
long HostReadAt(int fd, void* buffer, size_t n, uint64_t offset);
// Writes n bytes at offset; returns the count written or -1.
long HostWriteAt(int fd, const void* buffer, size_t n, uint64_t offset);
int HostClose(int fd);
// Closes every descriptor the functions above handed out and that is still
// open (a run ended early); called when the globals are reset.
void HostCloseAll();
int HostDelete(const char* path);

// Text-mode reading in place: drops every carriage return and ends the text
// at a Ctrl-Z.  Returns the new length.
size_t HostTextMode(char* text, size_t length);

// Once per run: a write past the file size limit fails instead of killing
// the process.
void HostInit();

// The environment variable, or nullptr.
const char* HostGetEnv(const char* name);

// Zero-filled memory for the heap in one large piece that the system may back
// with huge pages; nullptr when there is none.  HostUnmapMemory gives it back.
void* HostMapMemory(size_t bytes, bool hugePages);
void HostUnmapMemory(void* memory, size_t bytes);
// Keeps a stretch of memory mapped with huge pages in small pages instead.
void HostKeepSmallPages(void* memory, size_t bytes);
// Makes the pages of a stretch of such memory at once, ahead of their first
// use; where the system cannot, they are made as they are touched.
void HostPrepareMemory(void* memory, size_t bytes);
// The same for large temporary arrays, in huge pages.  A piece given back is
// kept as a spare for the next one asked for (two at most): a fresh piece
// costs the system a page clear for every page first touched.  A request that
// no spare fits gives the spares back before mapping, so that keeping them
// never adds to the memory in use.  HostTakeMemory's piece may be larger than
// asked for: *got is its size, to be handed back with it.  spareOnly: a spare
// or nothing.  inOrder: an array written and read mostly in order; a fresh
// piece for it comes in small pages, all made at once, which the system makes
// quicker than huge ones.
void* HostTakeMemory(size_t bytes, size_t* got, bool spareOnly = false, bool inOrder = false);
void HostGiveMemory(void* memory, size_t bytes);
// A piece grown to newBytes, moved if need be, its contents kept; nullptr,
// with it as it was, when it cannot grow so.
void* HostGrowMemory(void* memory, size_t bytes, size_t newBytes);
// Gives the spares back to the system.
void HostReleaseSpares();
size_t HostSpareBytes();  // what the spares hold (for tests)
