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
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/GUIWarning.h"
#include "gui/toolkit/GUIEditBox.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUIGridContainer.h"
#include "gui/toolkit/GUIHorizontalArrayContainer.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUIIndicator.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUIListBox.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIOptionPanel.h"
#include "gui/toolkit/GUIPlaceholderElement.h"
#include "gui/toolkit/GUIPopupFlowContainer.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/GUITabbedPanel.h"
#include "gui/toolkit/GUITextButton.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/Shell.h"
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

// Wide text of a UTF-8 text; an empty text is no text.
std::u16string Wide(const char* text)
{
    if (!text)
        return std::u16string();
    // Tag and attribute names, and most values, are plain ASCII: each byte
    // is its own character.
    const char* end = text;
    while (*end && static_cast<unsigned char>(*end) < 0x80)
        ++end;
    if (*end == '\0')
        return std::u16string(text, end);
    return Utf8ToWide(text);
}

// The attributes of one tag, as the factory and the child tags take them.
struct STagAttributes {
    std::u16string tag;
    SGUIAttributes attributes;
    std::vector<const char16_t*> names;
    std::vector<const char16_t*> values;
    bool hasId = false;
    std::u16string id;

    explicit STagAttributes(const TiXmlElement* xml) : tag(Wide(xml->Value()))
    {
        for (const TiXmlAttribute* a = xml->FirstAttribute(); a; a = a->Next()) {
            if (attributes.Count() >= CGUILayoutLoader::kMaxAttributes)
                break;
            std::u16string name = Wide(a->Name());
            std::u16string value = Wide(a->Value());
            if (name == u"id") {
                hasId = !value.empty();
                id = value;
            }
            attributes.Add(std::move(name), std::move(value));
        }
        for (int i = 0; i < attributes.Count(); ++i) {
            names.push_back(attributes.names[i].empty() ? nullptr : attributes.names[i].c_str());
            values.push_back(attributes.values[i].empty() ? nullptr : attributes.values[i].c_str());
        }
    }
    int Count() const { return static_cast<int>(names.size()); }
};

} // namespace

CGUILayoutLoader::CGUILayoutLoader(CNameHashTable<CGUIElement>& table) : m_table(table)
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
        preload.thread = std::thread([&preload] { preload.document = ParseDocument(BuiltInLayoutDocument()); });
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
    STagAttributes tag(xml);
    CGUIElement* element = CreateElement(tag.tag, tag.hasId ? tag.id.c_str() : nullptr, tag.Count(),
                                         tag.names.data(), tag.values.data());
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
        colors.BeginColorTable(tag.Count() > 0 ? tag.attributes.values[0] : std::u16string());
        BuildChildren(xml, parent);
        colors.EndColorTable();
    } else if (tag.tag == u"Color") {
        if (tag.Count() >= 2)
            GetColorManager().SetColorFromText(tag.attributes.values[0], tag.attributes.values[1]);
    } else if (parent) {
        parent->BeginChildTag(tag.tag, tag.attributes);
        BuildChildren(xml, parent);
        parent->EndChildTag(tag.tag);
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
    const bool madeHere = std::find(m_created.begin(), m_created.end(), element) != m_created.end();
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

CGUIElement* CGUILayoutLoader::CreateElement(const std::u16string& tag, const char16_t* id, int count,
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
        CGUIElement* element = entry.make ? entry.make(count, names, values) : new CGUIPlaceholderElement(tag);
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
