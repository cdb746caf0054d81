// omfconv_lib.cpp: the record-by-record conversion behind omfconv.
//
// The input is read once, front to back.  Every record is checked against
// its own length before a field is taken from it (all reads go through
// Cursor, which never passes the end of its span), converted into an output
// record, and kept in a list; the list is framed with fresh lengths and
// checksums at the end.  The output list stays in memory because a FIXUPP
// record may have to clear bytes of the data record before it.
#include "omfconv_lib.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Record types.
enum : uint8_t {
  // These are the even type numbers. An odd number, the value plus 1, is the same record with
  // 32-bit fields; Convert accepts it where that form exists, and the output uses the even number.
  kRHEADR = 0x6E,
  kTHEADR = 0x80,
  kLHEADR = 0x82,
  kCOMENT = 0x88,
  kMODEND = 0x8A,
  kEXTDEF = 0x8C,
  kTYPDEF = 0x8E,
  kPUBDEF = 0x90,
  kLINNUM = 0x94,
  kLNAMES = 0x96,
  kSEGDEF = 0x98,
  kGRPDEF = 0x9A,
  kFIXUPP = 0x9C,
  kLEDATA = 0xA0,
  kLIDATA = 0xA2,
};

// Knows more types than are converted, so that Convert can tell a known but unsupported record
// from an unknown type. The result is null for an unknown type, and callers must test for that
// before printing it.
const char* RecordName(uint8_t type) {
  switch (type) {
    case 0x6E: return "RHEADR";
    case 0x70: return "REGINT";
    case 0x72: return "REDATA";
    case 0x74: return "RIDATA";
    case 0x76: return "OVLDEF";
    case 0x78: return "ENDREC";
    case 0x7A: return "BLKDEF";
    case 0x7C: return "BLKEND";
    case 0x7E: return "DEBSYM";
    case 0x80: return "THEADR";
    case 0x82: return "LHEADR";
    case 0x84: return "PEDATA";
    case 0x86: return "PIDATA";
    case 0x88: return "COMENT";
    case 0x8A: case 0x8B: return "MODEND";
    case 0x8C: return "EXTDEF";
    case 0x8E: return "TYPDEF";
    case 0x90: case 0x91: return "PUBDEF";
    case 0x92: case 0x93: return "LOCSYM";
    case 0x94: case 0x95: return "LINNUM";
    case 0x96: return "LNAMES";
    case 0x98: case 0x99: return "SEGDEF";
    case 0x9A: return "GRPDEF";
    case 0x9C: case 0x9D: return "FIXUPP";
    case 0xA0: case 0xA1: return "LEDATA";
    case 0xA2: case 0xA3: return "LIDATA";
    case 0xA4: return "LIBHED";
    case 0xA6: return "LIBNAM";
    case 0xA8: return "LIBLOC";
    case 0xAA: return "LIBDIC";
    case 0xB0: return "COMDEF";
    case 0xB2: case 0xB3: return "BAKPAT";
    case 0xB4: case 0xB5: return "LEXTDEF";
    case 0xB6: case 0xB7: return "LPUBDEF";
    case 0xB8: return "LCOMDEF";
    case 0xBC: return "CEXTDEF";
    case 0xC2: case 0xC3: return "COMDAT";
    case 0xC4: case 0xC5: return "LINSYM";
    case 0xC6: return "ALIAS";
    case 0xC8: case 0xC9: return "NBKPAT";
    case 0xCA: return "LLNAMES";
    case 0xCC: return "VERNUM";
    case 0xCE: return "VENDEXT";
    case 0xF0: return "library header";
    case 0xF1: return "library end";
    default: return nullptr;
  }
}

