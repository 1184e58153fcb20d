/*
 * Decodes a song's embedded or sidecar picture into a surface and shows it stretched over the
 * element's rectangle. A new song, from a message or from the followed selection, first only marks
 * an update; Run then decodes it, directly or through a CArtDecodeWorker, and marks the element
 * dirty so that it is drawn. PNG and JPEG data reach the surface through a receiver that the
 * platform decoder calls back. A hidden instance uses the decoding half alone through
 * DecodeSongArt, which gives its surface away after each picture.
 */
#include "gui/library/tracks/GUIImageManager.h"

#include "gui/library/tracks/ArtDecodeWorker.h"

#include "core/MessageNames.h"
#include "core/ReferenceCounter.h"
#include "core/Task.h"
#include "core/TextConversion.h"
#include "formats/ImageKind.h"
#include "formats/QtInfo.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "library/songs/SongInfo.h"
#include "platform/Clock.h"
#include "platform/PictureDecoder.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

constexpr uint32_t kPlaceholderFormat =
    platform::kTextCenter | platform::kTextVCenter | platform::kTextSingleLine | platform::kTextNoPrefix;

std::string Utf8(const std::u16string& path) { return WideToUtf8(path); }

bool SameIgnoringCase(const std::u16string& text, const char* ascii)
{
    const size_t length = std::strlen(ascii);
    if (text.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        // A character beyond ASCII fails the match at once, which also keeps tolower within the
        // range it accepts.
        if (c > 0x7F || std::tolower(int(c)) != std::tolower(static_cast<unsigned char>(ascii[i])))
            return false;
    }
    return true;
}

// The frame identifier at the picture frame's start: "APIC" (ID3v2.3/2.4)
// or "PIC" (ID3v2.2), compared without regard to case.
bool IsPictureFrameId(const uint8_t id[4])
{
    char lower[4];
    for (int i = 0; i < 4; ++i)
        lower[i] = char(std::tolower(id[i]));
    // Three letters are enough for the older tag: its identifiers are three bytes long, and the
    // fourth byte read already belongs to the frame's size.
    return std::memcmp(lower, "apic", 4) == 0 || std::memcmp(lower, "pic", 3) == 0;
}

// A colour c over the background g with opacity a, per channel.
inline uint32_t Blend(uint32_t c, uint32_t a, uint32_t g) { return (c * a + g * (255 - a)) / 256; }

// Packs the channels as 0x00RRGGBB: 255, 128, 0 gives 0xFF8000.
inline uint32_t Pixel(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

std::unique_ptr<CGUISurface> MakeSurface(int32_t width, int32_t height)
{
    // CBigRect takes top, bottom, left, right, hence the height before the width.
    return std::make_unique<CGUISurface>(CBigRect(0, height, 0, width));
}

// Hands libpng's and libjpeg's output to the element between the library
// calls.
class CDecodeReceiver : public platform::IPngReceiver, public platform::IJpegReceiver {
public:
    // A receiver serves just the format it was made for: DecodePng passes null for the JPEG
    // functions and DecodeJpeg null for the PNG one, and calling an empty std::function throws.
    CDecodeReceiver(std::function<void(const platform::SPngPicture&)> png,
                    std::function<void(int32_t, int32_t)> begin,
                    std::function<void(int32_t, const uint8_t*, int32_t, int32_t)> row)
        : m_png(std::move(png)), m_begin(std::move(begin)), m_row(std::move(row))
    {
    }
    void TakePng(const platform::SPngPicture& picture) override { m_png(picture); }
    void BeginJpeg(int32_t width, int32_t height) override { m_begin(width, height); }
    void TakeJpegRow(int32_t row, const uint8_t* data, int32_t length, int32_t components) override
    {
        m_row(row, data, length, components);
    }

private:
    std::function<void(const platform::SPngPicture&)> m_png;
    std::function<void(int32_t, int32_t)> m_begin;
    std::function<void(int32_t, const uint8_t*, int32_t, int32_t)> m_row;
};

} // namespace

// ---- Stream and file tests -------------------------------------------------

bool IsPngStream(platform::CPictureFile* file)
{
    if (!file || !file->IsOpen())
        return false;
    uint8_t head[8];
    if (file->Read(head, sizeof head) < sizeof head)
        return false;
    // Steps back over the bytes read, so that the next test or the decoder starts at the picture's
    // first byte.
    file->Skip(-int64_t(sizeof head));
    return platform::IsPngSignature(head, sizeof head);
}

