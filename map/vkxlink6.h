// vkxlink6.h: the map of the link.
#pragma once

#include <cstddef>

#include "vkxlink.h"

void WriteMap();
// From this many public symbols on, the map lists the externals from a
// table of their names, which costs memory; below, from the symbols.  The
// test that compares the two sets it.
extern size_t mapTablesFrom;
const char* GetAlignTxt(u8 code);
const char* GetCombTxt(u8 code);
