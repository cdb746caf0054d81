// vkxlink9.cpp: each new item goes to the front of its list.  The items live
// to the end of the run, packed one behind the other; the import references
// apart from the relocation items, as the writer walks them apart.
#include "pass2/vkxlink9.h"

#include "fileio/vkxlink2.h"

void AddRelocRecord(u8 targetKind, u8 locationKind, u32 offset) {
  RelocRecord* r = static_cast<RelocRecord*>(nkeep(sizeof(RelocRecord), RELOCATION_LANE));
  r->targetKind = targetKind;
  r->locationKind = locationKind;
  r->offset = offset;
  r->next = relocListHead;
  relocListHead = r;
}

void AddImportRecord(ImportRecord* import, u8 isSegmentRelative, u8 locationKind, u32 offset) {
  ImportFixupRecord* r = static_cast<ImportFixupRecord*>(nkeep(sizeof(ImportFixupRecord), REFERENCE_LANE));
  r->isSegmentRelative = isSegmentRelative;
  r->locationKind = locationKind;
  r->offset = offset;
  r->next = import->references;
  import->references = r;
}
