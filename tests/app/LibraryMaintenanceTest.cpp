// The controller's library maintenance over the built-in layout and the
// real library managers: emptying the whole library, files and library
// items dropped on the library buttons (handed over as the window's drop
// step hands them), the delete guard, Escape in the search box and the
// iTunes switch.
#include "app/RIdavezu.h"
#include "core/BigRect.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerComponent.h"
#include "deck/SamplePlayerManager.h"
#include "formats/QtInfo.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DirectoryReader.h"
#include "library/TagReaderManager.h"
#include "library/iTunesImporter.h"
#include "library/songs/SongInfo.h"
#include "tests/app/ControllerLayoutFixture.h"
#include "tests/support/LibraryServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

// A 1 s sine made by sox.
void MakeWav(const fs::path& path)
{
    fs::create_directories(path.parent_path());
    ASSERT_EQ(
        testsupport::RunCommand({"sox", "-n", "-r", "44100", "-c", "2", path.string(), "synth", "1", "sine", "440"})
            .status,
        0);
}

bool Holds(CCrate& crate, CSongInfo* song)
{
    crate.LockTree();
    bool found = false;
    for (CSongInfo* at = crate.First(); at && !found; at = crate.Next())
        found = at == song;
    crate.UnlockTree();
    return found;
}

// The library managers of the program, as its start-up makes them.
struct Library {
    CCrateManager crates;
    CDatabaseManager database;
    testsupport::LibraryServices services{database};
    Library() { CDirectoryReaderManager::SetCrateHook(AddImportedSongToCrate); }
    ~Library() { CDirectoryReaderManager::SetCrateHook(nullptr); }
    CSongInfo* Song(const fs::path& path) { return database.FindSong(Utf8ToWide(path.string())); }
    void RunImports()
    {
        for (int i = 0; i < 100000 && !database.GetDirectoryReaderManager().IsIdle(); ++i)
            database.GetDirectoryReaderManager().Run();
    }
};

class LibraryMaintenanceTest : public ControllerLayoutFixture {
protected:
    void SetUp() override
    {
        ControllerLayoutFixture::SetUp();
        m_env.Set("TARVEX_LIBRARY_ROOT", (m_temp.Path() / "main").string());
        Build();
    }
    CGUIButton* Button(const char16_t* id)
    {
        CGUIButton* button = m_layout->FindElementAs<CGUIButton>(id);
        EXPECT_NE(button, nullptr);
        return button;
    }
    // The window's drop step: the payload leaves the live list, then the
    // button under the pointer takes it (false when it takes no drops).
    static bool DropOn(CGUIButton* button, CGUIDragonDrop* payload)
    {
        payload->Unlink();
        const bool taken = button->Drop(payload, nullptr);
        DeliverPostedMessages();
        return taken;
    }
    static CGUIDragonDrop* Items(std::initializer_list<std::pair<int32_t, fs::path>> items)
    {
        auto* payload = new CGUIDragonDrop();
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kLibraryItems);
        for (const auto& [type, path] : items)
            payload->AddItem(std::make_unique<CFinderItem>(type, Utf8ToWide(path.string())));
        return payload;
    }
    static CGUIDragonDrop* Paths(std::initializer_list<std::pair<int32_t, fs::path>> paths)
    {
        auto* payload = new CGUIDragonDrop();
        payload->AddRef();
        payload->SetKind(CGUIDragonDrop::kDroppedPaths);
        for (const auto& [kind, path] : paths)
            payload->AddPath(Utf8ToWide(path.string()), kind);
        return payload;
    }
};

// The database manager empties the crates at every exit with its own
// remove-all message: the songs stay in the library and on the deck and
// sample slot that hold them. The same message from anyone else empties
// the deck and the slot first, then the library.
TEST_F(LibraryMaintenanceTest, RemoveAllSongsFromTheDatabaseManagerItselfRemovesNothing)
{
    REQUIRE_TOOL("sox");
    ASSERT_TRUE(CreateDeckManager(CBigRect()));
    struct Player {
        CSamplePlayerManager manager;
        Player()
        {
            manager.StartUp();
            gSamplePlayerManager = &manager;
        }
        ~Player()
        {
            for (int32_t slot = 0; slot < manager.GetSlotCount(); ++slot)
                manager.LoadSongToSlot(nullptr, slot);
            gSamplePlayerManager = nullptr;
        }
    } player;
    {
        Library library;
        const fs::path path = m_temp.Path() / "music" / "kept.wav";
        MakeWav(path);
        CSongInfo* song = library.database.GetOrCreateSong(Utf8ToWide(path.string()).c_str(), false, true);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        ASSERT_TRUE(gDeckManager->LoadSongToDeck(2, song));
        ASSERT_EQ(player.manager.LoadSongToSlot(song, 3), CSamplePlayerComponent::kLoaded);

        // The exit: drives closed, then the crates emptied by the manager.
        library.database.Shutdown();
        DeliverPostedMessages();
        EXPECT_EQ(library.Song(path), song);
        EXPECT_EQ(gDeckManager->GetSong(2), song);
        EXPECT_EQ(player.manager.GetSlot(3)->GetSong(), song);

        EXPECT_TRUE(SendInternalMessage(kRemoveAllSongs, nullptr, nullptr));
        EXPECT_EQ(gDeckManager->GetSong(2), nullptr);
        EXPECT_EQ(player.manager.GetSlot(3)->GetSong(), nullptr);
        EXPECT_EQ(library.Song(path), nullptr);
        song->Release();
    }
    gDeckManager->EjectAllDecks();
    DeliverPostedMessages();
    DestroyDeckManager();
}

