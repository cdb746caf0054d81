// vkxdump_lib.cpp: the VKX module reader and printer behind vkxdump.
//
// The module is read front to back, the way the linker writes it: the header
// (a fixed part, the description, then the variable part), then the sections
// in their fixed order, each of which must start exactly where the previous
// one ends.  Every read is checked against the end of the file (and, inside
// the header, against codeImageOffset) before it is made; the first fault
// found stops the dump with a message naming the file offset.  Arithmetic on
// offsets is done in 64 bits so that no sum of header fields can wrap.

#include "vkxdump_lib.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {

// The escape \x1A is the last of the 24 bytes; the terminator the compiler adds is a 25th, which
// kSignatureLength leaves out of the comparison and the printout.
constexpr char kSignature[] = "Velmora Loadable Module\x1A";  // 24 bytes
constexpr size_t kSignatureLength = 24;
constexpr uint32_t kVersion = 4;
constexpr uint32_t kMaxModuleName = 12;
// The name field takes 13 bytes whatever moduleNameLength says, so the fields behind it stay at
// fixed offsets: 1Dh + 13 = 2Ah, where codeImageOffset lies.
constexpr uint32_t kModuleNameField = 13;
constexpr uint32_t kMaxDescription = 127;
constexpr uint32_t kMaxScreenName = 70;
constexpr uint32_t kMaxThreadName = 17;
constexpr uint32_t kMinHeader = 149;  // every text empty but the description
// 131 bytes up to and including descriptionLength, 127 + 1 for the description, 4 + 4 + 5 for
// stackSize, reserved and longMarker, 1 + 70 + 1 for the screen name and 1 + 17 + 1 for the thread
// name make 363.
constexpr uint32_t kMaxHeader = 363;  // every text at its longest
constexpr uint32_t kDescriptionLengthAt = 0x82;
constexpr char kLongMarker[] = " LONG";

// Bits of relocation entries, import references and export values.
constexpr uint32_t kOffsetMask = 0x3FFFFFFFu;  // relocations and references
constexpr uint32_t kFieldInCode = 0x40000000u;
// The top bit means three things: for a relocation the value's base is the code image, for an
// import reference the value is absolute, for an export the value points into the code image.
constexpr uint32_t kHighBit = 0x80000000u;  // target CODE / ABSOLUTE / CODE
// Exports have one flag bit where relocations and references have two, so their offset keeps bit
// 30 and needs its own mask.
constexpr uint32_t kExportOffsetMask = 0x7FFFFFFFu;

constexpr uint32_t kFlagReentrant = 1, kFlagMultiple = 2, kFlagSynchronize = 4;

// The first fault found in the file.
struct Malformed {
  // For a bad header field or table entry this is where that field or entry starts, not the place
  // it points to.
  uint64_t offset;
  std::string message;
};

// Pads to at least eight digits, and a wider 64-bit value simply takes more. At most 16 digits,
// the h and the terminator need 18 of the 24 bytes.
std::string Hex(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%08llXh", static_cast<unsigned long long>(v));
  return buf;
}

std::string Dec(uint64_t v) { return std::to_string(v); }

// A name or text as a double-quoted string: printable ASCII stays as it is,
// except '"' and '\', which like every other byte are written as \xHH.
std::string Quote(const uint8_t* p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      s += static_cast<char>(c);
    } else {
      // The escape has exactly two digits, so a quote inside a name comes out as \x22 and the
      // closing quote of the output is the only bare one after the opening.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      s += buf;
    }
  }
  s += '"';
  return s;
}

const char* ImageName(bool code) { return code ? "CODE" : "DATA"; }

// Walks one module and appends the text to the caller's string as it goes. Header() fills the
// offset, size and count fields, and Sections() relies on them. The data, options and output
// string are held by pointer or reference and must outlive the object. A Malformed thrown midway
// leaves the lines written so far in the output.
class Dumper {
 public:
  Dumper(const uint8_t* data, size_t size, const DumpOptions& options,
         std::string* out)
      : d_(data), size_(size), opt_(options), out_(*out) {}

  void Run() {
    // Must come first: Sections() takes its positions from the fields stored here and from the
    // proof that the header ends at codeImageOffset_.
    Header();
    Sections();
  }

 private:
  // --- bounds-checked access ----------------------------------------------

