// filetally with memory that runs out: the tool's run control, with the
// allocations of operator new counted, and all of them from a given one on
// refused, as when memory is exhausted.  FILETALLY_FAIL_AT=N (counted from
// 0) refuses the Nth allocation and every later one; without it nothing is
// refused.  Each run writes the number of allocations it asked for to
// standard error, as "allocations: N".
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "app/run.h"

namespace {

// This program's one allocator state: allocations asked for so far, and
// the first to refuse (-1: none).
std::atomic<long> g_asked{0};
long g_failAt = -1;

void* Allocate(size_t size, size_t alignment = 0) {
  long index = g_asked++;
  if (g_failAt >= 0 && index >= g_failAt) throw std::bad_alloc();
  if (size == 0) size = 1;
  void* memory = alignment == 0
                     ? malloc(size)
                     : aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

namespace {

void* AllocateOrNull(size_t size, size_t alignment = 0) noexcept {
  try {
    return Allocate(size, alignment);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new(size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<size_t>(alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, static_cast<size_t>(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size, static_cast<size_t>(alignment));
}
void operator delete(void* memory, std::align_val_t) noexcept { free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { free(memory); }
void operator delete(void* memory, size_t, std::align_val_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t, std::align_val_t) noexcept { free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  free(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  free(memory);
}
void operator delete(void* memory) noexcept { free(memory); }
void operator delete[](void* memory) noexcept { free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }
void operator delete[](void* memory, size_t) noexcept { free(memory); }

int main(int argc, char** argv) {
  if (const char* failAt = getenv("FILETALLY_FAIL_AT")) g_failAt = strtol(failAt, nullptr, 10);
  int status = RunFiletally(argc, argv);
  fflush(stdout);
  fprintf(stderr, "allocations: %ld\n", g_asked.load());
  return status;
}
