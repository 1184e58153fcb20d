/*
 * Holds a non-owning, atomic pointer to the screen's hooks, null until one is set.
 */
#include "deck/DeckViewHooks.h"

#include <atomic>

namespace {
std::atomic<CDeckViewHooks*> g_hooks{nullptr};
} // namespace

void SetDeckViewHooks(CDeckViewHooks* hooks) { g_hooks.store(hooks); }

CDeckViewHooks* GetDeckViewHooks() { return g_hooks.load(); }
