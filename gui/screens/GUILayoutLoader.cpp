#include "gui/screens/GUILayoutLoader.h"

#include "core/TextConversion.h"
#include "gui/deck/GUIBeatBuffer.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBufferDrawTask.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/deck/GUICalibrator.h"
#include "gui/deck/GUIDeckAlbumArtDisplay.h"
#include "gui/deck/GUIDigitDisplays.h"
#include "gui/deck/GUIDropTargets.h"
#include "gui/deck/GUIEffectsInfoDisplay.h"
#include "gui/deck/GUIHardwareButtons.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/deck/GUIKeyInfoDisplay.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/deck/GUIMarker.h"
#include "gui/deck/GUIMasterTempoInfoDisplay.h"
#include "gui/deck/GUIPlatterControl.h"
#include "gui/deck/GUIQualityIndicator.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/deck/GUISyncControls.h"
#include "gui/deck/GUITapTempoControls.h"
#include "gui/deck/GUITempoDisplay.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/GUIPongGame.h"
#include "gui/library/panels/GUIBatchAnalyserManager.h"
#include "gui/library/panels/GUIRecordingManager.h"
#include "gui/library/tracks/GUIImageManager.h"
#include "gui/screens/BuiltInLayout.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIAdvancedPopupMenu.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUICPUMeter.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUIGridContainer.h"
#include "gui/toolkit/GUIHorizontalArrayContainer.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUIIndicator.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/GUIListBox.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIOptionPanel.h"
#include "gui/toolkit/GUIPlaceholderElement.h"
#include "gui/toolkit/GUIPopupFlowContainer.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/GUITabbedPanel.h"
#include "gui/toolkit/GUITextButton.h"
#include "gui/toolkit/GUIWarning.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/Shell.h"
#include "platform/ThreadLocale.h"
#include "platform/Window.h"

#include <tinyxml.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace {

constexpr int kMaxDepth = 256;

using Factory = std::function<CGUIElement*(int count, const char16_t* const* names, const char16_t* const* values)>;

struct SFactoryEntry {
    // A view of the literal: its length is known, so the search over the
    // table mostly compares lengths.
    std::u16string_view className;
    Factory make; // null: not part of the program yet (a placeholder)
};

// Classes built without input; SetAttributes follows.
template <class T>
Factory Make()
{
    return [](int, const char16_t* const*, const char16_t* const*) { return new T(); };
}

// Classes whose constructor takes the tag's attributes.
template <class T>
Factory MakeWithAttributes()
{
    return [](int count, const char16_t* const* names, const char16_t* const* values) {
        return new T(count, names, values);
    };
}

