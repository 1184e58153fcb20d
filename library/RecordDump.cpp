/*
 * Turns a record file into an indented text listing and a set of counts. DumpRecordFile walks the
 * top-level records: the reader class supplies each header and payload, and the dumper class
 * prints the payload by the first letter of its tag, calling itself for records nested inside.
 * Both halves write to the same output string and the same summary, so the counts cover nested
 * records as well as top-level ones, except topLevelRecords.
 */
#include "library/RecordDump.h"

#include "core/ByteOrder.h"
#include "core/TextConversion.h"
#include "library/Journal.h"

#include <cstring>
#include <set>
#include <vector>

namespace {

// Each entry must be exactly four characters, because IsKnownRecordTag reads four bytes of it as
// one big-endian number. Adding a tag here removes its "(unknown)" mark; how its value prints
// still depends on its first letter alone.
const char* const kKnownTags[] = {
    "vrsn", "otrk", "ortk", "odir", "ordr", "ttyp", "pfil", "pvid", "tsng", "tart", "talb", "tgen", "tlen", "tsiz",
    "tbit", "tsmp", "tbpm", "tcom", "tgrp", "trmx", "tlbl", "tcmp", "ttyr", "tadd", "tcor", "tvfx", "tkey", "tiid",
    "uadd", "utkn", "ulbl", "utme", "ufsb", "udsc", "sbav", "bhrt", "bmis", "bply", "blop", "bitu", "bovc", "bcrt",
    "biro", "buns", "bbgl", "pdir", "tcrt", "rart", "rlut", "rurt", "brut", "trft", "urkt", "trpt", "urpt", "trtt",
    "tdtu",
};

// A journal used only for its record reader.
class CRecordReader : public CJournal {
public:
    CRecordReader() : CJournal(0, std::u16string(), 0) { SetReadOnly(true); }
    // The overrides answer false without touching a file; the dump uses just the inherited header
    // and buffer reading.
    bool Load() override { return false; }
    bool Rewrite() override { return false; }
    bool WriteOne() override { return false; }

protected:
    bool CheckVersion(std::FILE*) override { return false; }
    bool WriteVersion() override { return false; }
};

// The characters as stored ('\\' included: what it means depends on the
// drive); control characters as \xXX.
std::string QuotedText(const uint8_t* bytes, size_t length)
{
    // Two bytes make one unit, high byte first: 00 41 is "A". An odd last byte is left out, so 5
    // bytes give 2 units.
    std::u16string text;
    for (size_t i = 0; i + 1 < length; i += 2)
        text.push_back(char16_t((bytes[i] << 8) | bytes[i + 1]));
    return QuotedLiteral(text, true);
}

class CDumper {
public:
    explicit CDumper(std::string& out) : m_out(out) {}

    // One record whose payload is in memory.
    void Record(uint32_t tag, const uint8_t* payload, uint32_t length, int depth)
    {
        Line(depth, tag);
        // The version record is a text whatever its first letter says.
        const char letter = tag == JournalTag("vrsn") ? 't' : static_cast<char>(tag >> 24);
        char text[64];
        switch (letter) {
        case 'b':
            // The length is tested before a payload byte is read, since an empty payload may come
            // with a null pointer. The number cases below do the same.
            m_out += length >= 1 ? (payload[0] != 0 ? " bool 1" : " bool 0") : " bool (empty)";
            break;
        case 's':
            if (length >= 2) {
                std::snprintf(text, sizeof text, " u16 %u", unsigned((payload[0] << 8) | payload[1]));
                m_out += text;
            } else {
                m_out += " u16 (short)";
            }
            break;
        case 'u':
            if (length >= 4) {
                std::snprintf(text, sizeof text, " u32 %u", unsigned(BigEndian32(payload)));
                m_out += text;
            } else {
                m_out += " u32 (short)";
            }
            break;
        case 't':
        case 'p':
            m_out += letter == 't' ? " text " : " path ";
            m_out += QuotedText(payload, length);
            break;
        case 'o':
        case 'r': // the smart crate files' nested records ("rart", "rlut", "rurt")
            std::snprintf(text, sizeof text, " nested %u bytes", unsigned(length));
            m_out += text;
            break;
        default:
            std::snprintf(text, sizeof text, " raw %u bytes", unsigned(length));
            m_out += text;
            break;
        }
        Marks(tag);
        m_out += '\n';
        // The children follow once the parent's line is ended, one level deeper.
        if (letter == 'o' || letter == 'r')
            Nested(payload, length, depth + 1);
    }

    void Unread(uint32_t tag, uint32_t length, int depth)
    {
        Line(depth, tag);
        char text[64];
        std::snprintf(text, sizeof text, " %u bytes (unread)", unsigned(length));
        m_out += text;
        ++m_summary.unreadRecords;
        Marks(tag);
        m_out += '\n';
    }

