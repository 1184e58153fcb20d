/*
 * Checks how song lists hold, number, look up, inherit and release their entries, and how an
 * entry's values behave when they change. Most checks sit in a table of small cases that one test
 * runs in turn, each on new song records; the separate tests cover removed entries, tree messages,
 * the subcrate preference, an entry's identity and a dying sub-list. Lists look songs up by path,
 * so a case chooses its titles to decide which records share a path. The subcrate preference is
 * one setting shared by all the lists, so a test that turns it on turns it off again before it
 * ends.
 */
#include "library/songs/SongList.h"

#include "library/songs/SongInfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Songs held for one test, released at its end.
class Songs {
public:
    // Runs after the lists of a test are gone, because the tests declare this holder before their
    // lists and the table runner creates it outside the case. The records therefore outlive every
    // entry that points at them.
    ~Songs()
    {
        for (CSongInfo* song : m_songs)
            song->Release();
    }
    // The path is built from the title, so Make(u"A") gives /music/A.mp3. Two calls with the same
    // title give two separate records with the same path, which the path-change cases rely on.
    CSongInfo* Make(const std::u16string& title)
    {
        auto* song = new CSongInfo(67, (u"/music/" + title + u".mp3").c_str(), false);
        // This is the reference the destructor gives back, and the one left over when a test
        // expects a count of 1 after the list is cleared.
        song->AddRef();
        song->SetTitle(title.c_str());
        m_songs.push_back(song);
        return song;
    }

private:
    std::vector<CSongInfo*> m_songs;
};

// Turns the include-subcrate-tracks preference on for a scope.
struct IncludeSubcrates {
    // Declare the guard before the lists: they are then destroyed while the preference is still
    // on, and it goes off last.
    IncludeSubcrates() { SetIncludeSubcrateTracks(true); }
    // Sets the preference to off rather than to its earlier value, so an inner guard would also
    // end the effect of an outer one.
    ~IncludeSubcrates() { SetIncludeSubcrateTracks(false); }
};

// Gives null when the list has no entry for the song, which the cases use to check that an
// inherited entry has gone.
CSongEntry* EntryOf(CArraySongList& list, CSongInfo* song)
{
    return list.FindEntryForSong(song);
}

// The name labels failures in the test output; run gets a holder that no other case has used.
struct ListCase {
    const char* name;
    std::function<void(Songs&)> run;
};