// The class names of the layout vocabulary, in the order they are matched.
const std::vector<SFactoryEntry>& FactoryTable()
{
    static const std::vector<SFactoryEntry> table = {
        {u"CGUIHorizontalFlowContainer", Make<CGUIHorizontalFlowContainer>()},
        {u"CGUIHorizontalArrayContainer", Make<CGUIHorizontalArrayContainer>()},
        {u"CGUIVerticalFlowContainer", Make<CGUIVerticalFlowContainer>()},
        {u"CGUIPopupFlowContainer", Make<CGUIPopupFlowContainer>()},
        {u"CGUIOptionPanel", MakeWithAttributes<CGUIOptionPanel>()},
        {u"CGUITabbedPanel", MakeWithAttributes<CGUITabbedPanel>()},
        {u"CGUIGridContainer", MakeWithAttributes<CGUIGridContainer>()},
        {u"CGUIImage", Make<CGUIImage>()},
        {u"CGUILink", Make<CGUILink>()},
        {u"CGUIButton", Make<CGUIButton>()},
        {u"CGUITextButton", Make<CGUITextButton>()},
        {u"CGUIKnob", Make<CGUIKnob>()},
        {u"CGUIMessageBox", MakeWithAttributes<CGUIMessageBox>()},
        {u"CGUISlider", Make<CGUISlider>()},
        {u"CGUICalibrator", Make<CGUICalibrator>()},
        {u"CGUIWarning", Make<CGUIWarning>()},
        {u"CGUIIndicator", Make<CGUIIndicator>()},
        {u"CGUIHoldIndicator", Make<CGUIHoldIndicator>()},
        {u"CGUIPopupMenu", MakeWithAttributes<CGUIPopupMenu>()},
        {u"CGUIEditBox", MakeWithAttributes<CGUIEditBox>()},
        {u"CGUIPasswordBox", MakeWithAttributes<CGUIPasswordBox>()},
        {u"CGUIProgressBarWithText", MakeWithAttributes<CGUIProgressBarWithText>()},
        {u"CGUIInfoDisplay", Make<CGUIInfoDisplay>()},
        {u"CGUITapTempoControl", Make<CGUITapTempoControl>()},
        {u"CGUIKeyInfoDisplay", Make<CGUIKeyInfoDisplay>()},
        {u"CGUIBufferOverview", Make<CGUIBufferOverview>()},
        {u"CGUITempoDisplay", Make<CGUITempoDisplay>()},
        {u"CGUIQualityIndicator", Make<CGUIQualityIndicator>()},
        {u"CGUITracker", Make<CGUITracker>()},
        {u"CGUICPUMeter", Make<CGUICPUMeter>()},
        {u"CGUIMarker", Make<CGUIMarker>()},
        {u"CGUIDisplayDigits", Make<CGUIDisplayDigits>()},
        {u"CGUILevelMeter", Make<CGUILevelMeter>()},
        {u"CGUIScratchPad", Make<CGUIScratchPad>()},
        {u"CGUIPlatterControl", Make<CGUIPlatterControl>()},
        {u"CGUIDeckTarget", Make<CGUIDeckTarget>()},
        {u"CGUISamplePlayerTarget", Make<CGUISamplePlayerTarget>()},
        {u"CGUIBufferDrawTask", Make<CGUIBufferDrawTask>()},
        {u"CGUIBuffer", Make<CGUIBuffer>()},
        {u"CGUIBeatBuffer", Make<CGUIBeatBuffer>()},
        {u"CGUIDisplayTime", Make<CGUIDisplayTime>()},
        {u"CGUIProgressBar", Make<CGUIProgressBar>()},
        {u"CGUIPongGame", Make<CGUIPongGame>()},
        {u"CGUILibraryContainer", Make<CGUILibraryContainer>()},
        {u"CGUIRecordingManager", Make<CGUIRecordingManager>()},
        {u"CGUIBatchAnalyserManager", Make<CGUIBatchAnalyserManager>()},
        {u"CGUIListBoxScrollable", Make<CGUIListBoxScrollable>()},
        {u"CGUITapTempoHardwareControl", Make<CGUITapTempoHardwareControl>()},
        {u"CGUICueHardwareControl", Make<CGUICueHardwareControl>()},
        {u"CGUIPlayPauseHardwareControl", Make<CGUIPlayPauseHardwareControl>()},
        {u"CGUIDenonLoopControls", Make<CGUIDenonControls>()},
        {u"CGUIImageManager",
         [](int, const char16_t* const*, const char16_t* const*) -> CGUIElement* {
             auto* art = new CGUIImageManager();
             art->SetDecodeOnWorker(true);
             return art;
         }},
        {u"CGUIDeckAlbumArtDisplay", Make<CGUIDeckAlbumArtDisplay>()},
        {u"CGUIEffectsInfoDisplay", Make<CGUIEffectsInfoDisplay>()},
        {u"CGUIMasterTempoInfoDisplay", Make<CGUIMasterTempoInfoDisplay>()},
        {u"CGUISyncControl", Make<CGUISyncControl>()},
        {u"CGUISyncClock", Make<CGUISyncClock>()},
        {u"CGUIAdvancedPopupMenu", Make<CGUIAdvancedPopupMenu>()},
    };
    return table;
}

// Room for the wide texts of the tags being built, taken in blocks that
// never move and given back last taken first: a tag's texts are kept while
// its element and children are built and the room serves the next tag after
// it, so a whole document is read in a few blocks that stay warm.
template <typename T>
class CStackStore {
public:
    struct SMark {
        size_t block = 0;
        size_t used = 0;
    };
    SMark Mark() const { return {m_block, m_used}; }
    void Release(SMark mark)
    {
        m_block = mark.block;
        m_used = mark.used;
    }
    T* Take(size_t count)
    {
        for (;;) {
            if (m_block == m_blocks.size()) {
                m_blocks.push_back({std::unique_ptr<T[]>(new T[std::max(count, kBlock)]), std::max(count, kBlock)});
                m_used = 0;
            }
            SBlock& block = m_blocks[m_block];
            if (block.size - m_used >= count) {
                T* taken = block.data.get() + m_used;
                m_used += count;
                return taken;
            }
            if (m_used == 0) {
                // Nothing of this block is in use: a larger one replaces it.
                block = {std::unique_ptr<T[]>(new T[count]), count};
                continue;
            }
            ++m_block;
            m_used = 0;
        }
    }

private:
    static constexpr size_t kBlock = 4096;
    struct SBlock {
        std::unique_ptr<T[]> data;
        size_t size = 0;
    };
    std::vector<SBlock> m_blocks;
    size_t m_block = 0;
    size_t m_used = 0;
};

} // namespace

