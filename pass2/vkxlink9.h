// vkxlink9.h: the relocation items and the references to each import.
#pragma once

#include "vkxlink.h"

void AddRelocRecord(u8 targetKind, u8 locationKind, u32 offset);
void AddImportRecord(ImportRecord* import, u8 isSegmentRelative, u8 locationKind, u32 offset);