bool IsJfifStream(platform::CPictureFile* file)
{
    if (!file || !file->IsOpen())
        return false;
    uint8_t head[11];
    if (file->Read(head, sizeof head) < sizeof head)
        return false;
    file->Skip(-int64_t(sizeof head));
    // Calls the overload that takes bytes, not this function again.
    return IsJfifStream(head, sizeof head);
}

bool IsPngFile(const std::u16string& path)
{
    platform::CPictureFile file;
    return file.Open(Utf8(path)) && IsPngStream(&file);
}

bool IsImageFile(const std::u16string& path)
{
    platform::CPictureFile file;
    // The JPEG test can follow on the same open file because a failed PNG signature test has put
    // the position back.
    return file.Open(Utf8(path)) && (IsPngStream(&file) || IsJfifStream(&file));
}

// ---- The element -----------------------------------------------------------

CGUIImageManager::CGUIImageManager()
{
    SetName(u"CGUIImageManager");
    m_surface = MakeSurface(kInitialSize, kInitialSize);
    Start();
    RegisterMessageReceiver(kChangeImage, this);
    RegisterMessageReceiver(kSongArtChanged, this);
}

CGUIImageManager::~CGUIImageManager()
{
    // The worker goes first, while the rest of the element is still whole; its destructor joins
    // the thread.
    m_worker.reset(); // cancels a decode under way
    Stop();
    UnregisterMessageReceiver(kChangeImage, this);
    UnregisterMessageReceiver(kSongArtChanged, this);
    // Walked without m_handOverLock, which is why the receivers are unregistered before. Each
    // entry still holds the reference that OnMessage took.
    for (const auto& message : m_handOver)
        if (message.second)
            message.second->Release();
    SetCurrentSong(nullptr);
}

void CGUIImageManager::SetCurrentSong(CSongInfo* song) { ReplaceReference(m_song, song); }

// While a selection is followed, the time stamp makes GetPriority hold back the next run for
// m_changeDelay milliseconds, unless a worker's result is waiting.
void CGUIImageManager::MarkSongChanged()
{
    m_updateNeeded = true;
    m_changeTime = platform::GetMilliseconds();
}

void CGUIImageManager::SetFollowLibrarySelection(IAlbumArtSelection* selection) { m_selection = selection; }

bool CGUIImageManager::OnMessage(int32_t id, void* data, void* /*sender*/)
{
    if (id != kChangeImage && id != kSongArtChanged)
        return false;
    auto* song = static_cast<CSongInfo*>(data);
    // Off the GUI thread the message is only stored, with a reference that keeps the song alive
    // until GetPriority takes it in.
    if (!GetTaskList().IsOwnerThread()) {
        std::lock_guard<std::mutex> lock(m_handOverLock);
        if (song)
            song->AddRef();
        m_handOver.emplace_back(id, song);
        return true;
    }
    TakeMessage(id, song);
    return true;
}

void CGUIImageManager::TakeMessage(int32_t id, CSongInfo* song)
{
    // Choosing the song already shown changes nothing, but new art for that same song has to be
    // decoded again.
    if (id == kChangeImage && song == m_song)
        return;
    SetCurrentSong(song);
    MarkSongChanged();
}

void CGUIImageManager::TakeHandedOverMessages()
{
    std::vector<std::pair<int32_t, CSongInfo*>> messages;
    {
        std::lock_guard<std::mutex> lock(m_handOverLock);
        // Swapped out so that senders are not blocked while the messages are handled; they are
        // taken in the order in which they came.
        messages.swap(m_handOver);
    }
    for (const auto& [id, song] : messages) {
        TakeMessage(id, song);
        // Released only after TakeMessage has made the song the current one.
        if (song)
            song->Release();
    }
}

// A surface of the right size is kept with its pixels. A width or height of 0 or less leaves no
// surface at all, so users of m_surface must check for null.
void CGUIImageManager::ResizeSurface(int32_t width, int32_t height)
{
    if (m_surface && m_surface->GetFrameWidth() == width && m_surface->GetFrameHeight() == height)
        return;
    m_surface.reset();
    if (width > 0 && height > 0)
        m_surface = MakeSurface(width, height);
}

// Replaces whatever rows were written before a decode failed with plain black.
void CGUIImageManager::MakeErrorSurface()
{
    ResizeSurface(kErrorSize, kErrorSize);
    if (m_surface)
        m_surface->FillColor(0);
}

// ---- Decoding --------------------------------------------------------------

