// Album art: pictures made by ImageMagick, cjpeg and python3-pil, embedded
// in MP3, WAV and AIFF files (sox, lame) by mutagen and in MP4 files by
// AtomicParsley, decoded by the image manager and
// compared with what djpeg and PIL read from the same pictures; damaged and
// oversized pictures; how often the library panel follows a moving
// selection on the fixture's clock.
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "gui/toolkit/GUIDrawing.h"
#include "library/songs/ColumnVocabulary.h"
#include "formats/SongFormats.h"
#include "gui/library/tracks/AlbumArtManager.h"
#include "gui/library/tracks/GUIImageManager.h"
#include "gui/library/tracks/GUISongEntryData.h"
#include "library/songs/SongList.h"
#include "gui/toolkit/GUISurface.h"
#include "library/songs/SongInfo.h"
#include "platform/PictureDecoder.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/TestSupport.h"

#include <sys/resource.h>

#include <chrono>
#include <mutex>
#include <cstdlib>
#include <utility>
#include <filesystem>
#include <condition_variable>
#include <thread>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Builds every picture and tagged MP3 once for the suite.
const char* const kFixtureScript = R"PY(
import sys, os, shutil, struct, zlib
from PIL import Image
from mutagen.id3 import ID3, APIC
d = sys.argv[1]
p = lambda n: os.path.join(d, n)
data = lambda n: open(p(n), 'rb').read()

# An Exif JPEG: ImageMagick's JPEG with its JFIF segment swapped for an
# Exif one (a TIFF header and an empty directory).
j = data('magick.jpg')
assert j[2:4] == b'\xff\xe0'
app0 = 4 + struct.unpack('>H', j[4:6])[0]
exif = b'Exif\0\0' + b'II*\0' + struct.pack('<I', 8) + b'\0\0' + b'\0\0\0\0'
open(p('exif.jpg'), 'wb').write(j[:2] + b'\xff\xe1' + struct.pack('>H', len(exif) + 2) + exif + j[app0:])

# RGBA over a bKGD colour; the expected pixels by the formula
# (c * a + g * (255 - a)) // 256 from what PIL reads back.
from PIL.PngImagePlugin import PngInfo
w, h = 23, 17
img = Image.new('RGBA', (w, h))
img.putdata([((x * 11) % 256, (y * 15) % 256, (x * y * 7) % 256, (x * 37 + y * 13) % 256)
             for y in range(h) for x in range(w)])
info = PngInfo()
info.add(b'bKGD', struct.pack('>HHH', 0x20, 0x80, 0xC8))
img.save(p('rgba.png'), pnginfo=info)
back = (0x20, 0x80, 0xC8)
with open(p('rgba.expected'), 'w') as out:
    for (r, g, b, a) in Image.open(p('rgba.png')).convert('RGBA').getdata():
        c = [(v * a + k * (255 - a)) // 256 for v, k in zip((r, g, b), back)]
        out.write('%06x\n' % (c[0] << 16 | c[1] << 8 | c[2]))
with open(p('rgb.expected'), 'w') as out:
    for (r, g, b) in Image.open(p('magick.png')).convert('RGB').getdata():
        out.write('%06x\n' % (r << 16 | g << 8 | b))

# Cut pictures and pictures whose header claims 65535 x 65535.
open(p('cut.jpg'), 'wb').write(data('colour.jpg')[:100])
png = data('magick.png')
open(p('cut.png'), 'wb').write(png[:len(png) // 2])
j = bytearray(data('colour.jpg'))
sof = j.index(b'\xff\xc0')
j[sof + 5:sof + 9] = b'\xff\xff\xff\xff'
open(p('huge.jpg'), 'wb').write(j)
q = bytearray(png)
q[16:24] = struct.pack('>II', 65535, 65535)
q[29:33] = struct.pack('>I', zlib.crc32(bytes(q[12:29])))
open(p('huge.png'), 'wb').write(q)

# The colour picture in the ID3 chunk of a WAV and an AIFF file.
from mutagen.wave import WAVE
from mutagen.aiff import AIFF
for name, kind in (('colour.wav', WAVE), ('colour.aiff', AIFF)):
    shutil.copy(p('tone' + name[6:]), p(name))
    f = kind(p(name))
    f.add_tags()
    f.tags.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=data('colour.jpg')))
    f.save()

# One MP3 per picture: name, picture file, MIME type.
args = sys.argv[2:]
for i in range(0, len(args), 3):
    name, picture, mime = args[i:i + 3]
    shutil.copy(p('tone.mp3'), p(name))
    t = ID3()
    t.add(APIC(encoding=0, mime=mime, type=3, desc='', data=data(picture)))
    t.save(p(name), v2_version=4)
)PY";

// State shared by the tests of a suite. MakeFixtures sets `dir` before it runs its first command,
// so a failed build leaves a directory together with a non-empty `error`, and Ready has to check
// both. A null `dir` means nothing was built, as when a tool is missing.
struct Fixture {
    std::unique_ptr<testsupport::TempDir> dir;
    std::string error;
    // Dereferences `dir`, so it may be called only after MakeFixtures has created the directory
    // and before TearDownTestSuite drops it.
    std::string Path(const std::string& name) const { return (*dir / name).string(); }
};

// The function-local static gives one instance for the process, made at the first call.
// ImageManagerTest and AlbumArtManagerTest share it; each suite drops the directory at its end, so
// the next one builds the pictures again.
Fixture& Fixtures()
{
    static Fixture fixture;
    return fixture;
}

// Success is exit status 0 and leaves `error` as it was. A failure overwrites `error` with the
// program, its first argument and its output, which Ready later prints. `argv` must not be empty,
// since its front is the program.
bool Run(const std::vector<std::string>& argv, std::string& error)
{
    const auto result = testsupport::RunCommand(argv);
    if (result.status != 0)
        error = "failed: " + argv.front() + " " + (argv.size() > 1 ? argv[1] : "") + "\n" + result.output;
    return result.status == 0;
}

