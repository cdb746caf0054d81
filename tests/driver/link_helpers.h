// link_helpers.h: small pieces the driver and file layer tests share.
#pragma once

#include <string>

#include "support/omf.h"

// A module that links on its own: one public CODE segment of `length` bytes
// with _Prelude at 0 and _Stop at 1.
inline Omf StartStopModule(const std::string& theadr = "main.asm", uint32_t length = 2) {
  Omf m = Module(theadr, {"CODE", "_TEXT"});
  m.Segdef(Acbp(1, 2), length, 3, 2).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
  m.Ledata(1, 0, Bytes(length, 0xC3)).Modend();
  return m;
}

// A module with one data segment and nothing else.
inline Omf DataModule(const std::string& theadr, uint32_t length = 4, uint8_t fill = 0x11) {
  Omf m = Module(theadr, {"DATA", "_DATA"});
  m.Segdef(Acbp(1, 2), length, 3, 2).Ledata(1, 0, Bytes(length, fill)).Modend();
  return m;
}

inline std::string Banner(const std::string& output) {
  return "Ostrel Linker Version 2.0 - Velmora Loadable Module Linker\nLinking " + output + "\n";
}

inline std::string Summary(int errors, int warnings) {
  return "\n" + std::to_string(errors) + " Error(s).\n" + std::to_string(warnings) + " Warning(s).\n";
}

// The usual head of a definition file.
inline std::string Def(const std::string& rest, const std::string& input = "main") {
  return "OUTPUT prog\nDESCRIPTION \"Test module\"\nINPUT " + input + "\n" + rest;
}
