/*
 * Keeps the installed history link in one atomic pointer, null until set.
 */
#include "deck/DeckLibraryLink.h"

#include <atomic>

namespace {
std::atomic<IDeckHistoryLink*> g_historyLink{nullptr};
}

void SetDeckHistoryLink(IDeckHistoryLink* link) { g_historyLink.store(link); }
IDeckHistoryLink* GetDeckHistoryLink() { return g_historyLink.load(); }
