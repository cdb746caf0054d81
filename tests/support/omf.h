// omf.h: builds object modules record by record for the tests, well-formed or
// not (raw records, forged lengths, cut bodies).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Field encoders.
Bytes Idx(unsigned index);                  // one index field (1 or 2 bytes)
Bytes Name(const std::string& s);           // length byte and characters
Bytes U16(unsigned v);
Bytes U32(uint32_t v);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Str(const std::string& s);            // the characters only

// FIXUPP subrecords.
namespace fix {
// A THREAD subrecord: frame (D = 1) or target thread `number`, with `method`;
// the index is written when the form needs one.
Bytes Thread(bool frame, int method, int number, unsigned index = 0);
// A FIXUP subrecord.  segmentRelative is M; locationType 0..7; offset 0..1023
// within the data record.  frameMethod 0..7 (or, with frameThread >= 0, the
// frame comes from that thread); targetMethod 0..3 (or targetThread >= 0).
struct Fixup {
  bool segmentRelative = true;
  int locationType = 5;
  unsigned offset = 0;
  int frameMethod = 5;
  int frameThread = -1;
  unsigned frameDatum = 0;
  int targetMethod = 0;
  int targetThread = -1;
  unsigned targetDatum = 1;
  bool hasDisplacement = false;
  uint32_t displacement = 0;
};
Bytes Sub(const Fixup& f);
}  // namespace fix

class Omf {
 public:
  // Records.  Each appends one record with a correct length and a zero
  // checksum byte.
  Omf& Record(uint8_t type, const Bytes& body);
  Omf& Theadr(const std::string& name);
  Omf& Marker();  // the COMENT whose text begins "80386"
  Omf& Coment(uint8_t commentType, uint8_t commentClass, const Bytes& text);
  Omf& Lnames(std::initializer_list<std::string> names);
  // acbp: alignment << 5 | combine << 2 | big << 1 | use32.
  Omf& Segdef(uint8_t acbp, uint32_t length, unsigned nameIndex, unsigned classIndex);
  Omf& Grpdef(unsigned nameIndex, std::initializer_list<unsigned> segmentIndexes);
  Omf& Pubdef(unsigned segmentIndex, std::initializer_list<std::pair<std::string, uint32_t>> names,
              unsigned groupIndex = 0);
  Omf& Extdef(std::initializer_list<std::string> names);
  Omf& Ledata(unsigned segmentIndex, uint32_t offset, const Bytes& data);
  Omf& Lidata(unsigned segmentIndex, uint32_t offset, const Bytes& blocks);
  Omf& Fixupp(std::initializer_list<Bytes> subrecords);
  // The same for lists built at run time.
  Omf& Pubdef(unsigned segmentIndex, const std::vector<std::pair<std::string, uint32_t>>& names,
              unsigned groupIndex = 0);
  Omf& Extdef(const std::vector<std::string>& names);
  Omf& Fixupp(const std::vector<Bytes>& subrecords);
  Omf& Modend(uint8_t moduleType = 0x00);
  // Raw bytes appended as they are (for forged framing).
  Omf& Raw(const Bytes& bytes);

  const Bytes& bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  Bytes bytes_;
};

// The usual start of a module: THEADR, the marker, and LNAMES with the empty
// name first, so that the given names have the indexes 2, 3, ...
Omf Module(const std::string& theadr, std::initializer_list<std::string> lnames);

// A module of one code and one data segment (0x400 bytes each, the two
// procedures at code offsets 0 and 1) whose externals are `count` imports
// named Imp00, Imp01, ...; import i has i % 6 references, in code for even
// i and in data for odd i, absolute when i + j is even for its j-th.  names
// receives the names, references what each reference is, in the order made.
struct ImportReference {
  unsigned import;
  uint32_t offset;  // in its segment, which starts its image
  bool inCode;
  bool absolute;
};
Omf ManyImportsModule(unsigned count, std::vector<std::string>* names, std::vector<ImportReference>* references);

// Iterated data blocks.
Bytes LeafBlock(unsigned repeat, const Bytes& content);
Bytes NestedBlock(unsigned repeat, std::initializer_list<Bytes> blocks);

// Attribute bytes.
constexpr uint8_t Acbp(int align, int combine) {
  return static_cast<uint8_t>((align << 5) | (combine << 2) | 1);
}
