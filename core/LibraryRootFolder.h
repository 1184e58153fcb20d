#pragma once

#include <string>

// Library folders. Every drive that holds music has a library folder of its
// own at its root; the main library folder lies in the user's Music folder
// and also holds what belongs to no drive (logs, recordings, mappings).
// A drive is a mount point of the drive table (platform/Drives.h), named by
// its root text: the mount point with a trailing '/'.
//
// The main library folder: the environment variable TARVEX_LIBRARY_ROOT,
// when set to an absolute path, replaces the choice (tests point it at a
// temporary folder so they never touch the user's library). Otherwise
// "Spinorastix" in the Music folder when that folder exists (the older
// product's library, used in place), else "_Tarvex_" in the Music folder.
// Without a Music folder (no home folder's Music, or a path of 2,048
// characters or more) it is "_Tarvex_" in ~/Music; never a relative path.
//
// A drive's library folder: "_Tarvex_" at its root when that exists, else
// "_Spinorastix_"; a ".Spinorastix" folder is first copied to
// "_Spinorastix_" (without recordings, archives and media) and the copy
// used. A drive with none of them is served by "_Spinorastix_". The drive
// whose root text begins the main folder's path (case-sensitive) is served
// by the main library folder.
//
// Returned paths carry no trailing '/'; an empty argument gives an empty
// path. Folders are made only when a create flag asks (one level).
//
// Threads: any thread but the audio thread. The pinned choice is guarded
// by a mutex.

// Chooses the main library folder once (start-up, before any library object
// is made); later calls of GetLibraryRootFolder return that choice.
void SetLibraryRootName();
// Plugs SetLibraryRootName into the first step of the start-up sequence
// (core/GlobalManagers.h).
void InstallLibraryRootNameStep();
// Forgets the pinned choice (tests).
void ResetLibraryRootNameForTesting();

// The main library folder's path; empty only when there is no home folder.
std::u16string GetLibraryRootFolder();

// GetLibraryRootFolder, creating the folder when it is missing (a failure
// to create it is ignored, as callers then fail on their own files). False
// when there is no root.
bool PrepareLibraryRootFolderPath(std::u16string& root);

// The library folder that serves `path` (a drive root or a folder); with
// `create` it is made when missing. `folderName`, when given, receives the
// name chosen at a drive root ("_Tarvex_", "_Spinorastix_" or
// ".Spinorastix"); it is left as it is for the main library folder.
std::u16string GetLibraryRootForPath(const std::u16string& path, bool create, std::u16string* folderName = nullptr);

// Subfolders of the library folder of a drive root. For the drive of the
// main library folder they lie in the main library folder, and "Videos" in
// its "Subcrates".
std::u16string GetHistoryFolder(const std::u16string& driveRoot, bool create);
std::u16string GetHistorySessionsFolder(const std::u16string& driveRoot); // always created
std::u16string GetCratesFolder(const std::u16string& driveRoot, bool create);
std::u16string GetSubcratesFolder(const std::u16string& driveRoot, bool create);
std::u16string GetSmartCratesFolder(const std::u16string& driveRoot, bool create);
std::u16string GetVideosFolder(const std::u16string& driveRoot, bool create);

// Copies a library folder tree, leaving out "Recording", "Recording temp",
// "Plugins", "Imported", archives and media files (see the .cpp's list).
// Symbolic links to folders are never followed; a source that is itself a
// link is refused. False when the copy failed.
bool CopyLibraryFolder(const std::u16string& source, const std::u16string& destination);

// Showing or hiding a drive's library folder. Here a folder is hidden by
// its name alone (a name that begins with '.'), so nothing on disk changes:
// the main drive's folder and "_Tarvex_" / "_Spinorastix_" are shown,
// ".Spinorastix" is hidden. Answers whether the folder is hidden.
bool SetLibraryFolderAttributes(const std::u16string& folderName, const std::u16string& folderPath);
