#pragma once
// Room for a text that may be a whole state (tens of MB). Fresh memory costs
// one page fault per 4 KiB on first touch, which for a state costs more than
// the work done in it; such a buffer asks the system for huge pages instead
// (a hint only: without them it works the same).
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace sorvel::host {

inline constexpr std::size_t kLargeBuffer = std::size_t{4} << 20;

// Asks for huge pages over the whole pages inside a large buffer not touched yet.
inline void advise_huge_pages(void* data, std::size_t size) {
  if (size < kLargeBuffer) return;
  constexpr std::uintptr_t page = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Reserves room for `size` bytes in `text`, keeping its contents.
inline void reserve_text(std::string& text, std::size_t size) {
  if (size <= text.capacity()) return;
  text.reserve(size);
  advise_huge_pages(text.data(), text.capacity());
}

}  // namespace sorvel::host