  // Throws unless the n bytes at `at` lie inside the file.  An empty read is
  // always allowed: an empty section may start past the end of a file whose
  // images end in bytes that were never written.
  void Need(uint64_t at, uint64_t n, const std::string& what) const {
    if (n == 0) return;
    // The first test keeps size_ - at from wrapping below zero; comparing n with what is left,
    // rather than adding at + n, means no sum can overflow.
    if (at > size_ || n > size_ - at)
      throw Malformed{at, what + " (" + Hex(n) + " bytes at " + Hex(at) +
                              ") runs past the end of the file (size " +
                              Hex(size_) + ")"};
  }
  // The same for the fixed part of the header, read before codeImageOffset
  // is known to be sound.
  void NeedFixed(uint64_t at, uint64_t n, const char* field) const {
    // The plain sum is enough here because the callers pass small constants for both at and n.
    if (at + n > size_)
      throw Malformed{at, std::string("truncated header: ") + field + " (" +
                              Hex(n) + " bytes at " + Hex(at) +
                              ") runs past the end of the file (size " +
                              Hex(size_) + ")"};
  }
  // The same for the rest of the header, which must end at codeImageOffset
  // (already checked to lie inside the file).
  void NeedHeader(uint64_t at, uint64_t n, const char* field) const {
    // Usable only once Header() has stored codeImageOffset_ and compared it with size_; until then
    // the limit is 0 or may lie past the data.
    if (at + n > codeImageOffset_)
      throw Malformed{at, std::string(field) + " (" + Hex(n) + " bytes at " +
                              Hex(at) +
                              ") runs past the end of the header "
                              "(codeImageOffset " +
                              Hex(codeImageOffset_) + ")"};
  }
  // U8 and U32 check nothing themselves. A caller first has Need, NeedFixed or NeedHeader cover
  // the bytes.
  uint8_t U8(uint64_t at) const { return d_[at]; }
  uint32_t U32(uint64_t at) const {
    // Little-endian, put together byte by byte, so it works on any host and at odd positions such
    // as 2Ah. The casts come before the shifts because a byte promoted to int would overflow when
    // shifted into the sign bit.
    return static_cast<uint32_t>(d_[at]) |
           static_cast<uint32_t>(d_[at + 1]) << 8 |
           static_cast<uint32_t>(d_[at + 2]) << 16 |
           static_cast<uint32_t>(d_[at + 3]) << 24;
  }
  // A byte of the file, or 0 past its end (image bytes never written).
  uint8_t ByteOrZero(uint64_t at) const { return at < size_ ? d_[at] : 0; }

  void Line(const std::string& s) {
    out_ += s;
    out_ += '\n';
  }

  // --- header -------------------------------------------------------------

