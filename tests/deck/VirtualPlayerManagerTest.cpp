/*
 * Checks how a deck widget finds its player manager from layout attributes, what the component
 * getters then return, and how the sync pool keeps values per player. Two fake managers, one for
 * decks and one for samples, hand out made-up pointers that encode manager, kind and index, so
 * comparing addresses shows which manager was asked and for which player. The fixture registers
 * both globally before a test and clears them afterwards. The attribute tests build name and value
 * arrays with a helper, pass them to ReadDeckComponentAttributes and query the widget.
 */
#include "deck/VirtualPlayerManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// Answers with recognisable fake pointers: (manager tag << 8) | index.
class FakePlayers : public CVirtualPlayerManager {
public:
    FakePlayers(int32_t players, uintptr_t tag) : CVirtualPlayerManager(players), m_tag(tag) {}

    CTurntableDecoder* GetDecoder(int32_t index) override { return Fake<CTurntableDecoder>(index, 1); }
    int32_t GetLoopSlot(int32_t) override { return 9; }
    void ResetLoopSlot(int32_t, int32_t) override {}
    void NextLoopSlot(int32_t, bool) override {}
    void PreviousLoopSlot(int32_t, bool) override {}
    CSongInfo* GetSong(int32_t index) override { return Fake<CSongInfo>(index, 2); }
    CBufferReader* GetReader(int32_t index) override { return Fake<CBufferReader>(index, 3); }
    CAutoLoopManager* GetAutoLoopManager(int32_t index) override { return Fake<CAutoLoopManager>(index, 4); }

    template <class T>
    T* Fake(int32_t index, uintptr_t what) const
    {
        // The tag starts at bit 16, the kind at bit 8, and index + 1 fills the low byte:
        // decks.Fake(3, 2) is 0xD0000 | 0x200 | 4 = 0xD0204. Such a pointer may be compared but
        // must not be dereferenced.
        return reinterpret_cast<T*>((m_tag << 16) | (what << 8) | uintptr_t(index + 1));
    }

private:
    uintptr_t m_tag;
};

class Widget : public CDeckComponent {};

struct Attributes {
    std::vector<std::u16string> names, values;
    std::vector<const char16_t*> namePointers, valuePointers;

    Attributes(std::initializer_list<std::pair<std::u16string, std::u16string>> pairs)
    {
        for (const auto& pair : pairs) {
            names.push_back(pair.first);
            values.push_back(pair.second);
        }
        // Pointers are taken in a second pass, once both vectors have stopped growing. A later
        // push_back could move the strings and leave earlier c_str() pointers dangling.
        for (size_t i = 0; i < names.size(); ++i) {
            namePointers.push_back(names[i].c_str());
            valuePointers.push_back(values[i].c_str());
        }
    }
    void ReadInto(CDeckComponent& component) const
    {
        ReadDeckComponentAttributes(component, int(names.size()), namePointers.data(), valuePointers.data());
    }
};

struct Managers : public ::testing::Test {
    // The tags differ so that the same player and kind give different addresses: 0xD0204 here,
    // 0x50204 from the samples.
    FakePlayers decks{4, 0xD};
    FakePlayers samples{4, 0x5};
    void SetUp() override
    {
        SetDeckPlayerManager(&decks);
        SetSamplePlayerManager(&samples);
    }
    // The managers are members of the fixture and die with it, so the globals must let go of them
    // first.
    void TearDown() override
    {
        SetDeckPlayerManager(nullptr);
        SetSamplePlayerManager(nullptr);
    }
};

using DeckComponentAttributes = Managers;

} // namespace

TEST_F(DeckComponentAttributes, NewComponentIsUnbound)
{
    Widget widget;
    EXPECT_EQ(widget.deckIndex, -1);
    EXPECT_EQ(widget.deckSet, 0);
    EXPECT_EQ(widget.playerManager, nullptr);
    EXPECT_EQ(GetComponentSong(widget), nullptr);
    EXPECT_EQ(GetComponentReader(widget), nullptr);
    EXPECT_EQ(GetComponentAutoLoopManager(widget), nullptr);
    // Without a manager the engine comes from the deck manager.
    widget.deckIndex = 1;
    EXPECT_EQ(GetComponentDecoder(widget), decks.Fake<CTurntableDecoder>(1, 1));
}

