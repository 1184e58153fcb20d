#pragma once

#include <string>

// A recording moved from `tempPath` ("Recording temp") to `savedPath`
// ("Recording") joins the library: its record carries the title (the saved
// file's name without folder and extension) and a comment "Recorded <date
// and time>", is in the library and in the crate "Recorded", and is queued
// for the song writer, which puts title and comment in the file's tags
// (once no deck holds it). A deck that holds the recording's song from its
// temporary file keeps playing it and its song takes the new path, so the
// library, the crate and the writer meet the file where it is now. False
// when no record could be made. With `added`, the record is also handed
// back there with a reference the caller releases.
//
// Threads: GUI thread.
class CSongInfo;
bool AddSavedRecordingToLibrary(const std::u16string& tempPath, const std::u16string& savedPath, bool wave,
                                CSongInfo** added = nullptr);
