#include "gui/toolkit/LayoutElementLookup.h"

#include "gui/toolkit/GUILayoutManager.h"

#include <atomic>

namespace {
std::atomic<LayoutElementFinder> g_finder{nullptr};
}

void SetLayoutElementFinder(LayoutElementFinder finder) { g_finder.store(finder); }

CGUIElement* FindLayoutElement(const std::u16string& name)
{
    if (const LayoutElementFinder finder = g_finder.load())
        return finder(name);
    return gGUILayoutManager != nullptr ? gGUILayoutManager->FindElement(name) : nullptr;
}