  void Header() {
    // Each field is checked for presence, then for its value, then printed, so the output ends
    // with the last good field before a fault. This first check also has to precede memcmp, as an
    // empty file has no 24 bytes to compare.
    NeedFixed(0, kSignatureLength, "signature");
    if (std::memcmp(d_, kSignature, kSignatureLength) != 0)
      throw Malformed{0, "bad signature " + Quote(d_, kSignatureLength) +
                             ": not a VKX module"};
    Line("signature " + Quote(d_, kSignatureLength));

    NeedFixed(0x18, 4, "version");
    uint32_t version = U32(0x18);
    if (version != kVersion)
      throw Malformed{0x18, "version is " + Hex(version) + ", expected " +
                                Hex(kVersion)};
    Line("version " + Hex(version));

    NeedFixed(0x1C, 1, "moduleNameLength");
    uint8_t nameLength = U8(0x1C);
    if (nameLength > kMaxModuleName)
      throw Malformed{0x1C, "moduleNameLength is " + Dec(nameLength) +
                                ", at most " + Dec(kMaxModuleName)};
    Line("moduleNameLength " + Dec(nameLength));
    // The whole 13-byte field must be there even if the name is shorter; only the first nameLength
    // bytes are printed.
    NeedFixed(0x1D, kModuleNameField, "moduleName");
    Line("moduleName " + Quote(d_ + 0x1D, nameLength));

    struct Field {
      uint32_t at;
      const char* name;
      uint32_t* store;
      bool isCount;
    };
    // In file order, four bytes apart from 2Ah to 7Ah. A null store marks a value that is printed
    // but not needed later; isCount selects decimal output instead of hex. A new entry that
    // Sections() needs must name its member here, or the member stays 0.
    const Field fields[] = {
        {0x2A, "codeImageOffset", &codeImageOffset_, false},
        {0x2E, "codeImageSize", &codeImageSize_, false},
        {0x32, "dataImageOffset", &dataImageOffset_, false},
        {0x36, "dataImageSize", &dataImageSize_, false},
        {0x3A, "uninitializedDataSize", nullptr, false},
        {0x3E, "customDataOffset", &customDataOffset_, false},
        {0x42, "customDataSize", &customDataSize_, false},
        {0x46, "dependentModuleOffset", &dependentModuleOffset_, false},
        {0x4A, "dependentModuleCount", &dependentModuleCount_, true},
        {0x4E, "relocationOffset", &relocationOffset_, false},
        {0x52, "relocationCount", &relocationCount_, true},
        {0x56, "importOffset", &importOffset_, false},
        {0x5A, "importCount", &importCount_, true},
        {0x5E, "exportOffset", &exportOffset_, false},
        {0x62, "exportCount", &exportCount_, true},
        {0x66, "debugInfoOffset", &debugInfoOffset_, false},
        {0x6A, "debugRecordCount", &debugRecordCount_, true},
        {0x6E, "startOffset", nullptr, false},
        {0x72, "exitOffset", nullptr, false},
        {0x76, "checkUnloadOffset", nullptr, false},
        {0x7A, "moduleType", nullptr, false},
    };
    for (const Field& f : fields) {
      NeedFixed(f.at, 4, f.name);
      uint32_t v = U32(f.at);
      // The entry is recognised by its store pointer. The range is tested before the value is
      // stored, so no later step works with an impossible header length.
      if (f.store == &codeImageOffset_) {
        // The header's length: 149 bytes plus the three texts.
        if (v < kMinHeader || v > kMaxHeader)
          throw Malformed{f.at, "codeImageOffset " + Hex(v) +
                                    " is not a possible header length (" +
                                    Hex(kMinHeader) + " to " +
                                    Hex(kMaxHeader) + ")"};
      }
      if (f.store) *f.store = v;
      Line(std::string(f.name) + " " + (f.isCount ? Dec(v) : Hex(v)));
    }

    NeedFixed(0x7E, 4, "flags");
    Line("flags " + FlagsText(U32(0x7E)));

    NeedFixed(kDescriptionLengthAt, 1, "descriptionLength");
    uint8_t descLength = U8(kDescriptionLengthAt);
    if (descLength < 1 || descLength > kMaxDescription)
      throw Malformed{kDescriptionLengthAt,
                      "descriptionLength is " + Dec(descLength) +
                          ", must be 1 to " + Dec(kMaxDescription)};
    Line("descriptionLength " + Dec(descLength));
    // The fixed part is all there; the rest of the header must be too.
    if (codeImageOffset_ > size_)
      throw Malformed{0x2A, "truncated header: codeImageOffset " +
                                Hex(codeImageOffset_) +
                                " lies beyond the end of the file (size " +
                                Hex(size_) + ")"};
    // From here on positions depend on the text lengths, so pos runs along: a 5-character
    // description fills 83h to 87h, its zero byte is at 88h, and stackSize starts at 89h.
    uint64_t pos = kDescriptionLengthAt + 1;
    pos = Text(pos, descLength, "description");

    NeedHeader(pos, 4, "stackSize");
    Line("stackSize " + Hex(U32(pos)));
    pos += 4;
    NeedHeader(pos, 4, "reserved");
    Line("reserved " + Hex(U32(pos)));
    pos += 4;
    NeedHeader(pos, 5, "longMarker");
    // Compares the five characters only; unlike the texts, the marker has no zero byte behind it,
    // and the screen name's length byte follows directly.
    if (std::memcmp(d_ + pos, kLongMarker, 5) != 0)
      throw Malformed{pos, "longMarker is " + Quote(d_ + pos, 5) +
                               ", expected \" LONG\""};
    Line("longMarker " + Quote(d_ + pos, 5));
    pos += 5;
    pos = LengthAndText(pos, kMaxScreenName, "screenNameLength", "screenName");
    pos = LengthAndText(pos, kMaxThreadName, "threadNameLength", "threadName");

    // NeedHeader has already ruled out running past codeImageOffset_, so what is caught here is a
    // header that ends too early, leaving unexplained bytes before the code image.
    if (pos != codeImageOffset_)
      throw Malformed{pos, "the header ends at " + Hex(pos) +
                               ", but codeImageOffset is " +
                               Hex(codeImageOffset_)};
    Line("section header offset " + Hex(0) + " size " + Hex(codeImageOffset_));
  }

