#pragma once

#include "core/Lock.h"
#include "core/MessageBus.h"
#include "library/songs/ColumnVocabulary.h"

#include <cstdint>
#include <string>
#include <vector>

class CSongReviewManager;
class CSongReviewSession;

// CSongReviewExporter: writes history sessions as files the user keeps or
// prints, one file per session, in "History Export" of the main library
// folder: a padded text table (UTF-8 with its byte-order mark, CR LF), a CSV
// table (every field quoted, LF) or an M3U playlist. The columns are those
// of the history table as laid out, in order; "period" is never written.
// With the manager's only-played flag, entries marked not played are left
// out. A file is always new: an existing export is never overwritten (the
// next free " N" is taken).
//
// Threads: GUI thread, under the history manager's lock.
class CSongReviewExporter : public CMessageReceiver {
public:
    enum Format : int32_t { kPlaylistService = 0, kText = 1, kCsv = 2, kM3u = 3 };

    explicit CSongReviewExporter(CSongReviewManager& history);
    ~CSongReviewExporter() override;

    void SetFormat(int32_t format) { m_format = format; }
    int32_t GetFormat() const { return m_format; }

    void ExportSessionList(const std::vector<CSongReviewSession*>& sessions);
    // The written file's path; empty when nothing was written (no name, no
    // file, or the session's entries are still being read: it is written
    // when they are).
    std::u16string ExportSession(CSongReviewSession* session);

    // The file's bytes in the current format (exposed for tests).
    std::string Render(CSongReviewSession* session);
    // The folder the files go to ("History Export" of the main library
    // folder), made when missing; empty without one.
    static std::u16string ExportFolder();

    bool OnMessage(int32_t id, void* data, void* sender) override;

private:
    std::vector<ColumnId> Columns();
    std::string RenderText(CSongReviewSession* session);
    std::string RenderCsv(CSongReviewSession* session);
    std::string RenderM3u(CSongReviewSession* session);
    std::u16string WriteFile(CSongReviewSession* session, const std::string& bytes);
    void SetRegistered(bool registered);

    CSongReviewManager& m_history;
    int32_t m_format = kText;
    CLock m_pendingLock;
    std::vector<CSongReviewSession*> m_pending;
    bool m_registered = false;
};