std::unique_ptr<CGUIImageManager> CGUIImageManager::MakeHiddenDecoder()
{
    auto decoder = std::make_unique<CGUIImageManager>();
    // The constructor has started the task and registered for messages. Both are undone here, so
    // the instance works only when its owner calls DecodeSongArt, which may then be on a worker
    // thread.
    decoder->Stop();
    UnregisterMessageReceiver(kChangeImage, decoder.get());
    UnregisterMessageReceiver(kSongArtChanged, decoder.get());
    return decoder;
}

bool CGUIImageManager::DecodeSongArt(CSongInfo* song, std::unique_ptr<CGUISurface>& surface, bool& corrupt)
{
    m_corrupt = false;
    // Starts from a black surface of the initial size, so nothing of the song before is handed
    // out. A song without art returns just this black surface.
    ResizeSurface(kInitialSize, kInitialSize);
    if (m_surface)
        m_surface->FillColor(0);
    const bool decoded = SetSongArt(song);
    corrupt = m_corrupt;
    surface = std::move(m_surface);
    // The old surface now belongs to the caller, so the decoder gets a new one for its next song.
    m_surface = MakeSurface(kInitialSize, kInitialSize);
    return decoded;
}

bool CGUIImageManager::SetSongArt(CSongInfo* song)
{
    if (!song)
        return false;
    // Held for the whole load, because LoadQuickTimeArt sends a message whose receivers could give
    // up their references to the song.
    song->AddRef();
    bool decoded = false;
    switch (song->GetFileKind()) {
    case CSongInfo::kFileKindQuickTime:
        decoded = LoadQuickTimeArt(song);
        break;
    case CSongInfo::kFileKindMp3:
    case CSongInfo::kFileKindWave:
    case CSongInfo::kFileKindAiff:
        // The picture must be located first, since the positions and the length checked after it
        // describe what was found.
        if (song->LocateEmbeddedPicture() && song->GetEmbeddedArtFramePosition() >= 0 &&
            song->GetEmbeddedArtPosition() >= 0 && song->GetEmbeddedArtLength() > 0)
            decoded = LoadSongArt(song);
        break;
    default:
        break;
    }
    song->Release();
    return decoded;
}

bool CGUIImageManager::LoadSongArt(CSongInfo* song)
{
    if (song->GetFileKind() == CSongInfo::kFileKindQuickTime)
        return LoadQuickTimeArt(song);
    platform::CPictureFile file;
    if (!file.Open(Utf8(song->GetPath())))
        return false;
    uint8_t id[4] = {};
    // Checks that a picture frame still starts at the remembered position, so that other bytes are
    // not decoded as a picture if the file was changed since.
    if (!file.Seek(song->GetEmbeddedArtFramePosition()) || file.Read(id, sizeof id) != sizeof id ||
        !IsPictureFrameId(id))
        return false;
    if (!file.Seek(song->GetEmbeddedArtPosition()))
        return false;
    // The signature counts before the MIME type: a PNG labelled image/jpeg is still decoded as a
    // PNG. The type is consulted only for JPEG, which is not tested by content here.
    if (IsPngStream(&file))
        return DecodePng(file);
    const std::u16string mime = song->GetEmbeddedArtMimeType();
    if (SameIgnoringCase(mime, "image/jpeg") || SameIgnoringCase(mime, "image/jpg")) {
        DecodeJpeg(file, song->GetEmbeddedArtLength());
        return true;
    }
    return false;
}

bool CGUIImageManager::LoadQuickTimeArt(CSongInfo* song)
{
    auto* mp4 = dynamic_cast<CQtInfo*>(song);
    if (!mp4)
        return false;
    // Opens the atom tree when it was never read or has gone stale, since the artwork offsets are
    // taken from it next.
    if (!mp4->IsAtomTreeRead() || mp4->IsAtomTreeStale()) {
        mp4->OpenAtomTree();
        mp4->SetAtomTreeStale(false);
    }
    const std::vector<int64_t> offsets = mp4->GetArtworkOffsets();
    platform::CPictureFile file;
    // Without artwork in the file itself, a separate picture file named by the song is tried.
    if (offsets.empty()) {
        std::optional<std::u16string> sidecar = song->GetSidecarArtPath();
        if (!sidecar || sidecar->empty()) {
            // The path is read again right after this, so a receiver has to fill it in before the
            // send returns.
            SendInternalMessage(kReadXMLMetadata, song, song);
            sidecar = song->GetSidecarArtPath();
        }
        if (!sidecar || sidecar->empty() || !file.Open(Utf8(*sidecar)))
            return false;
    } else if (!file.Open(Utf8(song->GetPath())) || !file.Seek(offsets.front())) {
        // Only the first artwork is used, even when the file holds several.
        return false;
    }
    // No MIME type is at hand on this path, so both formats are told apart by their first bytes.
    if (IsPngStream(&file))
        return DecodePng(file);
    if (IsJfifStream(&file)) {
        DecodeJpeg(file);
        return true;
    }
    return false;
}

