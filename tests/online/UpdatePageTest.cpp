// The update page: the version query text, its CRC-16/X-25, the Blowfish
// encipherment (the published test vectors, and Python's cryptography
// package for the key "plumo"), the padded length and the base64 text, and
// the address a fake browser receives, undone by a Python script.
#include "core/SettingsStore.h"
#include "online/UpdatePage.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Checks the update query stage by stage and then end to end: version digits to text, checksum,
// encipherment, framing, base64 and the address handed to a browser. The early tests compare with
// fixed values, while the Python ones recompute or undo the result with a separate implementation.
// Hex and FromHex carry bytes between the two sides, because the scripts take hex text as
// arguments and answer in printed text. The last test puts its own xdg-open on PATH and moves the
// settings to a temporary folder, so it changes the environment before it writes a setting.
std::string Hex(const uint8_t* bytes, size_t length)
{
    std::string text;
    // Two hex digits and the NUL that snprintf adds; "%02x" keeps the leading zero, so byte 5
    // becomes "05".
    char digits[3];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// Reads two characters at a time, so "0aff" gives 0x0a and 0xff. The bound i + 1 < size ignores an
// odd last digit and lets empty text give no bytes; a pair that holds no hex number makes
// std::stoul throw.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

using testsupport::ReadText;

// Runs a Python script (the system's python3) with arguments; its output.
testsupport::CommandResult Python(const std::string& script, std::vector<std::string> arguments = {})
{
    // With -c the script text takes the place of a file name, so the first of the arguments
    // reaches it as sys.argv[1].
    std::vector<std::string> argv{testsupport::SystemPython(), "-c", script};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testsupport::RunCommand(argv);
}

TEST(UpdatePage, TheVersionQueryRunsTheFourNumbersTogether)
{
    std::string text;
    // The numbers are joined without separators or padding: 1, 0, 2 and 55 give 10255. With the 16
    // characters before them and the semicolon that makes 22.
    ASSERT_TRUE(BuildVersionQuery(text, VersionRecord{1, 0, 2, 55}));
    EXPECT_EQ(text, "djzarno_version=10255;");
    EXPECT_EQ(text.size(), 22u);
    std::string own;
    // Without a record the query carries the program's own version, so this expected text has to
    // change along with it.
    ASSERT_TRUE(BuildVersionQuery(own));
    EXPECT_EQ(own, "djzarno_version=1210;");
}

TEST(UpdatePage, AVersionWhoseDigitsOverflowIsRefused)
{
    // Joined, the digits read 4294967295999, far above the 32-bit maximum of 4294967295.
    const VersionRecord tooLong{4294967295u, 9, 9, 9};
    EXPECT_FALSE(VersionQueryNumber(tooLong).has_value());
    // The text starts non-empty to show that a refused build leaves the caller's string untouched.
    std::string text = "kept";
    EXPECT_FALSE(BuildVersionQuery(text, tooLong));
    EXPECT_EQ(text, "kept");
    std::string error;
    EXPECT_FALSE(BuildUpdateCheckUrl(UpdateQuerySettings{}, tooLong, &error).has_value());
    EXPECT_NE(error.find("32 bits"), std::string::npos);
    // The largest number that fits is taken as it is.
    EXPECT_EQ(VersionQueryNumber(VersionRecord{4, 294, 967, 295}), 4294967295u);
}

TEST(UpdatePage, Crc16X25HasItsPublishedCheckValue)
{
    CCrc16 crc;
    const std::string check = "123456789";
    EXPECT_EQ(crc.Compute(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0x906E);
    // With no input the register keeps its start value 0xFFFF, and the final inversion turns that
    // into 0.
    EXPECT_EQ(crc.Compute(nullptr, 0), 0x0000);
    // Reflection reverses the order of the 16 bits, so the lowest bit ends up as the highest.
    EXPECT_EQ(CCrc16::ReflectWord(0x0001), 0x8000);
}

TEST(UpdatePage, BlowfishPassesThePublishedTestVectors)
{
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } vectors[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    };
    for (const auto& v : vectors) {
        const std::vector<uint8_t> key = FromHex(v.key);
        std::vector<uint8_t> block = FromHex(v.plain);
        // Built from iterators because a key may hold zero bytes: 3000000000000000 read as a C
        // string would end after its first byte.
        const CBlowfish cipher(std::string(key.begin(), key.end()));
        // Encipher overwrites the block in place, so the comparison below reads the same buffer.
        cipher.Encipher(block.data(), block.size());
        EXPECT_EQ(Hex(block.data(), block.size()), v.cipher) << v.key;
    }
}

TEST(UpdatePage, BlowfishWithTheQueryKeyMatchesPythonsCryptography)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    std::vector<uint8_t> data;
    // The cast keeps the low 8 bits: the bytes run 5, 42, 79 and so on, and i = 7 gives 264,
    // stored as 8. The 40 values all differ, so swapped or repeated blocks would show.
    for (int i = 0; i < 40; ++i)
        data.push_back(static_cast<uint8_t>(i * 37 + 5));
    const std::string plain = Hex(data.data(), data.size());
    const CBlowfish cipher("plumo");
    // One 8-byte block, then five, to cover the step from block to block as well.
    for (size_t length : {size_t{8}, size_t{40}}) {
        // A fresh copy for each length, since enciphering destroys its input and data must still
        // match the hex in plain.
        std::vector<uint8_t> ours(data.begin(), data.begin() + static_cast<long>(length));
        cipher.Encipher(ours.data(), ours.size());
        const auto result = Python(R"PY(
import sys, warnings
warnings.simplefilter("ignore")
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes
e = Cipher(Blowfish(b"plumo"), modes.ECB()).encryptor()
print((e.update(bytes.fromhex(sys.argv[1])) + e.finalize()).hex())
)PY",
                                   {plain.substr(0, length * 2)});
        ASSERT_EQ(result.status, 0);
        // Python's print ends its output with a line break, so one is added to our side.
        EXPECT_EQ(Hex(ours.data(), ours.size()) + "\n", result.output) << length << " bytes";
    }
}

