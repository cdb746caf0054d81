// make_corpus: writes the seed corpora of the fuzz targets, made with the
// test OMF builder: well-formed modules and definition files, and slightly
// broken ones that reach each malformed-input diagnostic.
//
//   make_corpus <folder>     writes <folder>/object/*.obj, <folder>/deffile/*.def
//                            and <folder>/vkxdump/*.vkx (modules linked from
//                            the object seeds, for the VKX reader)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"

namespace fs = std::filesystem;

namespace {

// Builds seed inputs in memory, as OMF records or definition text, and writes each into the
// subfolder of its fuzz target under this root. Object seeds are also kept in a list, which
// VkxSeeds later links one by one to gain finished modules for the reader. The order in main
// therefore matters: the object and regression seeds have to exist before VkxSeeds runs. The root
// must be absolute by then, because starting the harness changes the working folder. Most broken
// seeds add one bad record to a set of sound definitions, so that the linker gets as far as the
// record in question.
fs::path root;
// Counts the files of the three targets together, for the line main prints at the end.
int written = 0;

void Write(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(root / target);
  std::ofstream out(root / target / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ++written;
}

// Every module seed, kept for the modules the linker makes of them.
std::vector<std::pair<std::string, Bytes>> objects;

void Object(const std::string& name, const Omf& m) {
  Write("object", name + ".obj", m.bytes());
  objects.push_back({name, m.bytes()});
}
// Takes raw bytes for modules the builder cannot express, such as cut ones.
void Object(const std::string& name, const Bytes& b) {
  Write("object", name + ".obj", b);
  objects.push_back({name, b});
}
// Definition seeds are not kept for VkxSeeds, which links object seeds only.
void Def(const std::string& name, const std::string& text) {
  Write("deffile", name + ".def", fixtures::Text(text));
}

// LNAMES of the fuzzed module: 2 CODE, 3 _TEXT, 4 DATA, 5 _DATA, 6 FZGROUP,
// 7 FZ_BSS, 8 BSS.
Omf Head(const std::string& theadr = "fz.asm") {
  return Module(theadr, {"CODE", "_TEXT", "DATA", "_DATA", "FZGROUP", "FZ_BSS", "BSS"});
}

// The definitions of the valid module: segments 1 _TEXT (code, combined with
// GOOD.OBJ's), 2 _DATA, 3 FZ_BSS; group 1 FZGROUP; externals 1 imp2, 2 imp3,
// 3 gfunc, 4 gdata, 5 gabs.
Omf& Definitions(Omf& m) {
  // Bodies passed to With count on from here: the next segment is 4, the next external 6, and the
  // next LNAMES entry 9. Adding a definition shifts those numbers and changes what many seeds
  // test.
  return m.Segdef(Acbp(5, 2), 16, 3, 2)
      .Segdef(Acbp(3, 2), 12, 5, 4)
      .Segdef(Acbp(2, 0), 8, 7, 8)
      .Grpdef(6, {2, 3})
      .Pubdef(1, {{"fzexport", 0}, {"fzcheck", 2}})
      .Pubdef(2, {{"fzdata", 4}}, 1)
      .Pubdef(0, {{"fzabs", 0x40}})
      .Extdef({"imp2", "imp3", "gfunc", "gdata", "gabs"});
}

// Frame method 5 takes the frame from the target, so no frame datum is needed.
fix::Fixup SelfRel(unsigned offset, int targetMethod, unsigned datum, int location = 5) {
  return {.segmentRelative = false, .locationType = location, .offset = offset, .frameMethod = 5,
          .targetMethod = targetMethod, .targetDatum = datum};
}

// Target methods 0 and 2 name a segment and an external; frame methods 0, 1 and 2 name a segment,
// a group and an external, and 4 means the segment of the data record.
fix::Fixup SegRel(unsigned offset, int targetMethod, unsigned datum, int frameMethod = 5,
                  unsigned frameDatum = 0, int location = 5) {
  return {.segmentRelative = true, .locationType = location, .offset = offset,
          .frameMethod = frameMethod, .frameDatum = frameDatum, .targetMethod = targetMethod,
          .targetDatum = datum};
}

// The argument is the MODEND type byte; 0xC1 has the start address bit 0x40, which the default
// lacks.
Omf Valid(uint8_t modend = 0x80) {
  Omf m = Head();
  // The nested LIDATA expands to 1 2 1 2 9 9, that is 1 * (2 * 2 + 2 * 1) = 6 bytes, and the
  // LEDATA at offset 6 supplies the other 6 of the 12-byte segment. The last fixup takes its frame
  // from thread 1 and its target, external 2, from thread 0, both set earlier in the same record.
  Definitions(m)
      .Ledata(1, 0, Bytes(16, 0x90))
      .Fixupp({fix::Sub(SelfRel(1, 2, 3)), fix::Sub(SegRel(6, 2, 4, 1, 1)),
               fix::Sub(SegRel(10, 2, 1)), fix::Sub(SegRel(14, 2, 5, 4, 0, 0))})
      .Lidata(2, 0, NestedBlock(1, {LeafBlock(2, {1, 2}), NestedBlock(2, {LeafBlock(1, {9})})}))
      .Ledata(2, 6, Bytes(6, 0))
      .Fixupp({fix::Thread(false, 2, 0, 2), fix::Thread(true, 4, 1),
               fix::Sub({.segmentRelative = true, .locationType = 5, .offset = 2, .frameThread = 1,
                         .targetThread = 0})})
      .Modend(modend);
  return m;
}

// A module of the definitions and `body`, ended by MODEND.
Omf With(const std::function<void(Omf&)>& body) {
  // The body comes after the definitions because its records refer to them by index.
  Omf m = Head();
  Definitions(m);
  body(m);
  m.Modend();
  return m;
}

// The valid module cut after `n` bytes.
Bytes Cut(size_t n) {
  Bytes b = Valid().bytes();
  // A length above the module's size would pad with zeros instead of cutting, so n must not exceed
  // it.
  b.resize(n);
  return b;
}

void ObjectSeeds() {
  Object("valid", Valid());
  Object("valid_start_address", Valid(0xC1));
  // No data record precedes this FIXUPP, so its fixup has nothing to apply to.
  Object("fixup_before_first_data", With([](Omf& m) {
           m.Fixupp({fix::Sub(SegRel(0, 0, 2))}).Ledata(1, 0, Bytes(4, 0));
         }));
  // The threads are set in a record without fixups and used in a later one, with a data record
  // between, so they have to persist from one FIXUPP to the next.
  Object("threads_only", With([](Omf& m) {
           m.Fixupp({fix::Thread(false, 0, 3, 1), fix::Thread(true, 1, 0, 1), fix::Thread(true, 5, 2)})
               .Ledata(2, 0, Bytes(8, 0))
               .Fixupp({fix::Sub({.segmentRelative = true, .offset = 0, .frameThread = 2, .targetThread = 3})});
         }));
  {
    // Built without Head, so that the marker comment can be spelled out by hand.
    Omf m;
    m.Theadr("seven.asm").Coment(0x80, 0x86, {0x00, 0x20, 0x4C, 0x4F, 0x4E}).Lnames({"", "CODE", "_TEXT"});
    m.Segdef(Acbp(1, 2), 4, 3, 2).Ledata(1, 0, {1, 2, 3, 4}).Modend();
    Object("seven_byte_marker", m);
  }
  {
    Omf m;
    m.Theadr("nomark.asm").Lnames({"", "CODE", "_TEXT"}).Segdef(Acbp(1, 2), 4, 3, 2).Modend();
    Object("no_marker", m);
    // Here the marker comes before the THEADR, the reverse of the usual order.
    Omf n;
    n.Marker().Theadr("late.asm").Modend();
    Object("marker_before_theadr", n);
    Omf o = Head();
    o.Theadr("again.asm").Modend();
    Object("second_theadr_without_marker", o);
  }
  Object("unknown_types", With([](Omf& m) {
           m.Record(0x91, {1, 2, 3}).Record(0x99, {}).Record(0xA1, Bytes(10, 0)).Record(0x94, {0, 0});
         }));
  {
    Omf m = Head();
    std::vector<std::string> names;
    Bytes b;
    // Head already holds eight names, so SEGNAME_0 becomes index 9 and the indexes 200 and 300
    // below mean SEGNAME_191 and SEGNAME_291. Both exceed 127, the largest index that fits in one
    // byte.
    for (int i = 0; i < 300; ++i) {
      Bytes e = Name("SEGNAME_" + std::to_string(i));
      b.insert(b.end(), e.begin(), e.end());
    }
    m.Record(0x96, b).Segdef(Acbp(1, 2), 2, 200, 2).Segdef(Acbp(1, 2), 2, 300, 4).Modend();
    Object("long_lnames_two_byte_index", m);
  }
  // Acbp takes the alignment first and the combine type second; combine type 5 is a stack segment.
  Object("segment_errors", With([](Omf& m) { m.Segdef(Acbp(1, 5), 4, 3, 2); }));
  Object("bad_alignment", With([](Omf& m) { m.Segdef(Acbp(7, 2), 4, 3, 2); }));
  Object("absolute_segment", With([](Omf& m) { m.Segdef(Acbp(0, 0), 4, 3, 2); }));
  Object("duplicate_public", With([](Omf& m) { m.Pubdef(1, {{"_Prelude", 0}, {"gfunc", 1}}); }));
  Object("unresolved_external", With([](Omf& m) {
           m.Extdef({"nowhere"}).Ledata(1, 0, Bytes(4, 0)).Fixupp({fix::Sub(SegRel(0, 2, 6))});
         }));
  Object("group_mixed_kinds", With([](Omf& m) { m.Grpdef(6, {1, 2}); }));
  // The new name follows the eight of Head, hence index 9.
  Object("group_without_segments", With([](Omf& m) { m.Lnames({"EMPTYGROUP"}).Grpdef(9, {}); }));
  // Definitions has already made fzcheck public in segment 1, so this is a second definition of
  // it, now in data.
  Object("check_procedure_in_data", With([](Omf& m) { m.Pubdef(2, {{"fzcheck", 0}}); }));

  // Fixups that draw each error and warning of the engine.
  struct FixupCase {
    const char* name;
    fix::Fixup f;
  };
  // Each case departs from a plain fixup in one respect. The indexes are chosen against
  // Definitions: external 40 when there are five, group 9 when there is one, and offset 14 in a
  // 16-byte record, which leaves two bytes for the field.
  std::vector<FixupCase> fixups = {
      {"fixup_target_method_3", SegRel(0, 3, 1)},
      {"fixup_frame_method_3", SegRel(0, 0, 2, 3)},
      {"fixup_frame_method_6", SegRel(0, 0, 2, 6)},
      {"fixup_self_relative_across_images", SelfRel(0, 0, 2)},
      {"fixup_self_relative_absolute", SelfRel(0, 2, 5)},
      {"fixup_frame_absolute", SegRel(0, 2, 5)},
      {"fixup_frame_other_image", SegRel(0, 0, 2, 0, 1)},
      {"fixup_location_type_1", SegRel(0, 0, 1, 5, 0, 1)},
      {"fixup_location_type_3", SegRel(0, 2, 5, 4, 0, 3)},
      {"fixup_self_relative_type_4", SelfRel(0, 0, 1, 4)},
      {"fixup_import_type_1", SelfRel(0, 2, 1, 1)},
      {"fixup_outside_record", SegRel(14, 0, 1)},
      {"fixup_target_index_0", SegRel(0, 0, 0)},
      {"fixup_target_external_beyond", SegRel(0, 2, 40)},
      {"fixup_frame_group_beyond", SegRel(0, 0, 1, 1, 9)},
  };
  // Each fixup gets a module to itself, so the diagnostics of one case cannot hide those of
  // another.
  for (const FixupCase& c : fixups)
    Object(c.name, With([&c](Omf& m) { m.Ledata(1, 0, Bytes(16, 0)).Fixupp({fix::Sub(c.f)}); }));
  // The unresolved external 6 serves as the frame only; the target is the import imp2.
  Object("fixup_frame_external_unresolved", With([](Omf& m) {
           m.Extdef({"nowhere"}).Ledata(1, 0, Bytes(16, 0)).Fixupp({fix::Sub(SegRel(0, 2, 1, 2, 6))});
         }));
  // Self-relative fields too narrow for the distance to a far segment.
  Object("fixup_out_of_range", With([](Omf& m) {
           // The displacement 0x18000 lies inside the 0x20000 bytes of segment 4 but does not fit
           // in 16 bits. The byte field at offset 0 and the word field at offset 2 do not overlap,
           // so each gives its own result.
           fix::Fixup far = SelfRel(0, 0, 4, 0);
           far.hasDisplacement = true;
           far.displacement = 0x18000;
           fix::Fixup word = far;
           word.offset = 2;
           word.locationType = 1;
           m.Segdef(Acbp(1, 0), 0x20000, 7, 8).Ledata(2, 0, Bytes(4, 0)).Fixupp({fix::Sub(far), fix::Sub(word)});
         }));
  Object("fixup_thread_undefined", With([](Omf& m) {
           m.Ledata(1, 0, Bytes(8, 0))
               .Fixupp({fix::Sub({.segmentRelative = true, .offset = 0, .frameThread = 3, .targetThread = 2})});
         }));
  // Given as raw bytes: 0xCC selects a frame thread and puts number 4 in its three-bit field,
  // while threads are numbered 0 to 3.
  Object("fixup_frame_thread_above_3", With([](Omf& m) {
           m.Ledata(1, 0, Bytes(8, 0)).Fixupp({{0xC4, 0x00, 0xC8 | 0x04}});
         }));
  // The thread and the sound fixup after the failing one show what happens to the rest of a
  // record.
  Object("fixup_failure_ends_record", With([](Omf& m) {
           m.Ledata(1, 0, Bytes(8, 0))
               .Fixupp({fix::Sub(SegRel(0, 3, 1)), fix::Thread(false, 0, 1, 2), fix::Sub(SegRel(4, 0, 2))});
         }));

  // Cut and forged framing.
  size_t full = Valid().size();
  // Lengths 0 to 3 end within or right after the first record's three-byte header. Dropping 5
  // bytes takes away exactly the MODEND record, and dropping 1 takes only its checksum.
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(40), full / 2, full - 5, full - 1})
    Object("cut_at_" + std::to_string(n), Cut(n));
  // A record's length counts its checksum byte, so zero leaves no room even for that.
  Object("zero_length_record", With([](Omf& m) { m.Raw({0x88, 0x00, 0x00}); }));
  // The length field reads 0x7FFF, far more than the bytes that follow.
  Object("record_past_end", With([](Omf& m) { m.Raw({0xA0, 0xFF, 0x7F, 0x01, 0, 0}); }));
  Object("no_modend", Cut(full - 5));

