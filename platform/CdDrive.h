#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// A CD drive that holds audio discs: its table of contents and its raw audio
// sectors (2,352 bytes of 16-bit little-endian stereo, 588 frames each).
//
// Two backends answer the same interface:
// - a Linux drive, "srN" for /dev/srN: CDROMREADTOCHDR and CDROMREADTOCENTRY
//   (MSF addresses) for the table, CDROMREADAUDIO (LBA, at most 75 sectors
//   a call) for the audio, CDROM_DRIVE_STATUS for presence, CDROMEJECT to
//   open the door;
// - a disc image, the drive named "image": a cue sheet whose FILE names raw
//   2,352-byte sectors (BINARY), its TRACKs "AUDIO" or "MODE1/2352" /
//   "MODE2/2352" with an "INDEX 01 mm:ss:ff". The image named by the
//   TARVEX_CD_IMAGE environment variable is the drive the program and the
//   tools find; tests open images directly and may inject failures and read
//   the log of raw reads.
//
// Table of contents bytes (both backends build them): two big-endian length
// bytes (bytes that follow them), first track, last track, then one 8-byte
// entry per track and one for the lead-out (track 0xAA): reserved, control
// (high nibble; bit 2 = data track) and address type (low nibble), track
// number, reserved, then the address: reserved, minutes, seconds, frames.
// Addresses count 75 frames a second and include the 2-second lead-in, so
// LBA = minutes x 4,500 + seconds x 75 + frames - 150. At most kTocBytes.
//
// Threads: one drive object is used by one thread at a time (the CD's table
// thread, or one buffer reader); open one per user. The image backend's
// failure switches and read log are locked and may be touched from any
// thread.
namespace platform {

class CdDrive {
public:
    static constexpr int kSectorBytes = 2352;
    static constexpr int kFramesPerSector = 588;
    static constexpr int kMaxSectorsPerRead = 75;
    static constexpr int kLeadInSectors = 150;
    static constexpr int kMaxTracks = 99;
    static constexpr int kLeadOutTrack = 0xAA;
    // 4 header bytes and 100 entries (99 tracks and the lead-out).
    static constexpr size_t kTocBytes = 804;

    virtual ~CdDrive() = default;

    // The drive's name ("sr0", "image").
    virtual const std::string& Name() const = 0;
    // True when a disc is in the drive (false for a missing device or one
    // that is no drive).
    virtual bool IsDiscPresent() = 0;
    // The table of contents in the layout above; false (and no bytes) when
    // the drive can not answer.
    virtual bool ReadToc(std::vector<uint8_t>& toc) = 0;
    // Reads `sectors` raw audio sectors from `lba` into `buffer` (room for
    // sectors x kSectorBytes). Answers the sectors read: fewer at the end of
    // the disc, -1 on a failed read.
    virtual int32_t ReadAudio(int32_t lba, int32_t sectors, uint8_t* buffer) = 0;
    // Opens the drive's door (CDROMEJECT on a Linux drive). False when the
    // drive can not be opened or refuses.
    virtual bool Eject() = 0;
};

// The drive of that name: "image" is the image named by TARVEX_CD_IMAGE,
// "srN" (digits only) the Linux drive srN of CdDeviceRoot(); null for any
// other name.
std::unique_ptr<CdDrive> OpenCdDrive(const std::string& name);
// Where the Linux drives are: TARVEX_CD_DEVICE_ROOT when set (tests put
// stand-ins there, which answer no disc), else "/dev".
std::string CdDeviceRoot();
// A Linux drive at a device path (tests pass a missing path or a regular
// file); the name is the path's last component.
std::unique_ptr<CdDrive> OpenLinuxCdDrive(const std::string& devicePath);
// The names of the drives to watch: "image" when TARVEX_CD_IMAGE is set,
// else every srN that exists in CdDeviceRoot().
std::vector<std::string> ListCdDrives();

// A cue sheet's image file (as written in the sheet) and tracks. False
// for a sheet with no track, more than one FILE, a TRACK before the FILE,
// track numbers outside 1..99 or out of order, an INDEX that is not
// "mm:ss:ff", or a track without INDEX 01 or starting before the one it
// follows. At most CdImageDrive::kMaxCueBytes of the text are read.
struct CdCueTrack {
    int number = 0;
    bool data = false; // any mode but AUDIO
    int32_t lba = -1;  // INDEX 01, in sectors from the image's start
};
bool ParseCdCueSheet(const std::string& text, std::string& imageFile, std::vector<CdCueTrack>& tracks);

// The disc-image backend, for tests and for the program without a drive.
class CdImageDrive : public CdDrive {
public:
    // The longest cue sheet read.
    static constexpr int64_t kMaxCueBytes = 64 * 1024;

    explicit CdImageDrive(std::string cuePath, std::string name = "image");

    const std::string& Name() const override { return m_name; }
    // True while the cue sheet exists.
    bool IsDiscPresent() override;
    // Parses the cue sheet and the image size at each call; false for a
    // sheet that can not be read, names no readable image, or has no track.
    bool ReadToc(std::vector<uint8_t>& toc) override;
    int32_t ReadAudio(int32_t lba, int32_t sectors, uint8_t* buffer) override;
    // An image has no door: the eject is counted (EjectCount) and the disc
    // stays.
    bool Eject() override;

    // ---- Test controls (shared by every CdImageDrive of the same process).
    struct Read {
        int32_t lba;
        int32_t sectors;
    };
    // The raw reads made so far, in order.
    static std::vector<Read> ReadLog();
    static void ClearReadLog();
    // The next `count` raw reads fail.
    static void FailNextReads(int32_t count);
    // Every table read fails while set.
    static void SetTocFails(bool fails);
    // The ejects asked of image drives so far.
    static int32_t EjectCount();

private:
    std::string m_cuePath;
    std::string m_name;
};

} // namespace platform
