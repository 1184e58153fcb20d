/*
 * Reads tables of contents and raw audio sectors, either through ioctl calls on a Linux block
 * device or from a cue sheet and the image file it names. OpenCdDrive picks the backend by name.
 * Both backends build the table in a local vector and hand it over only once complete, so a failed
 * table read leaves the caller's vector empty. The Linux drive opens its descriptor on first use
 * and keeps it until an eject or destruction, while the image drive parses its sheet again for
 * each table or audio read. The image test controls are process-wide state behind one mutex.
 */
#include "platform/CdDrive.h"

#include "platform/RandomAccessFile.h"

#include <linux/cdrom.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

void AppendEntry(std::vector<uint8_t>& toc, uint8_t controlAndType, uint8_t track, int32_t lba)
{
    // Track positions exclude the lead-in and table addresses include it: LBA 0 becomes address
    // 150, stored as 0 minutes, 2 seconds, 0 frames.
    const int32_t address = std::max(0, lba + CdDrive::kLeadInSectors);
    toc.push_back(0);
    toc.push_back(controlAndType);
    toc.push_back(track);
    toc.push_back(0);
    toc.push_back(0);
    // Minutes are capped at 255 to fit the byte.
    toc.push_back(uint8_t(std::min(address / 4500, 255)));
    toc.push_back(uint8_t(address / 75 % 60));
    toc.push_back(uint8_t(address % 75));
}

// Must run after the last entry is appended, on a vector that already holds its two length bytes.
// Ten tracks and the lead-out make 4 + 11 x 8 = 92 bytes, so 90 is stored.
void SetTocLength(std::vector<uint8_t>& toc)
{
    const size_t length = toc.size() - 2;
    toc[0] = uint8_t(length >> 8);
    toc[1] = uint8_t(length);
}

