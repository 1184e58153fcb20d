#pragma once

#include <string>

// The library root folder: "_Tarvex_" in the user's Music folder, where the
// library files, log files and recordings live.
//
// The environment variable TARVEX_LIBRARY_ROOT, when set to an absolute
// path, replaces it (tests point it at a temporary folder so they never
// touch the user's library). The library's own choice of root (another
// product's folder beside it, a root per drive) builds on this later.
//
// Threads: any thread but the audio thread.

// The root's path (no trailing '/'); empty when there is no Music folder.
std::u16string GetLibraryRootFolder();

// GetLibraryRootFolder, creating the folder when it is missing (a failure
// to create it is ignored, as callers then fail on their own files). False
// when there is no root.
bool PrepareLibraryRootFolderPath(std::u16string& root);
