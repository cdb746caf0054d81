// main.cpp: the command line.
#include <cstdlib>
#include <new>

#include "driver/vkxlink0.h"
#include "messages/vkxlink5.h"

// Allocations outside the heap note the size the system refused, so that
// the fatal message that ends the run can name it.
void* operator new(std::size_t n) {
  if (void* p = std::malloc(n ? n : 1)) return p;
  refusedAllocationBytes = n;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) { LinkExit(VkxLinkMain(argc, argv)); }
