// The temporary arrays outside the heap: growing keeps every item, across
// the size where they move from the C library to mapped memory and beyond,
// in huge pages or small, and the pieces given back serve the next arrays
// without piling up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "fileio/largearray.h"
#include "pass1/nameindex.h"

TEST(LargeArray, GrowingKeepsTheItems) {
  for (LargeArrayUse use : {kLookedUp, kInOrder}) {
    SCOPED_TRACE(use == kInOrder ? "in order" : "looked up");
    LargeArray<uint32_t> a(use);
    size_t filled = 0;
    ASSERT_NE(a.Allocate(1000), nullptr);
    // From 4 KB to 12 MB: malloc'ed, then mapped, then mapped again.
    for (size_t n : {size_t(1000), size_t(300000), size_t(700000), size_t(3000000)}) {
      ASSERT_TRUE(a.Grow(n));
      ASSERT_GE(a.capacity(), n);
      for (size_t k = 0; k < filled; ++k) ASSERT_EQ(a.get()[k], static_cast<uint32_t>(k * 2654435761u)) << k;
      for (; filled < n; ++filled) a.get()[filled] = static_cast<uint32_t>(filled * 2654435761u);
    }
    EXPECT_TRUE(a.Grow(10));  // smaller: nothing to do
    EXPECT_EQ(a.get()[2999999], static_cast<uint32_t>(2999999u * 2654435761u));
    a.Release();
    HostReleaseSpares();
  }
}

// Arrays given back stay mapped as spares for the next ones that fit, two at
// most, the largest; a request that none fits gives them back first, so they
// never sit beside new memory.
TEST(LargeArray, SparesServeTheNextArraysAndNeverPileUp) {
  const size_t mb = size_t(1) << 20;
  HostReleaseSpares();
  LargeArray<char> a, b, c;
  char* first = a.Allocate(4 * mb);
  ASSERT_NE(first, nullptr);
  first[4 * mb - 1] = 'x';
  a.Release();
  EXPECT_EQ(HostSpareBytes(), 4 * mb);

  // A smaller array, below the mapped size too, takes the spare as it is.
  ASSERT_EQ(b.Allocate(mb / 2), first);
  EXPECT_EQ(b.capacity(), 4 * mb);
  EXPECT_EQ(HostSpareBytes(), 0u);
  b.Release();

  // One that does not fit: the spare is given back, not kept beside it.
  ASSERT_NE(c.Allocate(8 * mb), nullptr);
  EXPECT_EQ(HostSpareBytes(), 0u);
  c.Release();
  EXPECT_EQ(HostSpareBytes(), 8 * mb);

  // Three given back: the two largest are kept.
  LargeArray<char> x[3];
  for (size_t k = 0; k < 3; ++k) ASSERT_NE(x[k].Allocate((12 + 2 * k) * mb), nullptr);  // none fits: fresh
  for (LargeArray<char>& each : x) each.Release();
  EXPECT_EQ(HostSpareBytes(), (14 + 16) * mb);

  // Discarded memory and small arrays do not become spares.
  LargeArray<char> d, small;
  ASSERT_NE(d.Allocate(20 * mb), nullptr);
  d.Discard();
  EXPECT_EQ(HostSpareBytes(), 0u);
  ASSERT_NE(small.Allocate(1000), nullptr);
  small.Release();
  EXPECT_EQ(HostSpareBytes(), 0u);

  // A mapped array takes whole huge pages, on a huge page's boundary.
  LargeArray<char> odd;
  char* at = odd.Allocate(3 * mb + 1);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(odd.capacity(), 4 * mb);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(at) % (2 * mb), 0u);
  at[4 * mb - 1] = 'x';
  odd.Release();
  EXPECT_EQ(HostSpareBytes(), 4 * mb);
  HostReleaseSpares();

  // One used in order takes whole small pages, and is a spare like any other.
  LargeArray<char> inOrder(kInOrder), next;
  at = inOrder.Allocate(3 * mb + 1);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(inOrder.capacity(), 3 * mb + 4096);
  at[3 * mb] = 'x';
  inOrder.Release();
  EXPECT_EQ(HostSpareBytes(), 3 * mb + 4096);
  EXPECT_EQ(next.Allocate(3 * mb), at);
  next.Release();
  HostReleaseSpares();
}

// A name index gives back each table it outgrows, unless it is asked to keep
// them (a map is to be written, and its arrays are about as large): then the
// last one it outgrew is still a spare when the index is cleared.
TEST(LargeArray, AnIndexKeepsItsOutgrownTablesOnlyWhenAsked) {
  const size_t mb = size_t(1) << 20;
  struct Named {
    char name[12];
  };
  std::vector<Named> records(300000);  // a table of a million slots, 16 MB
  for (size_t k = 0; k < records.size(); ++k) std::snprintf(records[k].name, sizeof records[k].name, "n%zu", k);
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "given back");
    HostReleaseSpares();
    NameIndex<Named> index;
    index.keepOutgrownTables(keep);
    for (Named& r : records) index.put(&r);
    EXPECT_EQ(index.find(records[123456].name), &records[123456]);
    // Each larger table found no spare to fit: the 8 MB table is the only one.
    EXPECT_EQ(HostSpareBytes(), keep ? 8 * mb : 0u);
    index.clear();
    EXPECT_EQ(HostSpareBytes(), keep ? (16 + 8) * mb : 16 * mb);
  }
  HostReleaseSpares();
}
