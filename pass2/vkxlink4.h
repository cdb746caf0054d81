// vkxlink4.h: the fixup engine.
#pragma once

#include "vkxlink.h"

struct FixupThread {
  u8 method;
  u32 index;
  bool defined;
};
// The target threads and the frame threads; they outlive records and modules.
struct FixupThreads {
  FixupThread target[4];
  FixupThread frame[4];
};
extern FixupThreads fixupThreads;

int ProcessFIXUPP(ModuleRecord* m, const u8* body, u32 bodyLength);
void ResetFixupThreads();
