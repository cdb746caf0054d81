// vkxlink1.h: pass 1 (link tables) and address assignment.
#pragma once

#include "vkxlink.h"

int BuildLinkTables();

int ProcessTHEADR(ModuleRecord* m, const u8* body, u32 bodyLength);
int ProcessLNAMES(ModuleRecord* m, const u8* body, u32 bodyLength);
int Process386COMENT(ModuleRecord* m, const u8* body, u32 bodyLength);
int ProcessSEGDEF(ModuleRecord* m, const u8* body, u32 bodyLength);
int ProcessGRPDEF(ModuleRecord* m, const u8* body, u32 bodyLength);
int ProcessPUBDEF(ModuleRecord* m, const u8* body, u32 bodyLength);
int ProcessEXTDEF(ModuleRecord* m, const u8* body, u32 bodyLength);

void LocateSegs();
void LocateGrps();
void LocatePubs();

// The record framing both passes share: reads the type and length of the
// record at recordOffset, checking that the whole record lies in the file.
// Returns 0, or -1 when the read failed.
int ReadRecordHeader(ModuleRecord* m, u32 recordOffset, u8* type, u32* bodyLength);

// Lookups by name.  Each gives exactly the record the walk of its list from
// the head would find; the indexes behind them make that constant time.
PublicRecord* FindPublic(const char* name);
ImportRecord* FindImport(const char* name);
void IndexImport(ImportRecord* r);  // called as each import is pushed
// Gives the indexes' memory back once nothing looks names up any more (the
// map's tables then take it): FindPublic and FindImport walk the lists after.
void ReleaseLookupIndexes();
// The nodes of the public list in the order they were made, which is not
// the list's (the k-th has number k), when a map is written; count is 0
// otherwise, or when that array is incomplete (it could not grow).  They stay
// there until ReleaseCreatedPublics.
PublicRecord* const* CreatedPublics(size_t* count);
void ReleaseCreatedPublics();
// Whether a module's externals are told by their numbers (pass 2 writes
// them over the pointers): in a map of at least numberedFrom symbols, the
// size from which the map lays its publics out by number (mapTablesFrom),
// when every symbol has its number and its place among CreatedPublics.
// Smaller maps read the externals through their pointers.  The test that
// compares the map's ways sets numberedFrom.
bool SymbolsNumbered();
extern size_t numberedFrom;

// Off only in the test that checks the indexes against the plain walks.
extern bool useLookupIndexes;

void ResetPass1();
