#pragma once

#include "formats/TagWriter.h"

class CQtInfo;

// CQtTagWriter: writes the text edits that the MP4 song record mirrored
// into its metadata manager (formats/QtMetaDataManager.h): a pending
// structure request first, then a pending grow request, then edits that
// "free" absorbed; each through the manager's rewrite beside the file (the
// old file stays whole until the new one is synced and renamed over it).
// The program's own items come with the item writers.
//
// Threads: as every tag writer (one thread drives it).
class CQtTagWriter : public CTagWriter {
public:
    explicit CQtTagWriter(CQtInfo* song);

    // One step does the whole write; done afterwards, with HasError when a
    // route failed (GetLastError says why).
    void WriteAllTagsStep() override;
    const std::string& GetLastError() const { return m_lastError; }

private:
    CQtInfo* m_qt;
    std::string m_lastError;
};