// MP3 name, picture, MIME type.
const std::vector<std::vector<std::string>> kTaggedSongs = {
    {"colour.mp3", "colour.jpg", "image/jpeg"},  {"grey.mp3", "grey.jpg", "image/JPG"},
    {"exif.mp3", "exif.jpg", "image/jpeg"},      {"exif-unnamed.mp3", "exif.jpg", "image/gif"},
    {"png.mp3", "magick.png", "image/png"},      {"png-as-jpeg.mp3", "magick.png", "image/jpeg"},
    {"png-unnamed.mp3", "magick.png", "application/octet-stream"},
    {"rgba.mp3", "rgba.png", "image/png"},       {"cut-jpeg.mp3", "cut.jpg", "image/jpeg"},
    {"cut-png.mp3", "cut.png", "image/png"},     {"huge-jpeg.mp3", "huge.jpg", "image/jpeg"},
    {"huge-png.mp3", "huge.png", "image/png"},   {"edge.mp3", "edge.jpg", "image/jpeg"},
    {"over-edge.mp3", "over-edge.jpg", "image/jpeg"},
    {"wide.mp3", "wide.png", "image/png"},       {"wide-jpeg.mp3", "wide.jpg", "image/jpeg"},
};

// The steps depend on each other's files: the MP3 and AIFF tones are made from tone.wav, the cjpeg
// pictures from picture.ppm, and the Python script reads colour.jpg, magick.jpg, magick.png and
// the three tones. The script writes exif.jpg, so AtomicParsley and djpeg, which read it, must
// come after. The first failing command ends the build and leaves its message in `f.error`.
bool MakeFixtures(Fixture& f)
{
    f.dir = std::make_unique<testsupport::TempDir>();
    std::string& e = f.error;
    const std::string wav = f.Path("tone.wav");
    if (!Run({"sox", "-n", "-r", "44100", "-c", "2", wav, "synth", "1", "sine", "440"}, e) ||
        !Run({"lame", "--quiet", "-b", "128", wav, f.Path("tone.mp3")}, e) ||
        !Run({"sox", wav, f.Path("tone.aiff")}, e) ||
        // A picture with detail in every channel, as ImageMagick draws it.
        !Run({"convert", "-size", "97x61", "gradient:red-blue", "-swirl", "120", "-depth", "8", f.Path("picture.ppm")},
             e) ||
        !Run({"cjpeg", "-quality", "90", "-outfile", f.Path("colour.jpg"), f.Path("picture.ppm")}, e) ||
        !Run({"cjpeg", "-grayscale", "-outfile", f.Path("grey.jpg"), f.Path("picture.ppm")}, e) ||
        !Run({"convert", "-size", "50x40", "gradient:yellow-navy", "-depth", "8", f.Path("magick.jpg")}, e) ||
        !Run({"convert", "-size", "40x30", "gradient:green-white", "-depth", "8", "PNG24:" + f.Path("magick.png")},
             e) ||
        !Run({"convert", "-size", "8192x1", "xc:red", f.Path("edge.jpg")}, e) ||
        !Run({"convert", "-size", "600x400", "xc:#00c000", "PNG24:" + f.Path("wide.png")}, e) ||
        !Run({"convert", "-size", "600x400", "xc:#00c000", "-quality", "95", f.Path("wide.jpg")}, e) ||
        !Run({"convert", "-size", "8193x1", "xc:red", f.Path("over-edge.jpg")}, e))
        return false;
    // With `-c` the script sees the directory as sys.argv[1] and the rest from sys.argv[2]. The
    // songs are flattened into that rest and the script takes them three at a time, so each row of
    // kTaggedSongs must hold exactly three strings; a short row would shift the ones after it.
    std::vector<std::string> argv = {testsupport::SystemPython(), "-c", kFixtureScript, f.dir->Path().string()};
    for (const auto& song : kTaggedSongs)
        argv.insert(argv.end(), song.begin(), song.end());
    if (!Run(argv, e))
        return false;
    // MP4 cover art, written by AtomicParsley into an AAC file from ffmpeg.
    if (!Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=1", "-c:a", "aac", "-b:a", "96k",
              f.Path("tone.m4a")},
             e))
        return false;
    // The output keeps the picture's whole name, so colour.jpg gives colour.jpg.m4a; the MP4 test
    // asks for the files by these names.
    for (const char* picture : {"colour.jpg", "exif.jpg", "magick.png"})
        if (!Run({"AtomicParsley", f.Path("tone.m4a"), "--artwork", f.Path(picture), "-o",
                  f.Path(std::string(picture) + ".m4a")},
                 e))
            return false;
    // The reference pixels come from djpeg with its default settings. They are made from the same
    // JPEG files that were embedded, so a comparison sees only decoding and not a second
    // compression.
    for (const char* name : {"colour", "grey", "exif"})
        if (!Run({"djpeg", "-pnm", "-outfile", f.Path(std::string(name) + ".pnm"), f.Path(std::string(name) + ".jpg")},
                 e))
            return false;
    return true;
}

// A binary PPM (P6) or PGM (P5) as 0xRRGGBB pixels.
struct Picture {
    int width = 0, height = 0;
    // Row by row from the top, without padding, in the same order as SurfacePixels gives them, so
    // the two vectors can be compared directly.
    std::vector<uint32_t> pixels;
};

// Reads the plain header that djpeg writes, with 8-bit samples; `maximum` is parsed but not used
// for scaling. For a file that cannot be opened the sizes stay 0 and the picture is empty, which
// the caller catches with its check that the width is above 0.
Picture ReadPnm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    // Exactly one whitespace byte separates the header from the samples. Extraction with >> stops
    // in front of it; if it were not consumed here, every sample would be read one byte too early.
    in.get();
    Picture picture{width, height, {}};
    const int channels = magic == "P6" ? 3 : 1;
    std::vector<unsigned char> bytes(size_t(width) * height * channels);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const unsigned char* s = &bytes[i * channels];
        // Three samples 12 34 56 (hex) become 0x123456. A single grey sample 7F is multiplied by
        // 0x010101 and becomes 0x7F7F7F, so grey pictures compare with the surface's RGB pixels as
        // well.
        picture.pixels.push_back(channels == 3 ? uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2]
                                               : uint32_t(s[0]) * 0x010101u);
    }
    return picture;
}

// Reads the .expected files of the script: one pixel a line as six hex digits, row by row. A
// missing file gives an empty vector, so callers check the count first; a line that is not hex
// makes std::stoul throw.
std::vector<uint32_t> ReadHexLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<uint32_t> values;
    std::string line;
    while (std::getline(in, line))
        values.push_back(uint32_t(std::stoul(line, nullptr, 16)));
    return values;
}

