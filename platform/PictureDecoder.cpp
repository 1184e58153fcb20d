#include "platform/PictureDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

// The two decoders follow one shape: an outer function owns the library's
// structures (plain C data), calls an inner function that sets the jump
// target and makes every library call, and destroys the structures on every
// path. The inner functions hold nothing with a destructor, so a long jump
// out of the library skips no C++ clean-up; a receiver that throws does so
// between library calls, and the outer function catches it.

namespace platform {

namespace {

// Progressive JPEG pictures are read scan by scan; a hostile file can list
// thousands of tiny scans that each cost a pass over the whole picture.
constexpr int kMaxJpegScans = 1000;
// What libjpeg may allocate for one picture (coefficient buffers of
// progressive pictures included); more is a fatal error.
constexpr long kMaxJpegMemory = 256L * 1024 * 1024;
// The largest PNG chunk other than image data libpng may allocate for, and
// how many ancillary chunks it keeps.
constexpr png_alloc_size_t kMaxPngChunkBytes = 8 * 1024 * 1024;
constexpr png_uint_32 kMaxPngChunks = 1000;
// Chunks nothing here reads: skipped unread rather than held in memory (a
// text chunk claiming 2 GB after the image data is otherwise allocated as
// claimed).
const png_byte kIgnoredPngChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0";
constexpr int kIgnoredPngChunkCount = 6;

std::FILE* AsFile(void* stream) { return static_cast<std::FILE*>(stream); }

// ---- JPEG ------------------------------------------------------------------

struct SJpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};


void JpegFatal(j_common_ptr info)
{
    // manager is the first member: the error manager's address is the
    // record's.
    auto* errors = reinterpret_cast<SJpegErrors*>(info->err);
    std::longjmp(errors->jump, 1);
}

// Warnings are not printed. A warning that the data is corrupt ends the
// decode while rows are still to come: libjpeg would go on with made-up
// data (zeros past a marker, padding past the end of the file) to the
// picture's full size, which a few bytes claiming thousands of rows turn
// into seconds of work. Once every row is out, the picture is whole.
void JpegQuiet(j_common_ptr) {}

bool IsCorruptDataWarning(int code)
{
    switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
#ifdef JWRN_ARITH_BAD_CODE
    case JWRN_ARITH_BAD_CODE:
#endif
        return true;
    default:
        return false;
    }
}

void JpegMessage(j_common_ptr info, int level)
{
    if (level >= 0 || !IsCorruptDataWarning(info->err->msg_code))
        return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->output_height == 0 || decompress->output_scanline < decompress->output_height)
        info->err->error_exit(info);
}

// The source: the file from its position, at most `left` bytes (the
// picture's own length), read in pieces. Its end ends the data: libjpeg
// then warns of a premature end, which ends the decode.
constexpr size_t kJpegSourcePiece = 4096;

struct SJpegSource {
    jpeg_source_mgr manager; // first: the manager's address is the record's
    std::FILE* stream;
    int64_t left;
    JOCTET buffer[kJpegSourcePiece];
};

void JpegSourceInit(j_decompress_ptr) {}
void JpegSourceTerm(j_decompress_ptr) {}

boolean JpegSourceFill(j_decompress_ptr info)
{
    auto* source = reinterpret_cast<SJpegSource*>(info->src);
    const size_t want = size_t(std::min<int64_t>(source->left, int64_t(kJpegSourcePiece)));
    const size_t got = want > 0 ? std::fread(source->buffer, 1, want, source->stream) : 0;
    source->left -= int64_t(got);
    if (got == 0) {
        // libjpeg's own answer to the end of the data: warn, then a fake
        // end-of-image marker.
        WARNMS(info, JWRN_JPEG_EOF);
        source->buffer[0] = 0xFF;
        source->buffer[1] = JPEG_EOI;
        source->manager.next_input_byte = source->buffer;
        source->manager.bytes_in_buffer = 2;
        return TRUE;
    }
    source->manager.next_input_byte = source->buffer;
    source->manager.bytes_in_buffer = got;
    return TRUE;
}

void JpegSourceSkip(j_decompress_ptr info, long count)
{
    auto* source = reinterpret_cast<SJpegSource*>(info->src);
    while (count > long(source->manager.bytes_in_buffer)) {
        count -= long(source->manager.bytes_in_buffer);
        source->manager.bytes_in_buffer = 0;
        JpegSourceFill(info);
    }
    if (count > 0) {
        source->manager.next_input_byte += count;
        source->manager.bytes_in_buffer -= size_t(count);
    }
}

// The most pixels one byte of compressed data can stand for. Every 8 x 8
// block of a Huffman-coded picture takes at least a bit of its first
// component's DC code, so a byte holds at most 8 blocks (512 pixels);
// arithmetic coding can go lower on flat pictures. A picture claiming
// more than this many times its bytes is refused before decoding, as no
// real picture can be that small.
constexpr int64_t kMaxJpegPixelsPerByte = 4096;
constexpr int64_t kMaxArithmeticJpegPixelsPerByte = 65536;

