#pragma once

// The relocate-lost-files button's part beyond its press (which the file
// relocator answers itself): the first folder dropped on it is searched, an
// audio file dropped first is the only candidate of a search (other kinds
// start nothing), and the button lights while the search runs and turns
// off when it ends.
void InstallFileRelocationButton();
