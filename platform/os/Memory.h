#pragma once

// Memory taken from the operating system by pages. One implementation per operating system
// (os/posix, os/win32).

#include <cstddef>

#include "platform/Export.h"

namespace zk::os {

// The size of a page of memory.
ZK_API size_t PageSize();

// `bytes` (a multiple of PageSize()) of zeroed, writable memory that lies wholly below 2 GiB,
// so that its addresses fit a 32-bit signed integer; null when no such room is left.
ZK_API void* MapLowPages(size_t bytes);
// REQUIRES p and bytes of one MapLowPages.
ZK_API void UnmapLowPages(void* p, size_t bytes) noexcept;

// Zeroed, writable memory of at least `bytes` for one large buffer, 2 MiB-aligned and marked
// for transparent huge pages where the system has them (a hint: the memory works the same
// without). Raises std::bad_alloc when there is none.
ZK_API void* MapLargePages(size_t bytes);
// REQUIRES p and bytes of one MapLargePages.
ZK_API void UnmapLargePages(void* p, size_t bytes) noexcept;

}  // namespace zk::os