// Flattens the surface to width times height pixels. Rows are stepped by the stride, which need
// not equal the width, and the top byte is masked off so that the values compare with 0xRRGGBB. A
// null surface or one without pixels gives an empty vector.
std::vector<uint32_t> SurfacePixels(CGUISurface* surface)
{
    std::vector<uint32_t> pixels;
    if (!surface || !surface->GetPixels())
        return pixels;
    for (int32_t y = 0; y < surface->GetFrameHeight(); ++y)
        for (int32_t x = 0; x < surface->GetFrameWidth(); ++x)
            pixels.push_back(surface->GetPixels()[y * surface->GetStride() + x] & 0xFFFFFF);
    return pixels;
}

// A new song record with one reference (records are born with none).
CSongInfo* NewSong(const std::u16string& path)
{
    // The caller owns the reference taken below and must give it back with Release. The result can
    // be null, which is why Song checks it before releasing and the tests check it before use.
    CSongInfo* song = CreateSongInfoForPath(0, path.c_str(), false);
    if (song)
        song->AddRef();
    return song;
}

// A song record of the file, released at the end of the test.
struct Song {
    CSongInfo* song;
    // Copying a Song would release the same reference twice, as the implicit copy takes none of
    // its own. A growing vector must therefore hold them through unique_ptr, as the cache tests
    // do.
    explicit Song(const std::string& path) : song(NewSong(Utf8ToWide(path))) {}
    ~Song()
    {
        if (song)
            song->Release();
    }
    CSongInfo* get() const { return song; }
};

// The programs that MakeFixtures starts by name. Python and its modules are not in this list; if
// they are absent the script fails and Ready reports the text in `error` instead of a missing
// tool.
const char* const kTools[] = {"sox", "lame", "convert", "cjpeg", "djpeg", "ffmpeg", "AtomicParsley"};

// Holds the pictures and tagged songs for the suite. They are built once in SetUpTestSuite, and a
// test that needs them must begin with Ready and return when it says false. Tests that use made-up
// paths skip that call and run without the tools.
class ImageManagerTest : public GUIToolkitFixture {
protected:
    // GoogleTest calls the static pair once per suite, and AlbumArtManagerTest inherits it, so it
    // runs for that suite too. A missing tool is not reported here: `dir` just stays null and
    // Ready tells each test that asks.
    static void SetUpTestSuite()
    {
        for (const char* tool : kTools)
            if (!testsupport::HaveTool(tool))
                return;
        if (!Fixtures().dir)
            MakeFixtures(Fixtures());
    }
    static void TearDownTestSuite() { Fixtures().dir.reset(); }

    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // The loop does not stop at the first gap, so with several tools missing the name kept is
        // the last one in kTools.
        for (const char* tool : kTools)
            if (!testsupport::HaveTool(tool))
                m_missing = tool;
    }

    // Fails the test (or skips it where tools may be missing) unless the
    // fixtures exist.
    bool Ready()
    {
        // A missing tool is a failure unless the environment allows it. When it is allowed nothing
        // is recorded, and the caller's early return lets the test end without a failure.
        if (!m_missing.empty()) {
            if (!testsupport::MissingToolsAllowed())
                ADD_FAILURE() << "tool missing: " << m_missing;
            return false;
        }
        // A failed build is recorded against each test that calls Ready, so the command's output
        // appears with the test that could not run.
        EXPECT_TRUE(Fixtures().error.empty()) << Fixtures().error;
        return Fixtures().dir && Fixtures().error.empty();
    }
    static std::string Path(const std::string& name) { return Fixtures().Path(name); }

    // Empty when every program in kTools was found.
    std::string m_missing;
};

// Pixels must match djpeg's exactly, with no tolerance, so the decoder has to use the same
// upsampling and colour conversion as djpeg's defaults. The WAV and AIFF cases carry the same
// colour.jpg as the MP3 and share its reference, which ties a difference between them to the
// reading of the container.
TEST_F(ImageManagerTest, EmbeddedJpegPicturesDecodeToDjpegsPixels)
{
    if (!Ready())
        return;
    // MP3, the picture's own decoding by djpeg. The Exif picture has no
    // JFIF header and decodes because its MIME type says JPEG (any case).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"colour.mp3", "colour.pnm"}, {"grey.mp3", "grey.pnm"},   {"exif.mp3", "exif.pnm"},
        {"colour.wav", "colour.pnm"}, {"colour.aiff", "colour.pnm"}};
    for (const auto& [mp3, reference] : cases) {
        SCOPED_TRACE(mp3);
        // A fresh manager for each case, so that a picture left from the case before cannot stand
        // in for one that failed to load.
        CGUIImageManager manager;
        Song song(Path(mp3));
        ASSERT_NE(song.get(), nullptr);
        ASSERT_TRUE(manager.SetSongArt(song.get()));
        EXPECT_FALSE(manager.IsCorrupt());
        const Picture expected = ReadPnm(Path(reference));
        ASSERT_GT(expected.width, 0);
        EXPECT_EQ(manager.GetSurface()->GetFrameWidth(), expected.width);
        EXPECT_EQ(manager.GetSurface()->GetFrameHeight(), expected.height);
        EXPECT_EQ(SurfacePixels(manager.GetSurface()), expected.pixels);
    }
    // A JPEG without JFIF header is not taken when the frame names another
    // type.
    CGUIImageManager manager;
    // The same exif.jpg bytes as in exif.mp3, but the frame says image/gif. The declared type is
    // the one difference between the two files' frames, so it alone decides the outcome.
    Song unnamed(Path("exif-unnamed.mp3"));
    EXPECT_FALSE(manager.SetSongArt(unnamed.get()));
}

// In an MP4 file the Exif picture is refused, although the same bytes decode from an MP3 whose
// frame says image/jpeg. Here the picture's own signature has to identify it.
TEST_F(ImageManagerTest, Mp4CoverArtMustBeJfifOrPng)
{
    if (!Ready())
        return;
    const std::vector<std::pair<std::string, bool>> cases = {
        {"colour.jpg.m4a", true}, {"magick.png.m4a", true}, {"exif.jpg.m4a", false}};
    for (const auto& [m4a, decodes] : cases) {
        SCOPED_TRACE(m4a);
        CGUIImageManager manager;
        Song song(Path(m4a));
        ASSERT_NE(song.get(), nullptr);
        EXPECT_EQ(manager.SetSongArt(song.get()), decodes);
        // One pixel comparison shows that the cover bytes come out of the MP4 whole; the other
        // cases check only whether the picture is accepted.
        if (m4a == "colour.jpg.m4a") {
            EXPECT_EQ(SurfacePixels(manager.GetSurface()), ReadPnm(Path("colour.pnm")).pixels);
        }
    }
}

