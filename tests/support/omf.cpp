/*
 * Builds object modules as byte vectors. Small encoders turn indexes, names and little-endian
 * integers into Bytes, Cat joins them into a record body, and Omf::Record frames the body and
 * appends it to the module's buffer. The record methods return the object itself, so calls chain
 * in the order the records should appear. Values are written unchecked, which lets a test produce
 * malformed modules too.
 */
#include "support/omf.h"

#include <algorithm>
#include <cstdio>

// Indexes below 128 take one byte; larger ones take two, high part first with the top bit set: 300
// (0x12C) becomes 0x81 0x2C.
Bytes Idx(unsigned index) {
  if (index < 128) return {static_cast<uint8_t>(index)};
  return {static_cast<uint8_t>(0x80 | (index >> 8)), static_cast<uint8_t>(index & 0xFF)};
}

// The length byte keeps only the size modulo 256, so a name reads back whole up to 255 characters.
Bytes Name(const std::string& s) {
  Bytes b(s.size() + 1);
  b[0] = static_cast<uint8_t>(s.size());
  std::copy(s.begin(), s.end(), b.begin() + 1);
  return b;
}

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes U16(unsigned v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

Bytes U32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

namespace fix {

Bytes Thread(bool frame, int method, int number, unsigned index) {
  Bytes b{static_cast<uint8_t>((frame ? 0x40 : 0) | (method << 2) | number)};
  // Frame methods from 4 up carry no index: Thread(true, 5, 1) is the single byte 0x55.
  if (!frame || method < 4) {
    Bytes i = Idx(index);
    b.insert(b.end(), i.begin(), i.end());
  }
  return b;
}

Bytes Sub(const Fixup& f) {
  Bytes b;
  // The set top bit tells a FIXUP from a THREAD subrecord. The 10-bit offset is split, top two
  // bits here and the rest in the next byte: the default fixup at offset 0x123 starts 0xD5 0x23.
  b.push_back(static_cast<uint8_t>(0x80 | (f.segmentRelative ? 0x40 : 0) | (f.locationType << 2) |
                                   ((f.offset >> 8) & 3)));
  b.push_back(static_cast<uint8_t>(f.offset & 0xFF));
  uint8_t fixdata = 0;
  if (f.frameThread >= 0) fixdata |= static_cast<uint8_t>(0x80 | (f.frameThread << 4));
  else fixdata |= static_cast<uint8_t>(f.frameMethod << 4);
  if (f.targetThread >= 0) fixdata |= static_cast<uint8_t>(0x08 | f.targetThread);
  else fixdata |= static_cast<uint8_t>(f.targetMethod);
  // A set bit means that no displacement follows, so the default fixup's byte is 0x54.
  if (!f.hasDisplacement) fixdata |= 0x04;
  b.push_back(fixdata);
  if (f.frameThread < 0 && f.frameMethod < 4) {
    Bytes i = Idx(f.frameDatum);
    b.insert(b.end(), i.begin(), i.end());
  }
  if (f.targetThread < 0) {
    Bytes i = Idx(f.targetDatum);
    b.insert(b.end(), i.begin(), i.end());
  }
  if (f.hasDisplacement) {
    Bytes d = U32(f.displacement);
    b.insert(b.end(), d.begin(), d.end());
  }
  return b;
}

}  // namespace fix

Omf& Omf::Record(uint8_t type, const Bytes& body) {
  bytes_.push_back(type);
  // The length counts the body and the checksum byte but not the type and length fields; a
  // three-byte body gives 4.
  size_t length = body.size() + 1;
  bytes_.push_back(static_cast<uint8_t>(length));
  bytes_.push_back(static_cast<uint8_t>(length >> 8));
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  bytes_.push_back(0);
  return *this;
}

Omf& Omf::Theadr(const std::string& name) { return Record(0x80, Name(name)); }
Omf& Omf::Marker() { return Coment(0x00, 0x00, Str("80386")); }
Omf& Omf::Coment(uint8_t t, uint8_t c, const Bytes& text) {
  return Record(0x88, Cat({{t, c}, text}));
}

Omf& Omf::Lnames(std::initializer_list<std::string> names) {
  Bytes b;
  for (const std::string& n : names) {
    Bytes e = Name(n);
    b.insert(b.end(), e.begin(), e.end());
  }
  return Record(0x96, b);
}

Omf& Omf::Segdef(uint8_t acbp, uint32_t length, unsigned nameIndex, unsigned classIndex) {
  return Record(0x98, Cat({{acbp}, U32(length), Idx(nameIndex), Idx(classIndex), Idx(1)}));
}

Omf& Omf::Grpdef(unsigned nameIndex, std::initializer_list<unsigned> segs) {
  Bytes b = Idx(nameIndex);
  for (unsigned s : segs) {
    b.push_back(0xFF);
    Bytes i = Idx(s);
    b.insert(b.end(), i.begin(), i.end());
  }
  return Record(0x9A, b);
}

Omf& Omf::Pubdef(unsigned seg, std::initializer_list<std::pair<std::string, uint32_t>> names,
                 unsigned group) {
  Bytes b = Cat({Idx(group), Idx(seg)});
  // Only segment index 0 is followed by a two-byte base frame, here zero.
  if (seg == 0) b.insert(b.end(), {0, 0});
  for (const auto& [n, off] : names) {
    Bytes e = Cat({Name(n), U32(off), Idx(0)});
    b.insert(b.end(), e.begin(), e.end());
  }
  return Record(0x90, b);
}

// The explicit vector picks the other overload; passing names on as it is would call this one
// again.
Omf& Omf::Extdef(std::initializer_list<std::string> names) { return Extdef(std::vector<std::string>(names)); }

Omf& Omf::Extdef(const std::vector<std::string>& names) {
  Bytes b;
  for (const std::string& n : names) {
    Bytes e = Cat({Name(n), Idx(0)});
    b.insert(b.end(), e.begin(), e.end());
  }
  return Record(0x8C, b);
}

Omf& Omf::Ledata(unsigned seg, uint32_t offset, const Bytes& data) {
  return Record(0xA0, Cat({Idx(seg), U32(offset), data}));
}

Omf& Omf::Lidata(unsigned seg, uint32_t offset, const Bytes& blocks) {
  return Record(0xA2, Cat({Idx(seg), U32(offset), blocks}));
}

Omf& Omf::Fixupp(std::initializer_list<Bytes> subrecords) { return Record(0x9C, Cat(subrecords)); }

Omf& Omf::Pubdef(unsigned seg, const std::vector<std::pair<std::string, uint32_t>>& names,
                 unsigned group) {
  Bytes b = Cat({Idx(group), Idx(seg)});
  if (seg == 0) b.insert(b.end(), {0, 0});
  for (const auto& [n, off] : names) {
    Bytes e = Cat({Name(n), U32(off), Idx(0)});
    b.insert(b.end(), e.begin(), e.end());
  }
  return Record(0x90, b);
}

Omf& Omf::Fixupp(const std::vector<Bytes>& subrecords) {
  Bytes b;
  for (const Bytes& s : subrecords) b.insert(b.end(), s.begin(), s.end());
  return Record(0x9C, b);
}

Omf& Omf::Modend(uint8_t moduleType) { return Record(0x8A, {moduleType}); }

Omf& Omf::Raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

Omf Module(const std::string& theadr, std::initializer_list<std::string> lnames) {
  Omf o;
  o.Theadr(theadr).Marker();
  Bytes b = Name("");
  for (const std::string& n : lnames) {
    Bytes e = Name(n);
    b.insert(b.end(), e.begin(), e.end());
  }
  o.Record(0x96, b);
  return o;
}

Omf ManyImportsModule(unsigned count, std::vector<std::string>* names, std::vector<ImportReference>* references) {
  Omf m = Module("imp.asm", {"CODE", "_TEXT", "DATA", "_DATA"});
  // Module puts the empty name at index 1, so 3 and 2 are _TEXT and CODE, 5 and 4 are _DATA and
  // DATA.
  m.Segdef(Acbp(1, 2), 0x400, 3, 2).Segdef(Acbp(1, 2), 0x400, 5, 4).Pubdef(1, {{"_Prelude", 0}, {"_Stop", 1}});
  names->clear();
  for (unsigned i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Imp%02u", i);
    names->push_back(name);
  }
  m.Extdef(*names);
  references->clear();
  std::vector<Bytes> fixups[2];  // code, data
  for (unsigned i = 0; i < count; ++i)
    for (unsigned j = 0; j < i % 6; ++j) {
      // Imports of equal parity share a segment and each owns six dwords there, so no references
      // overlap. Import 5's start at 4 * (6 * 2) = 48. The 0x400 bytes suffice for 86 imports;
      // import 86 would start at 1032.
      ImportReference r{i, 4 * (6 * (i / 2) + j), i % 2 == 0, (i + j) % 2 == 0};
      fix::Fixup f;
      f.segmentRelative = r.absolute;
      f.offset = r.offset;
      f.targetMethod = 2;
      f.targetDatum = i + 1;
      fixups[r.inCode ? 0 : 1].push_back(fix::Sub(f));
      references->push_back(r);
    }
  // Each Fixupp must follow its own data record, since its offsets count from that record's start;
  // as both records begin at segment offset 0, these equal the offsets in references.
  m.Ledata(1, 0, Bytes(0x400, 0x90)).Fixupp(fixups[0]).Ledata(2, 0, Bytes(0x400, 0)).Fixupp(fixups[1]).Modend();
  return m;
}

// A block count of 0 marks a leaf. Its content length is one byte, so at most 255 bytes fit.
Bytes LeafBlock(unsigned repeat, const Bytes& content) {
  return Cat({U16(repeat), U16(0), {static_cast<uint8_t>(content.size())}, content});
}

// Repeats multiply: 2 times a leaf repeated 3 times expands to six copies. An empty list would
// write block count 0 and read as a leaf.
Bytes NestedBlock(unsigned repeat, std::initializer_list<Bytes> blocks) {
  Bytes b = Cat({U16(repeat), U16(static_cast<unsigned>(blocks.size()))});
  for (const Bytes& x : blocks) b.insert(b.end(), x.begin(), x.end());
  return b;
}
