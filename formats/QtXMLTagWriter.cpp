/*
 * Turns every tag write into two messages about the song, and copies its chosen picture beside the
 * sidecar. The full step and the art copy both end in WriteTagsInPlace. The sidecar path source is
 * shared by all writers and guarded by one mutex.
 */
#include "formats/QtXMLTagWriter.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "formats/ImageKind.h"
#include "library/songs/SongInfo.h"
#include "platform/FileReplacement.h"

#include <cstdio>
#include <mutex>

namespace {

std::mutex g_sourceMutex;

// Built on first use, so it can be set while other static objects are still being constructed.
// Callers hold g_sourceMutex while they touch the result.
CQtXMLTagWriter::SidecarPathSource& Source()
{
    static CQtXMLTagWriter::SidecarPathSource source;
    return source;
}

} // namespace

void CQtXMLTagWriter::SetSidecarPathSource(SidecarPathSource source)
{
    std::lock_guard<std::mutex> guard(g_sourceMutex);
    Source() = std::move(source);
}

CQtXMLTagWriter::CQtXMLTagWriter(CSongInfo* song) : CTagWriter(song) {}

bool CQtXMLTagWriter::WriteTagsInPlace()
{
    if (m_song == nullptr)
        return true;
    // The extra reference keeps the song alive until both sends are over, even if a receiver drops
    // its own.
    m_song->AddRef();
    const bool metadata = SendInternalMessage(kWriteXMLMetadata, m_song, this);
    // Sent even when the first message was not handled; joining the two calls with && would skip
    // it.
    const bool overview = SendInternalMessage(kWriteXMLOverview, m_song, this);
    m_song->Release();
    m_progress = 1.0f;
    return metadata && overview;
}

void CQtXMLTagWriter::WriteAllTagsStep()
{
    if (IsDone())
        return;
    if (!WriteTagsInPlace())
        m_error = true;
    Finish();
}

bool CQtXMLTagWriter::WriteAlbumArtInPlace()
{
    WriteAlbumArt();
    return true;
}

std::optional<std::u16string> CQtXMLTagWriter::WriteAlbumArt()
{
    if (m_song == nullptr)
        return std::nullopt;
    // The source is copied under the lock and called after it is released, so it may itself call
    // SetSidecarPathSource without a deadlock.
    SidecarPathSource source;
    {
        std::lock_guard<std::mutex> guard(g_sourceMutex);
        source = Source();
    }
    const std::optional<std::u16string> sidecar = source ? source(m_song) : std::nullopt;
    const std::optional<std::u16string> image = m_song->GetPendingArtPath();
    if (!sidecar || sidecar->empty() || !image)
        return std::nullopt;
    // The first 16 bytes decide the extension, not the name of the picture.
    const std::string head = ReadFileHead(*image, 16);
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
    const char16_t* extension = IsJfifStream(bytes, head.size()) ? u".jpg" : IsPngFile(bytes, head.size()) ? u".png" : u"";
    // The sidecar's name up to its last '.' (in its file name only).
    const size_t slash = sidecar->find_last_of(u"/");
    const size_t dot = sidecar->rfind(u'.');
    // "/m/a.xml" gives "/m/a", while "/a.b/song" stays whole because its dot (index 2) lies before
    // the last slash (index 4).
    const std::u16string base =
        dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash) ? sidecar->substr(0, dot) : *sidecar;
    // (A picture chosen from beside the sidecar itself is not deleted.)
    for (const char16_t* older : {u".jpg", u".png"})
        if (base + older != *image)
            std::remove(WideToUtf8(base + older).c_str());
    const std::u16string target = base + extension;
    if (!platform::ReplaceWithCopy(WideToUtf8(target), WideToUtf8(*image)))
        return std::nullopt;
    // The result is not used: the copy's path is returned even when a send was not handled.
    WriteTagsInPlace();
    return target;
}