// A failed ASSERT inside a lambda returns from that lambda only, so the remaining cases still run.
const ListCase kListCases[] = {
    {"the same song twice without duplicates makes one entry",
     [](Songs& songs) {
         CArraySongList list;
         CSongInfo* a = songs.Make(u"A");
         EXPECT_TRUE(list.AddSong(a));
         EXPECT_FALSE(list.AddSong(a));
         EXPECT_EQ(list.GetCount(), 1);
         EXPECT_EQ(list.CountSong(a), 1);
     }},
    {"with duplicates allowed the same song twice makes entries 1 and 2",
     [](Songs& songs) {
         CArraySongList list;
         list.SetAllowDuplicates(true);
         CSongInfo* a = songs.Make(u"A");
         EXPECT_TRUE(list.AddSong(a));
         EXPECT_TRUE(list.AddSong(a));
         ASSERT_EQ(list.GetCount(), 2);
         EXPECT_EQ(list.EntryAt(0)->GetPosition(), 1);
         EXPECT_EQ(list.EntryAt(1)->GetPosition(), 2);
         EXPECT_EQ(list.CountSong(a), 2);
         // The position column shows the same number as GetPosition, as text.
         EXPECT_EQ(std::u16string(list.EntryAt(1)->GetText(kColumnListPosition)), u"2");
     }},
    {"a sub-crate append makes inherited entries in parent and grandparent",
     [](Songs& songs) {
         IncludeSubcrates on;
         CArraySongList root, parent, child;
         parent.SetParent(&root);
         child.SetParent(&parent);
         // Depth counts the parents above a list: root 0, parent 1, child 2.
         EXPECT_EQ(child.GetDepth(), 2);
         CSongInfo* a = songs.Make(u"A");
         child.AddSong(a);
         for (CArraySongList* list : {&parent, &root}) {
             ASSERT_NE(EntryOf(*list, a), nullptr);
             EXPECT_TRUE(EntryOf(*list, a)->IsInherited());
             // The count is 1 in the root as well, although the parent lies between: the parent's
             // entry is itself inherited and adds no contributor, so only the child counts.
             EXPECT_EQ(EntryOf(*list, a)->GetContributorCount(), 1);
         }
         EXPECT_TRUE(root.IsChanged());
     }},
    {"contributor counts survive removal from the sub-crate",
     [](Songs& songs) {
         IncludeSubcrates on;
         CArraySongList root, parent, child;
         parent.SetParent(&root);
         child.SetParent(&parent);
         CSongInfo* a = songs.Make(u"A");
         child.AddSong(a);
         parent.AddSong(a); // the inherited entry becomes an own one
         ASSERT_EQ(parent.GetCount(), 1);
         EXPECT_FALSE(EntryOf(parent, a)->IsInherited());
         // The two contributors are the parent itself and the child. The root also counts 2, for
         // the same two lists, while its own entry stays a single one.
         EXPECT_EQ(EntryOf(parent, a)->GetContributorCount(), 2);
         EXPECT_EQ(EntryOf(root, a)->GetContributorCount(), 2);
         child.RemoveSong(a, false);
         ASSERT_NE(EntryOf(parent, a), nullptr);
         // Removing the song from the child takes one contributor away, 2 to 1, but must not turn
         // the parent's own entry back into an inherited one.
         EXPECT_FALSE(EntryOf(parent, a)->IsInherited());
         EXPECT_EQ(EntryOf(parent, a)->GetContributorCount(), 1);
         ASSERT_NE(EntryOf(root, a), nullptr);
         EXPECT_EQ(EntryOf(root, a)->GetContributorCount(), 1);
         parent.RemoveSong(a, false); // the last holder: the root lets it go
         EXPECT_EQ(EntryOf(root, a), nullptr);
     }},
    {"own entries are numbered first: own A, inherited B, own C give A 1, C 2, B 3",
     [](Songs& songs) {
         IncludeSubcrates on;
         CArraySongList list, sub;
         sub.SetParent(&list);
         CSongInfo* a = songs.Make(u"A");
         CSongInfo* b = songs.Make(u"B");
         CSongInfo* c = songs.Make(u"C");
         list.AddSong(a);
         sub.AddSong(b);
         list.AddSong(c);
         // Adding songs leaves the numbering for later, so positions in a list with inherited
         // entries can be relied on only after RenumberIfPending.
         EXPECT_TRUE(list.IsRenumberPending());
         list.RenumberIfPending();
         EXPECT_EQ(EntryOf(list, a)->GetPosition(), 1);
         EXPECT_EQ(EntryOf(list, c)->GetPosition(), 2);
         EXPECT_EQ(EntryOf(list, b)->GetPosition(), 3);
         // A view's copy: own first in array order, then the sub-list's songs.
         auto copies = list.BuildEntryArray();
         ASSERT_EQ(copies.size(), 3u);
         // The second copy is an own entry, so C comes ahead of the inherited B here although B
         // was added before it.
         EXPECT_FALSE(copies[1]->IsInherited());
         // Equal identity texts tie a copy to the list entry it was made from, though they are two
         // objects.
         EXPECT_EQ(copies[0]->GetIdentityText(), EntryOf(list, a)->GetIdentityText());
         // The copies belong to the caller, who hands them back here.
         CArraySongList::FreeEntryArray(copies);
     }},
    {"MoveEntryAfter on an inherited entry is false and changes nothing",
     [](Songs& songs) {
         IncludeSubcrates on;
         CArraySongList list, sub;
         sub.SetParent(&list);
         CSongInfo* a = songs.Make(u"A");
         CSongInfo* b = songs.Make(u"B");
         list.AddSong(a);
         sub.AddSong(b);
         EXPECT_FALSE(list.MoveEntryAfter(EntryOf(list, b), nullptr));
         EXPECT_EQ(list.EntryAt(0)->GetSong(), a);
         // An own entry may be placed behind an inherited one, giving the array order B, A. Own
         // entries come first in the numbering, not necessarily in the array.
         EXPECT_TRUE(list.MoveEntryAfter(EntryOf(list, a), EntryOf(list, b)));
         EXPECT_EQ(list.EntryAt(1)->GetSong(), a);
     }},
    {"Seek(0) gives none and leaves the cursor past the end",
     [](Songs& songs) {
         CArraySongList list;
         list.AddSong(songs.Make(u"A"));
         list.AddSong(songs.Make(u"B"));
         EXPECT_EQ(list.Seek(0), nullptr);
         EXPECT_EQ(list.Current(), nullptr);
         // Stepping back reaches the last song, B, which shows that the failed Seek left the
         // cursor behind the end and not at the front.
         EXPECT_EQ(list.Previous()->GetPath(), u"/music/B.mp3");
         // Seek counts from 0, so 1 is the second song, even though 0 itself gives nothing.
         EXPECT_EQ(list.Seek(1)->GetPath(), u"/music/B.mp3");
         EXPECT_EQ(list.First()->GetPath(), u"/music/A.mp3");
         EXPECT_EQ(list.Next()->GetPath(), u"/music/B.mp3");
         EXPECT_EQ(list.Next(), nullptr);
     }},
    {"IndexOfEntry of a foreign entry is -1; InsertSongBefore it inserts at the front",
     [](Songs& songs) {
         CArraySongList list, other;
         list.AddSong(songs.Make(u"A"));
         other.AddSong(songs.Make(u"B"));
         CSongEntry* foreign = other.EntryAt(0);
         EXPECT_EQ(list.IndexOfEntry(foreign), -1);
         EXPECT_EQ(list.IndexOfEntry(list.EntryAt(0)), 0);
         CSongInfo* c = songs.Make(u"C");
         // The anchor is not in this list, its index being -1, and the insert still succeeds and
         // puts C at index 0.
         EXPECT_TRUE(list.InsertSongBefore(c, foreign));
         EXPECT_EQ(list.EntryAt(0)->GetSong(), c);
         // A moved from position 1 to 2, so an insert renumbers the entries behind it.
         EXPECT_EQ(list.EntryAt(1)->GetPosition(), 2);
     }},
    {"SetParent onto its own grandchild changes nothing",
     [](Songs&) {
         CArraySongList root, child, grandchild;
         child.SetParent(&root);
         grandchild.SetParent(&child);
         // Accepting this would close a loop root, child, grandchild, root, and any walk up the
         // parents or down the children would not end. The list itself is refused as a parent for
         // the same reason.
         EXPECT_FALSE(root.SetParent(&grandchild));
         EXPECT_FALSE(root.SetParent(&root));
         EXPECT_EQ(root.GetParent(), nullptr);
         EXPECT_TRUE(grandchild.GetChildren().empty());
         // Counts sub-lists at every level below the root: the child and the grandchild.
         EXPECT_EQ(root.CountSubListsRecursive(), 2);
         EXPECT_EQ(grandchild.GetDepth(), 2);
     }},
    {"reverse then append stays within the capacity",
     [](Songs& songs) {
         CArraySongList list;
         CSongInfo* a = songs.Make(u"A");
         CSongInfo* b = songs.Make(u"B");
         CSongInfo* c = songs.Make(u"C");
         for (CSongInfo* song : {a, b, c})
             list.AddSong(song);
         list.Reverse();
         // Three entries fit in the first capacity step, and reversing must not enlarge the array.
         // The fourth song then still fits in that same step.
         EXPECT_EQ(list.GetCapacity(), CArraySongList::kCapacityStep);
         list.AddSong(songs.Make(u"D"));
         EXPECT_EQ(list.GetCapacity(), CArraySongList::kCapacityStep);
         const CSongInfo* expected[] = {c, b, a};
         for (int i = 0; i < 3; ++i) {
             EXPECT_EQ(list.EntryAt(i)->GetSong(), expected[i]);
             // Reversing also renumbers: C, which was at position 3, is now at 1.
             EXPECT_EQ(list.EntryAt(i)->GetPosition(), i + 1);
         }
         EXPECT_EQ(list.EntryAt(3)->GetPosition(), 4);
     }},
    {"MoveEntryAfter with another list's entry brings in an entry of this list",
     [](Songs& songs) {
         CArraySongList list, other;
         CSongInfo* a = songs.Make(u"A");
         CSongInfo* b = songs.Make(u"B");
         list.AddSong(a);
         other.AddSong(b);
         CSongEntry* foreign = other.EntryAt(0);
         // Read before the move, so the later comparison shows that the move left no extra
         // reference on the other list's entry.
         const int32_t foreignReferences = foreign->GetReferenceCount();
         EXPECT_TRUE(list.MoveEntryAfter(foreign, list.EntryAt(0)));
         ASSERT_EQ(list.GetCount(), 2);
         // The list makes an entry of its own for B instead of sharing the pointer. An entry in
         // two arrays could carry only one position and would be affected when either list is
         // cleared.
         EXPECT_NE(list.EntryAt(1), foreign);
         EXPECT_EQ(list.EntryAt(1)->GetSong(), b);
         EXPECT_EQ(list.EntryAt(1)->GetReferenceCount(), 2); // the array and the registry
         EXPECT_EQ(foreign->GetReferenceCount(), foreignReferences);
         EXPECT_EQ(foreign->GetPosition(), 1);
         EXPECT_TRUE(list.ContainsSong(b));
         other.Clear(); // the foreign entry goes with its own list only
         EXPECT_EQ(list.EntryAt(1)->GetSong(), b);
     }},
    {"ReplaceSong puts the new song where the old one was, in sub-lists too",
     [](Songs& songs) {
         CArraySongList list, sub;
         sub.SetParent(&list);
         CSongInfo* a = songs.Make(u"A");
         CSongInfo* b = songs.Make(u"B");
         CSongInfo* n = songs.Make(u"N");
         list.AddSong(a);
         list.AddSong(b);
         sub.AddSong(a);
         // The preference is off here, so the sub-list's A is an entry of its own and not linked
         // by inheritance. ReplaceSong has to go down the tree to reach it.
         EXPECT_TRUE(list.ReplaceSong(a, n));
         EXPECT_EQ(list.EntryAt(0)->GetSong(), n);
         EXPECT_EQ(list.EntryAt(1)->GetSong(), b);
         EXPECT_FALSE(list.ContainsSong(a));
         EXPECT_TRUE(sub.ContainsSong(n));
         EXPECT_FALSE(sub.ContainsSong(a));
     }},
    {"removing songs reaches the sub-lists; removing by drive takes only that drive's songs",
     [](Songs& songs) {
         CArraySongList list, sub, subsub;
         sub.SetParent(&list);
         subsub.SetParent(&sub);
         CSongInfo* a = songs.Make(u"A");
         CSongInfo* b = songs.Make(u"B");
         for (CArraySongList* each : {&list, &sub, &subsub})
             each->AddSong(a);
         subsub.AddSong(b);
         // The removal goes down two levels: B is held only by the lowest list, and it must go
         // from there too.
         list.RemoveSongs({a, b});
         EXPECT_EQ(list.GetCount(), 0);
         EXPECT_EQ(sub.GetCount(), 0);
         ASSERT_EQ(subsub.GetCount(), 0);
         // The first argument is the volume number. This record has 68, while those from Make have
         // 67, so it is the one that must survive RemoveSongsOfVolume(67). It is created outside
         // the holder and needs its own release.
         auto* other = new CSongInfo(68, u"/other/drive.mp3", false);
         other->AddRef();
         list.AddSong(a);
         list.AddSong(other);
         list.AddSong(b);
         list.RemoveSongsOfVolume(67);
         ASSERT_EQ(list.GetCount(), 1);
         EXPECT_EQ(list.EntryAt(0)->GetSong(), other);
         // The survivor was second of three and moves up from position 2 to 1.
         EXPECT_EQ(list.EntryAt(0)->GetPosition(), 1);
         // Entries hold references to their songs, so the list lets go before the test drops its
         // own.
         list.Clear();
         other->Release();
     }},
    {"RemoveLastEntryOfSong takes the last of duplicates and closes the gap",
     [](Songs& songs) {
         CArraySongList list;
         list.SetAllowDuplicates(true);
         CSongInfo* a = songs.Make(u"A");
         CSongInfo* b = songs.Make(u"B");
         for (CSongInfo* song : {a, b, a, b})
             list.AddSong(song);
         CSongEntry* firstA = list.EntryAt(0);
         // From A, B, A, B the entry at index 2 goes, leaving A, B, B. The last B moves from
         // position 4 to 3.
         EXPECT_TRUE(list.RemoveLastEntryOfSong(a));
         ASSERT_EQ(list.GetCount(), 3);
         EXPECT_EQ(list.EntryAt(2)->GetSong(), b);
         EXPECT_EQ(list.EntryAt(2)->GetPosition(), 3);
         EXPECT_EQ(list.CountSong(a), 1);
         // The lookup gives the first entry of a song, so removing a later duplicate must leave it
         // unchanged.
         EXPECT_EQ(list.FindEntryForSong(a), firstA);
         EXPECT_TRUE(list.ContainsEntry(firstA));
         EXPECT_FALSE(list.RemoveLastEntryOfSong(songs.Make(u"C")));
         // The index follows when the entry it pointed at goes.
         EXPECT_TRUE(list.RemoveEntry(list.EntryAt(1)));
         // With A, B, B the removed entry was the first B. The lookup must now give the remaining
         // one, which has moved from index 2 to 1, and not the removed entry.
         EXPECT_EQ(list.FindEntryForSong(b), list.EntryAt(1));
     }},
    {"a song given a new path while in the list leaves it without a trace under the old path",
     [](Songs& songs) {
         CArraySongList list;
         CSongInfo* moved = songs.Make(u"Take");
         list.AddSong(moved);
         list.AddSong(songs.Make(u"Other"));
         // The list filed the song under /music/Take.mp3 and now has to cope with a record whose
         // path no longer matches that.
         moved->SetPath(u"/music/Saved.mp3");
         list.RemoveSong(moved, false);
         EXPECT_EQ(list.GetCount(), 1);
         CSongInfo* next = songs.Make(u"Take"); // a new song at the old path
         // Were the old path still filed, this different record would be taken for the removed
         // one, and the AddSong below would refuse it as a duplicate.
         EXPECT_FALSE(list.ContainsSong(next));
         EXPECT_EQ(list.FindEntryForSong(next), nullptr);
         EXPECT_TRUE(list.AddSong(next));
         EXPECT_EQ(list.CountSong(next), 1);
     }},
    {"a song given a new path while in the list is found under it once the old path is asked for",
     [](Songs& songs) {
         CArraySongList list;
         CSongInfo* moved = songs.Make(u"Take");
         list.AddSong(moved);
         moved->SetPath(u"/music/Saved.mp3");
         CSongInfo* next = songs.Make(u"Take");
         // Asking for the old path makes the list notice that the song filed there has moved. It
         // must answer no for the new record, and from then on find the moved one under its new
         // path.
         EXPECT_FALSE(list.ContainsSong(next));
         EXPECT_TRUE(list.AddSong(next));
         ASSERT_NE(list.FindEntryForSong(moved), nullptr);
         EXPECT_EQ(list.FindEntryForSong(moved)->GetSong(), moved);
         EXPECT_EQ(list.FindEntryForSong(next)->GetSong(), next);
         // The moved song is still recognised as present, so it gets no second entry and the count
         // stays at 2.
         EXPECT_FALSE(list.AddSong(moved));
         EXPECT_EQ(list.GetCount(), 2);
     }},
};