struct CGUILayoutLoader::STagTexts {
    CStackStore<char16_t> texts;
    CStackStore<const char16_t*> pointers;
};

namespace {

using STagStore = CGUILayoutLoader::STagTexts;

// Wide text of a UTF-8 text, ended by a null, in the store; an empty text is
// no text (null).
std::u16string_view Wide(const char* text, STagStore& store)
{
    if (!text)
        return std::u16string_view();
    // Tag and attribute names, and most values, are plain ASCII: each byte
    // is its own character.
    const char* end = text;
    while (*end && static_cast<unsigned char>(*end) < 0x80)
        ++end;
    if (*end == '\0') {
        const size_t length = static_cast<size_t>(end - text);
        if (length == 0)
            return std::u16string_view();
        char16_t* wide = store.texts.Take(length + 1);
        std::copy(text, end, wide);
        wide[length] = u'\0';
        return std::u16string_view(wide, length);
    }
    const std::u16string converted = Utf8ToWide(text);
    if (converted.empty())
        return std::u16string_view();
    char16_t* wide = store.texts.Take(converted.size() + 1);
    std::copy(converted.begin(), converted.end(), wide);
    wide[converted.size()] = u'\0';
    return std::u16string_view(wide, converted.size());
}

// The attributes of one tag, as the factory and the child tags take them:
// name and value pointers, null for an empty text.
struct STag {
    std::u16string_view tag;
    const char16_t* id = nullptr; // the last "id" attribute's value
    int count = 0;
    const char16_t** names = nullptr;
    const char16_t** values = nullptr;

    SGUIAttributes Attributes() const
    {
        SGUIAttributes attributes;
        for (int i = 0; i < count; ++i)
            attributes.Add(names[i] ? names[i] : u"", values[i] ? values[i] : u"");
        return attributes;
    }
    std::u16string Value(int i) const { return values[i] ? values[i] : u""; }
};

STag ReadTag(const TiXmlElement& xml, STagStore& store)
{
    STag tag;
    tag.tag = Wide(xml.Value(), store);
    for (const TiXmlAttribute* a = xml.FirstAttribute(); a && tag.count < CGUILayoutLoader::kMaxAttributes;
         a = a->Next())
        ++tag.count;
    tag.names = store.pointers.Take(static_cast<size_t>(tag.count));
    tag.values = store.pointers.Take(static_cast<size_t>(tag.count));
    const TiXmlAttribute* a = xml.FirstAttribute();
    for (int i = 0; i < tag.count; ++i, a = a->Next()) {
        const std::u16string_view name = Wide(a->Name(), store);
        const std::u16string_view value = Wide(a->Value(), store);
        tag.names[i] = name.empty() ? nullptr : name.data();
        tag.values[i] = value.empty() ? nullptr : value.data();
        if (name == u"id")
            tag.id = tag.values[i];
    }
    return tag;
}

} // namespace

CGUILayoutLoader::CGUILayoutLoader(CNameHashTable<CGUIElement>& table)
    : m_table(table), m_tagTexts(std::make_unique<STagTexts>())
{
    m_table.SetKeyFunction([](const CGUIElement* element) { return element->GetId(); });
}

CGUILayoutLoader::~CGUILayoutLoader()
{
    // Last made first: an element that code placed into a container of an
    // earlier one after loading leaves that container before it goes.
    while (!m_owned.empty())
        m_owned.pop_back();
}

