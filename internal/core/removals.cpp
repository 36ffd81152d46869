/*
 * Keeps one atomic count from zero; acquire and release let whoever sees a new count see the work
 * before it.
 */
#include "internal/core/removals.hpp"

#include <atomic>

namespace nookery {

namespace {
std::atomic<uint64_t> removals{0};
}  // namespace

uint64_t FileRemovalCount() { return removals.load(std::memory_order_acquire); }

void NoteFileRemoved() { removals.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace nookery