bool IsDriveName(const std::string& name)
{
    // Accepts "sr" with one to three digits, so no slash can get into the path that OpenCdDrive
    // builds from the name.
    if (name.size() < 3 || name.size() > 5 || name.compare(0, 2, "sr") != 0)
        return false;
    return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ---- Linux drive.
class LinuxCdDrive : public CdDrive {
public:
    explicit LinuxCdDrive(std::string path) : m_path(std::move(path))
    {
        const size_t slash = m_path.rfind('/');
        m_name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
    }
    ~LinuxCdDrive() override { Close(); }

    const std::string& Name() const override { return m_name; }

    bool IsDiscPresent() override
    {
        if (!Open())
            return false;
        const int status = ioctl(m_descriptor, CDROM_DRIVE_STATUS, CDSL_CURRENT);
        // A failed ioctl gives -1, which also counts as no disc.
        return status == CDS_DISC_OK;
    }

    bool ReadToc(std::vector<uint8_t>& toc) override
    {
        toc.clear();
        if (!Open())
            return false;
        cdrom_tochdr header{};
        if (ioctl(m_descriptor, CDROMREADTOCHDR, &header) != 0)
            return false;
        const int first = header.cdth_trk0;
        // Limits the table to 99 tracks, whatever the drive reports, so that it stays within
        // kTocBytes.
        const int last = std::min<int>(header.cdth_trk1, first + kMaxTracks - 1);
        std::vector<uint8_t> bytes = {0, 0, uint8_t(first), uint8_t(last)};
        // Runs one round past the last track; that extra round asks for the lead-out.
        for (int track = first; track <= last + 1; ++track) {
            const bool leadOut = track == last + 1;
            cdrom_tocentry entry{};
            entry.cdte_track = uint8_t(leadOut ? CDROM_LEADOUT : track);
            entry.cdte_format = CDROM_MSF;
            if (ioctl(m_descriptor, CDROMREADTOCENTRY, &entry) != 0)
                return false;
            // The drive's MSF address includes the lead-in; it is taken off here because
            // AppendEntry adds it again.
            const int32_t lba = entry.cdte_addr.msf.minute * 4500 + entry.cdte_addr.msf.second * 75 +
                                entry.cdte_addr.msf.frame - kLeadInSectors;
            AppendEntry(bytes, uint8_t((entry.cdte_ctrl & 0x0F) << 4 | (entry.cdte_adr & 0x0F)),
                        uint8_t(leadOut ? kLeadOutTrack : track), lba);
        }
        SetTocLength(bytes);
        toc = std::move(bytes);
        return true;
    }

    int32_t ReadAudio(int32_t lba, int32_t sectors, uint8_t* buffer) override
    {
        if (lba < 0 || sectors <= 0 || buffer == nullptr || !Open())
            return -1;
        int32_t done = 0;
        // Splits the request into calls of at most 75 sectors: 200 sectors are read as 75, 75 and
        // 50.
        while (done < sectors) {
            const int32_t step = std::min(sectors - done, int32_t(kMaxSectorsPerRead));
            cdrom_read_audio request{};
            request.addr.lba = lba + done;
            request.addr_format = CDROM_LBA;
            request.nframes = step;
            request.buf = buffer + size_t(done) * kSectorBytes;
            // When a later call fails, the sectors already in the buffer are still reported as a
            // short read; -1 means that the first call failed.
            if (ioctl(m_descriptor, CDROMREADAUDIO, &request) != 0)
                return done > 0 ? done : -1;
            done += step;
        }
        return done;
    }

    bool Eject() override
    {
        // A fresh descriptor: the door may be asked to open without a disc.
        Close();
        if (!Open())
            return false;
        const bool ejected = ioctl(m_descriptor, CDROMEJECT, 0) == 0;
        Close();
        return ejected;
    }

private:
    bool Open()
    {
        if (m_descriptor >= 0)
            return true;
        // O_NONBLOCK lets the open succeed with no disc in the drive, which the status query and
        // the eject need.
        const int descriptor = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            return false;
        struct stat info {};
        // Only a block device is kept, so the CD ioctls are never sent to a regular file standing
        // at that path.
        if (fstat(descriptor, &info) != 0 || !S_ISBLK(info.st_mode)) {
            ::close(descriptor);
            return false;
        }
        m_descriptor = descriptor;
        return true;
    }
    void Close()
    {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = -1;
    }

    std::string m_path;
    std::string m_name;
    // Owned by this object; -1 means closed, which makes a repeated Close harmless.
    int m_descriptor = -1;
};

// ---- Image test controls.
std::mutex& ImageControlMutex()
{
    // Created on first use, so it does not depend on the initialisation order of other statics.
    static std::mutex mutex;
    return mutex;
}
std::vector<CdImageDrive::Read>& ImageReadLog()
{
    static std::vector<CdImageDrive::Read> log;
    return log;
}
// This counter and the two variables below are accessed only with ImageControlMutex held.
int32_t g_failNextReads = 0;
bool g_tocFails = false;
int32_t g_ejects = 0;

// Reads "mm:ss:ff" into sectors; false for anything else.
bool ParseMsf(const std::string& text, int32_t& sectors)
{
    int minutes = 0, seconds = 0, frames = 0;
    // Catches trailing text: "00:02:00x" converts four items instead of three and is refused.
    char tail = 0;
    if (std::sscanf(text.c_str(), "%3d:%2d:%2d%c", &minutes, &seconds, &frames, &tail) != 3)
        return false;
    if (minutes < 0 || seconds < 0 || seconds > 59 || frames < 0 || frames > 74)
        return false;
    // "01:02:03" gives 4500 + 150 + 3 = 4653 sectors, with no lead-in taken off, as sheet times
    // count from the image's start.
    sectors = minutes * 4500 + seconds * 75 + frames;
    return true;
}

// Takes the text between the first pair of quotes, so a file name may contain spaces; without
// quotes, the first word. A missing closing quote gives an empty string, which the caller refuses.
std::string Unquote(std::istringstream& line)
{
    std::string rest;
    std::getline(line, rest);
    const size_t open = rest.find('"');
    if (open != std::string::npos) {
        const size_t close = rest.find('"', open + 1);
        if (close == std::string::npos)
            return std::string();
        return rest.substr(open + 1, close - open - 1);
    }
    std::istringstream words(rest);
    std::string word;
    words >> word;
    return word;
}

} // namespace

