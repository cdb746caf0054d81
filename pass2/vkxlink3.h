// vkxlink3.h: pass 2, which takes in the data records.
#pragma once

#include <cstdint>

#include "vkxlink.h"

void Link();
int ProcessDATA(ModuleRecord* m, const u8* body, u32 bodyLength, u8 recordType);
int ProcessMODEND(ModuleRecord* m, const u8* body, u32 bodyLength);

// Walks iterated data: the bytes it expands to (saturated), or -1 when its
// blocks are nested deeper than 17 levels or run past the end.
int64_t IteratedSize(const u8* data, u32 length);
// The same for the one block at p, at nesting depth `depth`; moves p past it.
int64_t IteratedBlockSize(const u8*& p, const u8* end, int depth);
constexpr int LIDATA_DEPTHS = 17;
