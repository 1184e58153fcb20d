/*
 * Checks how an XML layout text becomes a tree of GUI elements, a table that finds them by id, and
 * the colour profiles of the global colour manager. Small documents pin the loader's rules on
 * nesting, reused ids, unknown and platform tags, attributes and broken input; later tests load
 * the built-in document and compare it with the ids the program's sources look up. The fixture
 * starts its tests with a new loader on an empty name table and default colours. Where child tags
 * or exact texts matter, a recording container is the parent and BuildChildren runs on a document
 * the test parsed itself. Tests that draw attach the root and give it bounds first, and detach it
 * again before the elements are destroyed.
 */
#include "core/TextConversion.h"
#include "core/MessageNames.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/deck/GUIDropTargets.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/library/history/GUIReviewPanel.h"
#include "gui/screens/BuiltInLayout.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/screens/GUILayoutLoader.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIOptionPanel.h"
#include "gui/toolkit/GUITabbedPanel.h"
#include "gui/toolkit/GUIPlaceholderElement.h"
#include "gui/toolkit/GUITextButton.h"
#include "library/SongReviewManager.h"
#include "tests/support/TestSupport.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace {

std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

// A container that records the child tags and children it is given, in
// order, as "begin TAG a=v", "child ID", "end TAG".
class CRecordingContainer : public CGUIVerticalFlowContainer {
public:
    // Logs the tag before the base class sees it, so the log follows the loader's calls whatever
    // the base does with the tag. An empty value leaves nothing after its '=': size='3' mode=''
    // gives "begin Fancy size=3 mode=".
    void BeginChildTag(const std::u16string& tag, const SGUIAttributes& attributes) override
    {
        // Copies the texts in full, because the loader reuses their storage for later tags and
        // Narrow would lose the characters outside ASCII.
        tags.push_back({tag, attributes.names, attributes.values});
        std::string line = "begin " + Narrow(tag);
        for (int i = 0; i < attributes.Count(); ++i)
            line += " " + Narrow(attributes.names[i]) + "=" + Narrow(attributes.values[i]);
        events.push_back(line);
        CGUIVerticalFlowContainer::BeginChildTag(tag, attributes);
    }
    void EndChildTag(const std::u16string& tag) override
    {
        events.push_back("end " + Narrow(tag));
        CGUIVerticalFlowContainer::EndChildTag(tag);
    }
    // The child is logged even if the base class then refuses it. The base's answer is passed on,
    // since the caller learns of a refusal from it.
    bool AddChild(CGUIElement* element) override
    {
        events.push_back("child " + Narrow(element->GetId()));
        return CGUIVerticalFlowContainer::AddChild(element);
    }
    std::vector<std::string> events;
    // Each child tag as given, texts unchanged.
    struct STag {
        std::u16string tag;
        std::vector<std::u16string> names;
        std::vector<std::u16string> values;
    };
    std::vector<STag> tags;
};

// Holds the loader under test and the name table it fills. Elements are reached by id through the
// table or from the loader's root element; the window, the router and the screen pixels come from
// the base fixture.
class GUILayoutLoaderTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // The colour manager is one global object, so profiles filled by an earlier test would
        // still be there. Assigning a default-constructed one puts the starting colours back.
        GetColorManager() = CColorManager();
        m_loader = std::make_unique<CGUILayoutLoader>(m_table);
    }
    void TearDown() override
    {
        // The table only points to elements and does not own them. It is emptied first, while they
        // still exist, because destroying the loader frees the elements it owns.
        m_table.RemoveAll();
        m_loader.reset();
        GetColorManager() = CColorManager();
        GUIToolkitFixture::TearDown();
    }

    CGUIElement* Element(const char16_t* id) { return m_table.Find(id); }
    // The screens of the built-in document, once loaded.
    void ExpectTheBuiltInScreens()
    {
        // A failed ASSERT in this helper returns from the helper, not from the test that called
        // it, so the caller goes on after the failure.
        auto* base = ElementAs<CGUILayoutContainer>(u"Base Panel");
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base, m_loader->GetRootElement());
        EXPECT_GE(base->GetPageCount(), 7) << "one page per screen";
        for (const char16_t* id : {u"Deck Buffer Panel", u"Main Library", u"Tabbed Setup", u"Config Button",
                                   u"Color Profiles Menu", u"Exit Yes", u"Buffer A", u"Buffer B"})
            EXPECT_NE(Element(id), nullptr) << Narrow(id);
        // The loop above proves only that the id exists; the cast also proves that the element is
        // a layout container, which a placeholder of the same name would not be.
        EXPECT_NE(ElementAs<CGUILayoutContainer>(u"Deck Buffer Panel"), nullptr);
        // "Config Button" sits on the main screen and the setup screen.
        EXPECT_EQ(Element(u"Config Button")->GetHolders().size(), 2u);
        EXPECT_EQ(Element(u"Mac Menu Button"), nullptr);
    }
    // Gives null both when the id is unknown and when the element is of another class, so one null
    // check covers both. Derived classes pass: a vertical flow container is found as a
    // CGUILayoutContainer.
    template <class T>
    T* ElementAs(const char16_t* id)
    {
        return dynamic_cast<T*>(m_table.Find(id));
    }
    // A null element or one that is no container gives an empty list, so an empty result alone
    // does not prove that the container exists. A child without an id adds an empty string, which
    // keeps the list as long as the number of children.
    static std::vector<std::u16string> ChildIds(const CGUIElement* element)
    {
        std::vector<std::u16string> ids;
        if (auto* container = dynamic_cast<const CGUIContainer*>(element))
            for (CGUIElement* child : container->GetChildren())
                ids.push_back(child->GetId());
        return ids;
    }

    // One line per element with an id from the root down, children in
    // order, then the colours of both profiles.
    std::vector<std::string> BuiltTree()
    {
        // Walks the tree with its own stack instead of recursion. An element listed in two
        // containers is visited once under each, so the lines also show where shared elements sit.
        // Without a root only the two profile lines come out.
        std::vector<std::string> lines;
        std::vector<std::pair<const CGUIElement*, int>> stack = {{m_loader->GetRootElement(), 0}};
        while (!stack.empty()) {
            // The pair is copied, not referenced, because pop_back destroys the stack entry on the
            // next line.
            const auto [element, depth] = stack.back();
            stack.pop_back();
            if (!element)
                continue;
            // The parts code makes inside its widgets (no id) are left out:
            // a finder's columns follow what an earlier one left behind.
            if (!element->GetId().empty()) {
                const CBigRect& r = element->GetRect();
                std::ostringstream line;
                // The class name from typeid is that of the actual object. Its spelling depends on
                // the compiler, which does no harm as the lines are compared only with others from
                // the same run.
                line << depth << ' ' << typeid(*element).name() << " '" << Narrow(element->GetId()) << "' "
                     << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom << " event "
                     << element->GetEvent(0) << (element->IsVisible() ? "" : " hidden");
                lines.push_back(line.str());
            }
            // Children of an element without an id are still walked, so the depths of the lines
            // can skip a number. The limit keeps each path finite: elements at depth 64 are
            // listed, their children are not.
            if (depth < 64)
                if (auto* container = dynamic_cast<const CGUIContainer*>(element)) {
                    const auto& children = container->GetChildren();
                    // Pushed last to first, so that the first child is popped next. With children
                    // A and B, B is pushed and then A, and everything under A is listed before B.
                    for (auto it = children.rbegin(); it != children.rend(); ++it)
                        stack.push_back({*it, depth + 1});
                }
        }
        // Leaves profile 1 current when it returns. A caller that builds again afterwards has to
        // reset the colour manager to get the same start.
        CColorManager& colors = GetColorManager();
        for (uint32_t profile = 0; profile < 2; ++profile) {
            colors.SetCurrentProfile(profile);
            std::ostringstream line;
            line << "profile " << profile;
            // The slots end at the first index without a name. The profile number is written
            // before std::hex, which stays set on the stream for all colours after it.
            for (int32_t slot = 0; CColorManager::GetColorName(slot); ++slot)
                line << ' ' << std::hex << colors.GetColor(slot);
            lines.push_back(line.str());
        }
        return lines;
    }

    // Declared before the loader and so destroyed after it, because the loader is constructed on
    // this table and uses it when it builds.
    CNameHashTable<CGUIElement> m_table;
    std::unique_ptr<CGUILayoutLoader> m_loader;
};

