#pragma once

#include <cstdint>
#include <string>

class CSongInfo;

// CJournalQueueObject: one change of a library file waiting in its
// journal's queue until the drive's worker thread appends it. The journal
// owns the objects in its queue.
//
// Threads: made on any thread, handed to the journal under its queue lock,
// then touched only by the worker thread that appends and deletes it.
class CJournalQueueObject {
public:
    enum Kind : int32_t {
        kTrack = 0,     // CJournalQueueObject_Track
        kDirectory = 1, // CJournalQueueObject_Directory
        kColumn = 2,    // a crate's column layout
        kReview = 3,    // history sessions and entries
    };

    explicit CJournalQueueObject(int32_t kind) : m_kind(kind) {}
    virtual ~CJournalQueueObject() = default;
    CJournalQueueObject(const CJournalQueueObject&) = delete;
    CJournalQueueObject& operator=(const CJournalQueueObject&) = delete;

    int32_t GetKind() const { return m_kind; }

private:
    int32_t m_kind;
};

// A track added or changed (add) or removed (not add). Holds a counted
// reference on the song from queueing until it is deleted.
class CJournalQueueObject_Track : public CJournalQueueObject {
public:
    CJournalQueueObject_Track(CSongInfo* song, bool add);
    ~CJournalQueueObject_Track() override;

    CSongInfo* GetSong() const { return m_song; }
    bool IsAdd() const { return m_add; }

private:
    CSongInfo* m_song;
    bool m_add;
};

// A folder import that started (started) or ended on the drive: the
// folder's full path and the crate the import fills (may be empty).
class CJournalQueueObject_Directory : public CJournalQueueObject {
public:
    CJournalQueueObject_Directory(std::u16string folder, std::u16string crate, bool started)
        : CJournalQueueObject(kDirectory), m_folder(std::move(folder)), m_crate(std::move(crate)), m_started(started)
    {
    }

    const std::u16string& GetFolder() const { return m_folder; }
    const std::u16string& GetCrate() const { return m_crate; }
    bool IsStarted() const { return m_started; }

private:
    std::u16string m_folder;
    std::u16string m_crate;
    bool m_started;
};
