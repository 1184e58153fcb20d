#pragma once

#include <string>

class CGUIElement;

// Finding a layout element by its name from code outside the toolkit (the
// deck manager asks for "Buffer Size Slider", "Scroll Modifier", "Main
// Library" ...): the layout manager's FindElement, unless another lookup is
// installed (tests install their own); without either nothing is found.
//
// Threads: GUI thread.
using LayoutElementFinder = CGUIElement* (*)(const std::u16string& name);
void SetLayoutElementFinder(LayoutElementFinder finder);
// The element of that name, or null.
CGUIElement* FindLayoutElement(const std::u16string& name);