// Runs each case with its own holder, created before the call and destroyed after it, when the
// lists local to the case are already gone.
TEST(SongList, PartCases)
{
    for (const ListCase& c : kListCases) {
        SCOPED_TRACE(c.name);
        Songs songs;
        c.run(songs);
    }
}

// A view holding a raw entry pointer across the entry's removal still reads
// a whole entry (the removed entries live until the list is cleared).
TEST(SongList, RemovedEntryStaysReadableUntilClear)
{
    Songs songs;
    CArraySongList list;
    CSongInfo* a = songs.Make(u"Alpha");
    CSongInfo* b = songs.Make(u"Beta");
    list.AddSong(a);
    list.AddSong(b);
    // A plain pointer without a reference of its own: it stays readable because the list keeps the
    // removed entry.
    CSongEntry* held = list.EntryAt(1);
    list.RemoveSong(b, false);
    EXPECT_EQ(list.GetCount(), 1);
    EXPECT_EQ(std::u16string(held->GetText(kColumnTitle)), u"Beta");
    // A removed entry keeps its last position, 2, although the list now has one entry.
    EXPECT_EQ(held->GetPosition(), 2);
    EXPECT_EQ(held->GetSong(), b);
    EXPECT_EQ(list.GetRemovedEntries(), std::vector<CSongEntry*>{held});
    // The registry drops a removed entry at once, 2 to 1, even though the entry itself lives on
    // among the removed ones.
    EXPECT_EQ(list.GetRegisteredCount(), 1u);
    CSongEntry* first = list.EntryAt(0);
    EXPECT_TRUE(list.RemoveEntry(first));
    EXPECT_EQ(std::u16string(first->GetText(kColumnTitle)), u"Alpha");
    // Ends the life of the removed entries, so held and first must not be read after this line.
    list.Clear();
    EXPECT_TRUE(list.GetRemovedEntries().empty());
    EXPECT_EQ(a->GetReferenceCount(), 1); // only the test's own reference is left
    EXPECT_EQ(b->GetReferenceCount(), 1);
}

