/*
 * Rewrites an Ogg Vorbis file into a temporary file with a new comment header, copying the audio
 * packets without decoding them. OggRewriteState is the input side: it takes pages from the
 * source, keeps the two headers that are copied unchanged and hands out audio packets.
 * COggVorbisTagWriter is the output side: repeated calls of WriteAllTagsStep move m_step through
 * headers, audio and remaining pages, and m_out puts the packets on new pages. A failed open or
 * write sets m_error and m_nothingPending, and the next call then discards the temporary file
 * instead of installing it.
 */
#include "formats/OggVorbisTagWriter.h"

#include "formats/OggVorbisComments.h"
#include "library/songs/SongInfo.h"

#include <vorbis/codec.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kReadChunkBytes = 4096;
constexpr int kPacketsPerStep = 256;

} // namespace

// The input side of a rewrite: the source's pages and packets, its headers
// and the comment list they carry.
struct OggRewriteState {
    FILE* input = nullptr;
    ogg_sync_state sync{};
    // These flags record which library structures have been set up, so Clear can run after a
    // failure at any point in Open, and a second time from the destructor.
    bool syncInitialised = false;
    ogg_stream_state stream{};
    bool streamInitialised = false;
    vorbis_info info{};
    vorbis_comment comments{};
    bool vorbisInitialised = false;
    int serial = 0;
    std::vector<unsigned char> identification;
    std::vector<unsigned char> codebooks;
    std::string lastError;
    std::string vendor;
    // Set when the page that ended the first stream belongs to another one. That page has already
    // left the sync state, so step 2 must write it from this copy before the rest.
    bool hasExtraPage = false;
    std::vector<unsigned char> extraPage; // header then body
    // While audio is read, true means that no further page is wanted from the first stream. Step 2
    // resets it and sets it again at the end of the file.
    bool inputEnded = false;

    ~OggRewriteState() { Clear(); }

    void Clear()
    {
        if (streamInitialised)
            ogg_stream_clear(&stream);
        if (syncInitialised)
            ogg_sync_clear(&sync);
        if (vorbisInitialised) {
            vorbis_comment_clear(&comments);
            vorbis_info_clear(&info);
        }
        streamInitialised = syncInitialised = vorbisInitialised = false;
    }

    // Reads up to one chunk into the sync state; the bytes read.
    size_t ReadChunk()
    {
        char* buffer = ogg_sync_buffer(&sync, kReadChunkBytes);
        if (buffer == nullptr)
            return 0;
        const size_t bytes = std::fread(buffer, 1, kReadChunkBytes, input);
        ogg_sync_wrote(&sync, static_cast<long>(bytes));
        return bytes;
    }

    int Fail(const char* text)
    {
        lastError = text;
        Clear();
        return -1;
    }

    // Reads the three headers; 0, or -1 with the error text.
    int Open(FILE* file)
    {
        input = file;
        ogg_sync_init(&sync);
        syncInitialised = true;
        const size_t bytes = ReadChunk();
        ogg_page page;
        // The first page must be complete within the first chunk, as no second read is tried. A
        // chunk shorter than 4096 bytes means the file itself ended, which picks the error text.
        if (ogg_sync_pageout(&sync, &page) != 1)
            return Fail(bytes < kReadChunkBytes ? "Input truncated or empty." : "Input is not an Ogg bitstream.");
        serial = ogg_page_serialno(&page);
        ogg_stream_init(&stream, serial);
        streamInitialised = true;
        vorbis_info_init(&info);
        vorbis_comment_init(&comments);
        vorbisInitialised = true;
        if (ogg_stream_pagein(&stream, &page) < 0)
            return Fail("Error reading first page of Ogg bitstream.");
        ogg_packet packet;
        if (ogg_stream_packetout(&stream, &packet) != 1)
            return Fail("Error reading initial header packet.");
        if (vorbis_synthesis_headerin(&info, &comments, &packet) < 0)
            return Fail("Ogg bitstream does not contain vorbis data.");
        // The packet points into memory of the stream state, which later pages may overwrite, so
        // the bytes are copied.
        identification.assign(packet.packet, packet.packet + packet.bytes);

        int read = 0;
        while (read < 2) {
            while (read < 2) {
                const int result = ogg_sync_pageout(&sync, &page);
                if (result == 0)
                    break;
                if (result != 1)
                    continue;
                ogg_stream_pagein(&stream, &page);
                while (read < 2) {
                    const int got = ogg_stream_packetout(&stream, &packet);
                    if (got == 0)
                        break;
                    // A header vorbis cannot take would leave the block
                    // sizes unknown and every granule position wrong.
                    if (got < 0 || vorbis_synthesis_headerin(&info, &comments, &packet) < 0)
                        return Fail("Corrupt secondary header.");
                    if (read == 1)
                        codebooks.assign(packet.packet, packet.packet + packet.bytes);
                    ++read;
                }
            }
            // Input is read only when the buffered pages are used up. Whatever is buffered after
            // the third header stays in the sync and stream states, where FetchNextPacket picks it
            // up.
            if (read < 2 && ReadChunk() == 0)
                return Fail("EOF before end of vorbis headers.");
        }
        vendor = comments.vendor != nullptr ? comments.vendor : "";
        return 0;
    }

