#pragma once

#include "core/BigRect.h"

#include <functional>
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

// Elements that code makes inside a layout element after loading (a
// panel's own bars and buttons) join the layout's name table, so they are
// found by name as the document's elements are. The layout manager installs
// the registrar; without one nothing happens.
using LayoutElementRegistrar = void (*)(CGUIElement* element, bool add);
void SetLayoutElementRegistrar(LayoutElementRegistrar registrar);
void RegisterLayoutElement(CGUIElement* element);
void UnregisterLayoutElement(CGUIElement* element);

// The layout manager's rectangle (the whole layout area): popups centre
// on it and scroll their lists inside it. The layout manager installs the
// source; without one GetLayoutArea is false.
void SetLayoutAreaSource(std::function<bool(CBigRect&)> source);
bool GetLayoutArea(CBigRect& area);
