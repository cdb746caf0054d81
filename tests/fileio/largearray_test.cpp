// The temporary arrays outside the heap: growing keeps every item, across
// the size where they move from the C library to mapped memory and beyond.
#include <gtest/gtest.h>

#include <cstdint>

#include "fileio/largearray.h"

TEST(LargeArray, GrowingKeepsTheItems) {
  LargeArray<uint32_t> a;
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
}