    std::vector<std::string> CommentList() const
    {
        std::vector<std::string> list;
        for (int i = 0; i < comments.comments; ++i) {
            const int length = comments.comment_lengths[i];
            if (comments.user_comments[i] == nullptr || length < 0)
                list.emplace_back();
            else
                list.emplace_back(comments.user_comments[i], static_cast<size_t>(length));
        }
        return list;
    }

    // 1 with the next audio packet, 0 at the end of the first stream.
    int FetchNextPacket(ogg_packet& packet)
    {
        ogg_page page;
        while (ogg_stream_packetout(&stream, &packet) <= 0) {
            // Tested only when the stream state gives no packet, so the packets of the last page
            // are still delivered before the end is reported.
            if (inputEnded)
                return 0;
            while (ogg_sync_pageout(&sync, &page) <= 0)
                if (ReadChunk() == 0)
                    return 0;
            if (ogg_page_eos(&page)) {
                inputEnded = true;
            } else if (ogg_page_serialno(&page) != serial) {
                inputEnded = true;
                hasExtraPage = true;
                extraPage.assign(page.header, page.header + page.header_len);
                extraPage.insert(extraPage.end(), page.body, page.body + page.body_len);
                return 0;
            }
            ogg_stream_pagein(&stream, &page);
        }
        return 1;
    }
};

COggVorbisTagWriter::COggVorbisTagWriter(CSongInfo* song) : CTagWriter(song)
{
    if (song != nullptr && OpenSource() && CreateTemp())
        m_nothingPending = false;
}

COggVorbisTagWriter::~COggVorbisTagWriter()
{
    // The thread has to stop first, because the calls below free the state a step works on. The
    // source is closed after the rewrite state that reads from it is gone.
    StopThread();
    FinishRewrite();
    DiscardTemp();
    CloseSource();
}

void COggVorbisTagWriter::DiscardTemp()
{
    CTagWriter::DiscardTemp();
}

// The bit packer writes low bits first, so a vendor of 3 characters gets the length bytes 3, 0, 0,
// 0. No terminators are written. Vendor "abc" and one comment "A=b" make 7 + 4 + 3 + 4 + 4 + 3 + 1
// = 26 bytes.
std::vector<unsigned char> COggVorbisTagWriter::BuildCommentHeader(const std::vector<std::string>& comments,
                                                                   const std::string& vendor)
{
    oggpack_buffer pack;
    oggpack_writeinit(&pack);
    oggpack_write(&pack, 0x03, 8);
    for (const char c : std::string("vorbis"))
        oggpack_write(&pack, static_cast<unsigned char>(c), 8);
    oggpack_write(&pack, static_cast<unsigned long>(vendor.size()), 32);
    for (const char c : vendor)
        oggpack_write(&pack, static_cast<unsigned char>(c), 8);
    oggpack_write(&pack, static_cast<unsigned long>(comments.size()), 32);
    for (const std::string& comment : comments) {
        oggpack_write(&pack, static_cast<unsigned long>(comment.size()), 32);
        for (const char c : comment)
            oggpack_write(&pack, static_cast<unsigned char>(c), 8);
    }
    // The framing bit that Vorbis requires at the end of this header. It still takes a whole byte,
    // since oggpack_bytes rounds up.
    oggpack_write(&pack, 1, 1);
    const unsigned char* bytes = oggpack_get_buffer(&pack);
    std::vector<unsigned char> packet(bytes, bytes + oggpack_bytes(&pack));
    oggpack_writeclear(&pack);
    return packet;
}

bool COggVorbisTagWriter::WritePage(const ogg_page& page)
{
    return WriteTemp(page.header, static_cast<size_t>(page.header_len)) &&
           WriteTemp(page.body, static_cast<size_t>(page.body_len));
}

void COggVorbisTagWriter::FailRewrite()
{
    m_error = true;
    FinishRewrite();
}

void COggVorbisTagWriter::FinishRewrite()
{
    if (m_outInitialised) {
        ogg_stream_clear(&m_out);
        m_outInitialised = false;
    }
    m_commentHeader.clear();
    if (m_state != nullptr) {
        // False here means that a write failed midway or that the writer is being destroyed during
        // a rewrite.
        if (!m_state->inputEnded) {
            m_state->lastError = "Error writing stream to output. Output stream may be corrupted or truncated.";
            m_error = true;
        }
        m_lastError = m_state->lastError;
        m_state.reset();
    }
    m_nothingPending = true;
}

