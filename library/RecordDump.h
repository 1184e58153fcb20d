#pragma once

#include <cstdio>
#include <string>

// A readable listing of any file in the library record format: one line
// per record, nested records indented below theirs, values by the tag's
// first letter (b flag, s/u number, t text, p path, o nested, other raw
// bytes). Records whose tag no library file uses are marked "(unknown)";
// payloads too long to read are marked "(unread)"; a file that ends inside
// a record says so. Nesting deeper than kMaxDumpDepth is not listed.
//
// Reads through the journal's record reader, so every length is bounded by
// the bytes that are there; memory stays within one 64 KB buffer per level
// listed. Threads: any thread.
constexpr int kMaxDumpDepth = 32;

struct RecordDumpSummary {
    size_t topLevelRecords = 0;
    size_t unknownRecords = 0;
    size_t unreadRecords = 0;
    size_t zeroRuns = 0;
    bool cutShort = false;
    // The first record's tag is one a library file uses (false with none).
    bool firstRecordKnown = false;
};

// Appends the listing of the file (from its current position) to `out`.
RecordDumpSummary DumpRecordFile(std::FILE* file, std::string& out);

// True for the tags the library files use.
bool IsKnownRecordTag(unsigned int tag);