// Library items dropped on "Prepare Button": a folder is imported into the
// prepare crate, a file joins it as a library song; files dropped from
// another program do nothing there.
TEST_F(LibraryMaintenanceTest, PrepareButtonTakesLibraryItemsOnly)
{
    REQUIRE_TOOL("sox");
    Library library;
    CCrate& prepare = *library.crates.GetTrackStack();
    const fs::path folder = m_temp.Path() / "music" / "Set";
    const fs::path file = m_temp.Path() / "music" / "single.wav";
    MakeWav(folder / "a.wav");
    MakeWav(folder / "b.wav");
    MakeWav(file);
    CGUIButton* button = Button(u"Prepare Button");
    ASSERT_NE(button, nullptr);

    CGUIDragonDrop* outside = Paths({{SDroppedPath::kFolder, folder}, {SDroppedPath::kAudioFile, file}});
    EXPECT_TRUE(DropOn(button, outside));
    EXPECT_TRUE(outside->ArePathsTaken()) << "no crate is made of them besides";
    outside->Release();
    library.RunImports();
    EXPECT_EQ(prepare.GetCount(), 0);
    EXPECT_EQ(library.Song(file), nullptr);

    CGUIDragonDrop* items = Items({{CFinderItem::kFolder, folder}, {CFinderItem::kFile, file}});
    EXPECT_TRUE(DropOn(button, items));
    items->Release();
    CSongInfo* single = library.Song(file);
    ASSERT_NE(single, nullptr);
    EXPECT_TRUE(single->IsInLibrary());
    EXPECT_TRUE(Holds(prepare, single));
    library.RunImports();
    for (const char* name : {"a.wav", "b.wav"}) {
        CSongInfo* song = library.Song(folder / name);
        ASSERT_NE(song, nullptr) << name;
        EXPECT_TRUE(Holds(prepare, song)) << name;
    }
    EXPECT_EQ(prepare.GetCount(), 3);
    EXPECT_TRUE(library.crates.CopyCrateList().empty()) << "no crate of the prepare crate's name is made";
}

// A library file dropped on "Rescan id3 Tags Button" is queued for a new
// tag read and the button lights; a file outside the library is not.
TEST_F(LibraryMaintenanceTest, RescanButtonQueuesTheDroppedLibraryFile)
{
    REQUIRE_TOOL("sox");
    Library library;
    const fs::path known = m_temp.Path() / "music" / "known.wav";
    const fs::path stranger = m_temp.Path() / "elsewhere" / "stranger.wav";
    MakeWav(known);
    MakeWav(stranger);
    ASSERT_NE(library.database.GetOrCreateSong(Utf8ToWide(known.string()).c_str(), false, true), nullptr);
    CTagReaderManager& reader = library.database.GetSongDatabase().GetTagReader();
    while (reader.GetCount() > 0)
        reader.Run();
    CGUIButton* button = Button(u"Rescan id3 Tags Button");
    ASSERT_NE(button, nullptr);
    const struct {
        fs::path path;
        size_t queued;
    } rows[] = {{stranger, 0}, {known, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.string());
        button->SetOn(false);
        CGUIDragonDrop* payload = Paths({{SDroppedPath::kAudioFile, row.path}});
        EXPECT_TRUE(DropOn(button, payload));
        payload->Release();
        EXPECT_EQ(reader.GetCount(), row.queued);
        EXPECT_EQ(button->IsOn(), row.queued > 0);
    }
}

// A folder dropped on "Add Crate Button" becomes a crate of its name,
// imported into, and the button goes off.
TEST_F(LibraryMaintenanceTest, AddCrateButtonMakesACrateOfADroppedFolder)
{
    REQUIRE_TOOL("sox");
    Library library;
    const fs::path folder = m_temp.Path() / "music" / "Warmup";
    MakeWav(folder / "one.wav");
    CGUIButton* button = Button(u"Add Crate Button");
    ASSERT_NE(button, nullptr);
    button->SetOn(true);
    CGUIDragonDrop* payload = Paths({{SDroppedPath::kFolder, folder}});
    EXPECT_TRUE(DropOn(button, payload));
    payload->Release();
    EXPECT_FALSE(button->IsOn());
    library.RunImports();
    CCrate* crate = library.crates.FindCrateByName(u"Warmup");
    ASSERT_NE(crate, nullptr);
    CSongInfo* song = library.Song(folder / "one.wav");
    ASSERT_NE(song, nullptr);
    EXPECT_TRUE(Holds(*crate, song));
}

