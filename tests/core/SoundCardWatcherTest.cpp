// Sound cards arriving while the program runs, read from a stand-in for
// /proc/asound: only cards that were not there at the last poll are
// reported, with the ids their usbid files give.
#include "core/SoundCardWatcher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<std::pair<uint16_t, uint16_t>> g_arrivals;

void Record(uint16_t vendor, uint16_t product) { g_arrivals.emplace_back(vendor, product); }

void AddCard(const fs::path& root, int card, const std::string& usbid)
{
    fs::create_directories(root / ("card" + std::to_string(card)));
    std::ofstream(root / ("card" + std::to_string(card)) / "usbid") << usbid;
}

TEST(SoundCardWatcher, ReportsEachCardThatArrivesOnce)
{
    testsupport::TempDir root;
    AddCard(root.Path(), 0, "8086:a170\n"); // present at start: not reported
    fs::create_directories(root / "card1");  // no USB card: no usbid file
    g_arrivals.clear();
    CSoundCardWatcher watcher(root.Path().string());
    watcher.PollIfDue(5000, Record); // learns the cards present
    watcher.PollIfDue(5999, Record); // not due yet
    EXPECT_TRUE(g_arrivals.empty());

    AddCard(root.Path(), 2, "15e4:004b\n");
    AddCard(root.Path(), 3, "13e5:0001\n");
    AddCard(root.Path(), 4, "zz:1\n"); // malformed: left out
    watcher.PollIfDue(5999, Record);
    EXPECT_TRUE(g_arrivals.empty());
    watcher.PollIfDue(6000, Record);
    EXPECT_EQ(g_arrivals, (std::vector<std::pair<uint16_t, uint16_t>>{{0x15E4, 0x004B}, {0x13E5, 0x0001}}));

    // Nothing new: nothing reported; unplugged and plugged again: reported.
    g_arrivals.clear();
    watcher.Poll(Record);
    EXPECT_TRUE(g_arrivals.empty());
    fs::remove_all(root / "card2");
    watcher.Poll(Record);
    AddCard(root.Path(), 2, "15e4:004b\n");
    watcher.Poll(Record);
    EXPECT_EQ(g_arrivals, (std::vector<std::pair<uint16_t, uint16_t>>{{0x15E4, 0x004B}}));

    // A missing folder lists no cards; a null handler is allowed.
    CSoundCardWatcher none((root / "missing").string());
    none.Poll(nullptr);
}

} // namespace