TEST(UpdatePage, ThePaddedLengthCountsTheNulAndTheBase64HasOneLineBreak)
{
    // The length is the characters plus one NUL, rounded up to a multiple of 64: 22 becomes 23 and
    // then 64, 63 becomes exactly 64, and 64 becomes 65 and then 128.
    const struct {
        size_t characters;
        uint32_t padded;
    } cases[] = {{22, 64}, {63, 64}, {64, 128}};
    for (const auto& c : cases) {
        const CUpdateQueryCipher cipher(std::string(c.characters, 'x'), "plumo", BuiltInUpdateInitialBlock());
        EXPECT_EQ(cipher.PaddedLength(), c.padded) << c.characters;
        // Four length bytes, high byte first, precede the padded data. The next two checks read
        // the low half of that length; 128 is stored there as 0x00 0x80.
        ASSERT_EQ(cipher.Output().size(), 4 + c.padded);
        EXPECT_EQ(cipher.Output()[2], c.padded >> 8);
        EXPECT_EQ(cipher.Output()[3], c.padded & 0xFF);
    }
    std::string text;
    ASSERT_TRUE(BuildVersionQuery(text, VersionRecord{1, 0, 2, 55}));
    const CUpdateQueryCipher cipher(text, "plumo", BuiltInUpdateInitialBlock());
    // Two arbitrary bytes take the place of the checksum that leads a real message: 2 + 4 + 64 =
    // 70 bytes.
    std::vector<uint8_t> message{0x12, 0x34};
    message.insert(message.end(), cipher.Output().begin(), cipher.Output().end());
    ASSERT_EQ(message.size(), 70u);
    const std::string encoded = EncodeUpdateMessage(message);
    // 70 bytes are 23 groups of three and one byte over, so 24 groups of four characters, 96 in
    // all. The line break after the 72nd makes 97.
    ASSERT_EQ(encoded.size(), 97u) << encoded;
    EXPECT_EQ(encoded[72], '\n');
    EXPECT_EQ(encoded.find('\n', 73), std::string::npos) << "no line break at the end";
}

TEST(UpdatePage, AnAddressLongerThanTheBufferIsRefused)
{
    UpdateQuerySettings settings;
    // This address alone has 42 + 1900 = 1942 characters and would fit. "v=1&" and the 97
    // characters of an encoded 70-byte message bring it to 2043, and escaping the line break and
    // the two closing '=' adds 6, so the total is at least 2049.
    settings.pageAddress = u"https://example.invalid/downloads/update/?" + std::u16string(1900, u'a');
    std::string error;
    EXPECT_FALSE(BuildUpdateCheckUrl(settings, kVersion, &error).has_value());
    EXPECT_NE(error.find("2047"), std::string::npos);
    // The same settings with the built-in address succeed, which ties the refusal above to the
    // length.
    settings.pageAddress = kUpdatePageAddress;
    const auto address = BuildUpdateCheckUrl(settings, kVersion);
    ASSERT_TRUE(address.has_value());
    EXPECT_LT(address->size(), kUpdateAddressCapacity);
}