// The three frames around magick.png say image/png, image/jpeg and application/octet-stream, and
// they must all give the same pixels: a PNG is known by its signature and not by the declared
// type.
TEST_F(ImageManagerTest, EmbeddedPngPicturesDecodeWhateverTheirMimeTypeAndBlendOverTheirBackground)
{
    if (!Ready())
        return;
    const std::vector<uint32_t> rgb = ReadHexLines(Path("rgb.expected"));
    // The blend divides by 256 and not by 255, so even a fully transparent pixel is not quite the
    // background. The first pixel has alpha 0 over 20 80 C8 (hex): 32 * 255 // 256 = 31, 128 * 255
    // // 256 = 127 and 200 * 255 // 256 = 199, which makes 1f7fc7.
    const std::vector<uint32_t> rgba = ReadHexLines(Path("rgba.expected"));
    // Guards the references before they are used: an empty file would otherwise equal the empty
    // vector of a surface without pixels.
    ASSERT_EQ(rgb.size(), 40u * 30u);
    ASSERT_EQ(rgba.size(), 23u * 17u);
    const std::vector<std::pair<std::string, const std::vector<uint32_t>*>> cases = {
        {"png.mp3", &rgb}, {"png-as-jpeg.mp3", &rgb}, {"png-unnamed.mp3", &rgb}, {"rgba.mp3", &rgba}};
    for (const auto& [mp3, expected] : cases) {
        SCOPED_TRACE(mp3);
        CGUIImageManager manager;
        Song song(Path(mp3));
        ASSERT_TRUE(manager.SetSongArt(song.get()));
        EXPECT_EQ(SurfacePixels(manager.GetSurface()), *expected);
    }
}

// Two outcomes are kept apart. A picture found corrupt still counts as taken: SetSongArt returns
// true, IsCorrupt is set and the surface is 64 x 64 black. The cut PNG counts as no art:
// SetSongArt returns false, IsCorrupt stays false and the surface is 128 x 128.
TEST_F(ImageManagerTest, DamagedAndOversizedPicturesEndAsCorruptOrMissing)
{
    if (!Ready())
        return;
    struct Case {
        const char* mp3;
        // The value SetSongArt must return, which is also true for a corrupt picture.
        bool decoded;
        bool corrupt;
        int32_t width, height;
    };
    // The longest side taken is 8192 pixels: 8192 x 1 decodes at its own size and 8193 x 1 ends as
    // corrupt. The huge pictures claim 65535 x 65535 in their headers while holding the data of a
    // small one.
    const Case cases[] = {
        {"cut-jpeg.mp3", true, true, 64, 64},  {"cut-png.mp3", false, false, 128, 128},
        {"huge-jpeg.mp3", true, true, 64, 64}, {"huge-png.mp3", true, true, 64, 64},
        {"edge.mp3", true, false, 8192, 1},    {"over-edge.mp3", true, true, 64, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mp3);
        CGUIImageManager manager;
        Song song(Path(c.mp3));
        // On Linux ru_maxrss is the process's peak in kilobytes and never falls, so the difference
        // counts growth beyond the highest use so far. The bound is 64 MiB, whereas 65535 x 65535
        // pixels of four bytes would take about 17 GB; a buffer filled from the claimed size would
        // show up here.
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        EXPECT_EQ(manager.SetSongArt(song.get()), c.decoded);
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "kilobytes more at the peak";
        EXPECT_EQ(manager.IsCorrupt(), c.corrupt);
        ASSERT_NE(manager.GetSurface(), nullptr);
        EXPECT_EQ(manager.GetSurface()->GetFrameWidth(), c.width);
        EXPECT_EQ(manager.GetSurface()->GetFrameHeight(), c.height);
        if (c.corrupt) {
            const std::vector<uint32_t> pixels = SurfacePixels(manager.GetSurface());
            EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), int64_t(pixels.size())) << "black";
        }
    }
}

// How many light pixels (the placeholder's text) lie in the rows.
int LightPixels(CGUISurface* surface, int32_t top, int32_t bottom)
{
    // Looks at the lowest byte alone, which is enough to tell light text from a dark ground. `top`
    // is counted and `bottom` is not, so (48, 64) covers rows 48 to 63. The surface must exist and
    // have those rows, as nothing is checked here.
    int count = 0;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = 0; x < surface->GetFrameWidth(); ++x)
            count += (surface->GetPixels()[y * surface->GetStride() + x] & 0xFF) > 0x60;
    return count;
}

// The library area's side as the panel sees it: a list of songs, one of
// them current.
class CFakeSelection : public IAlbumArtSelection {
public:
    bool IsArtRegionShown() override { return true; }
    CSongInfo* GetSelectedSong() override { return current; }
    // A borrowed pointer without a reference of its own. The test must keep the song alive for as
    // long as a tick may read it, and clear or replace the pointer before the next tick once the
    // song is gone.
    CSongInfo* current = nullptr;
};

// Checks the placeholders by where their text lies. Each line takes 16 rows of the 128: the first
// lies in rows 48 to 63 for both placeholders, the second in rows 64 to 79 for corrupt art alone.
// The panel's surface is 128 x 128 even for cut-jpeg.mp3, which gives 64 x 64 black when
// SetSongArt is called directly.
TEST_F(ImageManagerTest, TheLibraryPanelShowsPlaceholdersForCorruptAndMissingArt)
{
    if (!Ready())
        return;
    CGUIImageManager panel;
    CFakeSelection selection;
    panel.SetFollowLibrarySelection(&selection);
    const std::vector<std::tuple<std::string, bool, bool>> cases = {
        // MP3, "Corrupt" / "Image Tag" (two lines), "No Album Art" (one line)
        {"cut-jpeg.mp3", true, false}, {"cut-png.mp3", false, true}, {"tone.mp3", false, true}};
    for (const auto& [mp3, corrupt, missing] : cases) {
        SCOPED_TRACE(mp3);
        Song song(Path(mp3));
        selection.current = song.get();
        // The panel limits how often it follows the selection, so the clock moves on a second
        // before the tick. This panel decodes without a worker, and the outcome can be checked
        // right after that one tick.
        Advance(1000);
        Tick();
        ASSERT_EQ(panel.GetCurrentSong(), song.get());
        EXPECT_EQ(panel.IsCorrupt(), corrupt);
        EXPECT_EQ(panel.HasNoArt(), missing);
        CGUISurface* surface = panel.GetSurface();
        ASSERT_EQ(surface->GetFrameWidth(), 128);
        ASSERT_EQ(surface->GetFrameHeight(), 128);
        EXPECT_GT(LightPixels(surface, 48, 64), 10);
        // Both ways are tested: the second line must be there for corrupt art and must be absent
        // for missing art.
        EXPECT_EQ(LightPixels(surface, 64, 80) > 10, corrupt);
        EXPECT_EQ(LightPixels(surface, 0, 48) + LightPixels(surface, 80, 128), 0);
    }
    // The last Song was released at the end of the loop, so the borrowed pointer is cleared before
    // another tick can read it.
    selection.current = nullptr;
    Advance(1000);
    Tick();
}