  // Prints the whole value, the names of the known bits, then the unknown bits together: 5 gives
  // "00000005h REENTRANT SYNCHRONIZE" and 9 gives "00000009h REENTRANT 00000008h".
  static std::string FlagsText(uint32_t flags) {
    std::string s = Hex(flags);
    if (flags & kFlagReentrant) s += " REENTRANT";
    if (flags & kFlagMultiple) s += " MULTIPLE";
    if (flags & kFlagSynchronize) s += " SYNCHRONIZE";
    uint32_t other = flags & ~(kFlagReentrant | kFlagMultiple | kFlagSynchronize);
    if (other) s += " " + Hex(other);
    return s;
  }

  // A text of `length` characters at pos followed by its zero byte; returns
  // the position behind the zero byte.
  uint64_t Text(uint64_t pos, uint32_t length, const char* field) {
    // The extra byte is the closing zero; including it here is what allows the read at pos +
    // length below. Zero bytes within the text are accepted and printed as \x00.
    NeedHeader(pos, uint64_t{length} + 1, field);
    if (U8(pos + length) != 0)
      throw Malformed{pos + length,
                      std::string(field) + " is not followed by a zero byte"};
    Line(std::string(field) + " " + Quote(d_ + pos, length));
    return pos + length + 1;
  }

  // Reads a length byte, then hands over to Text(). A length of 0 is accepted, so an empty text
  // takes two bytes. The description does not come through here, since its length byte belongs to
  // the fixed part and may not be 0.
  uint64_t LengthAndText(uint64_t pos, uint32_t max, const char* lengthField,
                         const char* field) {
    NeedHeader(pos, 1, lengthField);
    uint8_t length = U8(pos);
    if (length > max)
      throw Malformed{pos, std::string(lengthField) + " is " + Dec(length) +
                               ", at most " + Dec(max)};
    Line(std::string(lengthField) + " " + Dec(length));
    return Text(pos + 1, length, field);
  }

  // --- sections -----------------------------------------------------------

  // A section offset from the header must be where the previous section
  // ends.
  void CheckStart(uint32_t fieldAt, const char* field, uint64_t actual,
                  uint64_t expected, const char* section,
                  const char* previous) const {
    if (actual == expected) return;
    // Only chooses the message, as every mismatch is a fault. With a file of 4000h bytes and a
    // section due at 3000h, an offset of 5000h is reported as beyond the end, and 3800h as not
    // being 3000h. The fault is placed at the header field, which holds the wrong value.
    if (actual > size_ && expected <= size_)
      throw Malformed{fieldAt, std::string(field) + " " + Hex(actual) +
                                   " lies beyond the end of the file (size " +
                                   Hex(size_) + ")"};
    throw Malformed{fieldAt, std::string(field) + " is " + Hex(actual) +
                                 ", but the " + section + " must start at " +
                                 Hex(expected) + ", where the " + previous +
                                 " ends"};
  }

  void SectionLine(const char* name, uint64_t offset, uint64_t size) {
    Line(std::string("section ") + name + " offset " + Hex(offset) + " size " +
         Hex(size));
  }

  // The first section behind the images that is not empty, or null.
  const char* FirstTableInUse() const {
    // Tested in file order, so the name returned is that of the section nearest the images. The
    // counts from the header are enough; no table has been read at this point.
    if (relocationCount_) return "a non-empty relocation table";
    if (importCount_) return "a non-empty import table";
    if (exportCount_) return "a non-empty export table";
    if (dependentModuleCount_) return "a non-empty dependent-module list";
    if (customDataSize_) return "non-empty custom data";
    if (debugRecordCount_) return "non-empty debug records";
    return nullptr;
  }

