// Memory for the large blocks a comparison keeps (a million entries, their
// texts, the index of their keys, the differences): taken in huge pages
// where the system gives them (on Linux, transparent huge pages asked for
// with madvise), which spares a page fault and a TLB entry for each 4 KiB
// of them.  Elsewhere it is ordinary memory.
#ifndef FILETALLY_COMPARE_BIG_BLOCKS_H_
#define FILETALLY_COMPARE_BIG_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

// A block of at least size bytes, aligned for any type; std::bad_alloc when
// there is none.  GiveBackBigBlock frees it.
void* TakeBigBlock(size_t size);
void GiveBackBigBlock(void* block);

struct BigBlockGiveBack {
  void operator()(void* block) const { GiveBackBigBlock(block); }
};

// count objects of a trivial type T, not initialised, in a block of their
// own.
template <typename T>
std::unique_ptr<T[], BigBlockGiveBack> TakeBigArray(size_t count) {
  static_assert(std::is_trivially_default_constructible_v<T> &&
                std::is_trivially_destructible_v<T>);
  if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  T* objects = static_cast<T*>(TakeBigBlock(count * sizeof(T)));
  std::uninitialized_default_construct_n(objects, count);
  return std::unique_ptr<T[], BigBlockGiveBack>(objects);
}

// An allocator for the standard containers that takes what is at least
// kBigBlock bytes as a big block.
constexpr size_t kBigBlock = size_t{1} << 20;

template <typename T>
struct BigAllocator {
  using value_type = T;
  BigAllocator() = default;
  template <typename U>
  explicit BigAllocator(const BigAllocator<U>& /*other*/) {}
  T* allocate(size_t count) {
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    if (count * sizeof(T) < kBigBlock) return static_cast<T*>(::operator new(count * sizeof(T)));
    return static_cast<T*>(TakeBigBlock(count * sizeof(T)));
  }
  void deallocate(T* objects, size_t count) {
    if (count * sizeof(T) < kBigBlock) {
      ::operator delete(objects);
    } else {
      GiveBackBigBlock(objects);
    }
  }
  template <typename U>
  bool operator==(const BigAllocator<U>& /*other*/) const {
    return true;
  }
  template <typename U>
  bool operator!=(const BigAllocator<U>& /*other*/) const {
    return false;
  }
};

#endif  // FILETALLY_COMPARE_BIG_BLOCKS_H_