void JpegProgress(j_common_ptr info)
{
    if (!info->is_decompressor)
        return;
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxJpegScans)
        info->err->error_exit(info);
}

struct SJpegDecode {
    jpeg_decompress_struct info;
    SJpegErrors errors;
    jpeg_progress_mgr progress;
    SJpegSource source;
};

// Every libjpeg call of a decode. Nothing here has a destructor.
EPictureDecode RunJpeg(SJpegDecode& decode, IJpegReceiver& receiver)
{
    jpeg_decompress_struct& info = decode.info;
    if (setjmp(decode.errors.jump))
        return EPictureDecode::kCorrupt;
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = kMaxJpegMemory;
    info.progress = &decode.progress;
    info.src = &decode.source.manager;
    const int64_t present = decode.source.left;
    jpeg_read_header(&info, TRUE);
    if (info.image_width == 0 || info.image_height == 0 || info.image_width > JDIMENSION(kMaxPictureSide) ||
        info.image_height > JDIMENSION(kMaxPictureSide))
        return EPictureDecode::kCorrupt;
    const int64_t perByte = info.arith_code ? kMaxArithmeticJpegPixelsPerByte : kMaxJpegPixelsPerByte;
    if (int64_t(info.image_width) * int64_t(info.image_height) > present * perByte)
        return EPictureDecode::kCorrupt;
    receiver.BeginJpeg(int32_t(info.image_width), int32_t(info.image_height));
    jpeg_start_decompress(&info);
    const int32_t components = info.output_components;
    const int32_t length = int32_t(info.output_width) * components;
    JSAMPARRAY row = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, JDIMENSION(length), 1);
    while (info.output_scanline < info.output_height) {
        if (jpeg_read_scanlines(&info, row, 1) != 1)
            break;
        receiver.TakeJpegRow(int32_t(info.output_scanline) - 1, row[0], length, components);
    }
    jpeg_finish_decompress(&info);
    return EPictureDecode::kDecoded;
}

// ---- PNG -------------------------------------------------------------------

void PngFatal(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngQuiet(png_structp, png_const_charp) {}

int ChannelsOfColourType(int type)
{
    switch (type) {
    case 0: return 1; // grey
    case 2: return 3; // RGB
    case 3: return 1; // palette
    case 4: return 2; // grey and alpha
    case 6: return 4; // RGBA
    default: return 0;
    }
}

uint32_t BigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Looks at the header chunk before libpng allocates anything of the
// picture's size: false for a picture over the limits. The position is put
// back.
bool PngWithinLimits(CPictureFile& file)
{
    uint8_t head[26];
    const size_t got = file.Read(head, sizeof head);
    file.Skip(-int64_t(got));
    if (got < sizeof head || std::memcmp(head + 12, "IHDR", 4) != 0)
        return true; // libpng says what is wrong
    const uint32_t width = BigEndian32(head + 16);
    const uint32_t height = BigEndian32(head + 20);
    if (width > uint32_t(kMaxPictureSide) || height > uint32_t(kMaxPictureSide))
        return false;
    const int64_t bitsPerPixel = int64_t(head[24]) * ChannelsOfColourType(head[25]);
    const int64_t rowBytes = (int64_t(width) * bitsPerPixel + 7) / 8;
    return rowBytes * int64_t(height) <= kMaxPictureBytes;
}

// Every libpng call of a decode. Nothing here has a destructor.
EPictureDecode RunPng(png_structp png, png_infop info, std::FILE* stream, IPngReceiver& receiver)
{
    if (setjmp(png_jmpbuf(png)))
        return EPictureDecode::kRejected;
    png_init_io(png, stream);
    png_set_sig_bytes(png, 0);
    png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    png_set_chunk_cache_max(png, kMaxPngChunks);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kIgnoredPngChunks, kIgnoredPngChunkCount);
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);

    SPngPicture picture;
    picture.width = int32_t(png_get_image_width(png, info));
    picture.height = int32_t(png_get_image_height(png, info));
    picture.bitDepth = png_get_bit_depth(png, info);
    picture.channels = png_get_channels(png, info);
    picture.rows = png_get_rows(png, info);
    png_colorp palette = nullptr;
    int paletteCount = 0;
    if (png_get_PLTE(png, info, &palette, &paletteCount) & PNG_INFO_PLTE) {
        static_assert(sizeof(png_color) == 3, "palette entries are RGB byte triples");
        picture.palette = reinterpret_cast<const uint8_t*>(palette);
        picture.paletteCount = paletteCount;
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    png_color_16p transparentColour = nullptr;
    if ((png_get_tRNS(png, info, &alpha, &alphaCount, &transparentColour) & PNG_INFO_tRNS) && alpha) {
        picture.transparency = alpha;
        picture.transparencyCount = alphaCount;
    }
    png_color_16p background = nullptr;
    if (png_get_bKGD(png, info, &background) & PNG_INFO_bKGD) {
        picture.hasBackground = true;
        picture.backgroundRed = uint8_t(background->red & 0xFF);
        picture.backgroundGreen = uint8_t(background->green & 0xFF);
        picture.backgroundBlue = uint8_t(background->blue & 0xFF);
    }
    if (picture.rows == nullptr)
        return EPictureDecode::kRejected;
    receiver.TakePng(picture);
    return EPictureDecode::kDecoded;
}

} // namespace