    void Note(int depth, const std::string& note)
    {
        m_out.append(size_t(depth) * 2, ' ');
        m_out += note;
        m_out += '\n';
    }

    RecordDumpSummary& Summary() { return m_summary; }

private:
    void Line(int depth, uint32_t tag)
    {
        m_out.append(size_t(depth) * 2, ' ');
        m_out += JournalTagText(tag);
    }

    void Marks(uint32_t tag)
    {
        if (!IsKnownRecordTag(tag)) {
            m_out += " (unknown)";
            ++m_summary.unknownRecords;
        }
    }

    // The records inside a nested payload, bounded by it.
    void Nested(const uint8_t* payload, uint32_t length, int depth)
    {
        // Bounds the recursion. A level costs as little as the 8 bytes of a header, so a small
        // payload could otherwise nest thousands deep and exhaust the stack. Top-level records are
        // depth 0, so depth 32 is still listed and depth 33 gives this note.
        if (depth > kMaxDumpDepth) {
            Note(depth, "(nested deeper than " + std::to_string(kMaxDumpDepth) + " levels, not listed)");
            return;
        }
        uint32_t at = 0;
        while (at < length) {
            // A header takes 8 bytes (tag, then length). In a 15 byte payload whose first record
            // holds 4 bytes, the next starts at 12 and the 3 bytes left are reported as cut short.
            if (length - at < 8) {
                Note(depth, "(record cut short: " + std::to_string(length - at) + " bytes)");
                m_summary.cutShort = true;
                return;
            }
            const uint32_t tag = BigEndian32(payload + at);
            const uint32_t size = BigEndian32(payload + at + 4);
            at += 8;
            // Compared with what is left rather than as at + size, which could wrap in 32 bits: at
            // 8, a size of 0xFFFFFFFF would sum to 7 and pass.
            if (size > length - at) {
                Line(depth, tag);
                m_out += " (length " + std::to_string(size) + " runs past its record)\n";
                m_summary.cutShort = true;
                return;
            }
            Record(tag, payload + at, size, depth);
            at += size;
        }
    }

    std::string& m_out;
    RecordDumpSummary m_summary;
};

} // namespace

bool IsKnownRecordTag(unsigned int tag)
{
    // Built on the first call; the language makes that initialisation safe when several threads
    // arrive together.
    static const std::set<uint32_t> known = [] {
        std::set<uint32_t> tags;
        for (const char* name : kKnownTags)
            tags.insert(BigEndian32(reinterpret_cast<const uint8_t*>(name)));
        return tags;
    }();
    return known.count(tag) != 0;
}

RecordDumpSummary DumpRecordFile(std::FILE* file, std::string& out)
{
    CRecordReader reader;
    CDumper dumper(out);
    uint32_t tag = 0;
    uint32_t length = 0;
    while (true) {
        // Kept because reading a header moves past the bytes that a zero run has to count again
        // from its start.
        const long start = std::ftell(file);
        if (!reader.ReadRecordHeader(file, tag, length)) {
            if (reader.BufferLength() != 0) {
                dumper.Note(0, "(file ends inside a record header)");
                dumper.Summary().cutShort = true;
            }
            break;
        }
        if (tag == 0) {
            // A run of zero bytes, skipped as the loader does.
            std::fseek(file, start, SEEK_SET);
            // With 10 zero bytes before "otrk", the header read took 8 of them; counting from the
            // start gives 10, and stepping back over the "o" lets the next header begin there.
            long zeros = 0;
            int c = 0;
            while ((c = std::fgetc(file)) == 0)
                ++zeros;
            if (c != EOF)
                std::fseek(file, -1, SEEK_CUR);
            dumper.Note(0, "(zero run: " + std::to_string(zeros) + " bytes skipped)");
            ++dumper.Summary().zeroRuns;
            continue;
        }
        // Zero runs do not count as records, so firstRecordKnown describes the first real one,
        // even when its payload is too long to read.
        if (++dumper.Summary().topLevelRecords == 1)
            dumper.Summary().firstRecordKnown = IsKnownRecordTag(tag);
        if (length > CJournal::kBufferSize) {
            reader.FillBuffer(file, length);
            dumper.Unread(tag, length, 0);
            continue;
        }
        if (!reader.FillBuffer(file, length)) {
            dumper.Note(0, JournalTagText(tag) + " (file ends inside the record: " +
                               std::to_string(reader.BufferLength()) + " of " + std::to_string(length) + " bytes)");
            dumper.Summary().cutShort = true;
            break;
        }
        // For a length of 0 the vector is empty and data() may be null, which Record allows for.
        const std::vector<uint8_t> payload(reader.BufferData(), reader.BufferData() + reader.BufferLength());
        dumper.Record(tag, payload.data(), length, 0);
    }
    return dumper.Summary();
}