TEST_F(GUILayoutLoaderTest, ElementsAreBuiltDepthFirstIntoTheirContainers)
{
    ASSERT_TRUE(m_loader->LoadLayoutFromText(
        "<CGUIVerticalFlowContainer id='Root'>"
        "  <CGUIHorizontalFlowContainer id='Row'>"
        "    <CGUITextButton id='One' event='kMainScreen'/>"
        "    <CGUITextButton min_width='30' min_height='20'/>"
        "  </CGUIHorizontalFlowContainer>"
        "  <CGUIKnob id='Knob' min_width='30' min_height='30'/>"
        "</CGUIVerticalFlowContainer>"));
    // The top tag itself becomes the root element and is registered under its id like the elements
    // below it.
    CGUIElement* root = m_loader->GetRootElement();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root, Element(u"Root"));
    EXPECT_EQ(ChildIds(root), (std::vector<std::u16string>{u"Row", u"Knob"}));
    // The button without an id is placed but cannot be found by name.
    EXPECT_EQ(ChildIds(Element(u"Row")), (std::vector<std::u16string>{u"One", u""}));
    // Root, Row, One and Knob make four; the button without an id has no entry.
    EXPECT_EQ(m_table.GetCount(), 4);
    EXPECT_EQ(Element(u"One")->GetEvent(0), kMainScreen);
    EXPECT_EQ(m_loader->GetParseError(), "");
    // The counter is the index of the last colour table read, so -1 means that the document held
    // none.
    EXPECT_EQ(m_loader->GetColorProfileCounter(), -1);
}

TEST_F(GUILayoutLoaderTest, EveryFactoryClassIsCreatedAndEmptyValuesAreNoText)
{
    const char* const kClasses[] = {
        "CGUIHorizontalFlowContainer", "CGUIHorizontalArrayContainer", "CGUIVerticalFlowContainer",
        "CGUIPopupFlowContainer", "CGUIOptionPanel", "CGUITabbedPanel", "CGUIGridContainer", "CGUIImage", "CGUILink",
        "CGUIButton", "CGUITextButton", "CGUIKnob", "CGUIMessageBox", "CGUISlider", "CGUICalibrator", "CGUIWarning",
        "CGUIIndicator", "CGUIHoldIndicator", "CGUIPopupMenu", "CGUIEditBox", "CGUIPasswordBox",
        "CGUIProgressBarWithText", "CGUIInfoDisplay", "CGUITapTempoControl", "CGUIKeyInfoDisplay",
        "CGUIBufferOverview", "CGUITempoDisplay", "CGUIQualityIndicator", "CGUITracker", "CGUICPUMeter",
        "CGUIMarker", "CGUIDisplayDigits", "CGUILevelMeter", "CGUIScratchPad", "CGUIPlatterControl",
        "CGUIDeckTarget", "CGUISamplePlayerTarget", "CGUIBufferDrawTask", "CGUIBuffer", "CGUIBeatBuffer",
        "CGUIDisplayTime", "CGUIProgressBar", "CGUIPongGame", "CGUILibraryContainer", "CGUIBatchAnalyserManager",
        "CGUIListBoxScrollable", "CGUITapTempoHardwareControl", "CGUICueHardwareControl",
        "CGUIPlayPauseHardwareControl", "CGUIDenonLoopControls", "CGUIImageManager", "CGUIDeckAlbumArtDisplay",
        "CGUIEffectsInfoDisplay", "CGUIMasterTempoInfoDisplay", "CGUISyncControl", "CGUISyncClock",
        "CGUIAdvancedPopupMenu",
    };
    // Puts one tag per class into one container, with ids E0, E1 and so on, so that the index in
    // the id leads back to the class name. The empty event, bitmap and text values must be
    // accepted by each class.
    std::string xml = "<CGUIVerticalFlowContainer id='Root'>";
    int n = 0;
    for (const char* name : kClasses)
        xml += std::string("<") + name + " id='E" + std::to_string(n++) +
               "' event='' bitmap='' text='' min_width='24' min_height='12'/>";
    xml += "</CGUIVerticalFlowContainer>";
    ASSERT_TRUE(m_loader->LoadLayoutFromText(xml));
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(kClasses[i]);
        CGUIElement* element = Element(Utf8ToWide("E" + std::to_string(i)).c_str());
        ASSERT_NE(element, nullptr);
        // Classes with a real implementation are checked only for being there. A placeholder must
        // keep the class name from the tag and take its size, 24 by 12, from min_width and
        // min_height although the test runs no layout.
        if (auto* placeholder = dynamic_cast<CGUIPlaceholderElement*>(element)) {
            EXPECT_EQ(Narrow(placeholder->GetClassName()), kClasses[i]);
            EXPECT_EQ(placeholder->GetRect().right - placeholder->GetRect().left, 24);
            EXPECT_EQ(placeholder->GetRect().bottom - placeholder->GetRect().top, 12);
        }
    }
    // As many children as tags: a class that the container refused, or one that was added twice,
    // would change the number.
    EXPECT_EQ(ChildIds(m_loader->GetRootElement()).size(), static_cast<size_t>(n));
}

TEST_F(GUILayoutLoaderTest, UnknownTagsReachTheParentAsChildTagsAroundTheirElements)
{
    // The test parses the text itself and calls BuildChildren, because a recording container
    // cannot be named by a tag and has to be handed in as the parent. Outer only wraps the
    // children and is not reported.
    TiXmlDocument document;
    document.Parse("<Outer>"
                   "  <CGUITextButton id='Before'/>"
                   "  <Fancy size='3' mode=''>"
                   "    <CGUITextButton id='Inside'/>"
                   "    <Deeper><CGUITextButton id='Deepest'/></Deeper>"
                   "  </Fancy>"
                   "  <CGUITextButton id='After'/>"
                   "</Outer>");
    ASSERT_FALSE(document.Error());
    auto* parent = new CRecordingContainer();
    // The fixture's root pointer takes the container over and keeps it alive through the checks;
    // the raw pointer serves to read the log.
    m_root.reset(parent);
    m_loader->BuildChildren(document.RootElement(), parent);
    // An unknown tag makes no element, so the parent of Inside and Deepest is the recording
    // container itself. Deeper is reported to that same parent between the begin and end of Fancy,
    // which lets a container keep track of nested tags.
    EXPECT_EQ(parent->events, (std::vector<std::string>{"child Before", "begin Fancy size=3 mode=", "child Inside",
                                                        "begin Deeper", "child Deepest", "end Deeper", "end Fancy",
                                                        "child After"}));
    // One holder shows that the element was added to the recording container once, not once for
    // each unknown tag around it.
    EXPECT_EQ(Element(u"Deepest")->GetHolders().size(), 1u);
}