bool CGUIImageManager::DecodePng(platform::CPictureFile& file)
{
    CDecodeReceiver receiver(
        [this](const platform::SPngPicture& picture) {
            ResizeSurface(picture.width, picture.height);
            CopyPngRows(picture);
        },
        nullptr, nullptr);
    // A corrupt picture returns true with m_corrupt set and a black surface, so that callers can
    // tell it from a song without art. A rejected one returns false, as if there were none.
    switch (platform::DecodePngStream(file, receiver)) {
    case platform::EPictureDecode::kDecoded:
        return true;
    case platform::EPictureDecode::kCorrupt:
        m_corrupt = true;
        MakeErrorSurface();
        return true;
    case platform::EPictureDecode::kRejected:
        break;
    }
    return false;
}

// Returns true in either case: a failed decode is reported through m_corrupt and a black surface,
// not through the result.
bool CGUIImageManager::DecodeJpeg(platform::CPictureFile& file, int64_t length)
{
    CDecodeReceiver receiver(nullptr, [this](int32_t width, int32_t height) { ResizeSurface(width, height); },
                             [this](int32_t row, const uint8_t* data, int32_t length, int32_t components) {
                                 // Checked before each row is written, so a cancelled decode is
                                 // broken off at the next row instead of running to the end of the
                                 // picture.
                                 if (m_cancel && m_cancel->load(std::memory_order_relaxed))
                                     throw std::runtime_error("decode cancelled");
                                 // This `length` is the byte count of one row and hides the
                                 // picture's length given to DecodeJpeg.
                                 WriteJpegRow(data, length, components, row);
                             });
    if (platform::DecodeJpegStream(file, receiver, length) == platform::EPictureDecode::kDecoded)
        return true;
    m_corrupt = true;
    MakeErrorSurface();
    return true;
}

void CGUIImageManager::CopyPngRows(const platform::SPngPicture& picture)
{
    // ResizeSurface may have left no surface, and rows wider or more numerous than the surface
    // would be written past its end.
    if (!m_surface || !m_surface->GetPixels() || m_surface->GetFrameWidth() < picture.width ||
        m_surface->GetFrameHeight() < picture.height)
        return;
    // Transparent parts lie over the picture's own background colour, or over black when it names
    // none.
    const uint32_t backR = picture.hasBackground ? picture.backgroundRed : 0;
    const uint32_t backG = picture.hasBackground ? picture.backgroundGreen : 0;
    const uint32_t backB = picture.hasBackground ? picture.backgroundBlue : 0;
    // Grey and palette pictures: 256 colours, each with its opacity.
    uint8_t table[256][3];
    uint8_t opacity[256];
    for (int i = 0; i < 256; ++i) {
        // The table starts as a grey ramp with full opacity, so grey pictures go through the same
        // code as palette ones: sample 90 looks up 90, 90, 90.
        table[i][0] = table[i][1] = table[i][2] = uint8_t(i);
        opacity[i] = 255;
    }
    if (picture.palette) {
        // Three bytes an entry, capped at the table's 256. Entries beyond a shorter palette keep
        // their grey.
        const int32_t count = std::min(picture.paletteCount, 256);
        std::memcpy(table, picture.palette, size_t(count) * 3);
    }
    if (picture.transparency) {
        const int32_t count = std::min(picture.transparencyCount, 256);
        // A transparency list may be shorter than the palette; the colours it leaves out stay
        // opaque.
        std::memcpy(opacity, picture.transparency, size_t(count));
    }
    uint32_t* pixels = m_surface->GetPixels();
    const int32_t stride = m_surface->GetStride();
    for (int32_t y = 0; y < picture.height; ++y) {
        const uint8_t* in = picture.rows[y];
        // The stride counts pixels, not bytes, as it is added to a 32-bit pixel pointer.
        uint32_t* out = pixels + int64_t(y) * stride;
        if (picture.bitDepth == 16) {
            // PNG stores 16-bit samples high byte first, so bytes 0, 2 and 4 of each six are the
            // upper halves: 0x80FF becomes 0x80.
            if (picture.channels == 3)
                for (int32_t x = 0; x < picture.width; ++x, in += 6)
                    out[x] = Pixel(in[0], in[2], in[4]);
            continue;
        }
        if (picture.bitDepth != 8)
            continue;
        switch (picture.channels) {
        case 3:
            for (int32_t x = 0; x < picture.width; ++x, in += 3)
                out[x] = Pixel(in[0], in[1], in[2]);
            break;
        case 4:
            // The fourth byte is the opacity. Red 200 at opacity 128 over black gives 200 * 128 /
            // 256 = 100.
            for (int32_t x = 0; x < picture.width; ++x, in += 4)
                out[x] = Pixel(Blend(in[0], in[3], backR), Blend(in[1], in[3], backG), Blend(in[2], in[3], backB));
            break;
        case 2:
            for (int32_t x = 0; x < picture.width; ++x, in += 2) {
                // Grey with opacity: the first byte selects the grey from the table, the second is
                // the pixel's own opacity.
                const uint8_t* c = table[in[0]];
                out[x] = Pixel(Blend(c[0], in[1], backR), Blend(c[1], in[1], backG), Blend(c[2], in[1], backB));
            }
            break;
        case 1:
            for (int32_t x = 0; x < picture.width; ++x) {
                const uint8_t* c = table[in[x]];
                // The same sample selects both the colour and its opacity. Blend divides by 256,
                // so a fully opaque 255 comes out as 255 * 255 / 256 = 254.
                const uint32_t a = opacity[in[x]];
                out[x] = Pixel(Blend(c[0], a, backR), Blend(c[1], a, backG), Blend(c[2], a, backB));
            }
            break;
        default:
            break;
        }
    }
}