  // Indexes.
  Object("segdef_name_index_0", With([](Omf& m) { m.Segdef(Acbp(1, 2), 4, 0, 2); }));
  Object("segdef_class_beyond", With([](Omf& m) { m.Segdef(Acbp(1, 2), 4, 3, 99); }));
  Object("pubdef_segment_beyond", With([](Omf& m) { m.Pubdef(7, {{"x", 0}}); }));
  Object("grpdef_segment_0", With([](Omf& m) { m.Grpdef(6, {0}); }));
  // 0x7FFF is the largest index the two-byte form can hold.
  Object("grpdef_name_beyond", With([](Omf& m) { m.Grpdef(0x7FFF, {1}); }));
  Object("ledata_segment_beyond", With([](Omf& m) { m.Ledata(4, 0, {1}); }));
  // Unlike in a PUBDEF, where segment 0 stands for absolute symbols, a data record needs a real
  // segment.
  Object("ledata_segment_0", With([](Omf& m) { m.Ledata(0, 0, {1}); }));

  // Fields past the end of their record.
  Object("short_segdef", With([](Omf& m) { m.Record(0x98, {Acbp(1, 2), 4, 0}); }));
  // The name claims five characters and the body holds two.
  Object("lnames_name_past_body", With([](Omf& m) { m.Record(0x96, {5, 'A', 'B'}); }));
  Object("theadr_empty", With([](Omf& m) { m.Record(0x80, {}); }));
  // One character longer than the next seed, which together test both sides of the 127 limit.
  Object("pubdef_long_name", With([](Omf& m) { m.Pubdef(1, {{std::string(128, 'p'), 0}}); }));
  Object("pubdef_name_127", With([](Omf& m) { m.Pubdef(1, {{std::string(127, 'p'), 0}}); }));
  Object("extdef_long_name", With([](Omf& m) { m.Extdef({std::string(200, 'e')}); }));
  Object("pubdef_cut_offset", With([](Omf& m) { m.Record(0x90, {0, 1, 1, 'x', 0, 0}); }));
  Object("modend_empty", With([](Omf& m) { m.Record(0x8A, {}); }));
  Object("ledata_short", With([](Omf& m) { m.Record(0xA0, {1, 0, 0}); }));
  Object("fixupp_cut", With([](Omf& m) { m.Ledata(1, 0, Bytes(4, 0)).Record(0x9C, {0xC4, 0x00}); }));
  {
    Bytes leaf = LeafBlock(1, {1});
    Bytes b = leaf;
    // Each turn wraps the block in another with one repeat and one inner block. The leaf is a
    // level too, so 17 turns give 18 levels and the 16 turns below give 17.
    for (int depth = 0; depth < 17; ++depth) b = Cat({U16(1), U16(1), b});
    Object("lidata_18_levels", With([&b](Omf& m) { m.Lidata(2, 0, b); }));
    Bytes c = leaf;
    for (int depth = 0; depth < 16; ++depth) c = Cat({U16(1), U16(1), c});
    Object("lidata_17_levels", With([&c](Omf& m) { m.Lidata(2, 0, c); }));
  }
  // The outer block announces three inner blocks but holds one.
  Object("lidata_blocks_past_end", With([](Omf& m) { m.Lidata(2, 0, Cat({U16(2), U16(3), LeafBlock(1, {1})})); }));
  // Repeat count 1, no inner blocks, then a length of 9 with a single byte behind it.
  Object("lidata_leaf_past_end", With([](Omf& m) { m.Lidata(2, 0, {1, 0, 0, 0, 9, 1}); }));

