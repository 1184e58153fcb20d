// Paths dropped from another program, classified into the items of one
// dropped-paths payload: folders, audio files by their format's name,
// playlists, and pictures by their first bytes; everything else, and
// anything that is not there, adds nothing.
#include "app/DroppedPaths.h"
#include "core/TextConversion.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One classified path as the test compares it. The kind is held as a plain number, so an expected
// item can be written with a constant or a literal.
struct Item {
    std::string name; // relative to the folder
    int32_t kind;
    bool operator==(const Item& other) const { return name == other.name && kind == other.kind; }
};

// Feeds the paths in turn to a single payload and reads the items back in the order it visits
// them, so a case checks order and count as well as kinds.
std::vector<Item> Classify(const std::filesystem::path& base, const std::vector<std::string>& paths)
{
    auto* payload = new CGUIDragonDrop();
    // Paired with the Release below; the items are copied out before that reference is given up.
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kDroppedPaths);
    for (const std::string& path : paths)
        ClassifyDroppedPath(Utf8ToWide(path), payload);
    std::vector<Item> items;
    const std::string prefix = base.string() + "/";
    payload->VisitPaths([&](const SDroppedPath& item) {
        std::string path = WideToUtf8(item.path);
        // True just when the path starts with the folder. A path outside it keeps its full text
        // and so fails to match a short expected name.
        if (path.rfind(prefix, 0) == 0)
            path = path.substr(prefix.size());
        items.push_back({path, item.kind});
        return true;
    });
    payload->Release();
    return items;
}

void Write(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(DroppedPaths, EachPathBecomesTheItemOfItsKindOrNothing)
{
    testsupport::TempDir dir;
    const std::filesystem::path base = dir.Path();
    std::filesystem::create_directories(base / "crate");
    Write(base / "notes.txt", "text\n");
    Write(base / "set.m3u8", "#EXTM3U\n");
    Write(base / "list.M3U", "#EXTM3U\n");
    Write(base / "track.mp3", "not checked by name");
    Write(base / "a b.ogg", "OggS");
    // The length of 16 is needed because both headers contain zero bytes, at which a plain literal
    // would be cut off.
    const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    const std::string jpeg("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01", 16);
    Write(base / "cover.dat", png);     // a PNG under another name
    Write(base / "photo.mp4x", jpeg);   // a JPEG under another name
    Write(base / "fake.png", "no picture");
    // The target is never created, so the link itself is there but leads to no file.
    std::filesystem::create_symlink(base / "nowhere.ogg", base / "dangling.ogg");

    const std::string b = base.string() + "/";
    struct Case {
        std::vector<std::string> dropped;
        std::vector<Item> items;
    };
    // The bare 2 and 0 pin the numeric values of the playlist and audio kinds. "crate/" must come
    // back without its slash, while "." and ".." are expected to add nothing though those folders
    // exist.
    const std::vector<Case> cases = {
        {{b + "crate", b + "notes.txt"}, {{"crate", SDroppedPath::kFolder}}},
        {{b + "crate/"}, {{"crate", SDroppedPath::kFolder}}},
        {{b + "set.m3u8", b + "list.M3U"}, {{"set.m3u8", SDroppedPath::kPlaylistFile}, {"list.M3U", 2}}},
        {{b + "cover.dat", b + "photo.mp4x", b + "fake.png"},
         {{"cover.dat", SDroppedPath::kImageFile}, {"photo.mp4x", SDroppedPath::kImageFile}}},
        {{b + "track.mp3", b + "a b.ogg"}, {{"track.mp3", SDroppedPath::kAudioFile}, {"a b.ogg", 0}}},
        {{b + "gone.ogg", b + "dangling.ogg", b + ".", b + "..", b + "crate/.", ""}, {}},
        {{std::string(4096, 'x'), b + "bad\xff\xfe.ogg", b + "two\nlines.ogg"}, {}},
    };
    for (const Case& c : cases) {
        // Needs at least one path in each case.
        SCOPED_TRACE(c.dropped.front());
        EXPECT_EQ(Classify(base, c.dropped), c.items);
    }
    ClassifyDroppedPath(Utf8ToWide(b + "crate"), nullptr); // no payload: nothing happens
}

} // namespace