// Step 1 repeats until the packets run out: 600 audio packets take three calls. The default case
// only cleans up, so installing or discarding the temporary file is left to one more call.
void COggVorbisTagWriter::WriteAllTagsStep()
{
    if (m_nothingPending) {
        if (m_error)
            DiscardTemp();
        else
            ReplaceOriginal();
        Finish();
        return;
    }
    ogg_page page;
    switch (m_step) {
    case 0: {
        m_state = std::make_unique<OggRewriteState>();
        if (m_state->Open(m_source) != 0) {
            // Open has set its own text, so the state is dropped without FinishRewrite, which
            // would replace that text with the write error.
            m_lastError = m_state->lastError;
            m_state.reset();
            m_error = true;
            m_nothingPending = true;
            return;
        }
        std::vector<std::string> comments = m_state->CommentList();
        BuildVorbisComments(m_song, comments);
        m_commentHeader = BuildCommentHeader(comments, m_state->vendor);

        ogg_stream_init(&m_out, m_state->serial);
        m_outInitialised = true;
        ogg_packet identification{};
        identification.packet = m_state->identification.data();
        identification.bytes = static_cast<long>(m_state->identification.size());
        identification.b_o_s = 1;
        ogg_packet comment{};
        comment.packet = m_commentHeader.data();
        comment.bytes = static_cast<long>(m_commentHeader.size());
        ogg_packet codebooks{};
        codebooks.packet = m_state->codebooks.data();
        codebooks.bytes = static_cast<long>(m_state->codebooks.size());
        ogg_stream_packetin(&m_out, &identification);
        ogg_stream_packetin(&m_out, &comment);
        ogg_stream_packetin(&m_out, &codebooks);
        // Flushing, rather than waiting for full pages, makes the first audio packet start on a
        // fresh page, as Vorbis requires.
        while (ogg_stream_flush(&m_out, &page) != 0)
            if (!WritePage(page)) {
                FailRewrite();
                return;
            }
        m_step = 1;
        break;
    }
    case 1:
        for (int n = 0; n < kPacketsPerStep; ++n) {
            ogg_packet packet;
            if (m_state->FetchNextPacket(packet) == 0) {
                m_step = 2;
                break;
            }
            // Neighbouring blocks overlap, so a packet adds a quarter of the sum of both block
            // sizes in samples: 2048 after 256 adds (2048 + 256) / 4 = 576. The first packet adds
            // nothing.
            const long block = vorbis_packet_blocksize(&m_state->info, &packet);
            if (m_previousBlock != 0)
                m_granule += (block + m_previousBlock) / 4;
            m_previousBlock = block;
            bool wrote = true;
            // Pages are written before the new packet goes in, because a page takes its granule
            // position from the last packet that ends on it. The previous packet's flags say
            // whether the page must end there or merely may.
            if (m_needsFlush) {
                if (ogg_stream_flush(&m_out, &page) != 0)
                    wrote = WritePage(page);
            } else if (m_needsPageOut) {
                if (ogg_stream_pageout(&m_out, &page) != 0)
                    wrote = WritePage(page);
            }
            m_needsFlush = m_needsPageOut = false;
            if (!wrote) {
                FailRewrite();
                return;
            }
            if (packet.granulepos == -1) {
                packet.granulepos = m_granule;
                ogg_stream_packetin(&m_out, &packet);
            } else if (m_granule > packet.granulepos) {
                // The file states fewer samples than the blocks add up to, as when a stream's end
                // is trimmed. With 5000 counted and 4800 stored, 4800 is kept, and the flush ends
                // the page with this packet.
                m_granule = packet.granulepos;
                ogg_stream_packetin(&m_out, &packet);
                m_needsFlush = true;
            } else {
                ogg_stream_packetin(&m_out, &packet);
                m_needsPageOut = true;
            }
        }
        break;
    case 2: {
        // Set on the stream because the last packet is already in. Step 1 writes pages only ahead
        // of a new packet, so the last one still waits here and its page gets the end mark.
        m_out.e_o_s = 1;
        while (ogg_stream_flush(&m_out, &page) != 0)
            if (!WritePage(page)) {
                FailRewrite();
                return;
            }
        if (m_state->hasExtraPage &&
            !WriteTemp(m_state->extraPage.data(), m_state->extraPage.size())) {
            FailRewrite();
            return;
        }
        // From here the flag tells whether the rest of the file was copied, so FinishRewrite
        // reports a write that fails in the loop below.
        m_state->inputEnded = false;
        for (;;) {
            const int result = ogg_sync_pageout(&m_state->sync, &page);
            if (result == 0) {
                if (m_state->ReadChunk() == 0) {
                    m_state->inputEnded = true;
                    break;
                }
            } else if (result < 0) {
                m_state->lastError = "Corrupt or missing data, continuing...";
                m_error = true;
            } else {
                if (!WriteTemp(page.header, static_cast<size_t>(page.header_len))) {
                    std::fputs("Bumming out\n", stderr);
                    FailRewrite();
                    return;
                }
                if (!WriteTemp(page.body, static_cast<size_t>(page.body_len))) {
                    std::fputs("Bumming out 2\n", stderr);
                    FailRewrite();
                    return;
                }
            }
        }
        m_step = 3;
        break;
    }
    default:
        FinishRewrite();
        break;
    }
    CheckFileErrors();
    m_progress = m_nothingPending ? 0.99f : 0.25f * static_cast<float>(m_step);
}