// Records each message with its data and sender, in order, to tell posted messages, which wait for
// DeliverPostedMessages, from those sent at once.
TEST(SongList, TreeMessages)
{
    struct Counter : CMessageReceiver {
        bool OnMessage(int32_t id, void* data, void* sender) override
        {
            seen.push_back({id, data, sender});
            return false;
        }
        std::vector<std::tuple<int32_t, void*, void*>> seen;
    } counter;
    DeliverPostedMessages(); // what earlier tests left
    RegisterMessageReceiver(kSubSongListAdded, &counter);
    RegisterMessageReceiver(kSubSongListRemoved, &counter);
    RegisterMessageReceiver(kRefreshSongListContents, &counter);
    {
        CArraySongList root, child;
        child.SetParent(&root);
        EXPECT_TRUE(counter.seen.empty()); // added is posted
        DeliverPostedMessages();
        ASSERT_EQ(counter.seen.size(), 1u);
        EXPECT_EQ(counter.seen[0], std::make_tuple(int32_t(kSubSongListAdded), (void*)&child, (void*)&root));
        // A refresh request climbs one level per delivery.
        SendInternalMessage(kRefreshSongListContents, &child, &counter);
        DeliverPostedMessages();
        // The child answered the request by posting a new one, with its parent as data and itself
        // as sender. The message seen last is therefore the one for the root.
        EXPECT_EQ(counter.seen.back(), std::make_tuple(int32_t(kRefreshSongListContents), (void*)&root, (void*)&child));
        child.SetParent(nullptr); // removed is sent at once
        // The former parent is still named as the sender, although the child has already been told
        // to leave it.
        EXPECT_EQ(counter.seen.back(), std::make_tuple(int32_t(kSubSongListRemoved), (void*)&child, (void*)&root));
    }
    // The receiver is a local object, so it has to be unregistered before the function ends.
    UnregisterMessageReceiver(kSubSongListAdded, &counter);
    UnregisterMessageReceiver(kSubSongListRemoved, &counter);
    UnregisterMessageReceiver(kRefreshSongListContents, &counter);
}