TEST_F(GUILayoutLoaderTest, ElementsUnderAnUnknownTopTagAreRegisteredButPlacedNowhere)
{
    // A top tag of unknown class leaves the elements under it without a parent. The load still
    // succeeds, as the text itself is well formed.
    ASSERT_TRUE(m_loader->LoadLayoutFromText("<Loose><CGUITextButton id='Alone'/><CGUIVerticalFlowContainer id='Box'>"
                                             "<CGUITextButton id='Boxed'/></CGUIVerticalFlowContainer></Loose>"));
    EXPECT_EQ(m_loader->GetRootElement(), nullptr);
    ASSERT_NE(Element(u"Alone"), nullptr);
    EXPECT_TRUE(Element(u"Alone")->GetHolders().empty());
    // Box has no holder, yet its own children are built and added as usual.
    EXPECT_EQ(ChildIds(Element(u"Box")), (std::vector<std::u16string>{u"Boxed"}));
    // The loader owns the unplaced elements (the sanitizer run checks that
    // they are freed).
}

TEST_F(GUILayoutLoaderTest, WindowsIsTransparentAndMacIsSkippedWithItsClasses)
{
    // Two cases of nesting are mixed here: a MAC block inside WINDOWS must be skipped too, and a
    // MAC block holds a container and a colour table besides plain elements.
    ASSERT_TRUE(m_loader->LoadLayoutFromText(
        "<CGUIVerticalFlowContainer id='Root'>"
        "  <WINDOWS><CGUITextButton id='Win'/><MAC><CGUITextButton id='Nested Mac'/></MAC></WINDOWS>"
        "  <MAC><CGUITextButton id='Mac'/><CGUIVerticalFlowContainer id='Mac Box'/><ColorTable name='x'/></MAC>"
        "  <CGUITextButton id='Last'/>"
        "</CGUIVerticalFlowContainer>"));
    // Win is a direct child of Root, so the WINDOWS tag around it adds no level to the tree.
    EXPECT_EQ(ChildIds(m_loader->GetRootElement()), (std::vector<std::u16string>{u"Win", u"Last"}));
    EXPECT_EQ(Element(u"Mac"), nullptr);
    EXPECT_EQ(Element(u"Mac Box"), nullptr);
    EXPECT_EQ(Element(u"Nested Mac"), nullptr);
    // Still -1 although the MAC block has a ColorTable: a skipped block must not use up a profile,
    // or later tables would land one profile too far.
    EXPECT_EQ(m_loader->GetColorProfileCounter(), -1);
    // Root, Win and Last.
    EXPECT_EQ(m_table.GetCount(), 3);
}

TEST_F(GUILayoutLoaderTest, TheLastIdAttributeNamesTheElement)
{
    // TinyXML refuses a tag that repeats an attribute, so the arrays are
    // given as the loader collects them from other sources.
    const char16_t* names[] = {u"id", u"button_text", u"id"};
    const char16_t* values[] = {u"First", u"x", u"Second"};
    // The arrays run in parallel and the count covers both. The id is also passed by itself and
    // equals the last id in the list.
    CGUIElement* element = m_loader->CreateElement(u"CGUITextButton", u"Second", 3, names, values);
    ASSERT_NE(element, nullptr);
    // CreateElement places the element in no container, so the test has to free it.
    std::unique_ptr<CGUIElement> owned(element);
    EXPECT_EQ(element->GetId(), u"Second");
    EXPECT_EQ(Element(u"Second"), element);
    EXPECT_EQ(Element(u"First"), nullptr);
    // Must come before the unique_ptr frees the element at the end of the test; otherwise the
    // table would still point to it when TearDown empties the table.
    m_table.Remove(element);
}

TEST_F(GUILayoutLoaderTest, AReusedIdReappliesAttributesAndListsTheElementTwice)
{
    // The second page names Shared and Box again, Shared even under another class. The id decides:
    // the element found under it is used, and the class in the later tag has no effect.
    ASSERT_TRUE(m_loader->LoadLayoutFromText(
        "<CGUIVerticalFlowContainer id='Root'>"
        "  <ACTION id='kMainScreen'>"
        "    <CGUITextButton id='Shared' event='kMainScreen' button_text='A'/>"
        "    <CGUIVerticalFlowContainer id='Box'><CGUITextButton id='Kept'/></CGUIVerticalFlowContainer>"
        "  </ACTION>"
        "  <ACTION id='kSetupScreen'>"
        "    <CGUIKnob id='Shared' event='kExitScreen'/>"
        "    <CGUIVerticalFlowContainer id='Box'><CGUITextButton id='Ignored'/></CGUIVerticalFlowContainer>"
        "  </ACTION>"
        "</CGUIVerticalFlowContainer>"));
    auto* shared = ElementAs<CGUITextButton>(u"Shared");
    ASSERT_NE(shared, nullptr) << "the second tag must not create another element";
    EXPECT_EQ(shared->GetEvent(0), kExitScreen) << "the attributes of the second tag apply";
    auto* root = ElementAs<CGUILayoutContainer>(u"Root");
    ASSERT_NE(root, nullptr);
    // One page for each ACTION tag.
    EXPECT_EQ(root->GetPageCount(), 2);
    EXPECT_EQ(root->GetHolders().size(), 0u);
    // Both pages list the same element; it has one holder (the root).
    EXPECT_EQ(shared->GetHolders().size(), 1u);
    // The first Box tag decided its children. The second puts Box on the other page as well but
    // its contents are not built.
    EXPECT_EQ(ChildIds(Element(u"Box")), (std::vector<std::u16string>{u"Kept"}));
    EXPECT_EQ(Element(u"Ignored"), nullptr) << "a container found again gets no new children";
    // Root, Shared, Box and Kept; neither the second tags nor Ignored add an entry.
    EXPECT_EQ(m_table.GetCount(), 4);
}

TEST_F(GUILayoutLoaderTest, AReusedIdAddsTheElementToASecondContainer)
{
    // Here the two tags with the same id stand in different containers, not on two pages of one
    // container as in the test before.
    ASSERT_TRUE(m_loader->LoadLayoutFromText(
        "<CGUIVerticalFlowContainer id='Root'>"
        "  <CGUIHorizontalFlowContainer id='Left'><CGUITextButton id='Shared' event='kMainScreen'/></CGUIHorizontalFlowContainer>"
        "  <CGUIHorizontalFlowContainer id='Right'><CGUITextButton id='Shared' event='kPongScreen'/>"
        "  </CGUIHorizontalFlowContainer>"
        "</CGUIVerticalFlowContainer>"));
    CGUIElement* shared = Element(u"Shared");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(ChildIds(Element(u"Left")), (std::vector<std::u16string>{u"Shared"}));
    EXPECT_EQ(ChildIds(Element(u"Right")), (std::vector<std::u16string>{u"Shared"}));
    // One holder per container, against a single one when two pages of the same container list the
    // element.
    EXPECT_EQ(shared->GetHolders().size(), 2u);
    // There is one element, so the event from the tag read last also applies where it shows in
    // Left.
    EXPECT_EQ(shared->GetEvent(0), kPongScreen);
}

