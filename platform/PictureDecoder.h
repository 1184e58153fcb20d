#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Album art pictures, decoded by libjpeg and libpng from a file read in
// binary mode (stdio), starting at the file's current position: a picture
// embedded in a song file is read where its tag says it starts.
//
// Limits: a picture wider or taller than kMaxPictureSide, or whose decoded
// rows would take more than kMaxPictureBytes, is refused before anything of
// its size is allocated. Damaged or hostile bytes end a decode with a
// result, never a crash: both libraries leave by a long jump into a frame
// that holds nothing with a destructor, and their structures are destroyed
// and the receiver left as it was on every path.
//
// Threads: any; decodes share no state. A receiver is called on the
// decoding thread, between the library's calls, never from inside them.
namespace platform {

constexpr int32_t kMaxPictureSide = 8192;
constexpr int64_t kMaxPictureBytes = int64_t(kMaxPictureSide) * kMaxPictureSide * 4;

// A file opened for reading in binary mode, closed with the object. The
// path is UTF-8. OpenMemory reads bytes the caller keeps alive while the
// file is open (tests and fuzzing).
class CPictureFile {
public:
    CPictureFile() = default;
    ~CPictureFile();
    CPictureFile(const CPictureFile&) = delete;
    CPictureFile& operator=(const CPictureFile&) = delete;

    bool Open(const std::string& utf8Path);
    bool OpenMemory(const void* bytes, size_t size);
    void Close();
    bool IsOpen() const { return m_stream != nullptr; }

    // Absolute position; false when it cannot be set.
    bool Seek(int64_t position);
    // Moves the position by `delta` (negative: back).
    bool Skip(int64_t delta);
    int64_t Tell() const;
    // Reads up to `size` bytes; fewer at the end of the file.
    size_t Read(void* into, size_t size);

    // The stdio stream the libraries read (a FILE*).
    void* Stream() const { return m_stream; }

private:
    void* m_stream = nullptr;
};

enum class EPictureDecode {
    kDecoded,  // the receiver has the whole picture
    kRejected, // the library refused the picture (PNG: counts as no picture)
    kCorrupt,  // a fatal decoding error, a picture over the limits, or the receiver threw
};

// What the PNG decoder hands over: the whole picture as stored, no
// transformation applied.
struct SPngPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitDepth = 0;
    int32_t channels = 0;
    const uint8_t* const* rows = nullptr; // height rows of width x channels samples
    // The palette (RGB triples) when the picture has one.
    int32_t paletteCount = 0;
    const uint8_t* palette = nullptr;
    // Opacity of the first transparencyCount palette entries (tRNS).
    int32_t transparencyCount = 0;
    const uint8_t* transparency = nullptr;
    // The picture's own background colour (bKGD), the low byte of each
    // 16-bit sample.
    bool hasBackground = false;
    uint8_t backgroundRed = 0;
    uint8_t backgroundGreen = 0;
    uint8_t backgroundBlue = 0;
};

class IPngReceiver {
public:
    virtual ~IPngReceiver() = default;
    // Called once with the decoded picture; the rows live until it returns.
    virtual void TakePng(const SPngPicture& picture) = 0;
};

class IJpegReceiver {
public:
    virtual ~IJpegReceiver() = default;
    // The picture's size, after the header and before decompression starts.
    virtual void BeginJpeg(int32_t width, int32_t height) = 0;
    // One output row: `length` bytes of `components` samples per pixel
    // (1 grey, 3 RGB, others as libjpeg gives them).
    virtual void TakeJpegRow(int32_t row, const uint8_t* data, int32_t length, int32_t components) = 0;
};

// Compares the 8 bytes with the PNG signature (libpng's comparison).
bool IsPngSignature(const uint8_t* bytes, size_t size);

// The decoders: the file is read from its current position; the receiver
// gets the picture. kRejected only from the PNG decoder.
//
// A JPEG picture is read from at most `length` bytes (its length where the
// tag says, -1: to the end of the file), and its work is bounded by them: a
// picture claiming far more pixels than those bytes could encode is refused
// before decoding, and the first warning that its data is corrupt (a
// premature end, a marker or a bad code inside the data) while rows are
// still to come ends the decode as kCorrupt, as does any fatal error.
EPictureDecode DecodePngStream(CPictureFile& file, IPngReceiver& receiver);
EPictureDecode DecodeJpegStream(CPictureFile& file, IJpegReceiver& receiver, int64_t length = -1);

} // namespace platform