TEST(SongList, TurningThePreferenceOffAndOnRebuildsInheritedEntries)
{
    Songs songs;
    CArraySongList root, parent, child;
    parent.SetParent(&root);
    child.SetParent(&parent);
    CSongInfo* a = songs.Make(u"A");
    CSongInfo* b = songs.Make(u"B");
    child.AddSong(a);
    parent.AddSong(a);
    parent.AddSong(b);
    EXPECT_EQ(root.GetCount(), 0); // off: parents show only their own songs
    SetIncludeSubcrateTracks(true);
    // Turning the preference on builds the missing entries from songs already in the lists. The
    // root gets one entry for A, held by both child and parent, and one for B.
    ASSERT_EQ(root.GetCount(), 2);
    EXPECT_EQ(EntryOf(root, a)->GetContributorCount(), 2);
    EXPECT_EQ(EntryOf(parent, a)->GetContributorCount(), 2);
    EXPECT_TRUE(EntryOf(root, b)->IsInherited());
    SetIncludeSubcrateTracks(false);
    EXPECT_EQ(root.GetCount(), 0);
    EXPECT_EQ(parent.GetCount(), 2);
    // The parent's own entry for A stays, but the child no longer counts as a contributor: 2 falls
    // to 1.
    EXPECT_EQ(EntryOf(parent, a)->GetContributorCount(), 1);
}