// Tabbed and option panels make children of their own when they are
// constructed; the children of their tag still reach them.
TEST_F(GUILayoutLoaderTest, PanelsWithChildrenOfTheirOwnTakeTheChildrenOfTheirTag)
{
    // Tabs gets two tabs, each a TAB tag followed by a button and then a page. The second Tabs tag
    // names the same panel again, and in Strict a container follows the TAB tag directly, without
    // a button before it.
    ASSERT_TRUE(m_loader->LoadLayoutFromText(
        "<CGUIVerticalFlowContainer id='Root'>"
        "  <CGUITabbedPanel id='Tabs'>"
        "    <TAB id='kPlaybackTab'/><CGUITextButton id='Tab 1' button_text='one'/>"
        "    <CGUIVerticalFlowContainer id='Page 1'/>"
        "    <TAB id='kLibraryTab'/><CGUITextButton id='Tab 2' button_text='two'/>"
        "    <CGUIOptionPanel id='Page 2' title='kRGBTitleBackground'>"
        "      <TITLE><CGUITextButton id='Title'/></TITLE><BODY><CGUITextButton id='Body'/></BODY>"
        "    </CGUIOptionPanel>"
        "  </CGUITabbedPanel>"
        "  <CGUITabbedPanel id='Tabs'><TAB id='kDisplayTab'/><CGUITextButton id='Tab 3'/></CGUITabbedPanel>"
        "  <CGUITabbedPanel id='Strict'><TAB id='kMidiTab'/><CGUIVerticalFlowContainer id='Refused'>"
        "    <CGUITextButton id='Refused Child'/></CGUIVerticalFlowContainer></CGUITabbedPanel>"
        "</CGUIVerticalFlowContainer>"));
    auto* tabs = ElementAs<CGUITabbedPanel>(u"Tabs");
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->GetTabCount(), 2) << "a panel found again gets no further children";
    EXPECT_EQ(tabs->GetTabPageCount(), 2);
    // Tabs are counted from 0, so index 1 is the second TAB tag, kLibraryTab.
    EXPECT_EQ(tabs->GetTabMessage(1), kLibraryTab);
    EXPECT_EQ(Element(u"Tab 3"), nullptr);
    auto* option = ElementAs<CGUIOptionPanel>(u"Page 2");
    ASSERT_NE(option, nullptr);
    // The TITLE and BODY tags sort the children: the one in TITLE becomes the title element, the
    // one in BODY goes to the panel's inner body container, not to the panel itself.
    EXPECT_EQ(option->GetTitleElement(), Element(u"Title"));
    EXPECT_EQ(ChildIds(option->GetBody()), (std::vector<std::u16string>{u"Body"}));
    // A child the panel refuses stays findable; the loader frees it with its
    // children (the sanitizer run checks both).
    EXPECT_EQ(ElementAs<CGUITabbedPanel>(u"Strict")->GetTabPageCount(), 0);
    // A refusal does not take the element out of the table, and its own children are built all the
    // same.
    ASSERT_NE(Element(u"Refused"), nullptr);
    EXPECT_EQ(ChildIds(Element(u"Refused")), (std::vector<std::u16string>{u"Refused Child"}));
}

TEST_F(GUILayoutLoaderTest, AnElementFoundAgainInsideItselfIsNotAddedToItself)
{
    // Inside Inner, the ids of two containers that already hold it, directly or through another,
    // are used again. Adding either would close a circle, and a walk down the tree would then not
    // end.
    ASSERT_TRUE(m_loader->LoadLayoutFromText(
        "<CGUIVerticalFlowContainer id='Root'>"
        "  <CGUIVerticalFlowContainer id='Outer'>"
        "    <CGUIVerticalFlowContainer id='Inner'><CGUIVerticalFlowContainer id='Outer'/>"
        "      <CGUIVerticalFlowContainer id='Root'/></CGUIVerticalFlowContainer>"
        "  </CGUIVerticalFlowContainer>"
        "</CGUIVerticalFlowContainer>"));
    EXPECT_TRUE(ChildIds(Element(u"Inner")).empty());
    // The holder is Root alone; the repeated tag in Inner must not count as a second one.
    EXPECT_EQ(Element(u"Outer")->GetHolders().size(), 1u);
}

