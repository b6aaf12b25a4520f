#include "platform/heap.hpp"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace parvello::platform {

void limit_heap_arenas() {
#if defined(__GLIBC__)
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  // This process read its environment before main; the children read it when they start.
  mallopt(M_ARENA_MAX, 2);
  ::setenv("MALLOC_ARENA_MAX", "2", 0);
#endif
}

}  // namespace parvello::platform