  // Data against segment lengths and image sizes.
  Object("ledata_past_segment", With([](Omf& m) { m.Ledata(2, 8, Bytes(8, 1)); }));
  // 13 repeats of one byte overrun the 12-byte segment by one.
  Object("lidata_past_segment", With([](Omf& m) { m.Lidata(2, 0, LeafBlock(13, {1})); }));
  // In 32 bits 0xFFFFFFFE + 4 wraps to 2, which would pass a plain comparison with the segment
  // length 12.
  Object("ledata_offset_wraps", With([](Omf& m) { m.Ledata(2, 0xFFFFFFFE, Bytes(4, 1)); }));
  Object("image_too_big", With([](Omf& m) { m.Segdef(Acbp(1, 2), 0x40000000, 7, 8); }));
  // 0x1FFF0 + 16 is exactly 0x20000, the last position at which the data still fits.
  Object("data_at_segment_end", With([](Omf& m) { m.Segdef(Acbp(1, 0), 0x20000, 7, 8).Ledata(4, 0x1FFF0, Bytes(16, 1)); }));
  // The second record lies at offset 12, the very end of the segment, which is still in range for
  // no bytes.
  Object("empty_ledata", With([](Omf& m) { m.Ledata(2, 0, {}).Ledata(2, 12, {}); }));
  Object("empty_ledata_far_offset", With([](Omf& m) { m.Ledata(2, 0x7FFFFFF0, {}); }));
  Object("empty_ledata_then_fixup", With([](Omf& m) { m.Ledata(2, 0, {}).Fixupp({fix::Sub(SegRel(0, 0, 2))}); }));
  Object("lidata_large_expansion",
         With([](Omf& m) {
           // 16 * 4096 * 1 = 0x10000 bytes, so a few bytes of input fill segment 4 exactly.
           m.Segdef(Acbp(1, 0), 0x10000, 7, 8).Lidata(4, 0, NestedBlock(16, {LeafBlock(4096, {0x5A})}));
         }));
  // A class spelled two ways: one class for the order, two for combining.
  {
    Omf m = Module("cls.asm", {"CODE", "_TEXT", "Code", "DATA", "_DATA", "data", "XSEG"});
    // Names 2 and 4 are CODE and Code, 5 and 7 are DATA and data. Segments 1 and 3 agree in name
    // and class, while segment 2 shares the name but has the other spelling of the class.
    m.Segdef(Acbp(1, 2), 4, 3, 2).Segdef(Acbp(1, 2), 4, 3, 4).Segdef(Acbp(1, 2), 4, 3, 2)
        .Segdef(Acbp(3, 2), 4, 6, 5).Segdef(Acbp(1, 2), 4, 8, 7).Segdef(Acbp(5, 4), 4, 6, 5)
        .Segdef(Acbp(1, 7), 4, 8, 5)
        .Pubdef(2, {{"c1", 0}, {"c2", 0}, {"c0", 0}})
        .Ledata(1, 0, {1, 2, 3, 4}).Ledata(3, 0, {5, 6, 7, 8})
        .Modend();
    Object("class_spellings", m);
  }
  // Publics that tie on name or address, for the map's sorts.
  Object("equal_keys", With([](Omf& m) {
           // Several names share offset 4 and stand out of alphabetical order, so a sort by
           // address has ties to settle.
           m.Pubdef(1, {{"z1", 4}, {"a1", 4}, {"m1", 4}, {"b2", 0}}).Pubdef(2, {{"z2", 4}, {"a2", 4}})
               .Pubdef(0, {{"abs2", 4}, {"abs1", 4}});
         }));
  // Many finished records: under a heap budget pass 2 flushes them early.
  Object("many_records", With([](Omf& m) {
           m.Segdef(Acbp(1, 2), 0x1000, 5, 4);
           // Eight records of 0x200 bytes cover the segment without a gap; shifting the offset by
           // 9 fills them with the values 0 to 7.
           for (uint32_t at = 0; at < 0x1000; at += 0x200)
             m.Ledata(4, at, Bytes(0x200, static_cast<uint8_t>(at >> 9)))
                 .Fixupp({fix::Sub(SegRel(4, 0, 1)), fix::Sub(SelfRel(8, 2, 2))});
         }));
  // The inner leaf alone would give 65535 * 3 = 196605 bytes, but the outer count of 0 reduces it
  // to none. The second record repeats an empty leaf.
  Object("lidata_zero_repeats", With([](Omf& m) {
           m.Lidata(2, 0, NestedBlock(0, {LeafBlock(65535, {1, 2, 3})})).Lidata(2, 0, LeafBlock(3, {}));
         }));
  {
    Omf m = Head();
    Definitions(m).Segdef(Acbp(1, 2), 0x1000, 3, 2);
    m.Ledata(4, 0, Bytes(3000, 0x90)).Fixupp({fix::Sub(SegRel(1000, 0, 2))}).Modend();
    Object("records_longer_than_buffer", m);
  }
}

