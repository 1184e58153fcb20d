#pragma once

#include <string>

// The screen's routing menus of the mixer's input channels ("Aux Routing
// Menu", "Mic Routing Menu"): when told that the choice changed, the mixer
// asks which entry is checked ("Mix", "X-F A", "X-F B", "Mute"). The setup
// screen installs the reader at start-up; without it no entry is checked.
//
// Threads: GUI thread.
using RoutingMenuReader = std::u16string (*)(const char16_t* menuName);
void SetRoutingMenuReader(RoutingMenuReader reader);

// The checked entry of the named menu, which the reader also closes; empty
// when none is checked, without such a menu or without a reader.
std::u16string ReadRoutingMenuChoice(const char16_t* menuName);