// Both outputs are cleared first, but after a false return they may hold the part of the sheet
// parsed so far.
bool ParseCdCueSheet(const std::string& text, std::string& imageFile, std::vector<CdCueTrack>& tracks)
{
    imageFile.clear();
    tracks.clear();
    std::istringstream lines(text.size() > size_t(CdImageDrive::kMaxCueBytes) ? text.substr(0, size_t(CdImageDrive::kMaxCueBytes)) : text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        words >> keyword;
        for (char& c : keyword)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (keyword == "FILE") {
            if (!imageFile.empty())
                return false; // one image file per sheet
            imageFile = Unquote(words);
            if (imageFile.empty())
                return false;
        } else if (keyword == "TRACK") {
            int number = 0;
            std::string mode;
            words >> number >> mode;
            // A number that can not be read leaves 0 here and is refused with the others out of
            // range.
            if (number < 1 || number > CdDrive::kMaxTracks || imageFile.empty())
                return false;
            // Numbers must rise strictly, though gaps are allowed: 1 then 3 passes, 3 then 3 does
            // not.
            if (!tracks.empty() && number <= tracks.back().number)
                return false;
            CdCueTrack track;
            track.number = number;
            track.data = mode != "AUDIO";
            tracks.push_back(track);
        } else if (keyword == "INDEX") {
            int index = -1;
            std::string at;
            words >> index >> at;
            int32_t lba = 0;
            // The time of every INDEX must be valid, even though only INDEX 01 is kept as the
            // track's start.
            if (tracks.empty() || !ParseMsf(at, lba))
                return false;
            if (index == 1)
                tracks.back().lba = lba;
        }
    }
    if (tracks.empty())
        return false;
    // A track without INDEX 01 still has its initial -1 and fails here. Equal starts pass.
    for (size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].lba < 0 || (i > 0 && tracks[i].lba < tracks[i - 1].lba))
            return false;
    return true;
}

std::unique_ptr<CdDrive> OpenLinuxCdDrive(const std::string& devicePath)
{
    return std::make_unique<LinuxCdDrive>(devicePath);
}

std::unique_ptr<CdDrive> OpenCdDrive(const std::string& name)
{
    if (name == "image") {
        const char* cue = std::getenv("TARVEX_CD_IMAGE");
        if (cue == nullptr || *cue == 0)
            return nullptr;
        return std::make_unique<CdImageDrive>(cue, "image");
    }
    if (IsDriveName(name))
        return OpenLinuxCdDrive(CdDeviceRoot() + "/" + name);
    return nullptr;
}

std::vector<std::string> ListCdDrives()
{
    const char* cue = std::getenv("TARVEX_CD_IMAGE");
    // A configured image replaces the list of real drives; a variable set to nothing counts as
    // unset.
    if (cue != nullptr && *cue != 0)
        return {"image"};
    // Every srN that exists: whether it is a drive and holds a disc is the
    // drive's own question (a device that is no drive answers no disc).
    const std::string root = CdDeviceRoot();
    std::vector<std::string> names;
    for (int n = 0; n < 16; ++n) {
        const std::string name = "sr" + std::to_string(n);
        struct stat info {};
        if (stat((root + "/" + name).c_str(), &info) == 0)
            names.push_back(name);
    }
    return names;
}

std::string CdDeviceRoot()
{
    const char* root = std::getenv("TARVEX_CD_DEVICE_ROOT");
    return root != nullptr && *root != 0 ? std::string(root) : std::string("/dev");
}

// ---- Image backend.
CdImageDrive::CdImageDrive(std::string cuePath, std::string name) : m_cuePath(std::move(cuePath)), m_name(std::move(name))
{
}

