/*
 * Keeps four process-wide hooks through which code finds layout elements by name, adds or removes
 * its own, and asks for the layout area. A setter replaces whatever was set before, and a hook
 * that is not set makes its call give null, do nothing or return false.
 */
#include "gui/toolkit/LayoutElementLookup.h"

#include <atomic>

namespace {
std::atomic<LayoutElementFinder> g_finder{nullptr};
std::atomic<LayoutElementFinder> g_layoutManagerFinder{nullptr};
std::atomic<LayoutElementRegistrar> g_registrar{nullptr};
std::function<bool(CBigRect&)> g_areaSource; // GUI thread
} // namespace

void SetLayoutElementFinder(LayoutElementFinder finder) { g_finder.store(finder); }

void SetLayoutManagerFinder(LayoutElementFinder finder) { g_layoutManagerFinder.store(finder); }

CGUIElement* FindLayoutElement(const std::u16string& name)
{
    // The first finder set decides alone: when it returns null, the layout manager's finder is not
    // asked.
    if (const LayoutElementFinder finder = g_finder.load())
        return finder(name);
    if (const LayoutElementFinder finder = g_layoutManagerFinder.load())
        return finder(name);
    return nullptr;
}

void SetLayoutElementRegistrar(LayoutElementRegistrar registrar) { g_registrar.store(registrar); }

void RegisterLayoutElement(CGUIElement* element)
{
    // The pointer is loaded once, so the one tested is the one called.
    if (const LayoutElementRegistrar registrar = g_registrar.load(); registrar != nullptr && element != nullptr)
        registrar(element, true);
}

void UnregisterLayoutElement(CGUIElement* element)
{
    if (const LayoutElementRegistrar registrar = g_registrar.load(); registrar != nullptr && element != nullptr)
        registrar(element, false);
}

void SetLayoutAreaSource(std::function<bool(CBigRect&)> source) { g_areaSource = std::move(source); }

bool GetLayoutArea(CBigRect& area) { return g_areaSource && g_areaSource(area); }