// ---- The file --------------------------------------------------------------

CPictureFile::~CPictureFile() { Close(); }

bool CPictureFile::Open(const std::string& utf8Path)
{
    Close();
    m_stream = std::fopen(utf8Path.c_str(), "rb");
    return m_stream != nullptr;
}

bool CPictureFile::OpenMemory(const void* bytes, size_t size)
{
    Close();
    static const char kEmpty = 0;
    // fmemopen refuses a size of 0 on older C libraries: an empty file is a
    // one-byte buffer read to its end.
    if (size == 0) {
        m_stream = fmemopen(const_cast<char*>(&kEmpty), 1, "rb");
        if (m_stream)
            std::fseek(AsFile(m_stream), 1, SEEK_SET);
        return m_stream != nullptr;
    }
    m_stream = fmemopen(const_cast<void*>(bytes), size, "rb");
    return m_stream != nullptr;
}

void CPictureFile::Close()
{
    if (m_stream)
        std::fclose(AsFile(m_stream));
    m_stream = nullptr;
}

bool CPictureFile::Seek(int64_t position)
{
    return m_stream && position >= 0 && fseeko(AsFile(m_stream), off_t(position), SEEK_SET) == 0;
}

bool CPictureFile::Skip(int64_t delta) { return m_stream && fseeko(AsFile(m_stream), off_t(delta), SEEK_CUR) == 0; }

int64_t CPictureFile::Tell() const { return m_stream ? int64_t(ftello(AsFile(m_stream))) : -1; }

size_t CPictureFile::Read(void* into, size_t size) { return m_stream ? std::fread(into, 1, size, AsFile(m_stream)) : 0; }

// ---- Decoding --------------------------------------------------------------

bool IsPngSignature(const uint8_t* bytes, size_t size)
{
    return bytes != nullptr && size >= 8 && png_sig_cmp(const_cast<png_bytep>(bytes), 0, 8) == 0;
}

EPictureDecode DecodeJpegStream(CPictureFile& file, IJpegReceiver& receiver, int64_t length)
{
    if (!file.IsOpen())
        return EPictureDecode::kCorrupt;
    // The bytes present: the picture's own length, never past the file's end.
    const int64_t position = file.Tell();
    int64_t present = -1;
    if (position >= 0 && fseeko(AsFile(file.Stream()), 0, SEEK_END) == 0) {
        present = int64_t(ftello(AsFile(file.Stream()))) - position;
        if (!file.Seek(position))
            present = -1;
    }
    if (present < 0)
        return EPictureDecode::kCorrupt;
    if (length >= 0)
        present = std::min(present, length);
    auto decode = std::make_unique<SJpegDecode>();
    std::memset(decode.get(), 0, sizeof(SJpegDecode));
    decode->source.stream = AsFile(file.Stream());
    decode->source.left = present;
    decode->source.manager.init_source = JpegSourceInit;
    decode->source.manager.fill_input_buffer = JpegSourceFill;
    decode->source.manager.skip_input_data = JpegSourceSkip;
    decode->source.manager.resync_to_restart = jpeg_resync_to_restart;
    decode->source.manager.term_source = JpegSourceTerm;
    decode->info.err = jpeg_std_error(&decode->errors.manager);
    decode->errors.manager.error_exit = JpegFatal;
    decode->errors.manager.output_message = JpegQuiet;
    decode->errors.manager.emit_message = JpegMessage;
    decode->progress.progress_monitor = JpegProgress;
    EPictureDecode result = EPictureDecode::kCorrupt;
    try {
        result = RunJpeg(*decode, receiver);
    } catch (...) {
        result = EPictureDecode::kCorrupt;
    }
    jpeg_destroy_decompress(&decode->info);
    return result;
}

EPictureDecode DecodePngStream(CPictureFile& file, IPngReceiver& receiver)
{
    if (!file.IsOpen())
        return EPictureDecode::kRejected;
    if (!PngWithinLimits(file))
        return EPictureDecode::kCorrupt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFatal, PngQuiet);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    EPictureDecode result = EPictureDecode::kRejected;
    if (png && info) {
        try {
            result = RunPng(png, info, AsFile(file.Stream()), receiver);
        } catch (...) {
            result = EPictureDecode::kCorrupt;
        }
    }
    png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
    return result;
}

} // namespace platform
