// vkx.h: reads back an output module for assertions.  The offsets are the
// format's own, written out here rather than taken from the linker.
#pragma once

#include <cstdint>
#include <string>

#include "support/omf.h"

// Holds a whole output module in memory and decodes its header on demand; nothing is cached, so
// each accessor reads the bytes again. Fixed fields sit at constant offsets, while the fields
// behind the description are found by adding up the length bytes before them. A read past the end
// yields a marker value instead of failing, so a truncated module shows up as a mismatch in the
// test.
struct Vkx {
  Bytes b;
  explicit Vkx(Bytes bytes) : b(std::move(bytes)) {}

  uint32_t U32(size_t at) const {
    if (at + 4 > b.size()) return 0xDEADBEEF;
    // Little-endian; the casts keep the top byte's shift by 24 out of signed int.
    return b[at] | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
           (uint32_t(b[at + 3]) << 24);
  }
  // 0xEE can also be a genuine byte, so compare the file size where the difference matters.
  uint8_t U8(size_t at) const { return at < b.size() ? b[at] : 0xEE; }
  std::string Chars(size_t at, size_t n) const {
    if (at + n > b.size()) return "<out of file>";
    return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
  }

  std::string signature() const { return Chars(0, 24); }
  uint32_t version() const { return U32(0x18); }
  // The length byte at 0x1C is followed by a 13-byte field, which ends where the code image offset
  // starts: 0x1D + 13 = 0x2A.
  std::string moduleName() const { return Chars(0x1D, U8(0x1C)); }
  uint32_t codeImageOffset() const { return U32(0x2A); }
  uint32_t codeImageSize() const { return U32(0x2E); }
  uint32_t dataImageOffset() const { return U32(0x32); }
  uint32_t dataImageSize() const { return U32(0x36); }
  uint32_t uninitializedDataSize() const { return U32(0x3A); }
  uint32_t customDataOffset() const { return U32(0x3E); }
  uint32_t customDataSize() const { return U32(0x42); }
  uint32_t dependentModuleOffset() const { return U32(0x46); }
  uint32_t dependentModuleCount() const { return U32(0x4A); }
  uint32_t relocationOffset() const { return U32(0x4E); }
  uint32_t relocationCount() const { return U32(0x52); }
  uint32_t importOffset() const { return U32(0x56); }
  uint32_t importCount() const { return U32(0x5A); }
  uint32_t exportOffset() const { return U32(0x5E); }
  uint32_t exportCount() const { return U32(0x62); }
  uint32_t debugInfoOffset() const { return U32(0x66); }
  uint32_t debugRecordCount() const { return U32(0x6A); }
  uint32_t startOffset() const { return U32(0x6E); }
  uint32_t exitOffset() const { return U32(0x72); }
  uint32_t checkUnloadOffset() const { return U32(0x76); }
  uint32_t moduleType() const { return U32(0x7A); }
  uint32_t flags() const { return U32(0x7E); }
  uint8_t descriptionLength() const { return U8(0x82); }
  std::string description() const { return Chars(0x83, descriptionLength()); }
  // The variable part, behind the description's zero byte.
  size_t varPart() const { return 0x84 + descriptionLength(); }
  uint32_t stackSize() const { return U32(varPart()); }
  std::string longMarker() const { return Chars(varPart() + 8, 5); }
  std::string screenName() const { return Chars(varPart() + 14, U8(varPart() + 13)); }
  // Skips the screen name's text and its zero byte. With a 10-character description and no screen
  // name, varPart() is 142 and this is 157.
  size_t threadPart() const { return varPart() + 14 + U8(varPart() + 13) + 1; }
  std::string threadName() const { return Chars(threadPart() + 1, U8(threadPart())); }

  // Bounded by the file, not the image: an offset beyond the code image reads whatever follows it.
  uint8_t Code(size_t offset) const { return U8(codeImageOffset() + offset); }
  uint8_t Data(size_t offset) const { return U8(dataImageOffset() + offset); }
  uint32_t Code32(size_t offset) const { return U32(codeImageOffset() + offset); }
  uint32_t Data32(size_t offset) const { return U32(dataImageOffset() + offset); }
};
