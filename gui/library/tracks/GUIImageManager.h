#pragma once

#include "core/MessageBus.h"
#include "gui/toolkit/GUITaskElement.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CArtDecodeWorker;
class CGUISurface;
class CSongInfo;
namespace platform {
class CPictureFile;
struct SPngPicture;
} // namespace platform

// Stream tests of a picture file at its current position: PNG (the 8-byte
// signature) and JFIF (FF D8 FF E0, two length bytes, "JFIF" and 0). Each
// reads its bytes and moves back by as many; with fewer bytes it answers
// false and the position stays advanced. No file: false.
bool IsPngStream(platform::CPictureFile* file);
bool IsJfifStream(platform::CPictureFile* file);
// File tests: the file at the UTF-8 path starts as a PNG, or as a PNG or a
// JFIF JPEG. False when it cannot be read.
bool IsPngFile(const std::u16string& path);
bool IsImageFile(const std::u16string& path);

// What the library area tells the album-art panel it owns (follow mode):
// whether its art region is shown with room, and the song of the current
// row of its track list (null for none).
class IAlbumArtSelection {
public:
    virtual ~IAlbumArtSelection() = default;
    virtual bool IsArtRegionShown() = 0;
    virtual CSongInfo* GetSelectedSong() = 0;
};

// CGUIImageManager: shows the album art of one song. It finds the picture
// embedded in the song's file (the ID3v2 picture frame of MP3, WAV and AIFF
// songs, the cover art of MP4 songs or the picture file their sidecar
// names), decodes it with libjpeg or libpng (platform/PictureDecoder.h)
// into its own surface and draws the surface stretched into its rectangle
// with a one-pixel frame. The song changes by kChangeImage, kSongArtChanged,
// the library selection (follow mode, looked at no more often than the
// change delay) or a derived view's own rule; each change is decoded once
// on the next run of its task.
//
// With SetDecodeOnWorker (the library panel, the deck displays, elements
// of a layout) the decode runs on a worker of the element's own
// (ArtDecodeWorker.h): the run hands the song over and a later run shows
// the picture, so no picture holds the GUI thread.
//
// Threads: GUI thread (task, drawing). kChangeImage and kSongArtChanged
// sent on another thread (the song writer announces written art on its own)
// are handed to the GUI thread, which takes them on its next priority step:
// no song reference is released off the GUI thread. An instance kept only
// for decoding (SetSongArt, then GetSurface) may live on one worker thread
// that serialises its use; decodes share no state between instances.
class CGUIImageManager : public CGUITaskElement, public CMessageReceiver {
public:
    static constexpr uint32_t kChangeDelayMs = 500;
    static constexpr int32_t kInitialSize = 128;
    static constexpr int32_t kErrorSize = 64;
    static constexpr uint32_t kPlaceholderTextColour = 0xCCCCCC;

    CGUIImageManager();
    ~CGUIImageManager() override;
    CGUIImageManager(const CGUIImageManager&) = delete;
    CGUIImageManager& operator=(const CGUIImageManager&) = delete;

    bool OnMessage(int32_t id, void* data, void* sender) override;
    float GetPriority(uint32_t now) override;
    void Run() override;
    void Draw() override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, const SGUIPoint*) override { return payload != nullptr; }
    bool Drop(CGUIDragonDrop* payload, const SGUIPoint* point) override;

    // Decodes the song's picture into the surface; true when a picture was
    // decoded (a JPEG that libjpeg rejects counts as done and sets the
    // corrupt flag). Virtual so that a test can count decodes.
    virtual bool SetSongArt(CSongInfo* song);
    // SetSongArt from a cleared state, the surface then moved out into
    // `surface` (a new 128 x 128 one stays) and the corrupt flag into
    // `corrupt`: the decoding of a hidden instance.
    bool DecodeSongArt(CSongInfo* song, std::unique_ptr<CGUISurface>& surface, bool& corrupt);
    // An instance that only decodes: no task, no messages of its own.
    static std::unique_ptr<CGUIImageManager> MakeHiddenDecoder();
    // A flag that, once set, ends a JPEG decode under way (as corrupt)
    // before its next row. Not owned; null for none.
    void SetCancelFlag(const std::atomic<bool>* flag) { m_cancel = flag; }
    // Decodes on a worker of the element's own (see above); on from the
    // next change.
    void SetDecodeOnWorker(bool on) { m_decodeOnWorker = on; }
    CGUISurface* GetSurface() const { return m_surface.get(); }
    // Keeps the surface when it has that size; else a new one, none when
    // either size is not positive.
    void ResizeSurface(int32_t width, int32_t height);

    // The song shown (a counted reference; null for none). A new one is
    // referenced before the old one is released.
    void SetCurrentSong(CSongInfo* song);
    CSongInfo* GetCurrentSong() const { return m_song; }
    // Marks the shown song changed now: decoded on the next run.
    void MarkSongChanged();

    // Follow mode: the panel of the library area follows its selection.
    void SetFollowLibrarySelection(IAlbumArtSelection* selection);
    void SetChangeDelay(uint32_t milliseconds) { m_changeDelay = milliseconds; }
    uint32_t GetChangeDelay() const { return m_changeDelay; }

    bool IsUpdateNeeded() const { return m_updateNeeded; }
    bool HasNoArt() const { return m_noArt; }
    bool IsCorrupt() const { return m_corrupt; }

protected:
    bool LoadSongArt(CSongInfo* song);
    bool LoadQuickTimeArt(CSongInfo* song);
    // The decoders: true when the picture is in the surface (or, for a
    // rejected JPEG, the blank error surface with the corrupt flag). A JPEG
    // is read from at most `length` bytes (-1: to the end of the file).
    bool DecodePng(platform::CPictureFile& file);
    bool DecodeJpeg(platform::CPictureFile& file, int64_t length = -1);
    void CopyPngRows(const platform::SPngPicture& picture);
    void WriteJpegRow(const uint8_t* data, int32_t length, int32_t components, int32_t row);
    void MakeErrorSurface();
    // The messages' effect, on the GUI thread.
    void TakeMessage(int32_t id, CSongInfo* song);
    void TakeHandedOverMessages();
    // The 128 x 128 placeholders of the library panel.
    void ShowPlaceholder(const char16_t* first, const char16_t* second);
    // After a decode: the placeholders of follow mode, then dirty.
    void ShowDecoded();
    // Takes the worker's finished picture when it is of the current song.
    void TakeWorkerResult();

    std::unique_ptr<CGUISurface> m_surface;
    CSongInfo* m_song = nullptr; // counted
    uint32_t m_changeTime = 0;
    uint32_t m_changeDelay = kChangeDelayMs;
    bool m_updateNeeded = true;
    bool m_noArt = false;
    bool m_corrupt = false;
    IAlbumArtSelection* m_selection = nullptr; // not owned; set: follow mode
    const std::atomic<bool>* m_cancel = nullptr;
    bool m_decodeOnWorker = false;
    std::unique_ptr<CArtDecodeWorker> m_worker; // made by the first change
    // Messages that came on another thread, each song with a reference.
    std::mutex m_handOverLock;
    std::vector<std::pair<int32_t, CSongInfo*>> m_handOver;
};
