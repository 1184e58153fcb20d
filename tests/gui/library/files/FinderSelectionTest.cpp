// The files panel's folder tree over real folders: the listing's filter,
// hidden entries and natural order, the file-type tests, and the selection
// of one tree level (index, count, toggles, ranges, clearing).
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "formats/QtInfo.h"
#include "gui/library/files/FinderSelection.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Answers the listing's filter question.
class FilterAnswer : public CMessageReceiver {
public:
    // Registration lasts exactly as long as the object, so a test that puts one in a block limits
    // the answer to the listing made inside that block.
    explicit FilterAnswer(bool filter) : m_filter(filter) { RegisterMessageReceiver(kQueuryFilterImport, this); }
    ~FilterAnswer() override { UnregisterMessageReceiver(kQueuryFilterImport, this); }
    // The answer goes back through data, which must point to the sender's bool.
    bool OnMessage(int32_t, void* data, void*) override
    {
        *static_cast<bool*>(data) = m_filter;
        return true;
    }

private:
    bool m_filter;
};

// The names are picked for order and filtering: A and b differ in case, track9 and track10 need a
// numeric comparison, notes.txt is there for the filter to drop, and the dotted names are hidden.
class FinderSelectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitMessageBus();
        for (const char* name : {"b.mp3", "A.mp3", "track10.mp3", "track9.mp3", "notes.txt", ".hidden.mp3"})
            std::ofstream(m_dir.Path() / name) << "x";
        fs::create_directories(m_dir.Path() / "Album");
        fs::create_directories(m_dir.Path() / ".secret");
    }
    // Follows firstChild and then next, so the result keeps the order of the sibling chain and is
    // empty for a folder without children.
    std::vector<std::u16string> Listing(CFinderItem& folder)
    {
        std::vector<std::u16string> names;
        for (CFinderItem* child = folder.firstChild; child; child = child->next)
            names.push_back(child->displayName);
        return names;
    }
    testsupport::TempDir m_dir;
};

TEST_F(FinderSelectionTest, AFolderListsNaturallyWithFoldersAmongTheFiles)
{
    CFinderItem folder(CFinderItem::kFile, m_dir.Path().u16string());
    CFinderSelection selection;
    {
        FilterAnswer filtered(true);
        selection.Select(&folder, true, true);
    }
    // Case is ignored, so Album falls between A.mp3 and b.mp3, and digits compare as numbers, so 9
    // comes before 10.
    EXPECT_EQ(Listing(folder), (std::vector<std::u16string>{u"A.mp3", u"Album", u"b.mp3", u"track9.mp3", u"track10.mp3"}));
    EXPECT_EQ(folder.type, CFinderItem::kFolder) << "a listed item becomes a folder";
    EXPECT_EQ(folder.firstChild->next->type, CFinderItem::kFolder);
    EXPECT_EQ(folder.firstChild->path, m_dir.Path().u16string() + u"/A.mp3");
    // sortName is the lower-case form, while displayName and path keep the case found on disk.
    EXPECT_EQ(folder.firstChild->sortName, u"a.mp3");
    EXPECT_EQ(folder.firstChild->parent, &folder);
    {
        FilterAnswer unfiltered(false);
        // Selecting the same folder again replaces its children: six names come back, not the five
        // old ones plus six.
        selection.Select(&folder, true, true);
    }
    EXPECT_EQ(Listing(folder),
              (std::vector<std::u16string>{u"A.mp3", u"Album", u"b.mp3", u"notes.txt", u"track9.mp3", u"track10.mp3"}));
    // Nothing to list: a missing folder has no children.
    CFinderItem missing(CFinderItem::kFile, (m_dir.Path() / "none").u16string());
    selection.Select(&missing, true, true);
    EXPECT_EQ(missing.firstChild, nullptr);
    EXPECT_EQ(missing.type, CFinderItem::kFile);
}

TEST_F(FinderSelectionTest, ANameThatIsNoTextIsListedAndItsPathKeepsItsBytes)
{
    // A Latin-1 name: shown with a replacement in place of the byte, and the
    // path leads back to the file itself.
    const std::string name = "Caf\xe9 del Mar Edit.mp3";
    std::ofstream(m_dir.Path() / name) << "x";
    CFinderItem folder(CFinderItem::kFile, m_dir.Path().u16string());
    CFinderSelection selection;
    FilterAnswer filtered(true);
    selection.Select(&folder, true, true);
    // The byte 0xE9 is shown as 0xDC00 + 0xE9 = 0xDCE9, a lone low surrogate. Well-formed text has
    // none, so the way back to the byte stays unambiguous.
    EXPECT_EQ(Listing(folder), (std::vector<std::u16string>{u"A.mp3", u"Album", u"b.mp3", u"Caf\xDCE9 del Mar Edit.mp3",
                                                            u"track9.mp3", u"track10.mp3"}));
    const CFinderItem* listed = folder.firstChild;
    while (listed && listed->displayName.rfind(u"Caf", 0) != 0)
        listed = listed->next;
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(WideToUtf8(listed->path), (m_dir.Path() / name).string());
    EXPECT_TRUE(fs::is_regular_file(WideToUtf8(listed->path)));
}