// Deleting is allowed unless "Protect Library Button" is on; a layout
// without the button allows it.
TEST_F(LibraryMaintenanceTest, TheDeleteGuardFollowsTheProtectButton)
{
    for (bool on : {false, true}) {
        Button(u"Protect Library Button")->SetOn(on);
        uint8_t allowed = 7;
        EXPECT_TRUE(SendInternalMessage(kQueryDeleteMode, &allowed, nullptr));
        EXPECT_EQ(allowed, on ? 0 : 1);
    }
    std::string document = BuiltInLayoutDocument();
    const std::string id = "id=\"Protect Library Button\"";
    ASSERT_NE(document.find(id), std::string::npos);
    document.replace(document.find(id), id.size(), "id=\"Other Button\"");
    m_controller.reset();
    m_layout.reset();
    Build(document);
    uint8_t allowed = 0;
    EXPECT_TRUE(SendInternalMessage(kQueryDeleteMode, &allowed, nullptr));
    EXPECT_EQ(allowed, 1);
}

// Escape in the search box empties it and moves the focus on; Escape in
// another edit box is not the controller's.
TEST_F(LibraryMaintenanceTest, EscapeInTheSearchBoxEmptiesItAndMovesTheFocusOn)
{
    CKeyboardFocusManager focus;
    gKeyboardFocusManager = &focus;
    auto* search = m_layout->FindElementAs<CGUIEditBox>(u"Search Edit Box");
    ASSERT_NE(search, nullptr);
    CGUILayoutContainer* root = m_controller->Router().GetRoot();
    ASSERT_NE(root, nullptr);
    auto* next = new CKeyProbe(); // the root's
    root->InsertChild(next, nullptr);
    for (CGUIElement* element : {static_cast<CGUIElement*>(search), static_cast<CGUIElement*>(next)}) {
        if (!element->IsShown())
            element->AttachToParent(nullptr);
        element->Show();
        focus.AddKeyboardFocusElement(element, true);
    }
    focus.SetFocusTo(search);
    search->SetText(u"house");
    CGUIEditBox other;
    other.SetText(u"kept");
    EXPECT_FALSE(SendInternalMessage(kEditBoxEscape, &other, &other));
    EXPECT_EQ(std::u16string(other.GetText()), u"kept");
    EXPECT_TRUE(SendInternalMessage(kEditBoxEscape, search, search));
    EXPECT_EQ(std::u16string(search->GetText()), u"");
    EXPECT_EQ(focus.GetKeyboardFocusElement(), next);
    focus.RemoveKeyboardFocusElement(search);
    focus.RemoveKeyboardFocusElement(next);
    gKeyboardFocusManager = nullptr;
}

// "Use iTunes Button" switches the iTunes import on and off as it changes;
// the AAC option asks for a new iTunes read only while iTunes is used.
TEST_F(LibraryMaintenanceTest, TheITunesAndAacButtonsReachTheImport)
{
    Library library;
    CiTunesThreadedTask task;
    ASSERT_EQ(GetiTunesThreadedTask(), &task);
    struct Count : CMessageReceiver {
        Count() { RegisterMessageReceiver(kReImportiTunes, this); }
        ~Count() override { UnregisterMessageReceiver(kReImportiTunes, this); }
        bool OnMessage(int32_t, void*, void*) override { return ++count, false; }
        int count = 0;
    } reimports;
    const bool aacBefore = IsImportAacFilesOn();
    CGUIButton* aac = Button(u"Import AAC Files Button");
    CGUIButton* itunes = Button(u"Use iTunes Button");
    ASSERT_TRUE(aac && itunes);

    aac->SetOn(!aacBefore);
    SendInternalMessage(kImportAACFiles, nullptr, aac);
    DeliverPostedMessages();
    EXPECT_EQ(IsImportAacFilesOn(), !aacBefore);
    EXPECT_EQ(reimports.count, 0) << "iTunes is not used";

    itunes->SetOn(true);
    SendInternalMessage(kiTunesButton, nullptr, itunes);
    EXPECT_TRUE(task.IsUsingITunes());
    aac->SetOn(aacBefore);
    SendInternalMessage(kImportAACFiles, nullptr, aac);
    DeliverPostedMessages();
    EXPECT_EQ(IsImportAacFilesOn(), aacBefore);
    EXPECT_EQ(reimports.count, 1);

    itunes->SetOn(false);
    SendInternalMessage(kiTunesButton, nullptr, itunes);
    EXPECT_FALSE(task.IsUsingITunes());
    DeliverPostedMessages();
    SetImportAacFiles(aacBefore);
}

} // namespace