TEST_F(GUILayoutLoaderTest, TextsOutsideAsciiReadAsTheirCharactersAndBrokenOnesAsNoText)
{
    // Ids, tag names and values, each plain, with accents, with a character
    // beyond 16 bits, and with a byte that no UTF-8 text holds.
    TiXmlDocument document;
    // The text has no declaration or byte order mark that names its encoding, so Parse is told
    // outright that it is UTF-8.
    document.Parse("<Outer>"
                   "  <CGUITextButton id='Caf\xC3\xA9'/>"
                   "  <Z\xC3\xBC mode='\xF0\x9F\x8E\xB5' plain='x' broken='a\xFFb' empty=''>"
                   "    <CGUITextButton id='\xE2\x99\xAB Inside'/>"
                   "  </Z\xC3\xBC>"
                   "</Outer>",
                   nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(document.Error());
    auto* parent = new CRecordingContainer();
    m_root.reset(parent);
    m_loader->BuildChildren(document.RootElement(), parent);
    EXPECT_NE(Element(u"Caf\u00E9"), nullptr);
    EXPECT_NE(Element(u"\u266B Inside"), nullptr);
    // Only the unknown tag is recorded as a child tag; the two buttons are elements. The checks
    // read the recorded copies, since the event lines would show '?' for the accented letter.
    ASSERT_EQ(parent->tags.size(), 1u);
    EXPECT_EQ(parent->tags[0].tag, u"Z\u00FC");
    EXPECT_EQ(parent->tags[0].names, (std::vector<std::u16string>{u"mode", u"plain", u"broken", u"empty"}));
    // The first value is one character but two UTF-16 code units. Attributes with broken or empty
    // text stay in the list with an empty value, so names and values keep matching by index.
    EXPECT_EQ(parent->tags[0].values, (std::vector<std::u16string>{u"\U0001F3B5", u"x", u"", u""}));
}

// A tag's texts are kept until its children are built, and the room they
// took serves the tags after it: a value longer than any block of that room,
// tags around it and after it each keep their own texts.
TEST_F(GUILayoutLoaderTest, EachTagKeepsItsTextsWhileItsChildrenAreBuilt)
{
    const std::string longValue(5000, 'w');
    std::string xml = "<Outer>";
    // Each row holds a button and an inner tag, so texts of other tags are taken in while the row
    // is still open. The digit in each value tells a row's own text from one left behind by
    // another row.
    for (int i = 0; i < 3; ++i)
        xml += "<Row" + std::to_string(i) + " a='" + std::to_string(i) + "' long='" + longValue + "'>"
               "<CGUITextButton id='Button " + std::to_string(i) + "' button_text='B" + std::to_string(i) + "'/>"
               "<Inner" + std::to_string(i) + " b='" + std::string(300, 'x') + std::to_string(i) + "'/>"
               "</Row" + std::to_string(i) + ">";
    xml += "</Outer>";
    TiXmlDocument document;
    document.Parse(xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
    ASSERT_FALSE(document.Error());
    auto* parent = new CRecordingContainer();
    m_root.reset(parent);
    m_loader->BuildChildren(document.RootElement(), parent);
    // Two child tags for each of three rows, in the order Row0, Inner0, Row1, Inner1, Row2,
    // Inner2. Row i is therefore at 2 * i and its inner tag at 2 * i + 1; for i = 2 these are 4
    // and 5.
    ASSERT_EQ(parent->tags.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        const auto& row = parent->tags[static_cast<size_t>(2 * i)];
        EXPECT_EQ(Narrow(row.tag), "Row" + std::to_string(i));
        EXPECT_EQ(row.values, (std::vector<std::u16string>{Utf8ToWide(std::to_string(i)), Utf8ToWide(longValue)}));
        const auto& inner = parent->tags[static_cast<size_t>(2 * i + 1)];
        // 300 letters and then the digit, 301 characters in all. The digit comes last, so a value
        // that was cut short would fail too.
        EXPECT_EQ(inner.values, (std::vector<std::u16string>{Utf8ToWide(std::string(300, 'x') + std::to_string(i))}));
        const std::u16string id = u"Button " + Utf8ToWide(std::to_string(i));
        EXPECT_NE(m_table.Find(id), nullptr) << i;
    }
    // The whole line is compared, so the 5000 characters must have been complete when the tag was
    // announced.
    EXPECT_EQ(parent->events.front(), "begin Row0 a=0 long=" + longValue);
}

TEST(GUIAttributesList, EachNameAndValuePointerShowsItsTextAsTheListGrows)
{
    // Short texts live inside their strings, so storage that moves takes
    // them along; long ones do not.
    SGUIAttributes attributes;
    // Seventy entries make the storage move several times. Odd entries get a long value and even
    // ones a short value, so both kinds stand side by side when it does.
    for (int i = 0; i < 70; ++i) {
        const std::u16string digits = Utf8ToWide(std::to_string(i));
        attributes.Add(u"n" + digits, i % 2 ? u"a long value that lives on the heap " + digits : u"v" + digits);
        ASSERT_EQ(attributes.Count(), i + 1);
        // Every earlier entry is checked again after each addition, because an addition can move
        // all texts. The pointers are fetched anew each time; one kept from before an Add may no
        // longer be valid.
        for (int j = 0; j <= i; ++j) {
            ASSERT_EQ(std::u16string(attributes.Names()[j]), attributes.names[static_cast<size_t>(j)]) << i;
            ASSERT_EQ(std::u16string(attributes.Values()[j]), attributes.values[static_cast<size_t>(j)]) << i;
        }
    }
    // Names are short for all entries. Index 68 is even and so has the short value "v68"; index 69
    // would have a long one.
    EXPECT_EQ(std::u16string(attributes.Names()[69]), u"n69");
    EXPECT_EQ(std::u16string(attributes.Values()[68]), u"v68");
}

// Each pass over a widget's attributes fills one value text again for each
// attribute: a long value, a missing one and a short one after it each read
// as their own text.
TEST(GUIAttributesList, EachVisitSeesItsOwnValueAndNamelessAttributesAreSkipped)
{
    // The two arrays match by index. A null value and a null name are put between ordinary
    // entries, to show that the entries after them are still read in the right place.
    const char16_t* names[] = {u"first", u"missing", nullptr, u"short", u"empty", u"last"};
    const char16_t* values[] = {u"a long value that lives on the heap", nullptr, u"no name", u"x", u"", u"tail"};
    std::vector<std::pair<std::u16string, std::u16string>> seen;
    ForEachAttribute(6, names, values, [&](std::u16string_view name, const std::u16string& value) {
        // The value has to be copied here, as the string behind the reference is filled again for
        // the next attribute.
        seen.emplace_back(std::u16string(name), value);
    });
    // Six entries go in and five come out. A null value counts as empty text, while a null name
    // drops the entry together with its value.
    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"first", u"a long value that lives on the heap"},
        {u"missing", u""},
        {u"short", u"x"},
        {u"empty", u""},
        {u"last", u"tail"},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(GUILayoutLoaderTest, AttributesPastThirtyAreIgnored)
{
    std::string filler;
    // With the limit at thirty this makes 28 fillers, a0 to a27.
    for (int i = 0; i < CGUILayoutLoader::kMaxAttributes - 2; ++i)
        filler += " a" + std::to_string(i) + "='x'";
    // id + 28 + event: the event is the thirtieth attribute; one more
    // attribute before it pushes it out.
    ASSERT_TRUE(m_loader->LoadLayoutFromText("<CGUIVerticalFlowContainer id='Root'>"
                                             "<CGUITextButton id='Kept'" + filler + " event='kMainScreen'/>"
                                             "<CGUITextButton id='Dropped'" + filler + " x='1' event='kMainScreen'/>"
                                             "</CGUIVerticalFlowContainer>"));
    EXPECT_EQ(Element(u"Kept")->GetEvent(0), kMainScreen);
    // Here id, 28 fillers and x already make thirty, so the event is the thirty-first attribute.
    // It is dropped without failing the load, and the button has no event.
    EXPECT_EQ(Element(u"Dropped")->GetEvent(0), kUnknown);
}

TEST_F(GUILayoutLoaderTest, DeepNestingStopsBuildingButDoesNotFail)
{
    // Containers nested 400 deep, with the level in the id: L0 is the root and L399 the innermost.
    std::string xml;
    const int depth = 400;
    for (int i = 0; i < depth; ++i)
        xml += "<CGUIVerticalFlowContainer id='L" + std::to_string(i) + "'>";
    for (int i = 0; i < depth; ++i)
        xml += "</CGUIVerticalFlowContainer>";
    // The load reports success although the innermost levels are left out. The checks do not fix
    // the exact limit; it has to lie above level 200 and below level 399.
    ASSERT_TRUE(m_loader->LoadLayoutFromText(xml));
    EXPECT_NE(Element(u"L200"), nullptr);
    EXPECT_EQ(Element(u"L399"), nullptr);
}

TEST_F(GUILayoutLoaderTest, ColorTablesFillProfilesInOrder)
{
    CColorManager& colors = GetColorManager();
    // Makes a profile other than 0 current, so that the test can tell a restored profile from a
    // reset one and see where the Color outside the tables goes.
    colors.SetCurrentProfile(1);
    // Covers the forms a colour can take: a value with and without 0x, both read as hexadecimal, a
    // name that is no slot, and a Color that has no value. The last two must not disturb the other
    // slots.
    ASSERT_TRUE(m_loader->LoadLayoutFromText(
        "<CGUIVerticalFlowContainer id='Root'>"
        "  <Color name='kRGBText' value='010101'/>"
        "  <ColorTable name='_first'><Color name='kRGBBackground' value='0x102030'/>"
        "    <CGUITextButton id='In Table'/></ColorTable>"
        "  <ColorTable name='_second'><Color name='kRGBBackground' value='405060'/>"
        "    <Color name='kRGBNoSuchSlot' value='777777'/><Color name='kRGBWhite'/></ColorTable>"
        "  <ColorTable name='_third'><Color name='kRGBBackground' value='999999'/></ColorTable>"
        "</CGUIVerticalFlowContainer>"));
    // The counter starts at -1 and goes up by one per table, so three tables give 2. The colour
    // 999999 of the third must not show up in profile 0 or 1, which the background checks below
    // confirm.
    EXPECT_EQ(m_loader->GetColorProfileCounter(), 2);
    EXPECT_EQ(colors.GetCurrentProfile(), 1u) << "the profile current before each table comes back";
    EXPECT_EQ(colors.GetProfileName(0), u"_first");
    EXPECT_EQ(colors.GetProfileName(1), u"_second");
    // Elements inside a colour table go to the current parent.
    EXPECT_EQ(ChildIds(m_loader->GetRootElement()), (std::vector<std::u16string>{u"In Table"}));
    const int32_t background = CColorManager::GetColorIndex(u"kRGBBackground");
    const int32_t text = CColorManager::GetColorIndex(u"kRGBText");
    const int32_t white = CColorManager::GetColorIndex(u"kRGBWhite");
    colors.SetCurrentProfile(0);
    EXPECT_EQ(colors.GetColor(background), 0x102030u);
    // A temporary manager supplies the colour white has before a document is read.
    const uint32_t whiteBefore = CColorManager().GetColor(white);
    colors.SetCurrentProfile(1);
    EXPECT_EQ(colors.GetColor(background), 0x405060u);
    // A Color outside any table goes to the profile current then (1).
    EXPECT_EQ(colors.GetColor(text), 0x010101u);
    // A Color without a value changes nothing.
    EXPECT_EQ(colors.GetColor(white), whiteBefore);
}

TEST_F(GUILayoutLoaderTest, ADocumentThatDoesNotParseShowsTheFallbackScreen)
{
    // Empty and blank texts belong here as well as unclosed, mismatched and unreadable ones: each
    // must make the load fail and leave an error text.
    const char* const kBroken[] = {
        "",
        "<CGUIVerticalFlowContainer id='Root'>",
        "<CGUIVerticalFlowContainer id='Root'></CGUIHorizontalFlowContainer>",
        "<a b='unterminated></a>",
        "\xff\xfe\x01garbage",
        "  ",
    };
    for (const char* text : kBroken) {
        SCOPED_TRACE(text);
        // The names go before the loader is replaced, since the elements they point to go with the
        // old one. A name left over would also be found again, and the fallback screen has to be
        // built anew for each text.
        m_table.RemoveAll();
        m_loader = std::make_unique<CGUILayoutLoader>(m_table);
        EXPECT_FALSE(m_loader->LoadLayoutFromText(text));
        EXPECT_FALSE(m_loader->GetParseError().empty());
        auto* base = ElementAs<CGUIVerticalFlowContainer>(u"Base Panel");
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base, m_loader->GetRootElement());
        EXPECT_EQ(base->GetVAlign(), 2);
        EXPECT_EQ(base->GetHAlign(), 3);
        const GUIChildList& children = base->GetChildren();
        ASSERT_EQ(children.size(), 2u);
        auto* message = dynamic_cast<CGUIMessageBox*>(children[0]);
        ASSERT_NE(message, nullptr);
        // The box shows the parse error itself, so the user can read what is wrong with the
        // document.
        EXPECT_EQ(Narrow(message->GetMessage()), m_loader->GetParseError());
        auto* exitButton = ElementAs<CGUIButton>(u"Exit Yes");
        ASSERT_NE(exitButton, nullptr);
        EXPECT_EQ(children[1], exitButton);
        EXPECT_EQ(exitButton->GetEvent(0), 414);
        // Base Panel and Exit Yes; the message box has no id and is reached as the first child.
        EXPECT_EQ(m_table.GetCount(), 2);
    }
}

TEST_F(GUILayoutLoaderTest, ADocumentWithoutElementsBuildsNothing)
{
    // TinyXML reports no error for these.
    for (const char* text : {"<", "<?xml version='1.0'?>", "<!-- only a comment"}) {
        SCOPED_TRACE(text);
        // The return value is left unchecked. What matters is that neither elements nor the
        // fallback screen are made, so the root stays null and the table empty.
        m_loader->LoadLayoutFromText(text);
        EXPECT_EQ(m_loader->GetRootElement(), nullptr);
        EXPECT_EQ(m_table.GetCount(), 0);
    }
}

TEST_F(GUILayoutLoaderTest, TheFallbackScreenDrawsItsMessage)
{
    EXPECT_FALSE(m_loader->LoadLayoutFromText("<broken"));
    GetColorManager().SetCurrentProfile(0);
    auto* base = ElementAs<CGUILayoutContainer>(u"Base Panel");
    ASSERT_NE(base, nullptr);
    // Loading only builds the tree. To get pixels, the test makes the container the router's root,
    // attaches it without a parent, gives it the window's size, lays it out and lets one tick
    // pass.
    m_router.SetRoot(base);
    base->AttachToParent(nullptr);
    base->SetBounds(0, 0, kWidth, kHeight);
    base->RelayoutAndRedraw(true);
    Tick();
    CGUIElement* message = base->GetChildren()[0];
    const CBigRect rect = message->GetRect();
    ASSERT_GT(rect.right - rect.left, 0);
    // The message box is inside the window and its text is drawn.
    EXPECT_GE(rect.left, 0);
    EXPECT_LE(rect.right, kWidth);
    // The top left pixel of the box stands for its background, and every pixel of another colour
    // counts as text. More than 20 of them rules out an empty box.
    const uint32_t background = ScreenPixel(rect.left, rect.top);
    int textPixels = 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y)
        for (int32_t x = rect.left; x < rect.right; ++x)
            textPixels += ScreenPixel(x, y) != background;
    EXPECT_GT(textPixels, 20);
    // Undone before TearDown destroys the elements, so that the router does not keep a root that
    // is gone.
    base->DetachFromParent(nullptr);
    m_router.SetRoot(nullptr);
}