// Counts decodes instead of decoding.
class CCountingImageManager : public CGUIImageManager {
public:
    // Notes the time on the fixture's clock, so that decodes can be compared with the ticks. False
    // is the answer for a song without usable art, and no file is opened.
    bool SetSongArt(CSongInfo*) override
    {
        decodeTimes.push_back(GUIToolkitFixture::Now());
        return false;
    }
    std::vector<uint32_t> decodeTimes;
};

// Checks the limit and the following together, so neither decoding on every change nor waiting
// until the selection rests would pass. The paths do not exist and the decodes are only counted,
// so no tool is needed and Ready is not called.
TEST_F(ImageManagerTest, ASelectionSteppedTenTimesASecondIsDecodedAtMostTwiceASecond)
{
    std::vector<CSongInfo*> songs;
    for (int i = 0; i < 40; ++i)
        songs.push_back(NewSong(u"/nowhere/" + Utf8ToWide(std::to_string(i)) + u".mp3"));
    CCountingImageManager panel;
    CFakeSelection selection;
    panel.SetFollowLibrarySelection(&selection);
    // Four seconds of 16 ms GUI ticks, the selection one row further every
    // 100 ms, then two quiet seconds.
    const uint32_t start = Now();
    // Steps of 16 up to 6000 make 375 ticks. The last moving step is t = 3984, and 3984 / 100 = 39
    // is the last of the 40 songs; row 39 is first selected at t = 3904.
    for (uint32_t t = 0; t < 6000; t += 16) {
        if (t < 4000)
            selection.current = songs[t / 100];
        Tick();
    }
    ASSERT_FALSE(panel.decodeTimes.empty());
    // Compares each decode with the one two before it, so two may lie close together but a third
    // may not: times 0, 400, 1000 pass and 0, 400, 900 fail.
    for (size_t i = 2; i < panel.decodeTimes.size(); ++i)
        EXPECT_GE(panel.decodeTimes[i] - panel.decodeTimes[i - 2], 1000u) << "decode " << i;
    // Four seconds at two decodes a second make about eight; one either way is allowed for where
    // the ticks fall.
    EXPECT_GE(panel.decodeTimes.size(), 7u) << "the panel keeps following";
    EXPECT_LE(panel.decodeTimes.size(), 9u);
    EXPECT_EQ(panel.GetCurrentSong(), songs[39]) << "the last row is shown once the selection rests";
    // The movement ends by 4000 ms, so the last row must be decoded within about half a second
    // more, with some ticks to spare.
    EXPECT_LT(panel.decodeTimes.back() - start, 4600u);
    selection.current = nullptr;
    for (CSongInfo* song : songs)
        song->Release();
}

// Both messages only mark the view; the decode happens in the next Run, which is why
// IsUpdateNeeded and the count are checked separately. kChangeImage is compared with the song
// already shown, while kSongArtChanged must not be, because the picture behind an unchanged record
// is what changed.
TEST_F(ImageManagerTest, ChangeImageOfTheShownSongIsNoChangeWhileArtChangedAlwaysDecodesAgain)
{
    // The deleter gives back the reference that NewSong took. Declared before the view, the song
    // is also destroyed after it.
    std::unique_ptr<CSongInfo, void (*)(CSongInfo*)> song(NewSong(u"/nowhere/a.mp3"),
                                                          [](CSongInfo* s) { s->Release(); });
    CCountingImageManager view;
    // This first Run uses up the update a new view starts with, so a later true can only come from
    // the message. With no song set it decodes nothing, and the count after the next Run is 1.
    view.Run();
    ASSERT_FALSE(view.IsUpdateNeeded());
    EXPECT_TRUE(SendInternalMessage(kChangeImage, song.get(), nullptr));
    EXPECT_TRUE(view.IsUpdateNeeded());
    view.Run();
    EXPECT_EQ(view.decodeTimes.size(), 1u);
    EXPECT_TRUE(SendInternalMessage(kChangeImage, song.get(), nullptr));
    EXPECT_FALSE(view.IsUpdateNeeded()) << "the same song again";
    EXPECT_TRUE(SendInternalMessage(kSongArtChanged, song.get(), nullptr));
    EXPECT_TRUE(view.IsUpdateNeeded()) << "its art was written";
    view.Run();
    EXPECT_EQ(view.decodeTimes.size(), 2u);
    SendInternalMessage(kChangeImage, nullptr, nullptr);
    view.Run();
}

// Uses plain byte files and no GUI fixture, so it runs without the picture tools.
TEST(PictureStreamTests, SignaturesAreReadAndThePositionPutBack)
{
    testsupport::TempDir dir;
    const std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    const std::vector<unsigned char> jfif = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1};
    // Each byte matches the start of `jfif`, but the data ends right after the letters. The length
    // alone makes it fail, and the read has by then moved the position to 10.
    const std::vector<unsigned char> ten = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        bool isPng, isJfif;
        int64_t positionAfterJfif;
    };
    const Case cases[] = {
        {"a.png", png, true, false, 0},
        {"a.jpg", jfif, false, true, 0},
        {"ten.jpg", ten, false, false, 10}, // too short: stays advanced
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        testsupport::WriteFileBytes(path, c.bytes);
        platform::CPictureFile file;
        ASSERT_TRUE(file.Open(path.string()));
        // The order matters: both checks read from the current position on one open file. The PNG
        // check must leave it at 0, or the JFIF check after it would start in the middle of the
        // signature.
        EXPECT_EQ(IsPngStream(&file), c.isPng);
        EXPECT_EQ(file.Tell(), 0);
        EXPECT_EQ(IsJfifStream(&file), c.isJfif);
        EXPECT_EQ(file.Tell(), c.positionAfterJfif);
        EXPECT_EQ(IsImageFile(path.u16string()), c.isPng || c.isJfif);
        EXPECT_EQ(IsPngFile(path.u16string()), c.isPng);
    }
    // A null stream and a file that does not exist are answered with false.
    EXPECT_FALSE(IsPngStream(nullptr));
    EXPECT_FALSE(IsImageFile((dir / "none.png").u16string()));
}

