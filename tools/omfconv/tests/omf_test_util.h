// omf_test_util.h: what the omfconv tests share: running nasm, reading the
// records of an object file back (strictly, independent of the converter),
// decoding FIXUPP subrecords of the converted form, and building input
// records by hand in either the 16-bit or the 32-bit layout.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// --- Files and programs ----------------------------------------------------

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool ReadBytes(const std::string& file, Bytes* out);
bool WriteBytes(const std::string& file, const Bytes& data);
bool WriteText(const std::string& file, const std::string& text);
std::string ReadText(const std::string& file);

// Runs a shell command line; returns the exit status (or -1).
int RunShell(const std::string& command);

// Quotes a string for the shell.
std::string Quote(const std::string& s);

// The nasm found at configure time, or an empty string.
std::string NasmPath();

// Assembles `source` with `nasm -f obj`.  Returns false (with nasm's messages
// in *diag) when nasm failed.
bool Assemble(const std::string& source, Bytes* object, std::string* diag);
bool AssembleFile(const std::string& asmFile, Bytes* object, std::string* diag);

// --- Reading records --------------------------------------------------------

struct Rec {
  uint8_t type = 0;
  size_t offset = 0;  // file offset of the type byte
  Bytes body;         // without the checksum byte
  bool checksumOk = false;
};

// Splits a file into records.  Fails when a record is cut short or its
// length is 0; trailing bytes after the last record count as failure too.
bool SplitRecords(const Bytes& file, std::vector<Rec>* recs, std::string* why);

// Index of the n-th (0-based) record of `type`, or -1.
int FindRecord(const std::vector<Rec>& recs, uint8_t type, int n = 0);

// A fixup subrecord of the converted (32-bit, even-type) FIXUPP form.
struct Fix {
  bool thread = false;
  // FIXUP subrecords:
  bool segmentRelative = false;
  unsigned location = 0;   // bits 4-2 of the locat byte
  unsigned locatBit5 = 0;  // must be 0 after conversion
  unsigned offset = 0;     // data record offset
  uint8_t fixData = 0;
  unsigned frameMethod = 0;
  unsigned frameDatum = 0;
  unsigned targetMethod = 0;
  unsigned targetDatum = 0;
  bool hasDisplacement = false;
  uint32_t displacement = 0;
};

// Decodes the body of a converted FIXUPP record.
bool DecodeFixupp(const Bytes& body, std::vector<Fix>* fixes, std::string* why);

// Data bytes of a converted LEDATA (after the index and the 32-bit offset).
struct Ledata {
  unsigned segment = 0;
  uint32_t offset = 0;
  Bytes data;
};
bool DecodeLedata(const Bytes& body, Ledata* out);

uint32_t Le32(const uint8_t* p);
uint32_t Le16(const uint8_t* p);

// --- Building records -------------------------------------------------------

Bytes Cat(std::initializer_list<Bytes> parts);
Bytes B16(uint32_t v);
Bytes B32(uint32_t v);
Bytes Nm(const std::string& s);  // name field
Bytes Ix(unsigned index);        // index field

// One record with its length and a correct checksum.
Bytes Record(uint8_t type, const Bytes& body);

// The start of a NASM-like module: THEADR "t.asm", LNAMES "", "_TEXT",
// "CODE", "_DATA", "DATA", and a use32 public paragraph-aligned SEGDEF for
// _TEXT (segment 1, class CODE) of `codeLength` bytes in the 16-bit layout.
Bytes NasmLikeStart(uint32_t codeLength = 0x40);
Bytes Modend16();  // MODEND 8Ah, module type 00