TEST_F(DeckComponentAttributes, NoManagerNamedBindsTheDeckManager)
{
    Widget widget;
    // The id is used as the index unchanged, "3" giving 3, and the unrelated min_width does not
    // disturb the binding.
    Attributes({{u"deck_id", u"3"}, {u"min_width", u"20"}}).ReadInto(widget);
    EXPECT_EQ(GetComponentPlayerManager(widget), &decks);
    EXPECT_EQ(widget.deckIndex, 3);
    EXPECT_EQ(GetComponentSong(widget), decks.Fake<CSongInfo>(3, 2));
    EXPECT_EQ(GetComponentDecoder(widget), decks.Fake<CTurntableDecoder>(3, 1));
}

TEST_F(DeckComponentAttributes, SamplePlayerManagerBindsSampleSlot)
{
    Widget widget;
    Attributes({{u"virtual_player_manager", u"gSamplePlayerManager"}, {u"deck_id", u"2"}}).ReadInto(widget);
    EXPECT_EQ(GetComponentPlayerManager(widget), &samples);
    EXPECT_EQ(GetComponentSong(widget), samples.Fake<CSongInfo>(2, 2));
    EXPECT_EQ(GetComponentReader(widget), samples.Fake<CBufferReader>(2, 3));
    EXPECT_EQ(GetComponentAutoLoopManager(widget), samples.Fake<CAutoLoopManager>(2, 4));
    EXPECT_EQ(GetComponentDecoder(widget), samples.Fake<CTurntableDecoder>(2, 1));

    // The sample player goes (it is deleted before the layout): the widget
    // reads no player manager rather than the deleted one.
    SetSamplePlayerManager(nullptr);
    // The attributes are not read again here, so the getter itself has to notice that the global
    // was cleared.
    EXPECT_EQ(GetComponentPlayerManager(widget), nullptr);
    EXPECT_EQ(GetComponentSong(widget), nullptr);

    // Named, but there is no sample player: the deck manager.
    Widget orphan;
    // The fallback happens while attributes are read. A manager that disappears after binding
    // gives null instead, as checked above.
    Attributes({{u"virtual_player_manager", u"gSamplePlayerManager"}}).ReadInto(orphan);
    EXPECT_EQ(GetComponentPlayerManager(orphan), &decks);
}

TEST_F(DeckComponentAttributes, DeckSetNames)
{
    struct Case {
        std::u16string value;
        int32_t set;
    } cases[] = {{u"kDefaultDecks", 0}, {u"kSamplePlayerDecks", 1}, {u"kAbletonDecks", 2},
                 {u"kPellorDecks", 3}, {u"kMysteryDecks", 0}};
    // An unknown name ends up as set 0, like kDefaultDecks, and choosing a set does not change the
    // manager.
    for (const Case& c : cases) {
        Widget widget;
        Attributes({{u"deck_set", c.value}}).ReadInto(widget);
        EXPECT_EQ(widget.deckSet, c.set);
        EXPECT_EQ(GetComponentPlayerManager(widget), &decks);
    }
}

TEST(DeckSyncPool, KeepsTwoValuesAndAFlagPerPlayer)
{
    CDeckSyncPool pool(4);
    pool.Store(0, 1.5, -2.5, 1);
    pool.Store(3, 120.0, 0.25, 7);
    double first = 0, second = 0;
    uint8_t flag = 0;
    pool.Read(3, first, second, flag);
    EXPECT_EQ(first, 120.0);
    EXPECT_EQ(second, 0.25);
    EXPECT_EQ(flag, 7);
    pool.Read(0, first, second, flag);
    EXPECT_EQ(first, 1.5);
    EXPECT_EQ(flag, 1);
    // Player 1 was never stored. Since first still held 1.5, the zero shows that Read overwrites
    // its outputs.
    pool.Read(1, first, second, flag);
    EXPECT_EQ(first, 0.0);
    // Outside the players: nothing stored, zeros read.
    pool.Store(4, 9.0, 9.0, 9);
    pool.Store(-1, 9.0, 9.0, 9);
    pool.Read(4, first, second, flag);
    EXPECT_EQ(first, 0.0);
    EXPECT_EQ(flag, 0);

    // A manager owns a pool sized by its player count, and its entry methods reach that same pool.
    FakePlayers players(2, 1);
    players.StorePoolEntry(1, 3.0, 4.0, 1);
    players.ReadPoolEntry(1, first, second, flag);
    EXPECT_EQ(second, 4.0);
    EXPECT_EQ(players.GetSyncPool().GetPlayerCount(), 2);
}
