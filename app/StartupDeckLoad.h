#pragma once

#include <string>

// The test-only start-up load: TARVEX_LOAD_DECK=<deck>:<path>[:play] (one
// request per line) loads each file onto its deck through the deck manager
// once the first full frame is on the screen, and with ":play" starts the
// deck. Screen tests use it where no library or drag is at hand.
//
// Threads: GUI thread.
void LoadDeckFromEnvironment();
// Lines per deck for the layout dump: "#deck <n>\t<song path>\t<play
// position in seconds>\t<loop in ms>\t<loop out ms>\t<1 while the loop
// plays, else 0>" ("-" for an empty deck), "#state <n>\tplaying" or
// "stopped", and for each deck with an engine "#sync <n>\t<sync
// mode>\t<effective tempo, 0 without a song>"; for a deck with a song also
// "#analysis ..." and "#grid <n>\t<time:bpm of each grid marker, joined by
// commas, or ->".
std::string DescribeDeckSongs();
// One "#text <name>\t<text>" line for each readout of decks A and B (title,
// artist, tempo, key): what it shows now; "#marker Marker Control A\t<time
// shown, - for none>\t<swatch RRGGBB>\t<swatch left top right
// bottom>\t<time display left top right bottom>\t<its background RRGGBB>"
// for each deck's cue row; "#button <name>\t<lit 1/0>\t<disabled 1/0>" for each
// auto-loop length button and the loop roll, autoplay and hot cue buttons.
std::string DescribeReadouts();
// The library's track list: "#library\t<shown rows>\t<all rows>\t<the
// keyboard focus element's id, "-" for none>", then "#row\t<path>" for the
// first 200 shown rows in order.
std::string DescribeLibrary();
