// vkxlink6.h: the map of the link.
#pragma once

#include "vkxlink.h"

void WriteMap();
// Off only in the test that checks the map written from its arrays and
// tables against the one written by walking the lists.
extern bool useMapTables;
const char* GetAlignTxt(u8 code);
const char* GetCombTxt(u8 code);
