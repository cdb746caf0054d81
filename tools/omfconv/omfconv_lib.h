// omfconv_lib.h: conversion of 32-bit OMF object modules, as an assembler
// such as NASM writes them (`-f obj`, use32 segments), into the record forms
// that vkxlink reads:
//
//   - every record keeps its even type number and carries 32-bit offset and
//     length fields (SEGDEF, PUBDEF, LINNUM, LEDATA, LIDATA, FIXUPP, MODEND
//     written with 16-bit fields are widened; the odd-numbered 32-bit forms
//     are renumbered);
//   - a COMENT whose text begins "80386" follows the THEADR;
//   - fixup location type 9 (32-bit offset) and 13 (loader-resolved 32-bit
//     offset) become 5, type 5 (loader-resolved 16-bit offset) becomes 1;
//   - the addend an assembler leaves in the field of a self-relative fixup is
//     moved into the fixup's target displacement, because vkxlink overwrites
//     the field of a self-relative fixup; the field is cleared;
//   - record lengths and checksums are recomputed.
//
// What cannot be converted faithfully is refused: 16-bit (use16) segments,
// absolute segments, record types vkxlink does not read (COMDAT, COMDEF,
// LPUBDEF, LEXTDEF, ...), iterated-data repeat counts above 65535, location
// types without an equivalent, import/export and weak-external comments,
// and malformed input (truncated records, bad lengths, bad indices).
//
// A module that already is in vkxlink's form (its THEADR is followed by the
// "80386" COMENT) is checked and written back unchanged, so converting twice
// gives the same bytes as converting once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Converts one object file held in `in`.  Returns 0 and fills `*out` on
// success.  Returns 1 when the input was refused; `*err` then holds one line
// of text naming the record type and the file offset of the record's type
// byte, and `*out` is left empty.  Never reads outside `in`.
int OmfConvert(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, std::string* err);