void DeffileSeeds() {
  // Most definitions start with these two directives, so that what follows them decides the
  // outcome. Seeds about a missing or repeated OUTPUT or DESCRIPTION spell out their own.
  const std::string head = "OUTPUT prog\nDESCRIPTION \"Fuzzed definition\"\n";
  Def("minimal", head + "INPUT a b\nIMPORT imp1\n");
  Def("every_directive",
      "# every directive once\n"
      "OUTPUT prog.exe\nTYPE 1\nDESCRIPTION \"All directives\"\nSCREENNAME \"Screen\"\n"
      "THREADNAME \"Thread\"\nINPUT a, b\n  lib/c\nIMPORT imp1 imp2\nEXPORT afunc bfunc\n"
      "MODULE @abc CLIB\nCUSTOM custom.bin\nMAP listing\nDEBUG\nSTART _Prelude\nEXIT _Stop\n"
      "CHECK acheck\nREENTRANT\nMULTIPLE\nSYNCHRONIZE\nVERBOSE\nSTACK 16384\nSTACKSIZE -4\n");
  Def("list_files", head + "INPUT @mods.lst\nIMPORT @imps.lst\nEXPORT @exps.lst\nFULLMAP\n");
  Def("nested_list", head + "INPUT @nest.lst\nIMPORT imp1\n");
  Def("self_list", head + "INPUT @self.lst\n");
  Def("missing_list", head + "INPUT a @nothere.lst\n");
  Def("missing_module", head + "INPUT a nothere\nIMPORT imp1\n");
  Def("types", head + "INPUT a b\nIMPORT imp1\nTYPE 2\nTYPE 0x10\nTYPE 3x\n");
  // 2147483648 is one more than the largest signed 32-bit number.
  Def("type_errors", head + "TYPE 2147483648\n");
  Def("type_word", head + "TYPE abc\n");
  Def("no_output", "DESCRIPTION \"x\"\nINPUT a\n");
  Def("no_input", "OUTPUT prog\nDESCRIPTION \"x\"\n");
  Def("no_description", "OUTPUT prog\nINPUT a b\nIMPORT imp1\n");
  Def("empty_description", "OUTPUT prog\nDESCRIPTION \"\"\nINPUT a\n");
  Def("two_outputs", "OUTPUT a.vkx\nOUTPUT b.vkx\n");
  Def("two_customs", head + "CUSTOM a.obj\nCUSTOM b.obj\n");
  Def("missing_custom", head + "INPUT a b\nIMPORT imp1\nCUSTOM gone.bin\n");
  Def("custom_is_a_module", head + "INPUT a b\nIMPORT imp1\nCUSTOM a.obj\n");
  // The string stands on an indented line of its own; the next seed differs in having no
  // indentation.
  Def("quoted_next_line", "OUTPUT prog\nDESCRIPTION\n   \"On the next line\"\nINPUT a b\nIMPORT imp1\n");
  Def("quoted_not_indented", "OUTPUT prog\nDESCRIPTION\n\"Flush left\"\n");
  Def("quoted_broken", "OUTPUT prog\nDESCRIPTION \"no end\nINPUT a\n");
  Def("quoted_long", "OUTPUT prog\nDESCRIPTION \"" + std::string(200, 'd') + "\"\nSCREENNAME \"" +
                         std::string(71, 's') + "\"\nTHREADNAME \"" + std::string(18, 't') +
                         "\"\nINPUT a b\nIMPORT imp1\n");
  Def("long_token", head + "INPUT " + std::string(130, 'x') + "\n");
  Def("long_keyword", std::string(128, 'K') + "\n");
  // The two names differ by one character in length, 38 against 39.
  Def("procedure_names", head + "INPUT a b\nIMPORT imp1\nSTART " + std::string(38, 's') + "\nEXIT " +
                             std::string(39, 'e') + "\n");
  Def("start_not_code", head + "INPUT a b\nIMPORT imp1\nSTART adata\n");
  Def("start_unresolved", head + "INPUT a b\nIMPORT imp1\nSTART nowhere\n");
  Def("exit_import", head + "INPUT a b\nIMPORT imp1\nEXIT imp1\n");
  Def("check_data", head + "INPUT a b lib\\c\nIMPORT imp1\nCHECK cdata\n");
  Def("no_start", head + "INPUT lib/c\n");
  Def("unresolved", head + "INPUT a\nMAP\n");
  Def("unknown_word", head + "DEBUG yes\n");
  Def("missing_argument", head + "OUTPUT\n");
  Def("map_then_map", head + "INPUT a b\nIMPORT imp1\nMAP listing\nMAP\nFULLMAP other.txt\n");
  Def("map_missing_folder", head + "INPUT a b\nIMPORT imp1\nMAP nofolder/prog\n");
  Def("output_in_folder", "OUTPUT lib/prog\nDESCRIPTION \"x\"\nINPUT a b\nIMPORT imp1\n");
  Def("output_missing_folder", "OUTPUT nofolder/prog\nDESCRIPTION \"x\"\nINPUT a b\nIMPORT imp1\n");
  Def("module_is_definition", head + "INPUT fuzz.def\n");
  Def("module_is_list", head + "INPUT mods.lst\n");
  // Comments begin right after a quote and a comma as well as after a space, and commas stand at
  // the start of a line.
  Def("comments_and_commas", "# c\nOUTPUT prog # out\n,,DESCRIPTION \"x\"#d\nINPUT a,#m\n ,b\nIMPORT imp1\n");
  // The hex escape ends before the G, which is no hex digit; a letter from A to F in its place
  // would become part of the escape. The byte 0x1A is the DOS end-of-text mark.
  Def("crlf_and_ctrl_z", "OUTPUT prog\r\nDESCRIPTION \"x\"\r\nINPUT a b\r\nIMPORT imp1\r\n\x1AGARBAGE\n");
  Def("same_module_twice", head + "INPUT a a b\nIMPORT imp1\n");
  Def("duplicate_imports", head + "INPUT a b\nIMPORT imp1 imp1 bfunc\nEXPORT imp1 afunc afunc\n");
  Def("suffixes", "OUTPUT prog.\nTYPE 3\nDESCRIPTION \"x\"\nINPUT a.obj b. lib/c.OBJ\nIMPORT imp1\n");
  Def("long_names", "OUTPUT " + std::string(127, 'o') + "\nDESCRIPTION \"x\"\nINPUT a b\nIMPORT imp1\nMAP " +
                        std::string(127, 'm') + "\n");
  Def("empty", "");
}

