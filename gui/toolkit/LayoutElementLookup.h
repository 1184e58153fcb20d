#pragma once

#include <string>

class CGUIElement;

// Finding a layout element by its name from code outside the toolkit (the
// deck views ask for "Buffer Size Slider", "Scroll Modifier", "Main
// Library" ...). The layout manager registers the lookup of the element tree
// it built (SetLayoutManagerFinder); an installed finder (tests install their
// own) takes precedence; without either nothing is found.
//
// Threads: GUI thread.
using LayoutElementFinder = CGUIElement* (*)(const std::u16string& name);
void SetLayoutElementFinder(LayoutElementFinder finder);
void SetLayoutManagerFinder(LayoutElementFinder finder);
// The element of that name, or null.
CGUIElement* FindLayoutElement(const std::u16string& name);