  void Image(const char* name, bool wanted, uint64_t offset, uint64_t size) {
    SectionLine(name, offset, size);
    uint64_t end = offset + size;
    // Reports the part of the image that the file does not hold. A data image at 200h of size 100h
    // in a file of 280h bytes gives a zerofill at 280h of size 80h. If the image starts past the
    // end of the file, the whole of it is reported, from its own offset. An empty image gets no
    // such line.
    if (end > size_ && size > 0) {
      uint64_t from = offset > size_ ? offset : size_;
      Line(std::string("zerofill ") + name + " offset " + Hex(from) +
           " size " + Hex(end - from));
    }
    if (wanted) HexDump(name, offset, size);
  }

  // 16 bytes a line; bytes past the end of the file read as zero, and the
  // lines that lie wholly past it are summed up in one line.
  void HexDump(const char* name, uint64_t offset, uint64_t size) {
    // How many of the section's bytes the file really holds. The comparison comes first because
    // size_ - offset would wrap for a section that starts past the end.
    uint64_t present = offset >= size_ ? 0 : size_ - offset;
    if (present > size) present = size;
    // The printed positions count from the start of the section, not of the file.
    for (uint64_t line = 0; line < size; line += 16) {
      if (line >= present) {
        Line(std::string("hex ") + name + " " + Hex(line) + "-" +
             Hex(size - 1) + " zero");
        return;
      }
      std::string s = std::string("hex ") + name + " " + Hex(line);
      std::string ascii;
      for (uint64_t i = line; i < line + 16; ++i) {
        if (i < size) {
          uint8_t c = ByteOrZero(offset + i);
          char buf[4];
          std::snprintf(buf, sizeof buf, " %02X", c);
          s += buf;
          ascii += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
        } else {
          // Blanks as wide as one " XX" keep the text column aligned when the last line is short.
          s += "   ";
        }
      }
      Line(s + "  |" + ascii + "|");
    }
  }

  // The 32-bit value of an image field (a relocation's or a reference's),
  // after checking that the field lies inside its image.
  uint32_t ImageField(uint64_t entryAt, const std::string& entry, bool inCode,
                      uint32_t offset) const {
    uint64_t imageSize = inCode ? codeImageSize_ : dataImageSize_;
    // All four bytes must fit: in an image of 10h bytes, offset 0Ch is the last one accepted. The
    // sum is widened first so that it cannot wrap. The fault is reported at the table entry, not
    // at the field.
    if (uint64_t{offset} + 4 > imageSize)
      throw Malformed{entryAt, entry + ": the field at " + ImageName(inCode) +
                                   " " + Hex(offset) +
                                   " runs past the end of the " +
                                   (inCode ? "code" : "data") +
                                   " image (size " + Hex(imageSize) + ")"};
    // Sections() has confirmed dataImageOffset_ against the end of the code image before any table
    // is read, so both bases can be relied on here.
    uint64_t at = (inCode ? codeImageOffset_ : dataImageOffset_) + uint64_t{offset};
    return static_cast<uint32_t>(ByteOrZero(at)) |
           static_cast<uint32_t>(ByteOrZero(at + 1)) << 8 |
           static_cast<uint32_t>(ByteOrZero(at + 2)) << 16 |
           static_cast<uint32_t>(ByteOrZero(at + 3)) << 24;
  }

  // A length byte and that many characters at pos; returns them quoted and
  // advances pos.
  std::string Name(uint64_t* pos, const std::string& what) const {
    // The length byte has to be checked before it is read, and the characters only after it is
    // known. Names in the tables have no closing zero, unlike the header texts, and may be empty;
    // pos moves on by 1 to 256 bytes.
    Need(*pos, 1, what + " name length");
    uint8_t n = U8(*pos);
    Need(*pos + 1, n, what + " name");
    std::string s = Quote(d_ + *pos + 1, n);
    *pos += 1 + uint64_t{n};
    return s;
  }

