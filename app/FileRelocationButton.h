#pragma once

// The relocate-lost-files button's part beyond its press (which the file
// relocator answers itself): a folder dropped on it is searched, a file
// dropped on it is the only candidate of a search, and the button turns off
// when a search ends.
void InstallFileRelocationButton();