// ---- The album-art manager ----

int32_t ArtState(CSongInfo* song)
{
    // The manager's worker can change the state while a test reads it, so the lock is held until
    // the value has been copied out; the pointer from GetValue is not used after that. A record
    // with no value reads as 0.
    std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
    const void* value = song->GetValue(kColumnAlbumArtState);
    int32_t state = 0;
    if (value)
        std::memcpy(&state, value, sizeof state);
    return state;
}

// Adds a manager to the picture fixtures. With its thread stopped, Request only queues, and
// ProcessRequests(n) handles up to n songs on the test's own thread, so queue length, slots and
// states can be checked between steps without waiting.
class AlbumArtManagerTest : public ImageManagerTest {
protected:
    // The worker is stopped: the test steps the queue itself.
    void SetUp() override
    {
        ImageManagerTest::SetUp();
        m_manager = std::make_unique<CAlbumArtManager>();
        m_manager->StopThread();
    }
    void TearDown() override
    {
        // The manager goes first, so that nothing posts any more; messages still undelivered are
        // then freed before the base fixture is taken down.
        m_manager.reset();
        FreePostedMessages();
        ImageManagerTest::TearDown();
    }
    std::unique_ptr<CAlbumArtManager> m_manager;
};

TEST_F(AlbumArtManagerTest, RequestsAreQueuedOnceDecodedInOrderAndTheOldestPictureGivesWay)
{
    if (!Ready())
        return;
    CRecordingReceiver ready({kAlbumArtReady});
    // 76 records of one tagged file: 76 distinct pictures for the cache.
    std::vector<std::unique_ptr<Song>> songs;
    // The cache goes by record and not by file, so one MP3 opened 76 times fills as many places as
    // 76 different songs would.
    for (int i = 0; i < 76; ++i)
        songs.push_back(std::make_unique<Song>(Path("colour.mp3")));
    m_manager->Request(songs[0]->get());
    m_manager->Request(songs[0]->get());
    EXPECT_EQ(m_manager->QueuedCount(), 1u) << "a queued song is not queued twice";
    // Songs 1 to 74 join song 0 and make 75 requests, one for each slot. The 1000 passed below is
    // just a limit above that length; the call returns once the queue is empty.
    for (int i = 1; i < 75; ++i)
        m_manager->Request(songs[i]->get());
    m_manager->ProcessRequests(1000);
    EXPECT_EQ(m_manager->QueuedCount(), 0u);
    EXPECT_TRUE(m_manager->IsCachedInSlot(songs[0]->get(), 0));
    EXPECT_EQ(ArtState(songs[0]->get()), CAlbumArtManager::kArtCached);
    EXPECT_EQ(m_manager->GetReplacementPosition(), 0) << "75 slots filled, back at the first";
    m_manager->Request(songs[75]->get());
    m_manager->ProcessRequests(1);
    EXPECT_TRUE(m_manager->IsCachedInSlot(songs[75]->get(), 0)) << "the 76th replaces the first";
    int32_t w = 0, h = 0;
    // A size of 0 is how the manager says that a song has no cached picture; song 0 lost its slot
    // to song 75.
    m_manager->CachedSize(songs[0]->get(), w, h);
    EXPECT_EQ(w, 0);
    // The manager posts its messages instead of sending them, so the receiver sees none until they
    // are delivered here. 75 decodes and the replacement make 76.
    DeliverPostedMessages();
    EXPECT_EQ(ready.records.size(), 76u);

    // Art written anew: queued, then reloaded by the worker into its own
    // slot; the position stays.
    const int32_t position = m_manager->GetReplacementPosition();
    EXPECT_TRUE(SendInternalMessage(kSongArtChanged, songs[10]->get(), nullptr));
    EXPECT_EQ(m_manager->QueuedCount(), 1u);
    m_manager->ProcessRequests(1);
    EXPECT_TRUE(m_manager->IsCachedInSlot(songs[10]->get(), 10));
    EXPECT_EQ(m_manager->GetReplacementPosition(), position);

    // No picture, or one that does not decode: state 2, no slot.
    for (const char* mp3 : {"tone.mp3", "cut-jpeg.mp3", "cut-png.mp3"}) {
        SCOPED_TRACE(mp3);
        // The damaged JPEG has to leave no slot here, although CGUIImageManager::SetSongArt
        // answers true for it and supplies a black surface. The manager must look at the corrupt
        // state as well as the return value.
        Song bare(Path(mp3));
        m_manager->Request(bare.get());
        m_manager->ProcessRequests(1);
        EXPECT_EQ(ArtState(bare.get()), CAlbumArtManager::kNoUsableArt);
        m_manager->CachedSize(bare.get(), w, h);
        EXPECT_EQ(w, 0);
    }
}

// The song writer announces written art on its own thread, at exit too:
// the announcement only queues the song, the worker decodes it, so the
// writer's work never waits for a picture (a hostile one included).
TEST_F(AlbumArtManagerTest, ArtWrittenOnTheWritersThreadIsDecodedByTheWorker)
{
    if (!Ready())
        return;
    Song song(Path("colour.mp3"));
    std::thread writer([&] { SendInternalMessage(kSongArtChanged, song.get(), nullptr); });
    // After the join the writer has finished sending, so the checks below cannot run ahead of it.
    writer.join();
    int32_t w = 0, h = 0;
    m_manager->CachedSize(song.get(), w, h);
    EXPECT_EQ(w, 0) << "nothing decoded on the writer's thread";
    EXPECT_EQ(m_manager->QueuedCount(), 1u);
    m_manager->ProcessRequests(1);
    m_manager->CachedSize(song.get(), w, h);
    EXPECT_GT(w, 0);
    EXPECT_EQ(ArtState(song.get()), CAlbumArtManager::kArtCached);
    m_manager->Run(); // the references the worker gave up go on the GUI thread
}

// A picture that does not decode says nothing of the next song's.
TEST_F(AlbumArtManagerTest, APictureAfterACorruptOneIsCached)
{
    if (!Ready())
        return;
    // The corrupt song has to be requested first: requests are handled in order, and the test is
    // about what the first decode leaves behind for the second.
    Song corrupt(Path("cut-jpeg.mp3")), good(Path("colour.mp3"));
    m_manager->Request(corrupt.get());
    m_manager->Request(good.get());
    m_manager->ProcessRequests(2);
    EXPECT_EQ(ArtState(corrupt.get()), CAlbumArtManager::kNoUsableArt);
    EXPECT_EQ(ArtState(good.get()), CAlbumArtManager::kArtCached);
    int32_t w = 0, h = 0;
    m_manager->CachedSize(good.get(), w, h);
    EXPECT_GT(w, 0);
}