TEST_F(FinderSelectionTest, ADriveRootKeepsTheLibraryFolderOnlyInItsExactCase)
{
    fs::create_directories(m_dir.Path() / ".Spinorastix");
    // The lower-case name gets a root of its own, so that an empty listing there proves it was
    // left out.
    fs::create_directories(m_dir.Path() / "drive2" / ".spinorastix");
    CFinderItem root(CFinderItem::kDriveRoot, m_dir.Path().u16string());
    CFinderSelection selection;
    selection.Select(&root, true, true);
    std::vector<std::u16string> names = Listing(root);
    EXPECT_EQ(names.front(), u".Spinorastix");
    EXPECT_EQ(std::count(names.begin(), names.end(), u".secret"), 0);
    // Unlike a kFile item, a drive root keeps its type when it is listed, and the exception for
    // the library folder depends on that type.
    EXPECT_EQ(root.type, CFinderItem::kDriveRoot);
    CFinderItem other(CFinderItem::kDriveRoot, (m_dir.Path() / "drive2").u16string());
    selection.Select(&other, true, true);
    EXPECT_TRUE(Listing(other).empty());
    // Not at a drive root: hidden.
    CFinderItem folder(CFinderItem::kFolder, m_dir.Path().u16string());
    selection.Select(&folder, true, true);
    names = Listing(folder);
    EXPECT_EQ(std::count(names.begin(), names.end(), u".Spinorastix"), 0);
}

TEST_F(FinderSelectionTest, FileTypeTests)
{
    struct Case {
        const char16_t* name;
        bool importable, audio;
    };
    // The extension is matched in either case. Playlists can be imported but are not audio, and a
    // name that starts with a dot is neither, even when it ends in .mp3.
    const Case cases[] = {
        {u"a.mp3", true, true},   {u"A.MP3", true, true},   {u".mp3", false, false}, {u".hidden.mp3", false, false},
        {u"x.m3u8", true, false}, {u"x.m3u", true, false},  {u"a.wav", true, true},  {u"a.ogg", true, true},
        {u"a.aiff", true, true},  {u"a.aifc", true, true},  {u"a.aif", true, true},  {u"notes.txt", false, false},
        {u".m3u", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsImportableFile(c.name), c.importable) << std::string(c.name, c.name + 8);
        CFinderItem item(CFinderItem::kFile, u"");
        item.displayName = c.name;
        EXPECT_EQ(IsAudioFileItem(&item), c.audio);
    }
    EXPECT_FALSE(IsImportableFile(nullptr));
    EXPECT_FALSE(IsAudioFileItem(nullptr));
    // .m4a only while the QuickTime import is on.
    const bool was = IsImportAacFilesOn();
    SetImportAacFiles(false);
    EXPECT_FALSE(IsImportableFile(u"a.m4a"));
    SetImportAacFiles(was);
}

TEST_F(FinderSelectionTest, IndexCountTogglesAndRanges)
{
    CFinderItem folder(CFinderItem::kFolder, m_dir.Path().u16string());
    CFinderSelection top;
    {
        FilterAnswer filtered(true);
        top.Select(&folder, true, true);
    }
    // Borrowed pointers to the folder's children. They are good only until the folder is listed
    // again near the end of the test.
    std::vector<CFinderItem*> rows;
    for (CFinderItem* child = folder.firstChild; child; child = child->next)
        rows.push_back(child);
    ASSERT_EQ(rows.size(), 5u);
    // top holds the folder and level holds one of its children, so index and count are taken among
    // the five siblings.
    CFinderSelection level;
    level.Select(rows[1], true, true);
    EXPECT_EQ(level.GetCurrentIndex(), 1);
    EXPECT_EQ(level.GetCount(), 5);
    EXPECT_EQ(level.ItemAt(0), rows[0]);
    EXPECT_EQ(level.ItemAt(5), nullptr) << "the index equal to the count";
    // Toggling the only selected item leaves it selected.
    level.SelectRange(rows[1], nullptr);
    EXPECT_TRUE(rows[1]->selected);
    // Toggling one of two: unselected, and the other becomes current.
    level.SelectRange(rows[3], nullptr);
    EXPECT_EQ(level.GetCurrent(), rows[3]);
    // Giving the same row as both ends toggles it, as a null second argument does. The current
    // item falls back to rows[1], the one still selected.
    level.SelectRange(rows[3], rows[3]);
    EXPECT_FALSE(rows[3]->selected);
    EXPECT_EQ(level.GetCurrent(), rows[1]);
    // A range from the fifth row to the second: rows two to five, five current.
    level.Select(rows[4], true, true);
    level.SelectRange(rows[4], rows[1]);
    // The range runs upwards but covers both ends, rows[1] to rows[4]. Only rows[0] stays
    // unselected.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]->selected, i >= 1) << i;
    EXPECT_EQ(level.GetCurrent(), rows[4]);
    // Listing the folder again deletes its children: the level that held
    // them lets go.
    {
        FilterAnswer filtered(true);
        top.Select(&folder, true, true);
    }
    // The pointers in rows are stale by now, so only level itself is asked.
    EXPECT_EQ(level.GetCurrent(), nullptr);
    EXPECT_TRUE(level.GetSelected().empty());
}

} // namespace
