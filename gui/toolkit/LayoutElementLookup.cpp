#include "gui/toolkit/LayoutElementLookup.h"

#include <atomic>

namespace {
std::atomic<LayoutElementFinder> g_finder{nullptr};
}

void SetLayoutElementFinder(LayoutElementFinder finder) { g_finder.store(finder); }

CGUIElement* FindLayoutElement(const std::u16string& name)
{
    const LayoutElementFinder finder = g_finder.load();
    return finder ? finder(name) : nullptr;
}
