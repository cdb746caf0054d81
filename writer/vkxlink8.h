// vkxlink8.h: the writers of the output module, each placing its section
// directly behind the previous one, and the header, written last.
#pragma once

#include "vkxlink.h"

int WriteEXE();
int WriteData(u32 offset, const void* bytes, u32 length);
int WriteLIDATA(u32 offset, const u8* data, u32 length);
int WriteRELOCRecords();
int WriteImportRecords();
int WriteExportRecords();
int WriteDependentModuleRecords();
int WriteCustomData();
int WriteDebugInfo();
int WriteVKXHeader();
