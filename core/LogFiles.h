#pragma once

#include <string>

// Log files kept in the library root folder ("SongDatabaseJournal.log",
// "OverviewBuilder.log", "RelocateLostFiles.log", "MicManager.log",
// "DropoutCount.log", "MIDI_DROPOUTLOG.txt"). Lines are UTF-8 text ending
// in CR LF.
//
// Threads: any thread but the audio thread. Each call appends with one
// write to a file opened for appending, so lines of different threads or
// processes do not interleave.

// Appends `text` (every line feed in it written as CR LF) and, when asked,
// one CR LF to the log file `fileName` of the library root. Nothing happens
// when the file cannot be opened or the name is not a plain file name.
void AppendToLogFile(const std::u16string& text, const std::u16string& fileName, bool addNewline);

// Creates the log file `fileName` of the library root, or empties it.
void ClearLogFile(const std::u16string& fileName);

// The full path of a log file (empty when there is no library root or the
// name is not a plain file name).
std::u16string LogFilePath(const std::u16string& fileName);