// An entry keeps its identity beside its value store, which takes column 1
// over once it is set there. Through every change, column 1 reads, shows
// and goes into flat blocks (both byte orders) exactly as from a plain entry
// that stored the identity as its value at birth and took the same changes.
TEST(SongList, AnEntrysIdentityReadsAsAStoredColumnOne)
{
    using Change = std::function<void(CEntry&)>;
    const int32_t seventySeven = 77;
    // The two blocks differ in whether they carry column 1. The first has it with the value 77,
    // the second has only a position, which shows what reading a block does to an identity in each
    // case.
    CSongEntryData block;
    block.SetValue(kColumnUniqueId, &seventySeven, false);
    block.SetText(kColumnListPosition, u"9", false);
    CSongEntryData positionOnly;
    positionOnly.SetText(kColumnListPosition, u"4", false);
    const std::vector<uint8_t> withId = block.SerializeToVector(false);
    const std::vector<uint8_t> withoutId = positionOnly.SerializeToVector(false);
    // Each change takes the common base CEntry, so the same function can be applied both to the
    // entry under test and to the plain one it is compared with.
    const std::vector<std::pair<const char*, std::vector<Change>>> cases = {
        {"nothing", {}},
        {"a position", {[](CEntry& e) { e.SetText(kColumnListPosition, u"3", false); }}},
        {"column 1 set", {[&](CEntry& e) { e.SetValue(kColumnUniqueId, &seventySeven, false); }}},
        {"column 1 set from text", {[](CEntry& e) { e.SetText(kColumnUniqueId, u"-5", false); }}},
        {"column 1 removed", {[](CEntry& e) { e.SetValue(kColumnUniqueId, nullptr, false); }}},
        {"column 1 removed, then a position",
         {[](CEntry& e) { e.SetValue(kColumnUniqueId, nullptr, false); },
          [](CEntry& e) { e.SetText(kColumnListPosition, u"2", false); }}},
        {"a refused column 1", {[](CEntry& e) { e.SetValue(kColumnUniqueId, "x", false, 1); }}},
        {"a block with column 1 read", {[&](CEntry& e) { e.Deserialize(withId.data(), withId.size(), false); }}},
        {"a block without it read", {[&](CEntry& e) { e.Deserialize(withoutId.data(), withoutId.size(), false); }}},
        {"another entry copied", {[&](CEntry& e) { e.CopyFrom(&block); }}},
    };
    for (const auto& [name, changes] : cases) {
        SCOPED_TRACE(name);
        Songs songs;
        CSongEntry entry(songs.Make(u"A"));
        // Read before any change, because it serves both as the starting value of the plain entry
        // and as the text that must still be there at the end.
        const std::u16string identityText = entry.GetIdentityText();
        const int32_t identity = std::stoi(std::string(identityText.begin(), identityText.end()));
        CSongEntryData stored;
        stored.SetValue(kColumnUniqueId, &identity, false);
        for (const Change& change : changes) {
            change(entry);
            change(stored);
        }
        const void* value = entry.GetValue(kColumnUniqueId);
        const void* expected = stored.GetValue(kColumnUniqueId);
        // Both must have a value or both have none; the bytes are compared only when there is one.
        ASSERT_EQ(value == nullptr, expected == nullptr);
        if (value != nullptr)
            EXPECT_EQ(std::memcmp(value, expected, sizeof(int32_t)), 0);
        EXPECT_EQ(entry.GetId(), stored.GetId());
        const char16_t* text = entry.GetText(kColumnUniqueId);
        const char16_t* expectedText = stored.GetText(kColumnUniqueId);
        // A missing text is shown as a dash, so it does not pass as equal to an empty one.
        EXPECT_EQ(std::u16string(text ? text : u"-"), std::u16string(expectedText ? expectedText : u"-"));
        // Without a position column, as in the case with no changes, the entry must report 0.
        EXPECT_EQ(entry.GetPosition(), stored.GetValue(kColumnListPosition)
                                           ? *static_cast<const int32_t*>(stored.GetValue(kColumnListPosition))
                                           : 0);
        for (bool bigEndian : {false, true})
            EXPECT_EQ(entry.SerializeToVector(bigEndian), stored.SerializeToVector(bigEndian));
        // The identity text is separate from column 1: it stays the same even when the column was
        // set to 77 or removed.
        EXPECT_EQ(entry.GetIdentityText(), identityText);
        // A view's copy of the entry takes its identity, and its column 1
        // when it has one.
        CSongEntry copy(entry.GetSong());
        // Taken before the identity is copied, because it is the expected result when the source
        // has no column 1.
        const int32_t ownId = copy.GetId();
        copy.CopyIdentityFrom(entry);
        EXPECT_EQ(copy.GetIdentityText(), identityText);
        // After the case that removes column 1, the copy has the source's identity text but still
        // its own id. With no changes made, it takes the source's id.
        EXPECT_EQ(copy.GetId(), expected != nullptr ? entry.GetId() : ownId);
    }
}

// A sub-list that goes out of scope while its parent lives must detach itself, taking its
// inherited entries off the parent and leaving no pointer to it among the children.
TEST(SongList, DestroyingASubListTakesItsSongsOffTheParent)
{
    Songs songs;
    IncludeSubcrates on;
    CArraySongList root;
    CSongInfo* a = songs.Make(u"A");
    {
        CArraySongList child;
        child.SetParent(&root);
        child.AddSong(a);
        // This entry is inherited from the child, so with the child gone nothing holds the song in
        // the root any more.
        EXPECT_EQ(root.GetCount(), 1);
    }
    EXPECT_EQ(root.GetCount(), 0);
    EXPECT_TRUE(root.GetChildren().empty());
}

} // namespace
