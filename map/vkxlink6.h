// vkxlink6.h: the map of the link.
#pragma once

#include "vkxlink.h"

void WriteMap();
const char* GetAlignTxt(u8 code);
const char* GetCombTxt(u8 code);
