#pragma once

#include "core/Version.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The update page: "check for updates" opens the maker's page in the
// browser with a query that tells it which version asks. The query text
// "djzarno_version=<n>;" travels as a message of its CRC-16/X-25 (high byte
// first), its padded length L (32-bit big-endian) and the text with its NUL,
// zero-padded to a multiple of 64 bytes and enciphered chunk by chunk (each
// chunk XORed with the same 64-byte initial block, then eight Blowfish
// blocks with big-endian halves); the message goes base64-encoded (a line
// break after every 72 characters) and URL-escaped after "v=1&".
//
// This is obfuscation the page expects, not security: the key, the initial
// block and the page address are settings whose defaults are the built-in
// values, and nothing of the user's is protected by them.
//
// Threads: any thread; no state is kept.

// CRC-16 with its parameters (by default CRC-16/X-25: initial 0xFFFF,
// polynomial 0x1021, reflected input and output, final XOR 0xFFFF).
class CCrc16 {
public:
    uint16_t Compute(const uint8_t* data, size_t length);
    void Update(uint8_t byte);
    static uint16_t ReflectWord(uint16_t value);

    uint16_t reg = 0;
    uint16_t initial = 0xFFFF;
    uint16_t polynomial = 0x1021;
    bool reflectInput = true;
    bool reflectOutput = true;
    uint16_t finalXor = 0xFFFF;
};

// Blowfish with the standard key schedule over the published initial state.
class CBlowfish {
public:
    // A key of 1..56 bytes (taken cyclically into the P-array).
    explicit CBlowfish(const std::string& key);
    void EncipherBlock(uint32_t& left, uint32_t& right) const;
    void DecipherBlock(uint32_t& left, uint32_t& right) const;
    // Eight-byte blocks in place, each as two big-endian halves.
    void Encipher(uint8_t* data, size_t length) const;

private:
    uint32_t F(uint32_t x) const;
    uint32_t m_p[18];
    uint32_t m_s[4][256];
};

constexpr size_t kUpdateChunkSize = 64;
using UpdateInitialBlock = std::array<uint8_t, kUpdateChunkSize>;

// The query text's encipherment: the output is L (4 bytes, big-endian) and
// the enciphered padded data.
class CUpdateQueryCipher {
public:
    CUpdateQueryCipher(const std::string& text, const std::string& key, const UpdateInitialBlock& initialBlock);
    const std::vector<uint8_t>& Output() const { return m_output; }
    uint32_t PaddedLength() const { return m_paddedLength; }

private:
    std::vector<uint8_t> m_output;
    uint32_t m_paddedLength = 0;
};

// The message as base64 text (standard alphabet, '=' padding, a line break
// after every 72 characters, none at the end).
std::string EncodeUpdateMessage(const std::vector<uint8_t>& message);

// The built-in key, initial block and page address (the defaults of the
// settings "Update_Query_Key", "Update_Query_Block" (128 hexadecimal
// digits) and "Update_Page_Address").
extern const char kUpdateQueryKey[];
UpdateInitialBlock BuiltInUpdateInitialBlock();
extern const char16_t kUpdatePageAddress[];

// The four numbers printed together and read back as one decimal number;
// none when that number does not fit 32 bits.
std::optional<uint32_t> VersionQueryNumber(const VersionRecord& version);
// Appends "djzarno_version=<n>;"; false (nothing appended) when the
// version's number does not fit.
bool BuildVersionQuery(std::string& text, const VersionRecord& version = kVersion);

// The whole address must fit this many characters, terminator included.
constexpr size_t kUpdateAddressCapacity = 2048;

struct UpdateQuerySettings {
    std::u16string pageAddress = kUpdatePageAddress;
    std::string key = kUpdateQueryKey;
    UpdateInitialBlock initialBlock = BuiltInUpdateInitialBlock();
};
// The settings store's values, the built-in ones where a value is missing
// or unusable.
UpdateQuerySettings ReadUpdateQuerySettings();

// The page address + "v=1&" + the escaped base64 message; none (with the
// reason in `error`) when the version does not fit or the address would
// not fit kUpdateAddressCapacity - 1 characters.
std::optional<std::u16string> BuildUpdateCheckUrl(const UpdateQuerySettings& settings, const VersionRecord& version,
                                                  std::string* error = nullptr);
// Builds the address from the stored settings and opens it in the browser;
// false (and a line on the error log) when there is nothing to open or the
// browser could not be started.
bool OpenUpdatePage(const VersionRecord& version = kVersion);