TEST_F(GUILayoutLoaderTest, APlaceholderDrawsAPanelOfItsSize)
{
    // Root is empty at first and aligns its contents to the left and top; the placeholder is added
    // by hand below.
    ASSERT_TRUE(m_loader->LoadLayoutFromText("<CGUIVerticalFlowContainer id='Root' halign='LEFT' valign='TOP'/>"));
    auto* root = ElementAs<CGUILayoutContainer>(u"Root");
    ASSERT_NE(root, nullptr);
    // The class name is free text and need not belong to a class that exists.
    auto* placeholder = new CGUIPlaceholderElement(u"CGUIFutureWidget");
    const char16_t* names[] = {u"width", u"height", u"background", u"border"};
    const char16_t* values[] = {u"40", u"20", u"kRGBWhite", u"kRGBBlack"};
    placeholder->SetAttributes(4, names, values);
    // From here on the container holds the placeholder, and the test does not delete it.
    ASSERT_TRUE(root->AddChild(placeholder));
    GetColorManager().SetCurrentProfile(0);
    m_router.SetRoot(root);
    root->AttachToParent(nullptr);
    root->SetBounds(0, 0, 100, 100);
    root->RelayoutAndRedraw(true);
    Tick();
    const CBigRect rect = placeholder->GetRect();
    EXPECT_EQ(rect.right - rect.left, 40);
    EXPECT_EQ(rect.bottom - rect.top, 20);
    // The corner belongs to the border and is black. The point 20 right and 10 down is the middle
    // of the 40 by 20 panel, well inside the border, and shows the white background.
    EXPECT_EQ(ScreenPixel(rect.left, rect.top), 0x000000u);
    EXPECT_EQ(ScreenPixel(rect.left + 20, rect.top + 10), 0xFFFFFFu);
    root->DetachFromParent(nullptr);
    m_router.SetRoot(nullptr);
}

