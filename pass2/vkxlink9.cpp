// vkxlink9.cpp: each new item goes to the front of its list.  The items live
// to the end of the run, packed one behind the other; the import references
// apart from the relocation items, as the writer walks them apart.  The
// writer and the map copy the references of many imports at once.
#include "pass2/vkxlink9.h"

#include <new>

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

const ImportFixupRecord* ReferenceCopies::Of(const ImportRecord* r) {
  size_t i = Find(r);
  if (i == taken_) {
    Take(r);
    if ((i = Find(r)) == taken_) return r->references;
  }
  return copy_[i].empty() ? nullptr : copy_[i].data();
}

size_t ReferenceCopies::Find(const ImportRecord* r) const {
  size_t i = 0;
  while (i < taken_ && import_[i] != r) ++i;
  return i;
}

void ReferenceCopies::Take(const ImportRecord* r) {
  taken_ = 0;
  const ImportFixupRecord* at[kLists];
  for (; r && taken_ < kLists; r = r->next, ++taken_) {
    import_[taken_] = r;
    at[taken_] = r->references;
    copy_[taken_].clear();
  }
  try {
    for (bool more = true; more;) {
      more = false;
      for (size_t i = 0; i < taken_; ++i)
        if (const ImportFixupRecord* f = at[i]) {
          copy_[i].push_back(*f);
          at[i] = f->next;
          more = true;
        }
    }
  } catch (const std::bad_alloc&) {
    taken_ = 0;  // the lists are walked as they are
    return;
  }
  for (size_t i = 0; i < taken_; ++i) {
    std::vector<ImportFixupRecord>& c = copy_[i];
    for (size_t k = 0; k < c.size(); ++k) c[k].next = k + 1 < c.size() ? &c[k + 1] : nullptr;
  }
}
