#pragma once

#include <string>

class CGUIDragonDrop;

// Turns a path dropped from another program into an item of the payload:
// one trailing "/" is removed; a path that does not exist (a dangling link
// included), or whose name is "." or "..", adds nothing. A folder (not a
// link to one) is a folder item; a file of a supported audio format (by its
// name, as the song formats pick theirs) an audio file; else an ".m3u" or
// ".m3u8" file a playlist; else a PNG or JPEG (JFIF) picture, known by its
// first bytes whatever its name, an image file; any other file adds nothing.
// Nothing without a payload.
//
// Threads: GUI thread (it reads the file system).
void ClassifyDroppedPath(std::u16string path, CGUIDragonDrop* payload);
