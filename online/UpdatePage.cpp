/*
 * Builds the address that reports the program's version to the update page and opens it in the
 * browser. OpenUpdatePage reads the settings and passes them to BuildUpdateCheckUrl, which makes
 * the query text, takes its CRC, enciphers it, and encodes and escapes the joined bytes. The page
 * has to undo these steps in reverse, so their order and byte layout form a contract with it. A
 * version or address that does not fit ends the chain with a reason instead of a shortened
 * address.
 */
#include "online/UpdatePage.h"

#include "core/SettingsStore.h"
#include "core/ShellUtilities.h"
#include "core/TextConversion.h"
#include "online/BlowfishTables.h"

#include <b64/encode.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The name to the left of the equals sign in the query text; the cipher's key is a different
// value, kUpdateQueryKey.
constexpr char kQueryKey[] = "djzarno_version";

uint32_t ReadBigEndian(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void WriteBigEndian(uint32_t value, uint8_t* p)
{
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// Returns -1 for anything but a hexadecimal digit, which ReadUpdateQuerySettings uses to reject a
// whole block.
int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

} // namespace

std::string EncodeUpdateMessage(const std::vector<uint8_t>& message)
{
    // libb64's block coder; the line break its block end adds after the
    // last group is dropped.
    std::string text(message.size() * 2 + 8, '\0');
    // A 70-byte message makes 24 groups, 96 characters, and one line break after the 72nd, so 97
    // remain; twice the size plus 8 leaves ample room for that.
    base64::base64_encodestate state;
    base64::base64_init_encodestate(&state);
    int n = base64::base64_encode_block(reinterpret_cast<const char*>(message.data()),
                                        static_cast<int>(message.size()), text.data(), &state);
    n += base64::base64_encode_blockend(text.data() + n, &state);
    text.resize(static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// ---- CRC ----

uint16_t CCrc16::ReflectWord(uint16_t value)
{
    // Bit 0 trades places with bit 15, bit 1 with bit 14 and so on: 0x0001 becomes 0x8000.
    uint16_t reflected = 0;
    for (int bit = 0; bit < 16; ++bit)
        if (value & (1u << bit))
            reflected |= static_cast<uint16_t>(1u << (15 - bit));
    return reflected;
}

// Carries on from whatever reg holds, so a caller that feeds bytes itself must first set reg to
// initial, and must apply the output reflection and final XOR afterwards, as Compute does.
void CCrc16::Update(uint8_t byte)
{
    // Mirroring a byte as a 16-bit word leaves the result in the high half, hence the shift: 0x01
    // becomes 0x8000 and then 0x80.
    if (reflectInput)
        byte = static_cast<uint8_t>(ReflectWord(byte) >> 8);
    reg = static_cast<uint16_t>(reg ^ (byte << 8));
    for (int i = 0; i < 8; ++i)
        reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ polynomial : reg << 1);
}

// Restarts from initial on each call, so one object can serve several texts. Empty data gives 0
// with the default parameters: 0xFFFF reflected is 0xFFFF, and the final XOR clears it.
uint16_t CCrc16::Compute(const uint8_t* data, size_t length)
{
    reg = initial;
    for (size_t i = 0; i < length; ++i)
        Update(data[i]);
    uint16_t result = reflectOutput ? ReflectWord(reg) : reg;
    return static_cast<uint16_t>(result ^ finalXor);
}

// ---- Blowfish ----

CBlowfish::CBlowfish(const std::string& key)
{
    std::memcpy(m_p, kBlowfishInitialP, sizeof m_p);
    std::memcpy(m_s, kBlowfishInitialS, sizeof m_s);
    // An empty key leaves the P-array at its initial state; the test also keeps the modulo below
    // from dividing by zero.
    if (!key.empty()) {
        size_t at = 0;
        for (uint32_t& p : m_p) {
            uint32_t word = 0;
            // The 18 words use up 72 key bytes, so a short key repeats: "plumo" gives "plum" for
            // the first word and "oplu" for the second.
            for (int i = 0; i < 4; ++i, at = (at + 1) % key.size())
                word = (word << 8) | static_cast<uint8_t>(key[at]);
            p ^= word;
        }
    }
    uint32_t left = 0, right = 0;
    // Each result replaces two words that the next encipherment already uses, and left and right
    // carry over into the S-boxes. The P-array must therefore be finished first and the order
    // kept; any change gives a different cipher.
    for (size_t i = 0; i < 18; i += 2) {
        EncipherBlock(left, right);
        m_p[i] = left;
        m_p[i + 1] = right;
    }
    for (auto& box : m_s)
        for (size_t i = 0; i < 256; i += 2) {
            EncipherBlock(left, right);
            box[i] = left;
            box[i + 1] = right;
        }
}

// The additions wrap modulo 2^32, as the cipher requires; the mix of additions and XOR cannot be
// reordered.
uint32_t CBlowfish::F(uint32_t x) const
{
    return ((m_s[0][x >> 24] + m_s[1][(x >> 16) & 0xFF]) ^ m_s[2][(x >> 8) & 0xFF]) + m_s[3][x & 0xFF];
}

void CBlowfish::EncipherBlock(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left, r = right;
    for (int i = 0; i < 16; ++i) {
        l ^= m_p[i];
        r ^= F(l);
        std::swap(l, r);
    }
    // Undoes the swap of the last round, so that the two remaining P words meet the right halves.
    std::swap(l, r);
    r ^= m_p[16];
    l ^= m_p[17];
    left = l;
    right = r;
}

// The same rounds with the P-array taken from 17 down to 0, which reverses EncipherBlock; F itself
// needs no inverse.
void CBlowfish::DecipherBlock(uint32_t& left, uint32_t& right) const
{
    uint32_t l = left, r = right;
    for (int i = 17; i > 1; --i) {
        l ^= m_p[i];
        r ^= F(l);
        std::swap(l, r);
    }
    std::swap(l, r);
    r ^= m_p[1];
    l ^= m_p[0];
    left = l;
    right = r;
}

// Blocks are enciphered independently of each other. Trailing bytes short of a full block stay as
// they are, so callers pass a multiple of 8, such as the 64-byte chunks.
void CBlowfish::Encipher(uint8_t* data, size_t length) const
{
    for (size_t at = 0; at + 8 <= length; at += 8) {
        uint32_t left = ReadBigEndian(data + at);
        uint32_t right = ReadBigEndian(data + at + 4);
        EncipherBlock(left, right);
        WriteBigEndian(left, data + at);
        WriteBigEndian(right, data + at + 4);
    }
}

// ---- the query ----

const char kUpdateQueryKey[] = "plumo";
// Ends in a question mark because BuildUpdateCheckUrl appends the query directly; a stored address
// needs the same ending.
const char16_t kUpdatePageAddress[] = u"https://www.zarno.example/downloads/update/?";

UpdateInitialBlock BuiltInUpdateInitialBlock()
{
    // The fixed rule: an odd step through the byte values.
    UpdateInitialBlock block{};
    // As 151 is odd, the 64 bytes all differ; the first three are 0x5A, 0xF1 and 0x88.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>((i * 151u + 0x5Au) & 0xFFu);
    return block;
}

CUpdateQueryCipher::CUpdateQueryCipher(const std::string& text, const std::string& key,
                                       const UpdateInitialBlock& initialBlock)
{
    // The text with its NUL, zero-padded to whole chunks.
    const size_t withNul = text.size() + 1;
    // Rounds up to whole chunks: 63 characters plus the NUL fill 64 bytes, while 64 characters
    // need 128.
    const size_t padded = (withNul + kUpdateChunkSize - 1) / kUpdateChunkSize * kUpdateChunkSize;
    m_paddedLength = static_cast<uint32_t>(padded);
    std::vector<uint8_t> data(padded, 0);
    std::memcpy(data.data(), text.data(), text.size());
    const CBlowfish cipher(key);
    m_output.resize(4);
    // The length goes in front unenciphered.
    WriteBigEndian(m_paddedLength, m_output.data());
    for (size_t chunk = 0; chunk < padded; chunk += kUpdateChunkSize) {
        uint8_t* bytes = data.data() + chunk;
        for (size_t i = 0; i < kUpdateChunkSize; ++i)
            bytes[i] ^= initialBlock[i];
        cipher.Encipher(bytes, kUpdateChunkSize);
    }
    m_output.insert(m_output.end(), data.begin(), data.end());
}

std::optional<uint32_t> VersionQueryNumber(const VersionRecord& version)
{
    char digits[48];
    std::snprintf(digits, sizeof digits, "%u%u%u%u", version.major, version.minor, version.build, version.revision);
    // Read with saturation: a number that does not fit is refused, never
    // wrapped.
    errno = 0;
    const unsigned long long value = std::strtoull(digits, nullptr, 10);
    if (errno == ERANGE || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

bool BuildVersionQuery(std::string& text, const VersionRecord& version)
{
    const std::optional<uint32_t> number = VersionQueryNumber(version);
    if (!number)
        return false;
    char query[64];
    std::snprintf(query, sizeof query, "%s=%u;", kQueryKey, *number);
    text += query;
    return true;
}

// Starts from the built-in values and replaces each one separately, so one unusable setting does
// not discard the others.
UpdateQuerySettings ReadUpdateQuerySettings()
{
    UpdateQuerySettings settings;
    std::u16string value;
    if (ReadSettingString(u"Update_Page_Address", value) && !value.empty())
        settings.pageAddress = value;
    if (ReadSettingString(u"Update_Query_Key", value) && !value.empty() && value.size() <= 56)
        settings.key = WideToUtf8(value);
    if (ReadSettingString(u"Update_Query_Block", value) && value.size() == 2 * kUpdateChunkSize) {
        // Decoded into a local block first, so that a bad digit halfway through cannot leave a
        // mixed block in the settings.
        UpdateInitialBlock block{};
        bool valid = true;
        for (size_t i = 0; i < block.size() && valid; ++i) {
            const int high = HexDigit(value[2 * i]);
            const int low = HexDigit(value[2 * i + 1]);
            valid = high >= 0 && low >= 0;
            block[i] = static_cast<uint8_t>((high << 4) | (low & 0x0F));
        }
        if (valid)
            settings.initialBlock = block;
    }
    return settings;
}

std::optional<std::u16string> BuildUpdateCheckUrl(const UpdateQuerySettings& settings, const VersionRecord& version,
                                                  std::string* error)
{
    auto refuse = [&](const char* why) -> std::optional<std::u16string> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    std::string text;
    if (!BuildVersionQuery(text, version))
        return refuse("the version number does not fit 32 bits");
    CCrc16 crc;
    // The CRC covers the plain text without its NUL, although the enciphered data includes the
    // NUL.
    const uint16_t check = crc.Compute(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    const CUpdateQueryCipher cipher(text, settings.key, settings.initialBlock);
    std::vector<uint8_t> message{static_cast<uint8_t>(check >> 8), static_cast<uint8_t>(check & 0xFF)};
    message.insert(message.end(), cipher.Output().begin(), cipher.Output().end());
    // Base64 text can contain plus signs, slashes, equals signs and line breaks, which have to be
    // escaped inside a query.
    const std::u16string escaped = EscapeUrl(Utf8ToWide(EncodeUpdateMessage(message)));
    const std::u16string address = settings.pageAddress + u"v=1&" + escaped;
    // The capacity counts the terminator, so 2047 characters pass and 2048 are refused.
    if (address.size() >= kUpdateAddressCapacity)
        return refuse("the update page address would be longer than 2047 characters");
    return address;
}

bool OpenUpdatePage(const VersionRecord& version)
{
    std::string error;
    const std::optional<std::u16string> address = BuildUpdateCheckUrl(ReadUpdateQuerySettings(), version, &error);
    if (!address) {
        std::fprintf(stderr, "update page: not opened: %s\n", error.c_str());
        return false;
    }
    if (!OpenUrlInBrowser(WideToUtf8(*address))) {
        std::fprintf(stderr, "update page: the browser could not be started\n");
        return false;
    }
    return true;
}
