// The MIDI port layer: the USB identity of a sound card read from a sysfs
// tree, the ALSA backend where a sequencer exists, and the fake backend.
#include "platform/MidiPorts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The link class/sound/card1/device leads to the interface folder 1-1:1.0, which has no id files;
// they lie one level up in 1-1. The ids are therefore found only by climbing from the link's
// target, not from the path of the link itself.
TEST(MidiPorts, UsbIdsOfASoundCardComeFromTheUsbDeviceAboveIt)
{
    testsupport::TempDir dir;
    const fs::path usbDevice = dir.Path() / "devices" / "pci0000:00" / "usb1" / "1-1";
    const fs::path interface = usbDevice / "1-1:1.0";
    fs::create_directories(interface / "sound" / "card1");
    // Each id file ends in a newline, as in sysfs, yet the expected text has none, so the reader
    // has to strip it before joining the two ids.
    std::ofstream(usbDevice / "idVendor") << "15e4\n";
    std::ofstream(usbDevice / "idProduct") << "0042\n";
    fs::create_directories(dir.Path() / "class" / "sound" / "card1");
    fs::create_directory_symlink(interface, dir.Path() / "class" / "sound" / "card1" / "device");
    EXPECT_EQ(platform::UsbIdTextOfSoundCard(dir.Path().string(), 1), "vid_15e4&pid_0042");
    EXPECT_EQ(platform::UsbIdTextOfSoundCard(dir.Path().string(), 2), "") << "no such card";

    // A card that is no USB device (ids absent or not four hex digits).
    fs::create_directories(dir.Path() / "devices" / "platform" / "snd");
    fs::create_directories(dir.Path() / "class" / "sound" / "card3");
    fs::create_directory_symlink(dir.Path() / "devices" / "platform" / "snd",
                                 dir.Path() / "class" / "sound" / "card3" / "device");
    // This file sits in the parent of the link's target, so a climbing search can meet it. With
    // "zz" for a vendor and no idProduct, the result must be empty, not a half-filled id.
    std::ofstream(dir.Path() / "devices" / "platform" / "idVendor") << "zz\n";
    EXPECT_EQ(platform::UsbIdTextOfSoundCard(dir.Path().string(), 3), "");
}

TEST(MidiPorts, AlsaSequencerPortsListWhereASequencerExists)
{
    auto backend = platform::MakeRtMidiBackend();
    if (!backend)
        GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq missing)";
    // A search with rfind from position 0 can match only at the start, so this is a prefix test. A
    // sequencer without inputs passes as well.
    for (const auto& port : backend->ListInputs())
        EXPECT_EQ(port.interfacePath.rfind("alsa-seq:", 0), 0u) << port.name;
}

TEST(MidiPorts, FakeDevicesSendRecordAndVanish)
{
    platform::CFakeMidiBackend fake;
    int arrivals = 0;
    // The callback counts changes in both directions: one after Plug, two after Unplug.
    fake.SetArrivalCallback([&] { ++arrivals; });
    fake.Plug("Pad", "usb-vid_15e4&pid_0042");
    EXPECT_EQ(arrivals, 1);
    ASSERT_EQ(fake.ListInputs().size(), 1u);
    ASSERT_EQ(fake.ListOutputs().size(), 1u);
    std::vector<std::vector<uint8_t>> received;
    int in = -1, out = -1;
    // The bytes are copied into a vector of their own, so the checks after Send do not depend on
    // how long the pointer stays valid.
    ASSERT_TRUE(fake.OpenInput(0, [&](uint32_t, const uint8_t* b, size_t n) { received.emplace_back(b, b + n); }, in));
    ASSERT_TRUE(fake.OpenOutput(0, out));
    // The last argument is the largest piece: six bytes in fours arrive as {F0, 1, 2, 3} and {4,
    // F7}.
    EXPECT_TRUE(fake.Send("Pad", {0xF0, 1, 2, 3, 4, 0xF7}, 4));
    ASSERT_EQ(received.size(), 2u) << "in pieces of four";
    EXPECT_EQ(received[1], (std::vector<uint8_t>{4, 0xF7}));
    const uint8_t bytes[] = {0x90, 1, 2};
    EXPECT_TRUE(fake.Write(out, bytes, 3));
    ASSERT_EQ(fake.TakeWritten().size(), 1u);
    fake.Unplug("Pad");
    EXPECT_EQ(arrivals, 2);
    EXPECT_FALSE(fake.Write(out, bytes, 3)) << "a vanished device takes nothing";
    EXPECT_FALSE(fake.Send("Pad", {0x90, 1, 2}));
    // Both handles outlive the device, so they are still closed after Unplug, and the count of
    // open inputs has to return to zero.
    fake.CloseInput(in);
    fake.CloseOutput(out);
    EXPECT_EQ(fake.OpenInputCount(), 0u);
}

} // namespace
