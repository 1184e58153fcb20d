/*
 * Builds the record of a CD track and converts between a track and its text path. TrackPath writes
 * the path that the constructor hands to the base class and ParseTrackPath takes it apart again,
 * so the two have to agree on the format. CreateAudioCDTrackForPath goes from a path through the
 * drive's table of contents to a new record.
 */
#include "formats/AudioCDInfo.h"

#include "formats/AudioCDBufferReader.h"
#include "formats/AudioCDToc.h"
#include "formats/LengthText.h"
#include "formats/SongInfoText.h"
#include "platform/CdDrive.h"

#include <memory>

CAudioCDInfo::CAudioCDInfo(const std::string& driveName, int32_t startSector, int32_t lengthSectors, int32_t trackNumber)
    : CSongInfo(0, TrackPath(driveName, trackNumber).c_str(), false),
      m_driveName(driveName),
      m_startSector(startSector),
      m_lengthSectors(lengthSectors < 0 ? 0 : lengthSectors),
      m_trackNumber(trackNumber)
{
    const std::string number = std::to_string(trackNumber);
    SetTitle((u"Track " + std::u16string(number.begin(), number.end())).c_str());
    SetSampleRate(kSampleRate);
    SetLengthSamples(double(GetLengthFrames()));
    // 13,500 sectors are 7,938,000 frames, which at 44,100 Hz is 180 seconds.
    SetLengthText(FormatLengthText(double(GetLengthFrames()) / kSampleRate).c_str());
    SetSampleRateText(FormatSampleRateText(kSampleRate).c_str());
    SetStereo(true);
    SetTagsRead(true);
    // Set after the values above. A reader of this record finds it ready and goes straight to
    // decoding, with no scan step.
    SetInformationReady(true);
}

CAudioCDInfo::~CAudioCDInfo() = default;

CBufferReader* CAudioCDInfo::CreateBufferReader(VAdariroDodAzadoz* cache, bool raisePriority)
{
    return new CAudioCDBufferReader(this, cache, raisePriority);
}

// Widens byte by byte, which is right for ASCII names. ParseTrackPath accepts 1 to 16 letters or
// digits as the drive name.
std::u16string CAudioCDInfo::TrackPath(const std::string& driveName, int32_t trackNumber)
{
    const std::string text = "cdrom:" + driveName + "/Track " + std::to_string(trackNumber);
    return std::u16string(text.begin(), text.end());
}

// For "cdrom:sr0/Track 12" the slash is at 9 and the digits begin at 16, leaving two characters
// that give 1 * 10 + 2 = 12. The outputs are written after the last check, so a rejected path
// leaves them unchanged.
bool CAudioCDInfo::ParseTrackPath(const char16_t* path, std::string& driveName, int32_t& trackNumber)
{
    if (path == nullptr)
        return false;
    const std::u16string text(path);
    const std::u16string prefix(kPathPrefix);
    if (text.compare(0, prefix.size(), prefix) != 0)
        return false;
    const size_t slash = text.find(u'/', prefix.size());
    if (slash == std::u16string::npos || slash == prefix.size() || slash - prefix.size() > 16)
        return false;
    std::string name;
    for (size_t i = prefix.size(); i < slash; ++i) {
        const char16_t c = text[i];
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
        if (!ok)
            return false;
        name.push_back(char(c));
    }
    const std::u16string track(u"/Track ");
    if (text.compare(slash, track.size(), track) != 0)
        return false;
    const size_t digits = slash + track.size();
    if (digits >= text.size() || text.size() - digits > 2)
        return false;
    int32_t number = 0;
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return false;
        number = number * 10 + (text[i] - u'0');
    }
    if (number < 1 || number > 99)
        return false;
    driveName = name;
    trackNumber = number;
    return true;
}

CAudioCDInfo* CreateAudioCDTrackForPath(const char16_t* path)
{
    std::string driveName;
    int32_t number = 0;
    if (!CAudioCDInfo::ParseTrackPath(path, driveName, number))
        return nullptr;
    std::unique_ptr<platform::CdDrive> drive = platform::OpenCdDrive(driveName);
    std::vector<uint8_t> toc;
    if (!drive || !drive->ReadToc(toc))
        return nullptr;
    // Compares the number among the audio tracks, as the parser counts them, not the position in
    // the table.
    for (const AudioCDTrack& track : ParseAudioCDToc(toc.data(), toc.size()))
        if (track.number == number)
            return new CAudioCDInfo(driveName, track.startSector, track.lengthSectors, track.number);
    return nullptr;
}