  void Sections() {
    // Widened before adding, as two 32-bit fields can sum to more than 32 bits hold. Header() has
    // shown that the header ends at codeImageOffset_, so the code image needs no start check of
    // its own.
    const uint64_t codeEnd = uint64_t{codeImageOffset_} + codeImageSize_;
    CheckStart(0x32, "dataImageOffset", dataImageOffset_, codeEnd,
               "data image", "code image");
    const uint64_t dataEnd = codeEnd + dataImageSize_;
    CheckStart(0x4E, "relocationOffset", relocationOffset_, dataEnd,
               "relocation table", "data image");
    // The file ends at the last byte written: images ending in bytes that
    // nothing wrote may be cut short, but only when nothing follows them.
    if (dataEnd > size_) {
      if (const char* table = FirstTableInUse())
        throw Malformed{size_, "the file ends at " + Hex(size_) +
                                   ", inside the images (which end at " +
                                   Hex(dataEnd) +
                                   "), but the images are followed by " +
                                   table};
    }
    Image("code", opt_.hexCode, codeImageOffset_, codeImageSize_);
    Image("data", opt_.hexData, dataImageOffset_, dataImageSize_);

    // From here pos is the end of what has been read. Each reader starts there and returns its own
    // end, which the next CheckStart requires the header's offset to match, so the calls must stay
    // in file order.
    uint64_t pos = dataEnd;
    Relocations(pos);
    // Relocations() returns nothing because its entries have a fixed size; the same product gives
    // the end of the table.
    pos += uint64_t{relocationCount_} * 4;

    CheckStart(0x56, "importOffset", importOffset_, pos, "import table",
               "relocation table");
    pos = Imports(pos);
    CheckStart(0x5E, "exportOffset", exportOffset_, pos, "export table",
               "import table");
    pos = Exports(pos);
    CheckStart(0x46, "dependentModuleOffset", dependentModuleOffset_, pos,
               "dependent-module list", "export table");
    pos = Modules(pos);
    CheckStart(0x3E, "customDataOffset", customDataOffset_, pos,
               "custom data", "dependent-module list");
    // Comes before the section line and the hex dump, since HexDump() would show missing bytes as
    // zeros, and that is acceptable for the images only.
    Need(pos, customDataSize_, "custom data");
    SectionLine("custom", pos, customDataSize_);
    if (opt_.hexCustom) HexDump("custom", pos, customDataSize_);
    pos += customDataSize_;
    CheckStart(0x66, "debugInfoOffset", debugInfoOffset_, pos,
               "debug records", "custom data");
    pos = Debug(pos);

    // Tests for less, not for unequal: when the images were cut short and nothing follows them,
    // pos lies past size_, and that file is well-formed.
    if (pos < size_)
      throw Malformed{pos, Hex(size_ - pos) +
                               " bytes follow the last section (the file "
                               "should end at " +
                               Hex(pos) + ", its size is " + Hex(size_) + ")"};
  }

  void Relocations(uint64_t start) {
    const uint64_t bytes = uint64_t{relocationCount_} * 4;
    // The whole table is checked at once, so a huge count fails here before the loop starts and
    // U32 needs no check per entry.
    Need(start, bytes,
         "relocation table of " + Dec(relocationCount_) + " entries");
    // The lines are gathered apart and appended after the section line. If an entry is faulty, the
    // section leaves no output at all, only the error.
    std::string items;
    for (uint32_t i = 0; i < relocationCount_; ++i) {
      uint64_t at = start + uint64_t{i} * 4;
      uint32_t e = U32(at);
      // An entry of C0000010h has bits 30 and 31 set: the field is at CODE 00000010h and its base
      // is CODE. With 40000010h the base would be DATA.
      bool inCode = (e & kFieldInCode) != 0;
      uint32_t offset = e & kOffsetMask;
      uint32_t value = ImageField(at, "relocation " + Dec(i), inCode, offset);
      items += "reloc " + Dec(i) + " field " + ImageName(inCode) + " " +
               Hex(offset) + " base " + ImageName((e & kHighBit) != 0) +
               " value " + Hex(value) + "\n";
    }
    SectionLine("relocations", start, bytes);
    out_ += items;
  }