// Inputs that found faults (tests/fuzz_regressions runs them too).
void RegressionSeeds() {
  Object("regress-empty-module", Bytes{});
  // Makes a fixup whose offset counts into the stored LIDATA block, headers included, and not into
  // the expanded data.
  auto patch = [](unsigned offset, uint32_t add) {
    fix::Fixup f = SegRel(offset, 0, 2);
    f.hasDisplacement = true;
    f.displacement = add;
    return fix::Sub(f);
  };
  // Bytes 0 and 1 of the block are its repeat count, so a patch at offset 0 changes the count
  // before the data.
  Object("regress-lidata-repeat-patched", With([&](Omf& m) {
           m.Lidata(2, 0, LeafBlock(2, {1, 2, 3, 4})).Fixupp({patch(0, 0x100)});
         }));
  // Offset 2 is where the outer block keeps its number of inner blocks.
  Object("regress-lidata-blocks-patched", With([&](Omf& m) {
           m.Lidata(2, 0, NestedBlock(1, {LeafBlock(1, {7})})).Fixupp({patch(2, 1)});
         }));
  Def("regress-self-list-left-open", "OUTPUT prog\nINPUT @self.lst\n");
  Def("regress-missing-list-left-open", "OUTPUT prog\nINPUT a @gone.lst\n");
}