void CGUIImageManager::WriteJpegRow(const uint8_t* data, int32_t length, int32_t components, int32_t row)
{
    if (!m_surface || !m_surface->GetPixels() || row < 0 || row >= m_surface->GetFrameHeight())
        return;
    if (components != 1 && components != 3)
        return;
    uint32_t* out = m_surface->GetPixels() + int64_t(row) * m_surface->GetStride();
    // Clips the row to the surface: 900 bytes at 3 components are 300 pixels, and a narrower
    // surface takes just its own width.
    const int32_t count = std::min(length / components, m_surface->GetFrameWidth());
    if (components == 1) {
        // The multiplication repeats the grey in all three channels: 0x80 becomes 0x808080.
        for (int32_t x = 0; x < count; ++x)
            out[x] = uint32_t(data[x]) * 0x010101u;
        return;
    }
    for (int32_t x = 0; x < count; ++x, data += 3)
        out[x] = Pixel(data[0], data[1], data[2]);
}

// ---- Task, placeholders, drawing -------------------------------------------

float CGUIImageManager::GetPriority(uint32_t now)
{
    // The songs left by other threads are taken in first, since the priority below depends on the
    // update they ask for.
    TakeHandedOverMessages();
    if (m_worker && m_worker->HasResult())
        return 1.0f;
    if (m_selection) {
        // The unsigned difference stays right when the millisecond counter wraps round to 0.
        if (!m_selection->IsArtRegionShown() || uint32_t(now - m_changeTime) <= m_changeDelay)
            return -1.0f;
        // Grows with the time since the last run, so that the selection is looked at again
        // regularly: after 500 ms it is 0.49, and below 10 ms it is still negative.
        return float(uint32_t(now - m_lastRun.load())) / 1000.0f - 0.01f;
    }
    // Without a selection, an update waits as a dirty element until the element is displayed;
    // nothing is decoded before then.
    if (m_updateNeeded)
        SetDirty(true);
    return IsDisplayed() && IsDirty() ? 1.0f : -1.0f;
}