  // An entry is a name, a 4-byte count and that many 4-byte references, so "abc" with two
  // references takes 4 + 4 + 8 = 16 bytes. As the entries vary in size, the table cannot be
  // checked in one go; a count that is too high ends at the first Need that meets the end of the
  // file.
  uint64_t Imports(uint64_t start) {
    uint64_t pos = start;
    std::string items;
    for (uint32_t i = 0; i < importCount_; ++i) {
      const std::string what = "import " + Dec(i);
      std::string name = Name(&pos, what);
      Need(pos, 4, what + " reference count");
      uint32_t refs = U32(pos);
      pos += 4;
      // The product is taken in 64 bits: a count of 40000000h times 4 would be 0 in 32 bits and
      // pass the check.
      Need(pos, uint64_t{refs} * 4,
           what + " reference list of " + Dec(refs) + " entries");
      items += what + " name " + name + " references " + Dec(refs) + "\n";
      // r counts the references while pos moves with them, so after the loop pos is at the next
      // import's name.
      for (uint32_t r = 0; r < refs; ++r, pos += 4) {
        uint32_t e = U32(pos);
        bool inCode = (e & kFieldInCode) != 0;
        uint32_t offset = e & kOffsetMask;
        uint32_t value =
            ImageField(pos, what + " reference " + Dec(r), inCode, offset);
        items += what + " ref " + ImageName(inCode) + " " + Hex(offset) + " " +
                 ((e & kHighBit) ? "ABSOLUTE" : "RELATIVE") + " value " +
                 Hex(value) + "\n";
      }
    }
    // The size is known only now that every entry has been walked, which is why the lines are held
    // back until after this one.
    SectionLine("imports", start, pos - start);
    out_ += items;
    return pos;
  }

  // Walks entries made of a name and a 4-byte value, and returns the end of the last one. A value
  // of 80000010h prints as CODE 00000010h, and 00000010h as DATA 00000010h.
  uint64_t Exports(uint64_t start) {
    uint64_t pos = start;
    std::string items;
    for (uint32_t i = 0; i < exportCount_; ++i) {
      const std::string what = "export " + Dec(i);
      std::string name = Name(&pos, what);
      Need(pos, 4, what + " value");
      uint32_t v = U32(pos);
      pos += 4;
      items += what + " name " + name + " " + ImageName((v & kHighBit) != 0) +
               " " + Hex(v & kExportOffsetMask) + "\n";
    }
    SectionLine("exports", start, pos - start);
    out_ += items;
    return pos;
  }

  // The entries are bare names, so Name() does all the checking and advancing; with a count of 0
  // the start is returned and a section of size 0 is printed.
  uint64_t Modules(uint64_t start) {
    uint64_t pos = start;
    std::string items;
    for (uint32_t i = 0; i < dependentModuleCount_; ++i) {
      const std::string what = "module " + Dec(i);
      items += what + " name " + Name(&pos, what) + "\n";
    }
    SectionLine("modules", start, pos - start);
    out_ += items;
    return pos;
  }

  uint64_t Debug(uint64_t start) {
    uint64_t pos = start;
    std::string items;
    for (uint32_t i = 0; i < debugRecordCount_; ++i) {
      const std::string what = "debug " + Dec(i);
      // The kind byte and the 4-byte offset have a fixed size and are checked together; the name
      // behind them varies and is checked by Name().
      Need(pos, 5, what + " kind and offset");
      uint8_t kind = U8(pos);
      // The values are not contiguous: 2 is refused just like anything above 3, and the null
      // pointer carries that to the test below.
      const char* kindText = kind == 0   ? "DATA"
                             : kind == 1 ? "CODE"
                             : kind == 3 ? "ABS"
                                         : nullptr;
      if (!kindText)
        throw Malformed{pos, what + ": kind " + Dec(kind) +
                                 " is not 0 (DATA), 1 (CODE) or 3 (ABS)"};
      uint32_t offset = U32(pos + 1);
      pos += 5;
      std::string name = Name(&pos, what);
      items += what + " " + kindText + " " + Hex(offset) + " " + name + "\n";
    }
    SectionLine("debug", start, pos - start);
    out_ += items;
    return pos;
  }

  const uint8_t* d_;
  // Kept in 64 bits, like the offsets it is compared with, whatever the width of size_t.
  uint64_t size_;
  const DumpOptions& opt_;
  std::string& out_;

  // All of these are set by the field table in Header(), exactly as the file gives them;
  // Sections() checks the offsets against each other. The members named Count hold entries, the
  // others bytes.
  uint32_t codeImageOffset_ = 0, codeImageSize_ = 0;
  uint32_t dataImageOffset_ = 0, dataImageSize_ = 0;
  uint32_t customDataOffset_ = 0, customDataSize_ = 0;
  uint32_t dependentModuleOffset_ = 0, dependentModuleCount_ = 0;
  uint32_t relocationOffset_ = 0, relocationCount_ = 0;
  uint32_t importOffset_ = 0, importCount_ = 0;
  uint32_t exportOffset_ = 0, exportCount_ = 0;
  uint32_t debugInfoOffset_ = 0, debugRecordCount_ = 0;
};

}  // namespace

