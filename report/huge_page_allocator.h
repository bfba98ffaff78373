// An allocator for large hash tables: blocks of 4 MiB and more are mapped
// on their own and the kernel is asked to back them with huge pages
// (madvise MADV_HUGEPAGE, which Debian's default "madvise" setting of
// transparent huge pages honours). A table of millions of URL hashes is read
// at random places; with 4 KiB pages nearly every look-up also misses the
// TLB, and in a virtual machine the page walk costs as much as the look-up.
// Smaller blocks come from operator new.
#ifndef REPORT_HUGE_PAGE_ALLOCATOR_H_
#define REPORT_HUGE_PAGE_ALLOCATOR_H_

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>

template <typename T>
class HugePageAllocator {
 public:
  using value_type = T;

  HugePageAllocator() = default;
  template <typename U>
  HugePageAllocator(const HugePageAllocator<U>&) {}  // NOLINT: rebinding is implicit

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLarge) {
      return static_cast<T*>(::operator new(bytes));
    }
    void* block =
        ::mmap(nullptr, rounded(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
      throw std::bad_alloc();
    }
    ::madvise(block, rounded(bytes), MADV_HUGEPAGE);  // a hint: without it, plain pages
    return static_cast<T*>(block);
  }

  void deallocate(T* block, std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < kLarge) {
      ::operator delete(block);
    } else {
      ::munmap(block, rounded(bytes));
    }
  }

  template <typename U>
  bool operator==(const HugePageAllocator<U>&) const {
    return true;
  }

 private:
  static constexpr std::size_t kLarge = std::size_t{4} << 20;
  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
  static std::size_t rounded(std::size_t bytes) {
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
  }
};

#endif  // REPORT_HUGE_PAGE_ALLOCATOR_H_
