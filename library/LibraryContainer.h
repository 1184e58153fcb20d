#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

class CSongList;
class CSongListSource;

// CLibraryContainer: one named node of the library browser's tree (the
// library, a crate, an iTunes playlist, an audio CD ...): a name, a kind, the
// track-list view that shows its songs, and one object it owns and deletes
// with itself (for example the list that view shows).
//
// Kinds: 0 library, 1 crate, 2 smart crate, 3 audio CD, 4 iTunes library,
// 5 iTunes playlist, 6 iTunes smart playlist, 7 iTunes party shuffle,
// 8 iTunes folder; a new node is kNotSet until the browser sets its kind.
//
// Threads: GUI thread only.
class CLibraryContainer {
public:
    static constexpr int32_t kNotSet = 9;

    CLibraryContainer() = default;
    virtual ~CLibraryContainer() = default;
    CLibraryContainer(const CLibraryContainer&) = delete;
    CLibraryContainer& operator=(const CLibraryContainer&) = delete;

    std::u16string GetName() const { return m_name; }
    void SetName(std::u16string name) { m_name = std::move(name); }
    int32_t GetKind() const { return m_kind; }
    void SetKind(int32_t kind) { m_kind = kind; }
    // The track-list view (not owned).
    CSongListSource* GetSongContainer() const { return m_songContainer; }
    void SetSongContainer(CSongListSource* container) { m_songContainer = container; }
    // An audio CD's drive id (0 for other kinds).
    uint16_t GetDriveId() const { return m_driveId; }
    void SetDriveId(uint16_t id) { m_driveId = id; }
    // An audio CD's drive, as platform/CdDrive.h names drives ("sr0").
    const std::string& GetDriveName() const { return m_driveName; }
    void SetDriveName(std::string name) { m_driveName = std::move(name); }
    // The song list behind the node (not owned; none for a node whose view
    // knows its list).
    CSongList* GetSongList() const { return m_songList; }
    void SetSongList(CSongList* list) { m_songList = list; }

    // Hands the node an object to own; a previous one is deleted.
    template <typename T>
    void SetOwnedChild(std::unique_ptr<T> child)
    {
        m_child = std::shared_ptr<void>(std::move(child));
    }
    const void* GetOwnedChild() const { return m_child.get(); }

private:
    std::u16string m_name;
    int32_t m_kind = kNotSet;
    CSongListSource* m_songContainer = nullptr;
    uint16_t m_driveId = 0;
    std::string m_driveName;
    CSongList* m_songList = nullptr;
    std::shared_ptr<void> m_child; // sole owner; deleted with the node
};
