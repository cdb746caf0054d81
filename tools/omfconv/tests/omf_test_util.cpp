/*
 * Gives the omfconv tests two halves that do not depend on the converter: builders that put
 * records together byte by byte, and readers that take an object file apart again. An input either
 * grows from the small field helpers, joined by Cat and framed by Record, or comes from nasm
 * through Assemble, which writes the source to a temporary file and hands it to AssembleFile. On
 * the way back SplitRecords checks the framing, and DecodeFixupp or DecodeLedata then reads one of
 * the bodies it cut out. Failures come back as return values, so the calling test decides whether
 * to stop.
 */
#include "omf_test_util.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef OMFCONV_NASM
#define OMFCONV_NASM ""
#endif

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/omfconv-test-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  // mkdtemp rewrites the X's in place, hence the writable, NUL-terminated copy. If it fails, path_
  // stays empty and the destructor removes nothing.
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload does not throw on a file system error, which matters in a destructor.
  std::filesystem::remove_all(path_, ec);
}

bool ReadBytes(const std::string& file, Bytes* out) {
  std::ifstream f(file, std::ios::binary);
  if (!f) return false;
  out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

bool WriteBytes(const std::string& file, const Bytes& data) {
  std::ofstream f(file, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(f);
}

bool WriteText(const std::string& file, const std::string& text) {
  std::ofstream f(file, std::ios::trunc);
  f << text;
  return bool(f);
}

std::string ReadText(const std::string& file) {
  std::ifstream f(file, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int RunShell(const std::string& command) {
  int status = std::system(command.c_str());
  // A shell ended by a signal has no exit code, so it shares -1 with a failed launch.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Inside single quotes the shell takes everything literally except the quote itself, so a quote
// closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q += "'\\''";
    else
      q += c;
  }
  return q + "'";
}

std::string NasmPath() { return OMFCONV_NASM; }

bool AssembleFile(const std::string& asmFile, Bytes* object, std::string* diag) {
  TempDir dir;
  std::string obj = dir.File("out.o"), log = dir.File("nasm.log");
  // 2>&1 has to follow the redirection to the log, or stderr would not go into the file.
  int rc = RunShell(Quote(NasmPath()) + " -f obj " + Quote(asmFile) + " -o " + Quote(obj) + " >" + Quote(log) + " 2>&1");
  *diag = ReadText(log);
  return rc == 0 && ReadBytes(obj, object);
}

bool Assemble(const std::string& source, Bytes* object, std::string* diag) {
  TempDir dir;
  std::string src = dir.File("t.asm");
  if (!WriteText(src, source)) return false;
  return AssembleFile(src, object, diag);
}

bool SplitRecords(const Bytes& file, std::vector<Rec>* recs, std::string* why) {
  recs->clear();
  size_t p = 0;
  while (p < file.size()) {
    if (file.size() - p < 3) {
      *why = "record header cut short at " + std::to_string(p);
      return false;
    }
    size_t length = file[p + 1] | size_t(file[p + 2]) << 8;
    // The length counts the body plus the checksum byte, so 0 cannot occur in a valid record. The
    // subtraction cannot wrap, because the check above left at least 3 bytes.
    if (length == 0 || length > file.size() - p - 3) {
      *why = "bad record length at " + std::to_string(p);
      return false;
    }
    Rec r;
    r.type = file[p];
    r.offset = p;
    r.body.assign(file.begin() + long(p) + 3, file.begin() + long(p + 3 + length - 1));
    uint8_t sum = 0;
    for (size_t i = p; i < p + 3 + length; ++i) sum = uint8_t(sum + file[i]);
    r.checksumOk = sum == 0;
    recs->push_back(std::move(r));
    p += 3 + length;
  }
  return true;
}

int FindRecord(const std::vector<Rec>& recs, uint8_t type, int n) {
  for (size_t i = 0; i < recs.size(); ++i)
    if (recs[i].type == type && n-- == 0) return int(i);
  return -1;
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

namespace {
// Reads a one- or two-byte index and moves *p past it. The high bit of the first byte announces a
// second one: 81h 02h gives 102h. On failure *p stays where it was.
bool GetIndex(const Bytes& b, size_t* p, unsigned* v) {
  if (*p >= b.size()) return false;
  if (b[*p] & 0x80) {
    if (*p + 1 >= b.size()) return false;
    *v = unsigned(b[*p] & 0x7F) << 8 | b[*p + 1];
    *p += 2;
  } else {
    *v = b[(*p)++];
  }
  return true;
}
}  // namespace

bool DecodeFixupp(const Bytes& b, std::vector<Fix>* fixes, std::string* why) {
  fixes->clear();
  size_t p = 0;
  while (p < b.size()) {
    Fix f;
    uint8_t first = b[p++];
    if (!(first & 0x80)) {
      f.thread = true;
      bool frame = first & 0x40;
      unsigned method = (first >> 2) & 7;
      // A target thread carries an index for every method, a frame thread only for methods 0 to 3.
      if (!frame || method < 4) {
        if (!GetIndex(b, &p, &f.targetDatum)) return *why = "thread index cut", false;
      }
      fixes->push_back(f);
      continue;
    }
    if (p + 2 > b.size()) return *why = "fixup cut", false;
    f.segmentRelative = first & 0x40;
    f.location = (first >> 2) & 7;
    f.locatBit5 = (first >> 5) & 1;
    // The low two bits are the top of a 10-bit offset: E6h 00h gives 200h.
    f.offset = unsigned(first & 3) << 8 | b[p++];
    f.fixData = b[p++];
    f.frameMethod = (f.fixData >> 4) & 7;
    f.targetMethod = f.fixData & 3;
    if (!(f.fixData & 0x80) && f.frameMethod < 4)
      if (!GetIndex(b, &p, &f.frameDatum)) return *why = "frame datum cut", false;
    if (!(f.fixData & 0x08))
      if (!GetIndex(b, &p, &f.targetDatum)) return *why = "target datum cut", false;
    if (!(f.fixData & 0x04)) {
      if (p + 4 > b.size()) return *why = "displacement cut", false;
      f.hasDisplacement = true;
      f.displacement = Le32(&b[p]);
      p += 4;
    }
    fixes->push_back(f);
  }
  return true;
}

bool DecodeLedata(const Bytes& b, Ledata* out) {
  size_t p = 0;
  if (!GetIndex(b, &p, &out->segment)) return false;
  if (p + 4 > b.size()) return false;
  out->offset = Le32(&b[p]);
  out->data.assign(b.begin() + long(p) + 4, b.end());
  return true;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}
Bytes B16(uint32_t v) { return {uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF)}; }
Bytes B32(uint32_t v) { return {uint8_t(v & 0xFF), uint8_t((v >> 8) & 0xFF), uint8_t((v >> 16) & 0xFF), uint8_t(v >> 24)}; }
Bytes Nm(const std::string& s) {
  Bytes r;
  r.reserve(1 + s.size());
  r.push_back(uint8_t(s.size()));
  for (char c : s) r.push_back(uint8_t(c));
  return r;
}
// The inverse of GetIndex for values up to 7FFFh; above that the marker bit would swallow part of
// the number.
Bytes Ix(unsigned index) {
  if (index < 0x80) return {uint8_t(index)};
  return {uint8_t(0x80 | (index >> 8)), uint8_t(index & 0xFF)};
}

Bytes Record(uint8_t type, const Bytes& body) {
  Bytes r{type};
  Bytes len = B16(uint32_t(body.size() + 1));
  r.insert(r.end(), len.begin(), len.end());
  r.insert(r.end(), body.begin(), body.end());
  uint8_t sum = 0;
  for (uint8_t c : r) sum = uint8_t(sum + c);
  // A sum of 0 gives 100h, which the cast cuts to 0, so the bytes of a record add up to 0 modulo
  // 256.
  r.push_back(uint8_t(0x100 - sum));
  return r;
}

Bytes NasmLikeStart(uint32_t codeLength) {
  return Cat({Record(0x80, Nm("t.asm")),
              Record(0x96, Cat({Nm(""), Nm("_TEXT"), Nm("CODE"), Nm("_DATA"), Nm("DATA")})),
              Record(0x98, Cat({{0x69}, B16(codeLength), Ix(2), Ix(3), Ix(1)}))});
}

Bytes Modend16() { return Record(0x8A, {0x00}); }
