/*
 * Holds one hook in an atomic pointer, so it can be registered while the audio thread runs it,
 * without a lock.
 */
#include "audio/DeckAudioSource.h"

#include <atomic>

namespace {
std::atomic<DeckCallbackHook> g_deckCallbackHook{nullptr};
} // namespace

void SetDeckCallbackHook(DeckCallbackHook hook) { g_deckCallbackHook.store(hook, std::memory_order_release); }

void RunDeckCallbackHook(int frames, double sampleRate)
{
    if (const DeckCallbackHook hook = g_deckCallbackHook.load(std::memory_order_acquire))
        hook(frames, sampleRate);
}
