#pragma once

#include <string>

// The test-only start-up load: TARVEX_LOAD_DECK=<deck>:<path>[:play] loads
// the file onto that deck through the deck manager once the first full
// frame is on the screen, and with ":play" starts the deck. Screen tests
// use it where no library or drag is at hand.
//
// Threads: GUI thread.
void LoadDeckFromEnvironment();
// One line per deck for the layout dump: "#deck <n>\t<song path>\t<play
// position in seconds>" ("-" for an empty deck).
std::string DescribeDeckSongs();