// Channels of two 0xRRGGBB pixels differ by at most `tolerance`.
bool Near(uint32_t a, uint32_t b, int tolerance)
{
    // The shifts pick blue, green and red in turn; the top byte is ignored. Each channel becomes
    // an int before the subtraction, since an unsigned difference below zero would wrap. 0x00C000
    // and 0x01BF02 differ by 2, 1 and 1 and are near at a tolerance of 2.
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

TEST_F(AlbumArtManagerTest, AWidePictureIsCachedAt300By200AndDrawnLetterboxedInBlack)
{
    if (!Ready())
        return;
    // ImageMagick's 600 x 400 picture as PNG and as JPEG (whose flat colour
    // may come back a step off).
    for (const auto& [file, tolerance] : {std::pair<const char*, int>{"wide.mp3", 0}, {"wide-jpeg.mp3", 2}}) {
        SCOPED_TRACE(file);
        Song wide(Path(file));
        m_manager->Request(wide.get());
        m_manager->ProcessRequests(1);
        int32_t w = 0, h = 0;
        m_manager->CachedSize(wide.get(), w, h);
        // The cache keeps the picture reduced to half, with its proportions: 600 x 400 becomes 300
        // x 200.
        EXPECT_EQ(w, 300);
        EXPECT_EQ(h, 200);
        CGUISurface target(CBigRect(0, 100, 0, 100));
        // White shows neither as the picture nor as the bars, so black rows found later must have
        // been drawn by the manager.
        target.FillColor(0xFFFFFF);
        ASSERT_TRUE(target.BeginDraw());
        EXPECT_TRUE(m_manager->Draw(wide.get(), CBigRect(0, 100, 0, 100)));
        target.EndDraw();
        // 100 x 66 at y 17: rows 17..82 green, the rest black.
        for (int32_t y = 0; y < 100; ++y) {
            // Column 50 runs down the middle. A width of 100 gives 100 * 200 / 300 = 66 whole
            // rows, and (100 - 66) / 2 = 17 rows are left above; the other 17 are rows 83 to 99.
            const uint32_t pixel = target.GetPixels()[y * target.GetStride() + 50] & 0xFFFFFF;
            if (y >= 17 && y < 83)
                EXPECT_TRUE(Near(pixel, 0x00C000u, tolerance)) << y << " " << std::hex << pixel;
            else
                EXPECT_EQ(pixel, 0u) << y;
        }
    }
}

TEST_F(AlbumArtManagerTest, APngWithAlphaIsCachedOverItsBackgroundColour)
{
    if (!Ready())
        return;
    Song song(Path("rgba.mp3"));
    m_manager->Request(song.get());
    m_manager->ProcessRequests(1);
    EXPECT_EQ(ArtState(song.get()), CAlbumArtManager::kArtCached);
    int32_t w = 0, h = 0;
    m_manager->CachedSize(song.get(), w, h);
    // A small picture is cached at its own size and not enlarged.
    EXPECT_EQ(w, 23);
    EXPECT_EQ(h, 17);
    // Drawn at its own size: PIL's pixels blended over bKGD by the formula.
    const std::vector<uint32_t> expected = ReadHexLines(Path("rgba.expected"));
    ASSERT_EQ(expected.size(), 23u * 17u);
    // The rectangle takes top, bottom, left, right: 17 rows of 23 pixels. It equals the picture's
    // size, so no scaling or letterboxing changes the pixels compared below.
    CGUISurface target(CBigRect(0, 17, 0, 23));
    ASSERT_TRUE(target.BeginDraw());
    EXPECT_TRUE(m_manager->Draw(song.get(), CBigRect(0, 17, 0, 23)));
    target.EndDraw();
    // Samples the corners, the middles of the sides and the centre. The expected list has no
    // padding, so row y begins at y * 23, while the target is stepped by its stride.
    for (int32_t y : {0, 8, 16})
        for (int32_t x : {0, 11, 22}) {
            const uint32_t pixel = target.GetPixels()[y * target.GetStride() + x] & 0xFFFFFF;
            EXPECT_TRUE(Near(pixel, expected[size_t(y * 23 + x)], 2))
                << x << "," << y << " " << std::hex << pixel << " " << expected[size_t(y * 23 + x)];
        }
}

TEST_F(AlbumArtManagerTest, TheArtCellAsksForThePictureThenDrawsItFromTheCache)
{
    if (!Ready())
        return;
    // The cell draws through the global manager, so the test puts its own there for the while. The
    // old pointer must be back before TearDown destroys m_manager, or the global would point to a
    // dead object.
    CAlbumArtManager* before = gAlbumArtManager;
    gAlbumArtManager = m_manager.get();
    Song song(Path("wide.mp3"));
    auto* entry = new CSongEntry(song.get());
    entry->AddRef();
    {
        CGUISongEntryData row(entry, nullptr);
        CGUISurface target(CBigRect(0, 40, 0, 40));
        // Starts from white on each call, so a pixel from the draw before cannot count. Row 20 of
        // the 40 lies inside the letterboxed picture: 40 * 200 / 300 = 26 rows, beginning at row
        // 7.
        auto centre = [&] {
            target.FillColor(0xFFFFFF);
            EXPECT_TRUE(target.BeginDraw());
            row.DrawArtCell(CBigRect(0, 40, 0, 40));
            target.EndDraw();
            return target.GetPixels()[20 * target.GetStride() + 20] & 0xFFFFFF;
        };
        EXPECT_NE(centre(), 0x00C000u) << "the default picture while the song waits";
        // Drawing the cell is what queued the song; the test itself makes no request.
        EXPECT_EQ(m_manager->QueuedCount(), 1u);
        m_manager->ProcessRequests(1);
        EXPECT_EQ(ArtState(song.get()), CAlbumArtManager::kArtCached);
        EXPECT_EQ(centre(), 0x00C000u) << "the cached picture";
    }
    entry->Release();
    gAlbumArtManager = before;
}

// The worker thread itself: rows ask and draw on this thread while it
// decodes; every song ends cached and the cache keeps its size.
TEST_F(ImageManagerTest, TheWorkerFillsTheCacheWhileRowsAskAndDraw)
{
    if (!Ready())
        return;
    // A manager with its thread running, unlike the one in AlbumArtManagerTest. Eight slots for
    // six songs mean that nothing is replaced, so each song can still be cached at the end.
    CAlbumArtManager manager(8);
    std::vector<std::unique_ptr<Song>> songs;
    for (int i = 0; i < 6; ++i)
        songs.push_back(std::make_unique<Song>(Path(i % 2 ? "png.mp3" : "colour.mp3")));
    CGUISurface target(CBigRect(0, 32, 0, 32));
    ASSERT_TRUE(target.BeginDraw());
    // Real time and not the fixture's clock, because the worker runs on its own. The 20 seconds
    // only bound a failing run; the loop ends as soon as each song is cached.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool all = false;
    while (!all && std::chrono::steady_clock::now() < end) {
        all = true;
        for (auto& song : songs) {
            // Draw both asks for a missing picture and draws a cached one. It is called for every
            // song on each pass, even after `all` has turned false.
            manager.Draw(song->get(), CBigRect(0, 32, 0, 32));
            all = all && ArtState(song->get()) == CAlbumArtManager::kArtCached;
        }
        DeliverPostedMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    target.EndDraw();
    EXPECT_TRUE(all) << "every song cached by the worker";
    EXPECT_EQ(manager.GetCacheSize(), 8);
    for (auto& song : songs) {
        int32_t w = 0, h = 0;
        manager.CachedSize(song->get(), w, h);
        EXPECT_GT(w, 0);
    }
}

// A record that notes the thread of its last release.
class CThreadNotingSong : public CSongInfo {
public:
    explicit CThreadNotingSong(std::thread::id* releasedOn) : CSongInfo(0, u"/nowhere/noted.mp3", false), m_on(releasedOn)
    {
    }
    // Takes the note before calling the base, as the record and its m_on may be gone afterwards.
    // The thread id it writes to belongs to the test and has to outlive the record.
    void OnFinalRelease() override
    {
        *m_on = std::this_thread::get_id();
        CSongInfo::OnFinalRelease();
    }

private:
    std::thread::id* m_on;
};

// A song whose picture lookup waits until the test lets it go, noting the
// thread it ran on.
class CHeldPictureSong : public CSongInfo {
public:
    // The MP3 kind leads the picture lookup to ReadTagLayout, where the song is held; the path
    // itself does not exist.
    CHeldPictureSong() : CSongInfo(0, u"/nowhere/held.mp3", false) { SetFileKind(kFileKindMp3); }
    // Reports its thread, then blocks. The wait gives up m_lock, so WaitForLookUp and LetGo can
    // still take it, and its condition covers a LetGo that came first as well as chance wakeups.
    // The false at the end makes the song one without art.
    bool ReadTagLayout() override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        lookedUpOn = std::this_thread::get_id();
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_letGo; });
        return false;
    }
    bool WaitForLookUp()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // A default thread id belongs to no thread, so it stands for "not looked up yet". After 60
        // seconds the answer is false, and the test fails instead of hanging.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return lookedUpOn != std::thread::id(); });
    }
    void LetGo()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Stays set, so later lookups of this song pass straight through.
        m_letGo = true;
        m_changed.notify_all();
    }
    // Written under m_lock. The test reads it without the lock, which works because WaitForLookUp
    // has by then seen the write.
    std::thread::id lookedUpOn;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_letGo = false;
};

