#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The skin image table: named 32-bit images that buttons, knobs, meters and
// digits are made from. A record holds its height, its width and
// height x width pixels 0xTTRRGGBB, row after row from the top, TT being
// the transparency (0 opaque, 255 fully transparent).
//
// Threads: the table is set once at start-up (or by a test) and only read
// afterwards, on the GUI thread.
struct CSkinImage {
    int32_t height = 0;
    int32_t width = 0;
    const uint32_t* pixels = nullptr; // height x width, not owned
    // An image whose pixels are made on first use (the built-in skin decodes
    // only the images something draws): with pixels null, Pixels() asks
    // this source, passing the image and the source's key.
    const uint32_t* (*source)(const CSkinImage& image, size_t key) = nullptr;
    size_t sourceKey = 0;

    // The pixels, made first when the image has a source; null when there
    // are none. Readers of the pixels use this, not the member.
    const uint32_t* Pixels() const { return pixels != nullptr || source == nullptr ? pixels : source(*this, sourceKey); }

    // Reads a record in its stored form: signed 32-bit height, signed
    // 32-bit width (both little-endian), then the pixels. False when the
    // bytes are too few for the sizes they give or a size is negative.
    static bool FromRecord(const uint8_t* bytes, size_t length, CSkinImage& out, std::vector<uint32_t>& pixels);
};

struct SSkinImageEntry {
    const char16_t* name; // ends in ".png"; the table is sorted by name
    const CSkinImage* image;
};

// Installs the table (not copied: it must outlive every lookup). The
// built-in table is installed at start-up; tests install small ones.
void SetSkinImageTable(const SSkinImageEntry* entries, size_t count);

// The image of exactly that name (case-sensitive), or null.
const CSkinImage* FindSkinImageExact(const std::u16string& name);

// When the current colour profile has a name: the image named profile name,
// underscore, name, if the table has it; else the image of the plain name;
// else null.
const CSkinImage* FindSkinImage(const std::u16string& name);

// Decoding ahead. An image whose pixels are made on first use (a source and
// no pixels) costs its decoding where something first draws it: on the
// first frame, for every image on the screen. While the screens are built,
// the images surfaces are made from are noted (NoteSkinImageInUse, between
// StartNotingSkinImages and DecodeNotedSkinImagesAhead), and
// DecodeNotedSkinImagesAhead makes their pixels on a thread of its own
// while the rest of the start-up runs; an image the GUI thread asks for
// first is made there, once, as before. The pixels are the same either way.
// Images with pixels of their own (a test's table) are not noted.
void StartNotingSkinImages();
void NoteSkinImageInUse(const CSkinImage* image);
void DecodeNotedSkinImagesAhead();
// Waits until the images handed to the thread are made (a message box,
// which forks, and the tests wait for it).
void FinishSkinImageDecoding();
