#include "kvl/data_science/shared/kept_blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kvl::data_science::shared::KeptBlockAllocator;

// A freed large block serves the thread's next large request that fits,
// the smallest such first; blocks alive at once are never shared.
TEST(KeptBlocks, LargeBlocksAreReusedByTheThread) {
  KeptBlockAllocator<char> alloc;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  char* two = alloc.allocate(2 * kMiB);
  char* six = alloc.allocate(6 * kMiB);
  EXPECT_NE(two, six);
  two[2 * kMiB - 1] = six[6 * kMiB - 1] = 'x';
  alloc.deallocate(six, 6 * kMiB);
  alloc.deallocate(two, 2 * kMiB);
  char* again = alloc.allocate(3 * kMiB);  // the 6 MiB block: the only one large enough
  EXPECT_EQ(again, six);
  char* small = alloc.allocate(kMiB + 1);  // the 2 MiB block
  EXPECT_EQ(small, two);
  char* fresh = alloc.allocate(kMiB + 1);  // none kept
  EXPECT_NE(fresh, two);
  EXPECT_NE(fresh, six);
  alloc.deallocate(fresh, kMiB + 1);
  alloc.deallocate(small, kMiB + 1);
  alloc.deallocate(again, 3 * kMiB);
}

// Lists in such storage behave as ordinary lists through growth and copies.
TEST(KeptBlocks, ListsGrowAndCopy) {
  using List = std::vector<std::string, KeptBlockAllocator<std::string>>;
  constexpr std::size_t kCount = (std::size_t{4} << 20) / sizeof(std::string);
  for (int round = 0; round < 2; ++round) {
    List list;
    for (std::size_t i = 0; i < kCount; ++i) list.push_back(std::to_string(i));
    List copy = list;
    EXPECT_NE(copy.data(), list.data());
    EXPECT_EQ(copy, list);
    for (std::size_t i = 0; i < kCount; i += kCount / 7) EXPECT_EQ(list[i], std::to_string(i));
  }
  std::vector<int, KeptBlockAllocator<int>> small{1, 2, 3};
  EXPECT_EQ(small, (std::vector<int, KeptBlockAllocator<int>>{1, 2, 3}));
}

}  // namespace
