// vkxlink9.h: the relocation items and the references to each import.
#pragma once

#include <cstddef>
#include <vector>

#include "vkxlink.h"

void AddRelocRecord(u8 targetKind, u8 locationKind, u32 offset);
void AddImportRecord(ImportRecord* import, u8 isSegmentRelative, u8 locationKind, u32 offset);

// The references of the next few imports, copied in their lists' order.
// Each import's references lie far apart, among all the others', so walking
// one list waits on memory at every link; the lists of kLists imports are
// walked together, a link of each in turn, so that as many reads are under
// way at once.  Without memory for the copies, the lists are walked as
// they are.
class ReferenceCopies {
 public:
  // r's references: their copies, made with those of the imports after it
  // when r's are not among them.
  const ImportFixupRecord* Of(const ImportRecord* r);

 private:
  static constexpr size_t kLists = 16;
  size_t Find(const ImportRecord* r) const;
  void Take(const ImportRecord* r);
  const ImportRecord* import_[kLists] = {};
  std::vector<ImportFixupRecord> copy_[kLists];
  size_t taken_ = 0;
};