void CGUIImageManager::Run()
{
    m_lastRun = platform::GetMilliseconds();
    if (m_selection) {
        CSongInfo* selected = m_selection->GetSelectedSong();
        // The selection is polled, not announced: a song differing from the current one is adopted
        // here and decoded further down in the same run.
        if (selected != m_song) {
            SetCurrentSong(selected);
            MarkSongChanged();
        }
    }
    if (m_updateNeeded) {
        // Cleared before the song is submitted, because TakeWorkerResult turns down results while
        // an update is pending.
        m_updateNeeded = false;
        if (m_decodeOnWorker) {
            if (!m_worker)
                m_worker = std::make_unique<CArtDecodeWorker>();
            m_worker->Submit(m_song);
        } else {
            m_corrupt = false;
            if (m_surface)
                m_surface->FillColor(0);
            // Having no song at all does not count as missing art.
            m_noArt = m_song != nullptr && !SetSongArt(m_song);
            ShowDecoded();
        }
    }
    // Usually finds nothing in the run that submitted the song; GetPriority asks for another run
    // once the result is there.
    TakeWorkerResult();
    if (IsDirty())
        RunDrawStep();
}

void CGUIImageManager::ShowDecoded()
{
    if (m_selection) {
        // Tested before m_noArt, as corrupt art counts as decoded and leaves m_noArt false.
        // Without a selection the surface is shown as it is, with no text.
        if (m_corrupt)
            ShowPlaceholder(u"Corrupt", u"Image Tag");
        else if (m_noArt)
            ShowPlaceholder(u"No Album Art", nullptr);
    }
    SetDirty(true);
}

void CGUIImageManager::TakeWorkerResult()
{
    CArtDecodeWorker::SResult result;
    if (!m_worker || !m_worker->TakeResult(result))
        return;
    // A result for an earlier song is dropped, and so is one for the current song when its art has
    // changed again since.
    if (result.song == m_song && !m_updateNeeded) {
        if (result.surface)
            m_surface = std::move(result.surface);
        m_corrupt = result.corrupt;
        m_noArt = m_song != nullptr && !result.decoded;
        ShowDecoded();
    }
    // The result's reference is released whether or not the picture was shown.
    if (result.song)
        result.song->Release();
}

void CGUIImageManager::ShowPlaceholder(const char16_t* first, const char16_t* second)
{
    ResizeSurface(kInitialSize, kInitialSize);
    if (!m_surface)
        return;
    m_surface->FillColor(0);
    if (!m_surface->BeginDraw())
        return;
    SelectFontByIndex(1);
    SetTextColors(ToRGB(kPlaceholderTextColour), nullptr);
    SetTextBackgroundTransparent(true);
    auto line = [](const std::u16string& text, int32_t top) {
        const int32_t width = GetTextWidth(text);
        // Centres the text on x = 64 with a spare pixel on either side: a width of 40 gives 63 -
        // 20 = 43 to 65 + 20 = 85.
        DrawTextInRect(text, CBigRect(top, top + 16, 63 - width / 2, 65 + width / 2), kPlaceholderFormat);
    };
    line(first, 48);
    if (second)
        line(second, 64);
    m_surface->EndDraw();
}

void CGUIImageManager::Draw()
{
    const CBigRect rect = GetRect();
    AddDirtyRect(&rect);
    const int32_t width = rect.right - rect.left;
    const int32_t height = rect.bottom - rect.top;
    if (m_surface && width > 0 && height > 0)
        m_surface->StretchDrawAt(rect.left, rect.top, width, height, m_surface->GetFrameWidth(),
                                 m_surface->GetFrameHeight());
    const uint32_t border =
        GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBInfoDisplayBorder")) & 0xFFFFFF;
    SetDrawColor(ToRGB(border));
    // The frame is four strips one pixel thick, painted after the picture so that they cover its
    // edge. Right and bottom lie just outside the rectangle, hence the - 1.
    FillRectCurrentColor(CBigRect(rect.top, rect.top + 1, rect.left, rect.right));
    FillRectCurrentColor(CBigRect(rect.bottom - 1, rect.bottom, rect.left, rect.right));
    FillRectCurrentColor(CBigRect(rect.top, rect.bottom, rect.left, rect.left + 1));
    FillRectCurrentColor(CBigRect(rect.top, rect.bottom, rect.right - 1, rect.right));
    m_dirty = false;
}

bool CGUIImageManager::Drop(CGUIDragonDrop* payload, const SGUIPoint*)
{
    if (payload && payload->GetKind() == CGUIDragonDrop::kDroppedPaths)
        payload->VisitPaths([this](const SDroppedPath& item) {
            // Sent rather than posted, because the pointer leads into the dropped item's own
            // string; a receiver that keeps the path must copy it.
            if (item.kind == SDroppedPath::kImageFile)
                SendInternalMessage(kArtDrop, const_cast<char16_t*>(item.path.c_str()), this);
            return true;
        });
    SetDirty(true);
    // The drop counts as taken even when it held no image file.
    return true;
}