bool CdImageDrive::IsDiscPresent()
{
    struct stat info {};
    return stat(m_cuePath.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

bool ParseCueSheetFile(const std::string& cuePath, std::string& imagePath, std::vector<CdCueTrack>& tracks)
{
    auto cue = RandomAccessFile::Open(cuePath);
    if (!cue)
        return false;
    std::string text(size_t(CdImageDrive::kMaxCueBytes), '\0');
    const int64_t got = cue->ReadAt(0, &text[0], text.size());
    if (got <= 0)
        return false;
    text.resize(size_t(got));
    std::string file;
    if (!ParseCdCueSheet(text, file, tracks))
        return false;
    const size_t slash = cuePath.rfind('/');
    // A relative image name is taken from the sheet's directory: "a.bin" in "/discs/a.cue" becomes
    // "/discs/a.bin". Reading file[0] is sound because a successful parse guarantees a name.
    imagePath = file[0] == '/' || slash == std::string::npos ? file : cuePath.substr(0, slash + 1) + file;
    return true;
}

} // namespace

bool CdImageDrive::ReadToc(std::vector<uint8_t>& toc)
{
    toc.clear();
    {
        // The inner block releases the mutex before any file is opened.
        std::lock_guard<std::mutex> guard(ImageControlMutex());
        if (g_tocFails)
            return false;
    }
    std::string imagePath;
    std::vector<CdCueTrack> tracks;
    if (!ParseCueSheetFile(m_cuePath, imagePath, tracks))
        return false;
    auto image = RandomAccessFile::Open(imagePath);
    if (!image)
        return false;
    const int64_t size = image->Size();
    if (size < 0)
        return false;
    // The lead-out is the image's count of whole sectors, a trailing part being dropped, and is
    // capped at 99 minutes (445,500 sectors).
    const int32_t leadOut = int32_t(std::min<int64_t>(size / kSectorBytes, 99 * 4500));
    // Checking the last track is enough, since the parser ensures that no earlier track starts
    // after it.
    if (leadOut < tracks.back().lba)
        return false;

    std::vector<uint8_t> bytes = {0, 0, uint8_t(tracks.front().number), uint8_t(tracks.back().number)};
    // The control and type byte is 0x41 for a data track and 0x01 for audio.
    for (const CdCueTrack& track : tracks)
        AppendEntry(bytes, uint8_t((track.data ? 0x4 : 0x0) << 4 | 0x1), uint8_t(track.number), track.lba);
    AppendEntry(bytes, 0x01, uint8_t(kLeadOutTrack), leadOut);
    SetTocLength(bytes);
    toc = std::move(bytes);
    return true;
}

int32_t CdImageDrive::ReadAudio(int32_t lba, int32_t sectors, uint8_t* buffer)
{
    {
        std::lock_guard<std::mutex> guard(ImageControlMutex());
        // Logged before any check, so refused and deliberately failed reads appear in the log too.
        ImageReadLog().push_back({lba, sectors});
        if (g_failNextReads > 0) {
            --g_failNextReads;
            return -1;
        }
    }
    if (lba < 0 || sectors <= 0 || buffer == nullptr)
        return -1;
    std::string imagePath;
    std::vector<CdCueTrack> tracks;
    if (!ParseCueSheetFile(m_cuePath, imagePath, tracks))
        return -1;
    auto image = RandomAccessFile::Open(imagePath);
    if (!image)
        return -1;
    // The offset is computed in 64 bits, as a large LBA times 2,352 would overflow 32.
    const int64_t bytes = image->ReadAt(int64_t(lba) * kSectorBytes, buffer, size_t(sectors) * kSectorBytes);
    if (bytes < 0)
        return -1;
    // Only whole sectors count: 5,000 bytes read answer 2, although the buffer also holds the
    // start of a third.
    return int32_t(bytes / kSectorBytes);
}

std::vector<CdImageDrive::Read> CdImageDrive::ReadLog()
{
    std::lock_guard<std::mutex> guard(ImageControlMutex());
    // The copy is made while the lock is held, so later reads do not change the caller's list.
    return ImageReadLog();
}

void CdImageDrive::ClearReadLog()
{
    std::lock_guard<std::mutex> guard(ImageControlMutex());
    ImageReadLog().clear();
}

void CdImageDrive::FailNextReads(int32_t count)
{
    std::lock_guard<std::mutex> guard(ImageControlMutex());
    // Replaces any failures still pending instead of adding to them; 0 cancels them.
    g_failNextReads = count;
}

bool CdImageDrive::Eject()
{
    std::lock_guard<std::mutex> guard(ImageControlMutex());
    ++g_ejects;
    return true;
}

int32_t CdImageDrive::EjectCount()
{
    std::lock_guard<std::mutex> guard(ImageControlMutex());
    return g_ejects;
}

void CdImageDrive::SetTocFails(bool fails)
{
    std::lock_guard<std::mutex> guard(ImageControlMutex());
    g_tocFails = fails;
}

} // namespace platform
