#pragma once

// The table behind os::RemoveWhenStopped, shared by the implementations of StopSignals; nothing
// outside platform/os includes it. It is read when the process is being stopped, in a signal
// handler or on the console's thread while the program's threads go on, so it takes no lock:
// a slot's word is (generation << 2) | state (0 free, 1 being filled, 2 holding a path), and
// the reader copies a path and uses the copy only if the word did not change meanwhile, so it
// never uses a path half rewritten.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zk::os {

template <typename Char, size_t Length>
class TStopFileTable {
 public:
  // The slot now holding the `size` characters at `path`, or -1 (too long, or no slot free).
  int Add(const Char* path, size_t size) {
    if (size >= Length) return -1;
    for (int i = 0; i < static_cast<int>(kSlots); ++i) {
      TSlot& slot = FSlots[i];
      uint64_t word = slot.Word.load(std::memory_order_relaxed);
      if ((word & 3) != 0) continue;
      const uint64_t generation = (word >> 2) + 1;
      if (!slot.Word.compare_exchange_strong(word, generation << 2 | 1,
                                             std::memory_order_acquire)) {
        continue;
      }
      std::memcpy(slot.Path, path, size * sizeof(Char));
      slot.Path[size] = Char(0);
      slot.Word.store(generation << 2 | 2, std::memory_order_release);
      return i;
    }
    return -1;
  }

  // Frees the slot `handle` (from Add; -1 is ignored).
  void Drop(int handle) {
    if (handle < 0 || handle >= static_cast<int>(kSlots)) return;
    TSlot& slot = FSlots[handle];
    slot.Word.store(slot.Word.load(std::memory_order_relaxed) >> 2 << 2,
                    std::memory_order_release);
  }

  // Calls `remove` with each path held, as a copy of its own.
  template <typename Remove>
  void ForEach(Remove remove) const {
    for (const TSlot& slot : FSlots) {
      const uint64_t before = slot.Word.load(std::memory_order_acquire);
      if ((before & 3) != 2) continue;
      Char path[Length];
      std::memcpy(path, slot.Path, sizeof path);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.Word.load(std::memory_order_relaxed) != before) continue;
      path[Length - 1] = Char(0);
      remove(path);
    }
  }

 private:
  static constexpr size_t kSlots = 16;
  struct TSlot {
    std::atomic<uint64_t> Word{0};
    Char Path[Length];
  };
  TSlot FSlots[kSlots];
};

}  // namespace zk::os