// ---- the built-in document ----

void DocumentIds(TiXmlElement* element, std::set<std::u16string>& ids)
{
    // Collects the ids of a whole subtree by calling itself for each child element. The result is
    // a set, so an id that the document uses in several places counts once and the order of the
    // walk does not matter.
    for (TiXmlElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
        DocumentIds(child, ids);
    // On ACTION and TAB tags the id attribute names a message, such as kMainScreen, and not an
    // element, so those are left out.
    if (const char* id = element->Attribute("id"))
        if (element->ValueStr() != "ACTION" && element->ValueStr() != "TAB")
            ids.insert(Utf8ToWide(id));
}

TEST_F(GUILayoutLoaderTest, TheBuiltInDocumentHoldsTwoFullColourProfiles)
{
    TiXmlDocument document;
    document.Parse(BuiltInLayoutDocument().c_str());
    ASSERT_FALSE(document.Error()) << document.ErrorDesc() << " at row " << document.ErrorRow();
    std::vector<std::set<std::string>> tables;
    std::vector<std::string> names;
    for (TiXmlElement* table = document.RootElement()->FirstChildElement("ColorTable"); table;
         table = table->NextSiblingElement("ColorTable")) {
        // The profile name is taken from the first attribute by position, whatever that attribute
        // is called.
        names.push_back(table->FirstAttribute() ? table->FirstAttribute()->Value() : "");
        std::set<std::string> slots;
        int count = 0;
        for (TiXmlElement* color = table->FirstChildElement("Color"); color;
             color = color->NextSiblingElement("Color")) {
            // Tags are counted apart from the set of their names. If both reach the slot count, no
            // slot is given twice in the table.
            ++count;
            slots.insert(color->FirstAttribute()->Value());
            // A second attribute has to follow the name, because a Color without a value changes
            // nothing when it is loaded.
            ASSERT_NE(color->FirstAttribute()->Next(), nullptr);
        }
        EXPECT_EQ(count, kColorSlotCount);
        tables.push_back(slots);
    }
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(names, (std::vector<std::string>{"_zarno", "_dul"}));
    // A set of exactly as many names as there are slots, holding the name of each slot, leaves no
    // room for a missing or an unknown one.
    for (const auto& slots : tables) {
        ASSERT_EQ(static_cast<int32_t>(slots.size()), kColorSlotCount);
        for (int32_t slot = 0; slot < kColorSlotCount; ++slot)
            EXPECT_EQ(slots.count(Narrow(CColorManager::GetColorName(slot))), 1u) << slot;
    }

    m_loader->LoadLayout();
    EXPECT_EQ(m_loader->GetParseError(), "");
    // Two tables, so the counter goes from -1 to 1.
    EXPECT_EQ(m_loader->GetColorProfileCounter(), 1);
    CColorManager& colors = GetColorManager();
    EXPECT_EQ(colors.GetProfileName(0), u"_zarno");
    EXPECT_EQ(colors.GetProfileName(1), u"_dul");
    const int32_t background = CColorManager::GetColorIndex(u"kRGBBackground");
    colors.SetCurrentProfile(0);
    const uint32_t first = colors.GetColor(background);
    colors.SetCurrentProfile(1);
    EXPECT_NE(colors.GetColor(background), first) << "the profiles must look different";
}

TEST_F(GUILayoutLoaderTest, TheBuiltInDocumentBuildsTheScreens)
{
    m_loader->LoadLayout();
    ExpectTheBuiltInScreens();
}

// The program parses the built-in document on a thread while its first
// managers are made (started from any thread, once): the load takes that
// parse and builds the screens from it, as from its own parse.
// The screens built from that parse are the screens built from the
// document parsed on the GUI thread: every element in tree order with its
// class, id, place, event and visibility, and both colour profiles.
TEST_F(GUILayoutLoaderTest, APreloadedBuiltInDocumentBuildsTheScreens)
{
    // Joined at once, so the parse on the other thread is finished before the load asks for it.
    // The second call, from this thread, must do no harm.
    std::thread([] { CGUILayoutLoader::PreloadBuiltInDocument(); }).join();
    CGUILayoutLoader::PreloadBuiltInDocument();
    m_loader->LoadLayout();
    EXPECT_EQ(m_loader->GetParseError(), "");
    ExpectTheBuiltInScreens();
    // Taken as plain strings, because the elements behind them are gone before the second tree is
    // built.
    const std::vector<std::string> preloaded = BuiltTree();

    m_table.RemoveAll();
    m_loader = std::make_unique<CGUILayoutLoader>(m_table);
    // BuiltTree left the first load's colours in place and profile 1 current. The second load
    // needs the same start as the first, or the colour lines could differ for reasons that have
    // nothing to do with the parse.
    GetColorManager() = CColorManager();
    ASSERT_TRUE(m_loader->LoadLayoutFromText(BuiltInLayoutDocument()));
    const std::vector<std::string> parsedHere = BuiltTree();
    // Guards against a comparison of two nearly empty trees, which would succeed without showing
    // anything.
    EXPECT_GT(preloaded.size(), 250u);
    // Has to stop the test on a difference, since the loop uses the length of one list to index
    // both.
    ASSERT_EQ(preloaded.size(), parsedHere.size());
    for (size_t i = 0; i < preloaded.size(); ++i)
        EXPECT_EQ(preloaded[i], parsedHere[i]) << "line " << i;
}

// The sample player panel: every slot widget the panel looks up, of the
// class it expects, told its slot by deck_id; each slot strip a drop target
// for its own slot; the master strip with its three pages.
TEST_F(GUILayoutLoaderTest, TheBuiltInDocumentHoldsTheSamplePlayerPanel)
{
    m_loader->LoadLayout();
    ASSERT_NE(Element(u"SamplePlayer Window"), nullptr);
    // Puts the slot number into an id pattern, which must contain exactly one %d: "Sample Player
    // Slot %d" with 3 gives "Sample Player Slot 3".
    auto slotName = [](const std::string& pattern, int number) {
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, pattern.c_str(), number);
        return Utf8ToWide(buffer);
    };
    for (int number = 1; number <= 4; ++number) {
        SCOPED_TRACE(number);
        // Reads the slot an element was told by its deck_id. A missing element or one that is no
        // deck component gives -100, which cannot equal the expected 0 to 3, so the comparison
        // fails instead of crashing.
        auto deckOf = [&](const std::string& pattern) -> int32_t {
            auto* component = dynamic_cast<CDeckComponent*>(Element(slotName(pattern, number).c_str()));
            return component ? component->deckIndex : -100;
        };
        auto* strip = ElementAs<CGUISamplePlayerTarget>(slotName("Sample Player Slot %d", number).c_str());
        ASSERT_NE(strip, nullptr);
        // Ids count the slots from 1, deckIndex counts from 0: "Sample Player Slot 4" has index 3.
        EXPECT_EQ(strip->deckIndex, number - 1);
        EXPECT_NE(ElementAs<CGUIInfoDisplay>(slotName("Sample Player Info %d", number).c_str()), nullptr);
        EXPECT_NE(ElementAs<CGUIBufferOverview>(slotName("Sample Player Overview %d", number).c_str()), nullptr);
        EXPECT_NE(ElementAs<CGUILevelMeter>(slotName("Sample Player Level %d", number).c_str()), nullptr);
        EXPECT_NE(ElementAs<CGUIKnob>(slotName("Sample Player Gain Knob %d", number).c_str()), nullptr);
        for (const char* slider : {"Sample Player Level Slider %d", "Sample Player Pitch Slider %d"}) {
            EXPECT_NE(ElementAs<CGUISlider>(slotName(slider, number).c_str()), nullptr) << slider;
            EXPECT_EQ(deckOf(slider), number - 1) << slider;
        }
        for (const char* bar : {"Sample Player Buffer Meter %d", "Sample Player Progress Bar %d"})
            EXPECT_NE(ElementAs<CGUIProgressBar>(slotName(bar, number).c_str()), nullptr) << bar;
        EXPECT_NE(ElementAs<CGUIMessageBox>(slotName("QX4 Play From Display %d", number).c_str()), nullptr);
        std::vector<std::string> buttons = {"Sample Player Play %d", "Sample Player Pitch Minus %d",
                                            "Sample Player Pitch Plus %d", "Sample Player Keylock %d",
                                            "Sample Player Mute %d", "Sample Player Loop %d",
                                            "Sample Player OneShot %d", "Sample Player Momentary %d",
                                            "Sample Player Toggle %d", "Sample Player Sync Mode %d"};
        // The cue number is joined in here and the %d is left for the slot: cue 2 of slot 3 is
        // "Sample Player Start From Cue2 3". With the ten above this makes 15 buttons per slot.
        for (int cue = 1; cue <= 5; ++cue)
            buttons.push_back("Sample Player Start From Cue" + std::to_string(cue) + " %d");
        for (const std::string& button : buttons) {
            EXPECT_NE(ElementAs<CGUIButton>(slotName(button, number).c_str()), nullptr) << button;
            EXPECT_EQ(deckOf(button), number - 1) << button;
        }
    }
    for (const char16_t* id : {u"Sample Player Play From Row Horizontal 1", u"QX4 Pitch Horizontal Row 1",
                               u"Sample Player Output Select Container Vertical", u"Sample Player Master Gain Container",
                               u"Sample Player Banks Vertical Container", u"Sample Player Master Output Vertical 2",
                               u"Sample Player Master Gain Container Vertical 2", u"Sample Player Banks Vertical 2"})
        EXPECT_NE(Element(id), nullptr) << Narrow(id);
    // These ids have no number and are other elements than the slots' own "Sample Player Gain Knob
    // 1" to 4.
    EXPECT_NE(ElementAs<CGUIKnob>(u"Sample Player Gain Knob"), nullptr);
    EXPECT_NE(ElementAs<CGUIKnob>(u"Sample Player Pan Knob"), nullptr);
    for (const char16_t* id : {u"Sample Player Master Mute", u"Sample Player Auto Gain Button",
                               u"Sample Player Bank A Button", u"Sample Player Bank B Button",
                               u"Sample Player Bank C Button", u"Sample Player Bank D Button"})
        EXPECT_NE(ElementAs<CGUIButton>(id), nullptr) << Narrow(id);
    EXPECT_NE(ElementAs<CGUIPopupMenu>(u"Sample Player Customize Menu"), nullptr);
    auto* master = ElementAs<CGUILayoutContainer>(u"Sample Player Master Strip");
    ASSERT_NE(master, nullptr);
    // Collected in a set, so the order of the actions and repeated ones do not matter, but a
    // fourth page or a missing one fails the comparison.
    std::set<int32_t> pages;
    for (const CLayoutAction& action : master->GetActions())
        pages.insert(action.value);
    EXPECT_EQ(pages, (std::set<int32_t>{kSamplePlayerMainStripVerticalLayout, kSamplePlayerMainStripVerticalLayout2,
                                        kSamplePlayerMainStripHorizontalLayout1}));
}