std::string CGUILayoutLoader::DocumentName()
{
    std::string folder = platform::ExecutablePath();
    const size_t slash = folder.find_last_of('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    return folder + "\\layout.xml";
}

namespace {

std::unique_ptr<TiXmlDocument> ParseDocument(const std::string& xml)
{
    auto document = std::make_unique<TiXmlDocument>(CGUILayoutLoader::DocumentName());
    document->Parse(xml.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
    return document;
}

// The built-in document parsed ahead on a thread of its own, taken by the
// first LoadLayout.
struct SDocumentPreload {
    std::mutex mutex;
    std::thread thread;
    std::unique_ptr<TiXmlDocument> document;
    bool started = false;
    ~SDocumentPreload()
    {
        if (thread.joinable())
            thread.join();
    }
};

SDocumentPreload& DocumentPreload()
{
    static SDocumentPreload preload;
    return preload;
}

std::unique_ptr<TiXmlDocument> TakePreloadedDocument()
{
    SDocumentPreload& preload = DocumentPreload();
    std::lock_guard<std::mutex> guard(preload.mutex);
    if (preload.thread.joinable())
        preload.thread.join();
    return std::move(preload.document);
}

// Waits for the parse ahead to end, keeping its document for LoadLayout.
void FinishDocumentPreload()
{
    SDocumentPreload& preload = DocumentPreload();
    std::lock_guard<std::mutex> guard(preload.mutex);
    if (preload.thread.joinable())
        preload.thread.join();
}

} // namespace

void CGUILayoutLoader::PreloadBuiltInDocument()
{
    SDocumentPreload& preload = DocumentPreload();
    std::lock_guard<std::mutex> guard(preload.mutex);
    if (preload.started)
        return;
    preload.started = true;
    try {
        preload.thread = std::thread([&preload] {
            platform::UseClassicLocaleOnThisThread();
            preload.document = ParseDocument(BuiltInLayoutDocument());
        });
        platform::FinishBeforeMessageBoxes(&FinishDocumentPreload);
    } catch (const std::system_error&) {
        // No thread to spare: LoadLayout parses the document itself.
    }
}

void CGUILayoutLoader::LoadLayout()
{
    std::unique_ptr<TiXmlDocument> document = TakePreloadedDocument();
    BuildDocument(document ? *document : *ParseDocument(BuiltInLayoutDocument()));
}

bool CGUILayoutLoader::LoadLayoutFromText(const std::string& xml)
{
    return BuildDocument(*ParseDocument(xml));
}

bool CGUILayoutLoader::BuildDocument(TiXmlDocument& document)
{
    m_profileCounter = -1;
    m_root = nullptr;
    m_parseError.clear();
    m_created.clear();
    m_building.clear();
    m_filled.clear();
    m_placed.clear();
    // The images the new elements draw with are decoded on a thread of
    // their own while the start-up goes on.
    StartNotingSkinImages();
    struct SDecodeAfterBuild {
        ~SDecodeAfterBuild() { DecodeNotedSkinImagesAhead(); }
    } decodeAfterBuild;

    if (document.Error()) {
        m_parseError = document.ErrorDesc() ? document.ErrorDesc() : "";
        BuildFallbackScreen(m_parseError);
        TakeUnplacedElements();
        return false;
    }
    if (TiXmlElement* top = document.FirstChildElement())
        m_root = BuildElement(top, nullptr);
    TakeUnplacedElements();
    return true;
}

CGUIElement* CGUILayoutLoader::BuildElement(TiXmlElement* xml, CGUIElement* parent)
{
    // Nesting deeper than any screen needs is not built.
    if (!xml || m_building.size() >= static_cast<size_t>(kMaxDepth))
        return nullptr;
    m_building.push_back(nullptr);
    // The tag's texts are kept until its children are built.
    struct SGiveBack {
        STagTexts& store;
        CStackStore<char16_t>::SMark texts = store.texts.Mark();
        CStackStore<const char16_t*>::SMark pointers = store.pointers.Mark();
        ~SGiveBack()
        {
            store.texts.Release(texts);
            store.pointers.Release(pointers);
        }
    } giveBack{*m_tagTexts};
    const STag tag = ReadTag(*xml, *m_tagTexts);
    CGUIElement* element = CreateElement(tag.tag, tag.id, tag.count, tag.names, tag.values);
    if (element) {
        m_building.back() = element;
        if (TakesChildrenFromTag(element))
            BuildChildren(xml, element);
    } else if (tag.tag == u"WINDOWS") {
        BuildChildren(xml, parent);
    } else if (tag.tag == u"MAC") {
        // Content for another platform.
    } else if (tag.tag == u"ColorTable") {
        CColorManager& colors = GetColorManager();
        ++m_profileCounter;
        colors.BeginColorTable(tag.count > 0 ? tag.Value(0) : std::u16string());
        BuildChildren(xml, parent);
        colors.EndColorTable();
    } else if (tag.tag == u"Color") {
        if (tag.count >= 2)
            GetColorManager().SetColorFromText(tag.Value(0), tag.Value(1));
    } else if (parent) {
        const std::u16string name(tag.tag);
        parent->BeginChildTag(name, tag.Attributes());
        BuildChildren(xml, parent);
        parent->EndChildTag(name);
    } else {
        BuildChildren(xml, nullptr);
    }
    m_building.pop_back();
    return element;
}

bool CGUILayoutLoader::TakesChildrenFromTag(CGUIElement* element)
{
    auto* container = dynamic_cast<CGUILayoutContainer*>(element);
    if (!container)
        return true;
    // A container takes the children of the first tag that builds into it.
    // Containers make some children of their own (a tab row, a title band),
    // so one made by another tag of this document is known by that mark; one
    // made by code before loading, by the children it already has.
    if (!m_filled.insert(element).second)
        return false;
    // One made by this very tag is the last one made; one found again by its
    // id is looked for among all.
    const bool madeHere = (!m_created.empty() && m_created.back() == element) ||
                          std::find(m_created.begin(), m_created.end(), element) != m_created.end();
    return madeHere || (container->GetChildren().empty() && container->GetPageCount() == 0);
}

void CGUILayoutLoader::BuildChildren(TiXmlElement* xml, CGUIElement* parent)
{
    if (!xml)
        return;
    auto* container = dynamic_cast<CGUILayoutContainer*>(parent);
    for (TiXmlElement* child = xml->FirstChildElement(); child; child = child->NextSiblingElement()) {
        CGUIElement* element = BuildElement(child, parent);
        // An element that already holds the parent (found again by its id)
        // would make the tree a loop; it is not added.
        if (container && element && !WouldMakeLoop(element, parent) && container->AddChild(element))
            m_placed.insert(element);
    }
}

bool CGUILayoutLoader::WouldMakeLoop(const CGUIElement* child, const CGUIElement* parent) const
{
    // The tags around this one are not in their containers yet, so they are
    // checked by the build stack; placed ones by their holders.
    if (std::find(m_building.begin(), m_building.end(), child) != m_building.end())
        return true;
    return IsAncestorOrSelf(child, parent, 0);
}

bool CGUILayoutLoader::IsAncestorOrSelf(const CGUIElement* candidate, const CGUIElement* element, int depth) const
{
    if (!element || depth > kMaxDepth)
        return false;
    if (candidate == element)
        return true;
    for (const CGUILayoutContainer* holder : element->GetHolders())
        if (IsAncestorOrSelf(candidate, holder, depth + 1))
            return true;
    return false;
}

CGUIElement* CGUILayoutLoader::CreateElement(std::u16string_view tag, const char16_t* id, int count,
                                             const char16_t** names, const char16_t** values)
{
    if (id && *id) {
        if (CNameHashEntry<CGUIElement>* entry = m_table.FindEntry(id)) {
            if (entry->item)
                entry->item->SetAttributes(count, names, values);
            return entry->item;
        }
    }
    for (const SFactoryEntry& entry : FactoryTable()) {
        if (tag != entry.className)
            continue;
        CGUIElement* element = entry.make ? entry.make(count, names, values) : new CGUIPlaceholderElement(std::u16string(tag));
        m_created.push_back(element);
        element->SetAttributes(count, names, values);
        if (id && *id) {
            // The key is the element's own id, which the attributes set.
            if (element->GetId().empty())
                element->SetId(id);
            m_table.Add(element);
        }
        return element;
    }
    return nullptr;
}

void CGUILayoutLoader::BuildFallbackScreen(const std::string& error)
{
    auto* panel = new CGUIVerticalFlowContainer(2);
    m_created.push_back(panel);
    panel->SetId(u"Base Panel");
    m_table.Add(panel);

    auto* message = new CGUIMessageBox();
    m_created.push_back(message);
    message->SetSize(400, 24);
    message->SetText(Utf8ToWide(error));
    if (panel->AddChild(message))
        m_placed.insert(message);

    auto* exitButton = new CGUIButton(FindSkinImage(u"bYesOff.png"), FindSkinImage(u"bYesOn.png"), 0xFF3366);
    m_created.push_back(exitButton);
    exitButton->SetEvent(kExitYes);
    exitButton->SetId(u"Exit Yes");
    if (panel->AddChild(exitButton))
        m_placed.insert(exitButton);
    m_table.Add(exitButton);
    m_root = panel;
}

void CGUILayoutLoader::TakeUnplacedElements()
{
    // A container that took an element owns it (also where it keeps it as a
    // page without listing itself among the element's holders).
    for (CGUIElement* element : m_created)
        if (m_placed.count(element) == 0)
            m_owned.emplace_back(element);
    m_created.clear();
    m_placed.clear();
}
