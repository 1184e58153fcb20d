/*
 * Keeps two independent options in process-wide atomics. Relaxed order is enough because each
 * value stands alone; a reader must not take a new value as a sign that other data is ready.
 */
#include "core/ApplicationOptions.h"

#include <atomic>

namespace appoptions {
namespace {
std::atomic<bool> s_sortCues{false};
std::atomic<int32_t> s_controlKind{0};
}

bool IsSortCuesChronologically() { return s_sortCues.load(std::memory_order_relaxed); }

void SetSortCuesChronologically(bool on) { s_sortCues.store(on, std::memory_order_relaxed); }

int32_t GetControlKind() { return s_controlKind.load(std::memory_order_relaxed); }

void SetControlKind(int32_t kind) { s_controlKind.store(kind, std::memory_order_relaxed); }

} // namespace appoptions
