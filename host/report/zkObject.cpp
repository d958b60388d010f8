#include "host/report/zkObject.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>

#include "platform/os/Memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(__SANITIZE_ADDRESS__)
#define __SANITIZE_ADDRESS__ 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define ZK_ASAN 1
#endif

namespace zk {
namespace {

// Objects must sit below 2 GiB so that their address, read as a 32-bit signed integer and
// widened with sign, gives the address back.
constexpr uintptr_t kLowLimit = uintptr_t{1} << 31;

// Every block starts with a header that says how to give it back; the object follows it,
// aligned as operator new must align.
struct alignas(alignof(std::max_align_t)) BlockHeader {
  uint32_t SizeClass;  // index into the free lists, or kLargeBlock
  uint32_t Reserved;
  size_t MappedBytes;  // large blocks: the size of their own mapping
};
static_assert(sizeof(BlockHeader) % alignof(std::max_align_t) == 0);

constexpr uint32_t kLargeBlock = 0xFFFFFFFFu;
// Size classes are powers of two from 32 bytes (header included) to 64 KiB; larger objects
// get a mapping of their own.
constexpr size_t kMinClassShift = 5;
constexpr size_t kClassCount = 12;  // 32 B .. 64 KiB
constexpr size_t kChunkBytes = size_t{1} << 20;

constexpr size_t ClassBytes(size_t sizeClass) {
  return size_t{1} << (kMinClassShift + sizeClass);
}

size_t PageBytes() { return os::PageSize(); }

// Maps `bytes` of zeroed memory below 2 GiB, or answers nullptr.
void* MapLow(size_t bytes) {
  void* p = os::MapLowPages(bytes);
#if defined(ZK_ASAN)
  // The leak checker does not scan memory it did not allocate; objects here hold the only
  // pointers to their members' heap blocks.
  if (p != nullptr) __lsan_register_root_region(p, bytes);
#endif
  return p;
}

void UnmapLow(void* p, size_t bytes) {
#if defined(ZK_ASAN)
  __lsan_unregister_root_region(p, bytes);
#endif
  os::UnmapLowPages(p, bytes);
}

// Never destroyed: objects with static storage may be freed after every other static is gone.
template <class T>
class NoDestructor {
 public:
  NoDestructor() { new (&FStorage) T(); }
  T& Get() { return *std::launder(reinterpret_cast<T*>(&FStorage)); }

 private:
  alignas(T) unsigned char FStorage[sizeof(T)];
};

// The size-class allocator over low chunks. Freed blocks go to the free list of their class
// and are reused; chunks are never returned to the system.
class LowArena {
 public:
  void* Allocate(size_t size) {
    const size_t total = size + sizeof(BlockHeader);
    if (total < size) throw std::bad_alloc();
    size_t sizeClass = 0;
    while (sizeClass < kClassCount && ClassBytes(sizeClass) < total)
      ++sizeClass;
    if (sizeClass == kClassCount) return AllocateLarge(total);

    std::lock_guard lock(FMutex);
    FreeBlock* block = FFree[sizeClass];
    if (block != nullptr) {
      Unpoison(block, ClassBytes(sizeClass));
      FFree[sizeClass] = block->Next;
    } else {
      block = static_cast<FreeBlock*>(Carve(ClassBytes(sizeClass)));
    }
    auto* header = reinterpret_cast<BlockHeader*>(block);
    header->SizeClass = static_cast<uint32_t>(sizeClass);
    header->Reserved = 0;
    header->MappedBytes = 0;
    return header + 1;
  }

  void Free(void* pointer) noexcept {
    if (pointer == nullptr) return;
    BlockHeader* header = static_cast<BlockHeader*>(pointer) - 1;
    if (header->SizeClass == kLargeBlock) {
      UnmapLow(header, header->MappedBytes);
      return;
    }
    const size_t sizeClass = header->SizeClass;
    std::lock_guard lock(FMutex);
    auto* block = reinterpret_cast<FreeBlock*>(header);
    block->Next = FFree[sizeClass];
    FFree[sizeClass] = block;
    // A freed object is unreadable under the address sanitizer, so a use after free shows.
    Poison(reinterpret_cast<unsigned char*>(block) + sizeof(FreeBlock),
           ClassBytes(sizeClass) - sizeof(FreeBlock));
  }

 private:
  struct FreeBlock {
    FreeBlock* Next;
  };

  static void Poison([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#if defined(ZK_ASAN)
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
  }
  static void Unpoison([[maybe_unused]] void* p, [[maybe_unused]] size_t n) {
#if defined(ZK_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
  }

  // REQUIRES FMutex held. `bytes` is a size class, so carved blocks stay aligned.
  void* Carve(size_t bytes) {
    if (FChunkLeft < bytes) {
      void* chunk = MapLow(kChunkBytes);
      if (chunk == nullptr) throw std::bad_alloc();
      FChunkNext = static_cast<unsigned char*>(chunk);
      FChunkLeft = kChunkBytes;
    }
    void* block = FChunkNext;
    FChunkNext += bytes;
    FChunkLeft -= bytes;
    return block;
  }

  static void* AllocateLarge(size_t total) {
    const size_t page = PageBytes();
    if (total > SIZE_MAX - page) throw std::bad_alloc();
    const size_t bytes = (total + page - 1) / page * page;
    void* p = MapLow(bytes);
    if (p == nullptr) throw std::bad_alloc();
    auto* header = static_cast<BlockHeader*>(p);
    header->SizeClass = kLargeBlock;
    header->Reserved = 0;
    header->MappedBytes = bytes;
    return header + 1;
  }

  std::mutex FMutex;
  std::array<FreeBlock*, kClassCount> FFree{};
  unsigned char* FChunkNext = nullptr;
  size_t FChunkLeft = 0;
};

// The live objects. Only addresses are stored and compared; nothing is read through them.
class Registry {
 public:
  void Add(const TzkObject* object) {
    std::lock_guard lock(FMutex);
    FLive.insert(object);
  }
  void Remove(const TzkObject* object) {
    std::lock_guard lock(FMutex);
    FLive.erase(object);
  }
  bool Contains(const TzkObject* object) {
    std::lock_guard lock(FMutex);
    return FLive.find(object) != FLive.end();
  }

 private:
  std::mutex FMutex;
  std::unordered_set<const TzkObject*> FLive;
};

LowArena& Arena() {
  static NoDestructor<LowArena> arena;
  return arena.Get();
}

Registry& LiveObjects() {
  static NoDestructor<Registry> registry;
  return registry.Get();
}

}  // namespace

TzkObject::TzkObject() {
  LiveObjects().Add(this);
}

TzkObject::~TzkObject() {
  LiveObjects().Remove(this);
}

int32_t TzkObject::Handle() const {
  const auto address = reinterpret_cast<uintptr_t>(this);
  if (address >= kLowLimit) return 0;
  return static_cast<int32_t>(address);
}

TzkObject* TzkObject::FromHandle(int32_t handle) {
  if (handle == 0) return nullptr;
  // Widened with sign, as the handle was made; a negative handle names a kernel address, which
  // the registry never holds.
  auto* candidate = reinterpret_cast<TzkObject*>(static_cast<intptr_t>(handle));
  return LiveObjects().Contains(candidate) ? candidate : nullptr;
}

void* TzkObject::operator new(std::size_t size) {
  return Arena().Allocate(size);
}

void TzkObject::operator delete(void* pointer) noexcept {
  Arena().Free(pointer);
}

}  // namespace zk