// Every id that the program's code looks up by a literal must be in the
// document. The sources are searched so that new code is checked too; a
// literal followed by '+' is the start of an id (a deck letter or slot
// number follows).
TEST_F(GUILayoutLoaderTest, EveryIdTheCodeLooksUpIsInTheBuiltInDocument)
{
    TiXmlDocument document;
    document.Parse(BuiltInLayoutDocument().c_str());
    ASSERT_FALSE(document.Error());
    std::set<std::u16string> ids;
    DocumentIds(document.RootElement(), ids);
    // The library area's history panel makes its parts in code and gives
    // them to the same name table as the document's elements.
    {
        // The manager is declared first because the panel is built on it and must be destroyed
        // before it. The ids are copied into the set, so both can go at the end of the block.
        CSongReviewManager history;
        CGUIReviewPanel panel(history);
        for (CGUIElement* part : panel.GetNamedParts())
            ids.insert(part->GetId());
    }

    // Group 3 is the id and group 4 the '+' after it, if there is one.
    // FindElementAs<CGUIKnob>(u"Deck " + letter) gives "Deck " with group 4 matched. An id passed
    // in a variable is not seen, while a lookup inside a source comment is. The raw strings need
    // the delimiter "re", as the pattern itself contains a closing bracket followed by a quote.
    const std::regex lookup(
        R"re(\b(FindElement\w*|FindLayoutElement\w*|SetButtonState|IsButtonOn|ApplyStoredButtonSetting|)re"
        R"re(ShowElementByName|HideElementByName|RedrawElementByName)\s*(<[^<>()]*>)?\(\s*u"([^"]+)"(\s*\+)?)re");
    const std::filesystem::path root = testsupport::SourceDir();
    // Folders are relative to the source root, and one that does not exist is passed over. Code in
    // a new top-level folder is searched only after its name is added here.
    const char* const kFolders[] = {"core", "audio", "formats", "deck", "library", "control",
                                    "gui", "online", "platform", "app", "tools"};
    int found = 0;
    for (const char* folder : kFolders) {
        if (!std::filesystem::exists(root / folder))
            continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h"))
                continue;
            // Read as one text, not line by line, because the pattern allows line breaks between
            // the function name, the bracket and the literal.
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            const std::string source = text.str();
            // A plain text search spares files without lookups the slow regex. Every function name
            // in the regex contains one of these words; a name added there without a matching word
            // here would be skipped silently.
            bool mayLookUp = false;
            for (const char* name : {"Find", "ButtonState", "IsButtonOn", "ButtonSetting", "ByName"})
                mayLookUp = mayLookUp || source.find(name) != std::string::npos;
            if (!mayLookUp)
                continue;
            // The iterator refers to the source text and the regex without copying them, so both
            // must stay alive through the loop. The default-constructed end marks the end of the
            // matches.
            for (std::sregex_iterator it(source.begin(), source.end(), lookup), end; it != end; ++it) {
                const std::u16string id = Utf8ToWide((*it)[3].str());
                const bool prefix = (*it)[4].matched;
                ++found;
                bool present = ids.count(id) > 0;
                // For the start of an id it is enough that some id begins with it: "Buffer " is
                // satisfied by "Buffer A". Without a '+' the whole id has to match.
                if (prefix)
                    for (const std::u16string& candidate : ids)
                        present = present || candidate.compare(0, id.size(), id) == 0;
                EXPECT_TRUE(present) << entry.path().string() << ": \"" << (*it)[3].str() << "\""
                                     << (prefix ? " (as the start of an id)" : "");
            }
        }
    }
    // If the folders were not found or the pattern matched nothing, the loop would check nothing
    // and the test would pass; this makes that case fail.
    EXPECT_GT(found, 0) << "the search found no lookups at all";
}

} // namespace
