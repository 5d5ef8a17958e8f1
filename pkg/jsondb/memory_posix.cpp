#include <sys/mman.h>

#include <cstdint>

#include "pkg/jsondb/memory.hpp"

namespace jsondb {

namespace {

constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
constexpr uintptr_t kPage = 4096;

}  // namespace

char* MapMemory(size_t n) {
  // Aligned to a huge page: only whole aligned huge pages inside the block
  // can be backed by one. The room reserved is not charged until touched.
  const size_t reserve = n + kHugePage;
  void* m = ::mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(m);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (aligned + n + kPage - 1) & ~(kPage - 1);
  if (aligned > start) ::munmap(m, aligned - start);
  if (start + reserve > end) ::munmap(reinterpret_cast<void*>(end), start + reserve - end);
#ifdef MADV_HUGEPAGE
  // Advice only: without huge pages the block works the same.
  ::madvise(reinterpret_cast<void*>(aligned), end - aligned, MADV_HUGEPAGE);
#endif
  return reinterpret_cast<char*>(aligned);
}

void UnmapMemory(char* p, size_t n) {
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t end = (start + n + kPage - 1) & ~(kPage - 1);
  ::munmap(p, end - start);
}

void PrepareMemory(char* p, size_t n) {
#ifdef MADV_POPULATE_WRITE
  const uintptr_t start = reinterpret_cast<uintptr_t>(p) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n + kPage - 1) & ~(kPage - 1);
  // Advice only (older systems refuse it): the pages come by faults then.
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace jsondb