const char* VkxDumpUsage() {
  return "usage: vkxdump [--hex-code] [--hex-data] [--hex-custom] FILE\n"
         "Prints the header, sections and tables of the VKX module FILE,\n"
         "checking its structure as it reads.\n"
         "  --hex-code    also hex-dump the code image\n"
         "  --hex-data    also hex-dump the data image\n"
         "  --hex-custom  also hex-dump the custom data\n"
         "  --help        print this text and exit\n"
         "Exit status: 0 well-formed, 1 usage error, 2 file cannot be read,\n"
         "3 malformed module.\n";
}

// Appends to both strings and clears neither. On a malformed module out keeps what was printed
// before the fault, and err gets one line with the file offset. Only Malformed is turned into a
// status; other exceptions, such as a failed allocation, reach the caller.
int VkxDump(const uint8_t* data, size_t size, const DumpOptions& options,
            std::string* out, std::string* err) {
  static const uint8_t kNothing = 0;
  if (data == nullptr) {  // an empty buffer may come without storage
    // Gives the Dumper a valid pointer; with size 0 the signature check then fails before anything
    // is read, so an empty input is reported as malformed.
    data = &kNothing;
    size = 0;
  }
  try {
    Dumper(data, size, options, out).Run();
    return VKXDUMP_OK;
  } catch (const Malformed& m) {
    *err += "malformed at file offset " + Hex(m.offset) + ": " + m.message +
            "\n";
    return VKXDUMP_MALFORMED;
  }
}

// Takes the arguments without the program name. They are handled in order, so --help wins over
// anything wrong behind it but not over an error before it.
int VkxDumpMain(const std::vector<std::string>& args, std::string* out,
                std::string* err) {
  DumpOptions options;
  std::string path;
  // havePath is separate from path so that an empty argument still counts as the file given.
  bool havePath = false, optionsDone = false;
  for (const std::string& a : args) {
    // A lone "-" is too short to be an option and is taken as a file name. After "--" everything
    // is, so "-- --hex-code" names a file called --hex-code.
    if (!optionsDone && a.size() > 1 && a[0] == '-') {
      if (a == "--") {
        optionsDone = true;
      } else if (a == "--help" || a == "-h") {
        *out += VkxDumpUsage();
        return VKXDUMP_OK;
      } else if (a == "--hex-code") {
        options.hexCode = true;
      } else if (a == "--hex-data") {
        options.hexData = true;
      } else if (a == "--hex-custom") {
        options.hexCustom = true;
      } else {
        *err += "vkxdump: unknown option '" + a + "'\n";
        *err += VkxDumpUsage();
        return VKXDUMP_USAGE;
      }
      continue;
    }
    if (havePath) {
      *err += "vkxdump: more than one file given\n";
      *err += VkxDumpUsage();
      return VKXDUMP_USAGE;
    }
    path = a;
    havePath = true;
  }
  if (!havePath) {
    *err += "vkxdump: no file given\n";
    *err += VkxDumpUsage();
    return VKXDUMP_USAGE;
  }

  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *err += "vkxdump: " + path + ": cannot open: " + std::strerror(errno) + "\n";
    return VKXDUMP_UNREADABLE;
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  size_t n;
  // fread returns 0 both at the end of the file and on an error; ferror below tells them apart.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
    bytes.insert(bytes.end(), buf, buf + n);
  bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  int readErrno = errno;
  std::fclose(f);
  if (failed) {
    *err += "vkxdump: " + path + ": cannot read: " + std::strerror(readErrno) +
            "\n";
    return VKXDUMP_UNREADABLE;
  }

  std::string dumpErr;
  // The dump's message is collected apart so that the program name and path can be put in front of
  // it. An empty file may give a null data(), which VkxDump accepts.
  int status = VkxDump(bytes.data(), bytes.size(), options, out, &dumpErr);
  if (!dumpErr.empty()) *err += "vkxdump: " + path + ": " + dumpErr;
  return status;
}