// A bounded reader over one record body.  Every getter returns false, and
// leaves the cursor where it was, when the field does not fit.
class Cursor {
 public:
  // Borrows the bytes without copying them. Converter's handlers take a Cursor by value, so each
  // one starts at the front of the body and advances its own copy.
  Cursor(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t pos() const { return pos_; }
  // Cannot wrap below zero, because every getter checks the room before it moves pos_.
  size_t left() const { return size_ - pos_; }
  bool done() const { return pos_ == size_; }
  // Has no bounds check. Callers pass positions the cursor has already reached and copy lengths
  // that end at or before the end of the span.
  const uint8_t* at(size_t p) const { return data_ + p; }

  bool U8(uint8_t* v) {
    if (left() < 1) return false;
    *v = data_[pos_++];
    return true;
  }
  bool U16(uint32_t* v) {
    if (left() < 2) return false;
    *v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8;
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (left() < 4) return false;
    *v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
         uint32_t(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  // A 2- or 4-byte offset, as the record form says.
  bool Offset(bool wide, uint32_t* v) { return wide ? U32(v) : U16(v); }
  // An index field: one byte, or two when bit 7 of the first is set.
  bool Index(uint32_t* v) {
    if (left() < 1) return false;
    uint8_t b0 = data_[pos_];
    // The first byte gives the high seven bits: 81h 02h is index 102h, or 258, while a lone 05h is
    // index 5.
    if (b0 & 0x80) {
      if (left() < 2) return false;
      *v = uint32_t(b0 & 0x7F) << 8 | data_[pos_ + 1];
      pos_ += 2;
    } else {
      *v = b0;
      pos_ += 1;
    }
    return true;
  }
  // A name field: a length byte and that many characters.
  bool Name(std::string* s) {
    if (left() < 1) return false;
    size_t n = data_[pos_];
    // Tests the length byte and the characters together, so a name that is cut short leaves the
    // cursor still on its length byte.
    if (left() < 1 + n) return false;
    s->assign(reinterpret_cast<const char*>(data_ + pos_ + 1), n);
    pos_ += 1 + n;
    return true;
  }
  bool Skip(size_t n) {
    if (left() < n) return false;
    pos_ += n;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

void Put8(std::vector<uint8_t>* v, uint32_t x) { v->push_back(uint8_t(x & 0xFF)); }
void Put32(std::vector<uint8_t>* v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v->push_back(uint8_t((x >> (8 * i)) & 0xFF));
}
void PutBytes(std::vector<uint8_t>* v, const uint8_t* p, size_t n) { v->insert(v->end(), p, p + n); }

// An output record before framing. The body holds neither length nor checksum, since both are
// worked out in Output. The input type and offset let Run name the source record when the
// converted one turns out too long.
struct OutRecord {
  uint8_t type;
  uint8_t inType;   // type of the input record this one came from
  size_t inOffset;  // and its offset
  std::vector<uint8_t> body;
};

// The data record that FIXUPP records patch: the last LEDATA or LIDATA.
struct CurrentData {
  bool valid = false;
  // An index and not a pointer, because adding records to the list can move the ones already
  // there.
  size_t record = 0;     // index into the output list
  size_t dataStart = 0;  // where the data bytes begin within its body
  size_t dataLength = 0; // number of data bytes in the input record
  // For iterated data whose repeat counts were narrowed: the output position
  // of every input data byte, -1 for bytes of a count field.  Empty when the
  // data bytes kept their positions.
  std::vector<int32_t> map;
};

// Converts one module per object. Call Run first, then Output if it returned true or error() if it
// returned false. The counts and tables grow as records arrive, so an index can refer only to
// something defined earlier in the input.
class Converter {
 public:
  explicit Converter(const std::vector<uint8_t>& in) : in_(in) {}

  bool Run();
  std::vector<uint8_t> Output() const;
  const std::string& error() const { return err_; }

 private:
  bool Refuse(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  bool Malformed(const char* what) { return Refuse("malformed record: %s", what); }

  bool Convert(uint8_t type, Cursor body);
  bool Theadr(Cursor c);
  bool Coment(Cursor c);
  bool Names(Cursor c, bool extdef);
  bool Pubdef(Cursor c, bool wide);
  bool Linnum(Cursor c, bool wide);
  bool Segdef(Cursor c, bool wide);
  bool Grpdef(Cursor c);
  bool Fixupp(Cursor c, bool wide);
  bool Ledata(Cursor c, bool wide);
  bool Lidata(Cursor c, bool wide, bool wideCounts);
  bool LidataBlock(Cursor* c, bool wideCounts, int depth, std::vector<uint8_t>* out, size_t dataStart,
                   std::vector<int32_t>* map);
  bool Modend(Cursor c, bool wide);

  bool CheckIndex(uint32_t index, uint32_t count, const char* what);
  bool CheckDatum(uint32_t method, uint32_t index, bool frame);

  // Starts an output record stamped with the current input record's type and offset. The returned
  // reference stays good only until the next Emit, which may move the whole list.
  std::vector<uint8_t>& Emit(uint8_t type) {
    out_.push_back(OutRecord{type, recType_, recOffset_, {}});
    return out_.back().body;
  }

  // Held by reference, so the input vector must outlive the converter and stay unchanged while it
  // runs.
  const std::vector<uint8_t>& in_;
  std::vector<OutRecord> out_;
  std::string err_;

  size_t recOffset_ = 0;  // file offset of the record being converted
  uint8_t recType_ = 0;

  bool sawTheadr_ = false;
  bool sawModend_ = false;
  bool linkerForm_ = false;  // the module is already in vkxlink's form
  // Names in order of definition. Record indices count from 1, so index n is element n - 1.
  std::vector<std::string> lnames_;
  uint32_t segments_ = 0, groups_ = 0, externals_ = 0;
  // These note only that a thread number has been defined. Its method and datum are checked when
  // the THREAD subrecord is read and then passed through.
  bool targetThread_[4] = {false, false, false, false};
  bool frameThread_[4] = {false, false, false, false};
  // Survives from one record to the next, so that several FIXUPP records in a row can patch the
  // same data record.
  CurrentData data_;
};

// Builds the error text from the record Run is working on and returns false, so that a handler can
// refuse and return in one statement. Text beyond the buffer is cut off. recOffset_ and recType_
// must be set before the call.
bool Converter::Refuse(const char* fmt, ...) {
  char what[512];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(what, sizeof what, fmt, ap);
  va_end(ap);
  const char* name = RecordName(recType_);
  char head[96];
  if (name)
    std::snprintf(head, sizeof head, "%s record (%02Xh) at offset %zXh: ", name, unsigned(recType_), recOffset_);
  else
    std::snprintf(head, sizeof head, "record of type %02Xh at offset %zXh: ", unsigned(recType_), recOffset_);
  err_ = std::string(head) + what;
  return false;
}

// Works in three passes: convert records up to MODEND, check what follows it, then check that each
// converted record still fits a 16-bit length. Any failure leaves its reason in err_.
bool Converter::Run() {
  const size_t size = in_.size();
  size_t p = 0;
  while (!sawModend_) {
    recOffset_ = p;
    // There is no record to name here, so the message is written directly instead of through
    // Refuse.
    if (p >= size) {
      recType_ = 0;
      char buf[96];
      std::snprintf(buf, sizeof buf, "input ends at offset %zXh without a MODEND record", p);
      err_ = buf;
      return false;
    }
    recType_ = in_[p];
    // The header is one type byte and two length bytes, and all three must be present before the
    // length is read.
    if (size - p < 3) return Refuse("record header cut short by the end of the file");
    size_t length = size_t(in_[p + 1]) | size_t(in_[p + 2]) << 8;
    if (length == 0) return Refuse("record length 0 (a record holds at least its checksum byte)");
    // Written as a subtraction from the bytes left, which can't wrap because at least three bytes
    // are known to be there.
    if (length > size - p - 3)
      return Refuse("record length %zu runs past the end of the file (%zu bytes left)", length, size - p - 3);
    if (!sawTheadr_ && recType_ != kTHEADR) return Refuse("the module does not begin with a THEADR record");
    // The length counts the checksum, so the body is one byte shorter. The input checksum is not
    // passed on, since Output computes a new one.
    if (!Convert(recType_, Cursor(in_.data() + p + 3, length - 1))) return false;
    // The header is not part of the length: a record of length 5 takes 8 bytes.
    p += 3 + length;
  }
  for (size_t q = p; q < size; ++q) {
    if (in_[q] != 0) {
      // Zero bytes after MODEND are padding; anything else is another module.
      recOffset_ = p;
      recType_ = in_[p];
      return Refuse("follows the MODEND record (one module per file)");
    }
  }
  for (const OutRecord& r : out_) {
    // Widening makes records grow. Each 16-bit offset in a PUBDEF gains 2 bytes, so an input
    // record near the limit can end up past it. Output relies on this check when it stores the
    // length in two bytes.
    if (r.body.size() + 1 > 0xFFFF) {
      recOffset_ = r.inOffset;
      recType_ = r.inType;
      return Refuse("the converted record would be longer than 65535 bytes");
    }
  }
  return true;
}

// Frames each body with its type, length and checksum. It changes nothing in the converter and
// expects Run to have succeeded.
std::vector<uint8_t> Converter::Output() const {
  std::vector<uint8_t> o;
  size_t total = 0;
  // The 4 extra bytes per record are the type, the two length bytes and the checksum.
  for (const OutRecord& r : out_) total += r.body.size() + 4;
  o.reserve(total);
  for (const OutRecord& r : out_) {
    size_t start = o.size();
    size_t length = r.body.size() + 1;
    o.push_back(r.type);
    o.push_back(uint8_t(length & 0xFF));
    o.push_back(uint8_t(length >> 8));
    PutBytes(&o, r.body.data(), r.body.size());
    // The checksum makes all bytes of the record, header included, add up to 0 modulo 256. A sum
    // of 6Ah gives 96h, and a sum of 0 gives 100h, which is stored as 0.
    uint8_t sum = 0;
    for (size_t i = start; i < o.size(); ++i) sum = uint8_t(sum + o[i]);
    o.push_back(uint8_t(0x100 - sum));
  }
  return o;
}

// Sends one record body to its handler. Fields count as 32-bit when the type is odd or the module
// is already in vkxlink's form, where even types carry them too.
bool Converter::Convert(uint8_t type, Cursor c) {
  switch (type) {
    case kTHEADR: return Theadr(c);
    case kCOMENT: return Coment(c);
    case kLNAMES: return Names(c, false);
    case kEXTDEF: return Names(c, true);
    case kPUBDEF: case kPUBDEF + 1: return Pubdef(c, (type & 1) || linkerForm_);
    case kLINNUM: case kLINNUM + 1: return Linnum(c, (type & 1) || linkerForm_);
    case kSEGDEF: case kSEGDEF + 1: return Segdef(c, (type & 1) || linkerForm_);
    case kGRPDEF: return Grpdef(c);
    case kFIXUPP: case kFIXUPP + 1: return Fixupp(c, (type & 1) || linkerForm_);
    case kLEDATA: case kLEDATA + 1: return Ledata(c, (type & 1) || linkerForm_);
    // The two widths differ here. An even LIDATA in vkxlink's form has a 32-bit offset but still
    // 16-bit repeat counts, so only an odd type makes the counts wide.
    case kLIDATA: case kLIDATA + 1: return Lidata(c, (type & 1) || linkerForm_, type & 1);
    case kMODEND: case kMODEND + 1: return Modend(c, (type & 1) || linkerForm_);
    case kRHEADR: case kLHEADR: case kTYPDEF: {
      // vkxlink steps over these; they are kept as they are.
      std::vector<uint8_t>& o = Emit(type);
      PutBytes(&o, c.at(0), c.left());
      return true;
    }
    default:
      if (RecordName(type)) return Refuse("vkxlink does not read %s records", RecordName(type));
      return Refuse("unknown record type");
  }
}

// Writes two records for one: the THEADR itself and, straight after it, the COMENT that marks the
// module as having 32-bit fields in even records.
bool Converter::Theadr(Cursor c) {
  if (sawTheadr_) return Refuse("a second THEADR before MODEND (one module per file)");
  std::string name;
  if (!c.Name(&name)) return Malformed("the module name runs past the record");
  sawTheadr_ = true;
  std::vector<uint8_t>& o = Emit(kTHEADR);
  // Position plus remainder is the full body size, so bytes after the name are kept as well.
  PutBytes(&o, c.at(0), c.pos() + c.left());
  // From this point o may dangle, because this second Emit can move the list. The THEADR body has
  // to be complete before it.
  std::vector<uint8_t>& m = Emit(kCOMENT);
  static const uint8_t kMarker[] = {0x00, 0x00, '8', '0', '3', '8', '6'};
  PutBytes(&m, kMarker, sizeof kMarker);

  // A module whose THEADR is followed at once by the marker is already in
  // vkxlink's form: its even records carry 32-bit fields.
  size_t next = recOffset_ + 3 + (size_t(in_[recOffset_ + 1]) | size_t(in_[recOffset_ + 2]) << 8);
  // Looks ahead in the raw input because linkerForm_ must be known before any record with an
  // offset is read.
  if (next + 3 <= in_.size() && in_[next] == kCOMENT) {
    size_t length = size_t(in_[next + 1]) | size_t(in_[next + 2]) << 8;
    // The smallest marker is 8 long: comment type, class, five characters and checksum. Its text
    // starts 5 bytes in, after the 3-byte header and the type and class.
    if (length >= 8 && length <= in_.size() - next - 3 && std::memcmp(&in_[next + 5], "80386", 5) == 0)
      linkerForm_ = true;
  }
  return true;
}

// Drops a marker that is already there, refuses comments that would change the meaning of the
// module, and copies the rest whole.
bool Converter::Coment(Cursor c) {
  if (c.left() < 2) return Malformed("a COMENT needs its comment type and class bytes");
  const uint8_t* b = c.at(0);
  uint8_t cls = b[1];
  // Two records in the list mean that only the THEADR and the new marker have been written, so
  // this comment is the one right after the THEADR. Dropping it keeps a repeated conversion from
  // piling up markers.
  if (linkerForm_ && out_.size() == 2 && c.left() >= 7 && std::memcmp(b + 2, "80386", 5) == 0) {
    return true;  // the marker of a module already converted: it was emitted with the THEADR
  }
  if (cls == 0xA0) {
    // A comment too short to have a subtype is reported as subtype 00h.
    uint8_t sub = c.left() >= 3 ? b[2] : 0;
    if (sub == 0x01)
      return Refuse("IMPDEF comment (class A0h, subtype 01h, as NASM's import directive writes it): "
                    "vkxlink takes imports from IMPORT in the definition file");
    if (sub == 0x02)
      return Refuse("EXPDEF comment (class A0h, subtype 02h, as NASM's export directive writes it): "
                    "vkxlink takes exports from EXPORT in the definition file");
    return Refuse("OMF extension comment (class A0h, subtype %02Xh) that vkxlink does not read", unsigned(sub));
  }
  if (cls == 0xA8) return Refuse("weak external comment (class A8h): vkxlink has no weak externals");
  if (cls == 0xA9) return Refuse("lazy external comment (class A9h): vkxlink has no lazy externals");
  std::vector<uint8_t>& o = Emit(kCOMENT);
  PutBytes(&o, b, c.left());
  return true;
}

// LNAMES and EXTDEF: a list of names, each EXTDEF name with a type index.
bool Converter::Names(Cursor c, bool extdef) {
  size_t start = c.pos();
  while (!c.done()) {
    std::string name;
    if (!c.Name(&name)) return Malformed("a name runs past the record");
    if (extdef) {
      uint32_t type;
      if (!c.Index(&type)) return Malformed("an external name lacks its type index");
      // Only the number of externals is needed, to check fixup indices. LNAMES entries are stored
      // in full because SEGDEF messages quote them.
      ++externals_;
    } else {
      lnames_.push_back(name);
    }
  }
  std::vector<uint8_t>& o = Emit(extdef ? kEXTDEF : kLNAMES);
  // Both record forms are the same in input and output, so the list is copied unchanged once it
  // has been walked to its end.
  PutBytes(&o, c.at(start), c.pos() - start);
  return true;
}

// Indices run from 1 to count: with 3 segments, 1 to 3 pass while 0 and 4 are refused. Where 0
// means "none", the caller must test for it first.
bool Converter::CheckIndex(uint32_t index, uint32_t count, const char* what) {
  if (index == 0 || index > count)
    return Refuse("%s index %u names no %s of this module (it has %u)", what, index, what, count);
  return true;
}

bool Converter::Pubdef(Cursor c, bool wide) {
  uint32_t group, segment;
  if (!c.Index(&group) || !c.Index(&segment)) return Malformed("the base indices run past the record");
  if (group != 0 && !CheckIndex(group, groups_, "group")) return false;
  if (segment != 0 && !CheckIndex(segment, segments_, "segment")) return false;
  // Segment 0 means that a 2-byte frame number follows the indices. It is stepped over here and
  // copied with them below.
  if (segment == 0 && !c.Skip(2)) return Malformed("the base frame runs past the record");
  std::vector<uint8_t>& o = Emit(kPUBDEF);
  PutBytes(&o, c.at(0), c.pos());
  while (!c.done()) {
    size_t nameAt = c.pos();
    std::string name;
    uint32_t offset, type;
    if (!c.Name(&name)) return Malformed("a public name runs past the record");
    // The name and the type index are copied as they stand, with the offset widened between them.
    // In the 16-bit form the entry for "_Stop" grows from 6 + 2 + 1 = 9 bytes to 11.
    size_t nameEnd = c.pos();
    if (!c.Offset(wide, &offset)) return Malformed("a public offset runs past the record");
    size_t typeAt = c.pos();
    if (!c.Index(&type)) return Malformed("a public lacks its type index");
    PutBytes(&o, c.at(nameAt), nameEnd - nameAt);
    Put32(&o, offset);
    PutBytes(&o, c.at(typeAt), c.pos() - typeAt);
  }
  return true;
}

bool Converter::Linnum(Cursor c, bool wide) {
  uint32_t group, segment;
  if (!c.Index(&group) || !c.Index(&segment)) return Malformed("the base indices run past the record");
  std::vector<uint8_t>& o = Emit(kLINNUM);
  PutBytes(&o, c.at(0), c.pos());
  while (!c.done()) {
    uint32_t line, offset;
    if (!c.U16(&line) || !c.Offset(wide, &offset)) return Malformed("a line number entry runs past the record");
    // The line number stays 16 bits wide, low byte first. Only the offset after it is widened.
    Put8(&o, line & 0xFF);
    Put8(&o, line >> 8);
    Put32(&o, offset);
  }
  return true;
}

bool Converter::Segdef(Cursor c, bool wide) {
  uint8_t acbp;
  if (!c.U8(&acbp)) return Malformed("empty SEGDEF");
  // The alignment is the top three bits. Value 0 is refused before the length is read, so the code
  // below needs no absolute form.
  unsigned align = acbp >> 5;
  if (align == 0)
    return Refuse("absolute segment (alignment 0): vkxlink places every segment in the code or the data image");
  uint32_t length, nameIndex, classIndex;
  if (!c.Offset(wide, &length)) return Malformed("the segment length runs past the record");
  // Marks the start of the name indices. Everything from here to the end of the record is copied
  // unchanged after the widened length.
  size_t rest = c.pos();
  if (!c.Index(&nameIndex) || !c.Index(&classIndex)) return Malformed("the name indices run past the record");
  if (!CheckIndex(nameIndex, uint32_t(lnames_.size()), "LNAMES") ||
      !CheckIndex(classIndex, uint32_t(lnames_.size()), "LNAMES"))
    return false;
  // Looked up before the remaining checks so that their messages can name the segment.
  const std::string& name = lnames_[nameIndex - 1];
  if (!(acbp & 0x01))
    return Refuse("segment %.64s is a 16-bit segment (no use32 attribute): vkxlink links 32-bit segments only; "
                  "declare it with use32",
                  name.c_str());
  // A 16-bit length can't hold 65536, so such a segment has length 0 and this bit set. The output
  // has room for 10000h itself, and the bit is cleared because there it would mean 4 GB.
  if (acbp & 0x02) {
    if (wide) return Refuse("segment %.64s of 4 GB (big attribute in the 32-bit form) does not fit a 32-bit length",
                            name.c_str());
    if (length != 0) return Malformed("big attribute with a non-zero 16-bit segment length");
    length = 0x10000;
    acbp = uint8_t(acbp & ~0x02);
  }
  // Counted only after all checks have passed. Later records refer to the segment by this number.
  ++segments_;
  std::vector<uint8_t>& o = Emit(kSEGDEF);
  Put8(&o, acbp);
  Put32(&o, length);
  PutBytes(&o, c.at(rest), c.pos() + c.left() - rest);
  return true;
}

// Walks the components only to check them. Nothing in a GRPDEF depends on the field width, so the
// body is copied as it is.
bool Converter::Grpdef(Cursor c) {
  uint32_t nameIndex;
  if (!c.Index(&nameIndex)) return Malformed("empty GRPDEF");
  if (!CheckIndex(nameIndex, uint32_t(lnames_.size()), "LNAMES")) return false;
  while (!c.done()) {
    uint8_t kind;
    uint32_t segment;
    if (!c.U8(&kind) || !c.Index(&segment)) return Malformed("a group component runs past the record");
    if (kind != 0xFF) return Refuse("group component of type %02Xh: vkxlink groups hold segments only", unsigned(kind));
    if (!CheckIndex(segment, segments_, "segment")) return false;
  }
  ++groups_;
  std::vector<uint8_t>& o = Emit(kGRPDEF);
  PutBytes(&o, c.at(0), c.pos());
  return true;
}

// The method selects which count the index is checked against. Callers turn away method 3
// themselves, with a message of their own, and don't call this for frame methods that have no
// datum.
bool Converter::CheckDatum(uint32_t method, uint32_t index, bool frame) {
  const char* role = frame ? "frame" : "target";
  switch (method) {
    case 0: return CheckIndex(index, segments_, "segment");
    case 1: return CheckIndex(index, groups_, "group");
    case 2: return CheckIndex(index, externals_, "external");
    default: return Refuse("%s method %u is not supported", role, method);
  }
}

// Location types as an assembler writes them, and what vkxlink calls them.
struct Location {
  // The table is indexed by the assembler's 4-bit type. Types 9 and 13, for example, both become
  // vkxlink's 5, and types 1 and 5 both become 1.
  int linker;  // -1: no equivalent
  const char* what;
};
const Location kLocations[16] = {
    {0, "low byte"},
    {1, "16-bit offset"},
    {2, "segment base"},
    {3, "16:16 pointer"},
    {4, "high byte"},
    {1, "loader-resolved 16-bit offset"},
    {-1, "reserved type 6"},
    {-1, "reserved type 7"},
    {-1, "reserved type 8"},
    {5, "32-bit offset"},
    {-1, "reserved type 10"},
    {-1, "16:32 pointer"},
    {-1, "reserved type 12"},
    {5, "loader-resolved 32-bit offset"},
    {-1, "reserved type 14"},
    {-1, "reserved type 15"},
};

// Width in bytes of the field of each of vkxlink's location types.
size_t FieldWidth(unsigned loc) {
  switch (loc) {
    case 0: case 4: return 1;
    case 1: case 2: return 2;
    case 3: case 5: return 4;
    default: return 1;
  }
}

// Rewrites the subrecords one by one into a local body, emitted after the last. Along the way it
// may move a field's offset to match narrowed LIDATA counts, or take an addend out of the data
// record already in the list.
bool Converter::Fixupp(Cursor c, bool wide) {
  std::vector<uint8_t> o;
  while (!c.done()) {
    uint8_t first;
    // Cannot fail, because the loop runs only while at least one byte is left.
    c.U8(&first);
    // Bit 7 tells the two kinds of subrecord apart: clear for THREAD, set for FIXUP.
    if (!(first & 0x80)) {
      // THREAD subrecord.
      bool frame = first & 0x40;
      unsigned method = (first >> 2) & 7;
      unsigned number = first & 3;
      Put8(&o, first);
      // Frame methods 4 and up carry no index. Target threads have one whatever their method, and
      // only the low two bits of that method select the kind.
      if (!frame || method < 4) {
        size_t at = c.pos();
        uint32_t index;
        if (frame && method == 3) return Refuse("frame thread with an absolute frame number (method 3)");
        if (!frame && (method & 3) == 3) return Refuse("target thread with an absolute frame number (method 3)");
        if (!c.Index(&index)) return Malformed("a THREAD index runs past the record");
        if (!CheckDatum(frame ? method : method & 3, index, frame)) return false;
        PutBytes(&o, c.at(at), c.pos() - at);
      }
      (frame ? frameThread_ : targetThread_)[number] = true;
      continue;
    }

    // FIXUP subrecord.
    uint8_t second, fix;
    if (!c.U8(&second) || !c.U8(&fix)) return Malformed("a FIXUP subrecord runs past the record");
    // Bit 6 set means segment-relative, and clear means self-relative.
    bool self = !(first & 0x40);
    // The location type is 3 bits wide in vkxlink's form and 4 bits as assemblers write it.
    // Reading one as the other would pick the wrong type.
    unsigned loc = linkerForm_ ? (first >> 2) & 7 : (first >> 2) & 15;
    // A 10-bit offset into the data, 0 to 3FFh, with its top two bits in the first byte: low bits
    // 1 and a second byte of 10h give 110h.
    size_t where = size_t(first & 3) << 8 | second;
    int newLoc = linkerForm_ ? int(loc) : kLocations[loc].linker;
    if (newLoc < 0)
      return Refuse("fixup location type %u (%s) has no equivalent in vkxlink", loc, kLocations[loc].what);

    bool frameFromThread = fix & 0x80;
    unsigned frameField = (fix >> 4) & 7;
    bool targetFromThread = fix & 0x08;
    bool noDisplacement = fix & 0x04;
    unsigned targetField = fix & 3;

    // Start and end of the frame datum in the input, copied later without change. The range stays
    // empty when the frame comes from a thread or its method has no datum.
    size_t frameAt = c.pos(), frameEnd = frameAt;
    if (!frameFromThread) {
      if (frameField == 3) return Refuse("fixup frame given as an absolute frame number (method 3)");
      // Methods above 3 need no datum, so nothing is read for them.
      if (frameField < 3) {
        uint32_t index;
        if (!c.Index(&index)) return Malformed("a frame datum runs past the record");
        if (!CheckDatum(frameField, index, true)) return false;
      }
      frameEnd = c.pos();
    } else if (frameField > 3 || !frameThread_[frameField]) {
      return Refuse("fixup uses frame thread %u, which this module has not defined", frameField);
    }
    // Set after the frame datum has been read, because the target datum follows it. The range is
    // empty when a thread supplies the target.
    size_t targetAt = c.pos(), targetEnd = targetAt;
    if (!targetFromThread) {
      if (targetField == 3) return Refuse("fixup target given as an absolute frame number (method 3)");
      uint32_t index;
      if (!c.Index(&index)) return Malformed("a target datum runs past the record");
      if (!CheckDatum(targetField, index, false)) return false;
      targetEnd = c.pos();
    } else if (!targetThread_[targetField]) {
      return Refuse("fixup uses target thread %u, which this module has not defined", targetField);
    }
    uint32_t displacement = 0;
    // When the displacement is absent it counts as 0, so the addend below can be added to it
    // either way.
    if (!noDisplacement && !c.Offset(wide, &displacement)) return Malformed("a target displacement runs past the record");

    // The field, in the data record before this FIXUPP.
    if (!data_.valid) return Refuse("fixup with no LEDATA or LIDATA record before it");
    size_t width = FieldWidth(unsigned(newLoc));
    // The whole field must lie in the data: with 12 data bytes, a 4-byte field fits at 8 but not
    // at 9. This also keeps the map lookups and the pointer below in range.
    if (where + width > data_.dataLength)
      return Refuse("fixup field at data offset %zXh (%zu bytes) lies outside its data record (%zu bytes)", where,
                    width, data_.dataLength);
    size_t newWhere = where;
    // Translates an offset in the input data to the output. In a wide LIDATA the first content
    // byte of a single block moves from 7 (4 + 2 + 1) to 5 (2 + 2 + 1). All bytes of the field
    // must map to consecutive positions, or the field crosses a count.
    if (!data_.map.empty()) {
      int32_t m = data_.map[where];
      for (size_t i = 0; i < width; ++i) {
        if (data_.map[where + i] < 0 || data_.map[where + i] != m + int32_t(i))
          return Refuse("fixup field at data offset %zXh overlaps a repeat or block count of its LIDATA", where);
      }
      newWhere = size_t(m);
    }
    // Stays valid through this iteration, since nothing is added to the list until the loop is
    // over.
    uint8_t* field = out_[data_.record].body.data() + data_.dataStart + newWhere;

    // vkxlink overwrites the field of a self-relative fixup; the addend that
    // was left there goes into the displacement instead.
    if (self && !linkerForm_ && (newLoc == 0 || newLoc == 1 || newLoc == 5)) {
      // One- and two-byte addends are sign-extended, so FCh counts as -4. Added to a displacement
      // of 10h, it gives 0Ch with 32-bit wraparound.
      uint32_t addend;
      if (width == 1)
        addend = uint32_t(int32_t(int8_t(field[0])));
      else if (width == 2)
        addend = uint32_t(int32_t(int16_t(uint16_t(field[0] | field[1] << 8))));
      else
        addend = uint32_t(field[0]) | uint32_t(field[1]) << 8 | uint32_t(field[2]) << 16 | uint32_t(field[3]) << 24;
      displacement += addend;
      // The displacement must now be written even if the input had none, or the addend would be
      // lost.
      noDisplacement = false;
      // Cleared so that the addend exists in one place only, the displacement.
      std::memset(field, 0, width);
    }

    // In vkxlink's form bits 2 to 5 go through untouched; otherwise the translated type replaces
    // them. Narrowing counts only moves data towards the front, so newWhere still fits in 10 bits.
    uint32_t locBits = linkerForm_ ? (first & 0x3Cu) : unsigned(newLoc) << 2;
    Put8(&o, 0x80u | (first & 0x40u) | locBits | uint32_t(newWhere >> 8));
    Put8(&o, uint32_t(newWhere & 0xFF));
    // Bit 2 set means that no displacement follows, so it has to agree with what is written at the
    // end of the subrecord.
    Put8(&o, noDisplacement ? (fix | 0x04u) : (fix & ~0x04u));
    PutBytes(&o, c.at(frameAt), frameEnd - frameAt);
    PutBytes(&o, c.at(targetAt), targetEnd - targetAt);
    if (!noDisplacement) Put32(&o, displacement);
  }
  Emit(kFIXUPP) = std::move(o);
  return true;
}

// Widens the offset, copies the data, and makes this record the one that following FIXUPP records
// patch.
bool Converter::Ledata(Cursor c, bool wide) {
  uint32_t segment, offset;
  if (!c.Index(&segment)) return Malformed("empty LEDATA");
  if (!CheckIndex(segment, segments_, "segment")) return false;
  size_t indexEnd = c.pos();
  if (!c.Offset(wide, &offset)) return Malformed("the data offset runs past the record");
  std::vector<uint8_t>& o = Emit(kLEDATA);
  PutBytes(&o, c.at(0), indexEnd);
  Put32(&o, offset);
  data_.valid = true;
  data_.record = out_.size() - 1;
  // Taken after the widened offset and before the data go in, so it is the position of the first
  // data byte in the body.
  data_.dataStart = o.size();
  data_.dataLength = c.left();
  // A map left from an earlier LIDATA would send fixups to the wrong bytes of this record.
  data_.map.clear();
  PutBytes(&o, c.at(c.pos()), c.left());
  return true;
}

// vkxlink expands iterated data nested at most 17 levels deep.
constexpr int kMaxLidataDepth = 17;

// Converts one block and, by recursion, the blocks inside it. It appends to out and moves the
// shared cursor past what it has read, so the caller's next block starts where this one ended.
bool Converter::LidataBlock(Cursor* c, bool wideCounts, int depth, std::vector<uint8_t>* out, size_t dataStart,
                            std::vector<int32_t>* map) {
  // The outermost block has depth 0, so depths 0 to 16 make up the 17 levels allowed.
  if (depth >= kMaxLidataDepth) return Refuse("iterated data nested more than %d levels deep", kMaxLidataDepth);
  uint32_t repeat, blocks;
  if (!(wideCounts ? c->U32(&repeat) : c->U16(&repeat)) || !c->U16(&blocks))
    return Malformed("an iterated data block runs past the record");
  // The output count has 16 bits, so a larger one would lose its high half.
  if (repeat > 0xFFFF) return Refuse("LIDATA repeat count %u is above 65535, the largest vkxlink expands", repeat);
  Put8(out, repeat & 0xFF);
  Put8(out, repeat >> 8);
  Put8(out, blocks & 0xFF);
  Put8(out, blocks >> 8);
  // A block count of 0 marks a leaf: a length byte and up to 255 content bytes, where other blocks
  // have nested blocks.
  if (blocks == 0) {
    uint8_t n;
    if (!c->U8(&n)) return Malformed("an iterated data block lacks its content length");
    size_t contentAt = c->pos();  // relative to the first data byte of the input
    if (!c->Skip(n)) return Malformed("iterated data content runs past the record");
    Put8(out, n);
    // Measured from the start of the data and not of the body, to match the offsets that fixups
    // use.
    size_t newAt = out->size() - dataStart;  // relative to the first data byte of the output
    if (map)
      for (size_t i = 0; i < n; ++i) (*map)[contentAt + i] = int32_t(newAt + i);
    PutBytes(out, c->at(contentAt), n);
    return true;
  }
  for (uint32_t i = 0; i < blocks; ++i)
    if (!LidataBlock(c, wideCounts, depth + 1, out, dataStart, map)) return false;
  return true;
}

// Rebuilds the data block by block, because 32-bit repeat counts shrink to 16 bits and shift all
// that follows. With 16-bit counts the data comes out at the same positions.
bool Converter::Lidata(Cursor c, bool wide, bool wideCounts) {
  uint32_t segment, offset;
  if (!c.Index(&segment)) return Malformed("empty LIDATA");
  if (!CheckIndex(segment, segments_, "segment")) return false;
  size_t indexEnd = c.pos();
  if (!c.Offset(wide, &offset)) return Malformed("the data offset runs past the record");
  size_t inDataStart = c.pos();
  std::vector<uint8_t>& o = Emit(kLIDATA);
  PutBytes(&o, c.at(0), indexEnd);
  Put32(&o, offset);
  size_t outDataStart = o.size();
  std::vector<int32_t> map;
  // Begins with every byte marked as a count. LidataBlock then fills in the content bytes, so
  // whatever remains -1 can't be patched.
  if (wideCounts) map.assign(c.left(), -1);
  // A second cursor starting at the data makes its positions data offsets. It also leaves c in
  // place, so c.left() below is still the input data length.
  Cursor data(c.at(inDataStart), c.left());
  while (!data.done())
    if (!LidataBlock(&data, wideCounts, 0, &o, outDataStart, wideCounts ? &map : nullptr)) return false;
  data_.valid = true;
  data_.record = out_.size() - 1;
  data_.dataStart = outDataStart;
  data_.dataLength = c.left();
  data_.map = std::move(map);
  return true;
}

// Copies the type byte and, when bit 6 is set, the start address with its displacement widened to
// 32 bits.
bool Converter::Modend(Cursor c, bool wide) {
  uint8_t type;
  if (!c.U8(&type)) return Malformed("MODEND without its module type byte");
  std::vector<uint8_t> o;
  Put8(&o, type);
  if (type & 0x40) {
    if (!(type & 0x01))
      return Refuse("start address given as a physical frame:offset pair; use a logical start address");
    uint8_t end;
    if (!c.U8(&end)) return Malformed("the start address runs past the record");
    Put8(&o, end);
    unsigned frameMethod = (end >> 4) & 7;
    // A frame from a thread (bit 7) or one with method 4 or higher has no datum to copy.
    if (!(end & 0x80) && frameMethod < 4) {
      size_t at = c.pos();
      uint32_t index;
      if (frameMethod == 3) return Refuse("start address frame given as an absolute frame number (method 3)");
      if (!c.Index(&index)) return Malformed("the start address frame datum runs past the record");
      PutBytes(&o, c.at(at), c.pos() - at);
    }
    // Bit 3 set means that a thread supplies the target, so no datum follows.
    if (!(end & 0x08)) {
      size_t at = c.pos();
      uint32_t index;
      if ((end & 3) == 3) return Refuse("start address target given as an absolute frame number (method 3)");
      if (!c.Index(&index)) return Malformed("the start address target datum runs past the record");
      PutBytes(&o, c.at(at), c.pos() - at);
    }
    // Bit 2 clear means that a displacement is present. The end byte is copied unchanged, so that
    // bit stays true of the output.
    if (!(end & 0x04)) {
      uint32_t displacement;
      if (!c.Offset(wide, &displacement)) return Malformed("the start address displacement runs past the record");
      Put32(&o, displacement);
    }
  }
  if (!c.done()) return Malformed("bytes after the end of the MODEND fields");
  Emit(kMODEND) = std::move(o);
  // Ends the loop in Run, which then looks at the bytes after this record.
  sawModend_ = true;
  return true;
}

}  // namespace

// Returns 0 on success and 1 on refusal. The output is cleared before the input is read, so it is
// empty after a refusal, and both arguments must not be the same vector. err may be null; on
// success it is emptied.
int OmfConvert(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, std::string* err) {
  out->clear();
  Converter conv(in);
  if (!conv.Run()) {
    if (err) *err = conv.error();
    return 1;
  }
  *out = conv.Output();
  if (err) err->clear();
  return 0;
}