// The library panel decodes on a worker: the GUI thread goes on ticking
// while a picture is being found and decoded, then shows the outcome.
TEST_F(ImageManagerTest, ThePanelDecodesOnItsWorkerWhileTheGuiThreadGoesOn)
{
    // Held by the test's own reference until after the inner block, so the record outlives the
    // panel and its worker.
    auto* song = new CHeldPictureSong();
    song->AddRef();
    {
        CGUIImageManager panel;
        panel.SetDecodeOnWorker(true);
        CFakeSelection selection;
        panel.SetFollowLibrarySelection(&selection);
        selection.current = song;
        Advance(1000);
        Tick();
        ASSERT_TRUE(song->WaitForLookUp());
        EXPECT_NE(song->lookedUpOn, std::this_thread::get_id());
        Ticks(10); // the GUI thread is free while the worker waits
        // The lookup is still held, so the panel may not report missing art yet: waiting and "no
        // art" are different states.
        EXPECT_FALSE(panel.HasNoArt());
        song->LetGo();
        // The worker needs real time and the panel takes over its outcome in a tick, so the loop
        // does both. 3000 rounds of 10 ms give it at least 30 seconds before the check below
        // fails.
        for (int i = 0; i < 3000 && !panel.HasNoArt(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            Tick();
        }
        EXPECT_TRUE(panel.HasNoArt());
        EXPECT_GT(LightPixels(panel.GetSurface(), 48, 64), 10) << "No Album Art";
        selection.current = nullptr;
    }
    song->Release();
}

// The song writer announces written art on its own thread: the element
// takes the new song on the GUI thread and lets the old one go there.
TEST_F(ImageManagerTest, ArtChangedOnAnotherThreadIsTakenAndReleasedOnTheGuiThread)
{
    // Declared before the record that writes to it. The default value means that nothing was
    // released yet, which is checked again after the writer has ended.
    std::thread::id releasedOn;
    auto* first = new CThreadNotingSong(&releasedOn);
    first->AddRef();
    CSongInfo* second = NewSong(u"/nowhere/second.mp3");
    CCountingImageManager panel;
    panel.SetCurrentSong(first);
    first->Release(); // the element holds the only reference
    std::thread writer([&] { SendInternalMessage(kSongArtChanged, second, nullptr); });
    writer.join();
    EXPECT_EQ(panel.GetCurrentSong(), first) << "nothing changes on the writer's thread";
    EXPECT_EQ(releasedOn, std::thread::id());
    // The tick on this thread is where the change is taken over: the panel then shows the second
    // song and drops the last reference to the first.
    Tick();
    EXPECT_EQ(panel.GetCurrentSong(), second);
    EXPECT_EQ(releasedOn, std::this_thread::get_id());
    // Whether the new song is decoded in the same tick or still waits for one is left open; one of
    // the two must hold.
    EXPECT_TRUE(panel.IsUpdateNeeded() || !panel.decodeTimes.empty());
    // Makes the panel give up the second song before the test releases its own reference.
    panel.SetCurrentSong(nullptr);
    second->Release();
}

} // namespace

