#include "compare/big_blocks.h"

#include <cstdint>
#include <cstdlib>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

void* TakeBigBlock(size_t size) {
#ifdef __linux__
  // Whole huge pages, aligned to one.  The advice is a wish: where the
  // system has no transparent huge pages, or none to spare, the block is
  // ordinary memory.
  if (size > SIZE_MAX - kHugePage) throw std::bad_alloc();
  size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = aligned_alloc(kHugePage, rounded);
  if (block == nullptr) throw std::bad_alloc();
  madvise(block, rounded, MADV_HUGEPAGE);
  return block;
#else
  void* block = malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
#endif
}

void GiveBackBigBlock(void* block) { free(block); }