// The VKX reader's seeds: every module the object seeds link into, behind
// the byte that chooses its hex dumps (none, or all three).
void VkxSeeds() {
  harness::Init("corpus");
  std::vector<fixtures::File> folder = fixtures::ObjectFolder();
  harness::Restore(folder, true);
  for (const auto& [name, bytes] : objects) {
    // Without rewriting, this only clears away what the previous link created, so an old PROG.VKX
    // cannot be read as this seed's result.
    harness::Restore(folder, false);
    harness::Put(fixtures::FuzzObjectName(), bytes.data(), bytes.size());
    harness::Outcome o = harness::Link("PROG.DEF");
    // A run with an error leaves no module behind, so there is nothing to store.
    if (o.fatal || o.errors) continue;
    Bytes module = harness::Read("PROG.VKX");
    if (module.size() > 16384) continue;  // small seeds keep the reader's runs fast
    // 0x07 sets the three low bits that the reader's fuzz target tests for its code, data and
    // custom hex dumps. That target strips this byte before it reads the module.
    for (uint8_t options : {uint8_t(0x00), uint8_t(0x07)}) {
      Bytes seed{options};
      seed.insert(seed.end(), module.begin(), module.end());
      Write("vkxdump", name + (options ? "_hex" : "") + ".vkx", seed);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: make_corpus <folder>\n");
    return 1;
  }
  // Made absolute while the working folder is still the caller's; a relative path would later
  // point into the harness's temporary folder, which is deleted at exit.
  root = fs::absolute(argv[1]);
  ObjectSeeds();
  DeffileSeeds();
  RegressionSeeds();
  VkxSeeds();  // last: it works in a folder of its own
  printf("%d seeds written under %s\n", written, root.c_str());
  return 0;
}