// The browser (a fake xdg-open first on PATH) gets one argument; Python
// undoes it with the configured key and block and finds the query text.
TEST(UpdatePage, TheBrowserGetsTheAddressAndPythonReadsTheQueryBack)
{
    REQUIRE_TOOL(testsupport::SystemPython());
    testsupport::TempDir home;
    const std::filesystem::path bin = home.Path() / "bin";
    std::filesystem::create_directories(bin);
    const std::filesystem::path received = home.Path() / "arguments.txt";
    {
        // The enclosing block closes the stream before anything can run the script. The script
        // writes the argument count and the arguments to a .part file and then renames it, so the
        // wait below finds either no file or a complete one.
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$#\" \"$@\" > '" << received.string() << ".part'\n"
               << "mv '" << received.string() << ".part' '" << received.string() << "'\n";
    }
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    testsupport::ScopedEnvironment env;
    // The old PATH stays behind the new folder because the fake script still needs mv.
    env.Set("PATH", bin.string() + ":" + std::getenv("PATH"));
    env.Set("XDG_CONFIG_HOME", home.Path().string());

    // A key and a block of the settings' own.
    std::string blockHex;
    UpdateInitialBlock block{};
    // Falls in steps of 3 from 255, so the bytes differ from each other and a wrong offset in the
    // XOR would spoil the text.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(255 - i * 3);
    blockHex = Hex(block.data(), block.size());
    WriteSettingString(u"Update_Query_Key", u"secret");
    WriteSettingString(u"Update_Query_Block", std::u16string(blockHex.begin(), blockHex.end()));
    WriteSettingString(u"Update_Page_Address", u"https://updates.example/downloads/update/?");

    ASSERT_TRUE(OpenUpdatePage(VersionRecord{1, 0, 2, 55}));
    // The browser runs as a separate process and may write its file after OpenUpdatePage has
    // returned, hence the polling.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(received) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string arguments = ReadText(received);
    // The first line is the script's argument count; 1 shows that the address arrived whole.
    ASSERT_EQ(arguments.substr(0, 2), "1\n") << arguments;
    // Three characters go: the "1" and its line break in front, and the line break at the end.
    const std::string address = arguments.substr(2, arguments.size() - 3);
    const std::string prefix = "https://updates.example/downloads/update/?v=1&";
    ASSERT_EQ(address.substr(0, prefix.size()), prefix) << address;
    // The search starts behind the prefix, which itself holds '/' and '='.
    EXPECT_EQ(address.find_first_of("+/= \n", prefix.size()), std::string::npos) << "all escaped: " << address;

    // Undoes the steps in reverse: unescape, join the lines, decode base64, split off checksum and
    // length, decipher, XOR with the block repeated every 64 bytes, and cut at the first NUL. The
    // checksum covers the text without its padding. A failed assert ends Python with a non-zero
    // status.
    const auto result = Python(R"PY(
import sys, base64, struct, urllib.parse, warnings
warnings.simplefilter("ignore")
try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish
except ImportError:
    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish
from cryptography.hazmat.primitives.ciphers import Cipher, modes
address, key, block = sys.argv[1], sys.argv[2].encode(), bytes.fromhex(sys.argv[3])
encoded = urllib.parse.unquote(address.split("v=1&", 1)[1])
lines = encoded.split("\n")
assert all(len(line) == 72 for line in lines[:-1]) and 0 < len(lines[-1]) <= 72, lines
message = base64.b64decode("".join(lines), validate=True)
crc, length = struct.unpack(">HI", message[:6])
data = message[6:]
assert length == len(data) and length % 64 == 0, (length, len(data))
d = Cipher(Blowfish(key), modes.ECB()).decryptor()
plain = d.update(data) + d.finalize()
plain = bytes(b ^ block[i % 64] for i, b in enumerate(plain))
text = plain.split(b"\0", 1)[0]
assert plain[len(text):] == bytes(length - len(text)), "NUL padding"
def x25(data):
    reg = 0xFFFF
    for byte in data:
        reg ^= byte
        for _ in range(8):
            reg = (reg >> 1) ^ 0x8408 if reg & 1 else reg >> 1
    return reg ^ 0xFFFF
assert crc == x25(text), (hex(crc), hex(x25(text)))
print(text.decode(), length)
)PY",
                               {address, "secret", blockHex});
    EXPECT_EQ(result.status, 0) << address;
    EXPECT_EQ(result.output, "djzarno_version=10255; 64\n");

    // A version that does not fit opens nothing.
    std::filesystem::remove(received);
    // The digits would read 4294967295111, which exceeds 32 bits.
    EXPECT_FALSE(OpenUpdatePage(VersionRecord{4294967295u, 1, 1, 1}));
    // Gives a browser started by mistake time to write its file. The earlier file was removed
    // first, so one found now could only come from this call.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(received));
}

} // namespace
