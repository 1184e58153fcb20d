#include "core/ApplicationOptions.h"

#include <atomic>

namespace appoptions {
namespace {
std::atomic<bool> s_sortCues{false};
}

bool IsSortCuesChronologically() { return s_sortCues.load(std::memory_order_relaxed); }

void SetSortCuesChronologically(bool on) { s_sortCues.store(on, std::memory_order_relaxed); }

} // namespace appoptions
