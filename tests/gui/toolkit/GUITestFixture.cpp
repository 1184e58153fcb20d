/*
 * Builds element trees from layout text and runs them without a window, on a memory framebuffer
 * and a clock that the tests move by hand. BuildNode and BuildChildren call each other to turn the
 * parsed document into elements, noting each id in a map that FindBuiltElement reads; Load then
 * places the finished tree and connects it to the input router. SetUp and TearDown install and
 * remove the process-wide state in matching order, so a test starts from the same clock, queues
 * and globals. The recorders register themselves on construction and must be destroyed to
 * unregister.
 */
#include "tests/gui/toolkit/GUITestFixture.h"

#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIFlowContainers.h"
#include "gui/toolkit/GUIGridContainer.h"
#include "gui/toolkit/GUIHorizontalArrayContainer.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUIIndicator.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUIOptionPanel.h"
#include "gui/toolkit/GUIPopupFlowContainer.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/GUITabbedPanel.h"
#include "gui/toolkit/GUITextButton.h"
#include "platform/Clock.h"

#include <tinyxml.h>

#include <algorithm>

namespace {
// The clock source is installed as a plain function pointer, so the time has to live outside the
// fixture object.
std::atomic<uint32_t> g_now{100000};
uint32_t FixtureClock() { return g_now.load(); }

// Holds plain pointers and owns nothing; an entry is good only as long as its element lives.
std::map<std::u16string, CGUIElement*> g_built;

// The grid, option panel and tabbed panel also need the attributes in their constructors; the
// other types get them only from ApplyAttributes afterwards. An unknown tag gives null, which
// makes the caller skip it with its content.
CGUIElement* MakeElement(const std::string& tag, const SGUIAttributes& attributes)
{
    if (tag == "CGUIGridContainer")
        return new CGUIGridContainer(attributes.Count(), attributes.Names(), attributes.Values());
    if (tag == "CGUIOptionPanel")
        return new CGUIOptionPanel(attributes.Count(), attributes.Names(), attributes.Values());
    if (tag == "CGUITabbedPanel")
        return new CGUITabbedPanel(attributes.Count(), attributes.Names(), attributes.Values());
    if (tag == "CGUIHorizontalFlowContainer")
        return new CGUIHorizontalFlowContainer();
    if (tag == "CGUIVerticalFlowContainer")
        return new CGUIVerticalFlowContainer();
    if (tag == "CGUIHorizontalArrayContainer")
        return new CGUIHorizontalArrayContainer();
    if (tag == "CGUIPopupFlowContainer")
        return new CGUIPopupFlowContainer();
    if (tag == "CGUIButton")
        return new CGUIButton();
    if (tag == "CGUITextButton")
        return new CGUITextButton();
    if (tag == "CGUIKnob")
        return new CGUIKnob();
    if (tag == "CGUISlider")
        return new CGUISlider();
    if (tag == "CGUIImage")
        return new CGUIImage();
    if (tag == "CGUILink")
        return new CGUILink();
    if (tag == "CGUIIndicator")
        return new CGUIIndicator();
    if (tag == "CGUIElement")
        return new CGUIElement();
    return nullptr;
}

SGUIAttributes ReadAttributes(const TiXmlElement* node)
{
    SGUIAttributes attributes;
    for (const TiXmlAttribute* a = node->FirstAttribute(); a; a = a->Next())
        attributes.Add(Utf8ToWide(a->Name()), Utf8ToWide(a->Value()));
    return attributes;
}

void BuildChildren(const TiXmlElement* node, CGUIElement* parent);

// Attributes are applied before the id is read, because the id is one of them. If two elements
// share an id, the later one in the document replaces the earlier in the map. The whole subtree is
// complete before the caller offers the element to its parent.
CGUIElement* BuildNode(const TiXmlElement* node)
{
    const SGUIAttributes attributes = ReadAttributes(node);
    CGUIElement* element = MakeElement(node->Value(), attributes);
    if (!element)
        return nullptr;
    element->ApplyAttributes(attributes);
    if (!element->GetId().empty())
        g_built[element->GetId()] = element;
    BuildChildren(node, element);
    return element;
}

// A parent that is not a container can take no children, so the elements built for it are deleted
// again. The four special tags make no element of their own: whatever is nested in them goes to
// the same parent, between its BeginChildTag and EndChildTag calls.
void BuildChildren(const TiXmlElement* node, CGUIElement* parent)
{
    auto* container = dynamic_cast<CGUIContainer*>(parent);
    for (const TiXmlElement* child = node->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const std::string tag = child->Value();
        if (tag == "ACTION" || tag == "TAB" || tag == "TITLE" || tag == "BODY") {
            const std::u16string wideTag = Utf8ToWide(tag);
            parent->BeginChildTag(wideTag, ReadAttributes(child));
            BuildChildren(child, parent);
            parent->EndChildTag(wideTag);
            continue;
        }
        CGUIElement* element = BuildNode(child);
        if (element && container && container->AddChild(element))
            continue;
        // Refused or without a container: forgotten and deleted.
        if (element)
            for (auto it = g_built.begin(); it != g_built.end();)
                it = it->second == element ? g_built.erase(it) : std::next(it);
        // Reached with null for an unknown tag, where deleting does nothing.
        delete element;
    }
}
} // namespace

std::unique_ptr<CGUIElement> BuildElementTree(const std::string& xml)
{
    // Cleared before parsing, so even after a failed build no id of the former tree can be found.
    g_built.clear();
    TiXmlDocument document;
    document.Parse(xml.c_str());
    if (document.Error() || !document.RootElement())
        return nullptr;
    return std::unique_ptr<CGUIElement>(BuildNode(document.RootElement()));
}

CGUIElement* FindBuiltElement(const std::u16string& id)
{
    auto it = g_built.find(id);
    return it == g_built.end() ? nullptr : it->second;
}

// ---- recorders ----

CRecordingReceiver::CRecordingReceiver(std::vector<int32_t> ids) : m_ids(std::move(ids))
{
    // Loops over the member because the parameter has been moved from. The same list later drives
    // the destructor, which keeps registration and removal paired.
    for (int32_t id : m_ids)
        RegisterMessageReceiver(id, this);
}

CRecordingReceiver::~CRecordingReceiver()
{
    for (int32_t id : m_ids)
        UnregisterMessageReceiver(id, this);
}

bool CRecordingReceiver::OnMessage(int32_t id, void* data, void* sender)
{
    records.push_back(Record{id, data, sender});
    return false;
}

size_t CRecordingReceiver::Count(int32_t id) const
{
    return std::count_if(records.begin(), records.end(), [id](const Record& r) { return r.id == id; });
}

// Searches from the newest record back and returns null if the id never came. The pointer leads
// into the vector, so the next recorded message may invalidate it.
const CRecordingReceiver::Record* CRecordingReceiver::Last(int32_t id) const
{
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->id == id)
            return &*it;
    return nullptr;
}

CRecordingUserIOReceiver::CRecordingUserIOReceiver(std::vector<int32_t> ids, int32_t deck)
    : m_ids(std::move(ids)), m_deck(deck)
{
    for (int32_t id : m_ids)
        RegisterUserIOReceiver(id, this, m_deck, kDefaultDecks);
}

CRecordingUserIOReceiver::~CRecordingUserIOReceiver()
{
    for (int32_t id : m_ids)
        UnregisterUserIOReceiver(id, this, m_deck, kDefaultDecks);
}

bool CRecordingUserIOReceiver::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    // The values are copied out of the message, so a record does not depend on how long the
    // message lives.
    records.push_back(Record{id, message.GetInt(), message.GetFloat(), message.kind, message.flags, message.isAbsolute});
    return true;
}

// ---- fixture ----

void GUIToolkitFixture::SetNow(uint32_t ms) { g_now = ms; }
uint32_t GUIToolkitFixture::Now() { return g_now.load(); }

// The clock comes first, so that whatever reads the time during set-up sees 100000. Messages, user
// input and colours left by an earlier test are dropped before the new globals are made.
void GUIToolkitFixture::SetUp()
{
    SetNow(100000);
    platform::SetMillisecondSourceForTesting(&FixtureClock);
    FreePostedMessages();
    ResetUserIOHubForTesting();
    ResetColorManagerForTesting();
    InitTaskList();
    SetWindowPresenter(&m_presenter);
    // The rectangle takes its vertical pair before the horizontal one: 0 to 480, then 0 to 640.
    InitGUIGlobals(CBigRect(0, kHeight, 0, kWidth));
    SetApplicationControllerExists(true);
    SetGUIInputRouter(&m_router);
    InstallSkinImages();
}

// The tree is destroyed first, while the bus, the hub and the drawing globals its elements use
// still exist.
void GUIToolkitFixture::TearDown()
{
    m_router.SetRoot(nullptr);
    m_root.reset();
    SetGUIInputRouter(nullptr);
    FreePostedMessages();
    ResetUserIOHubForTesting();
    SetApplicationControllerExists(false);
    FreeGUIGlobals();
    SetWindowPresenter(nullptr);
    // The table points into the fixture's own vectors, which are destroyed right after this
    // function.
    SetSkinImageTable(nullptr, 0);
    platform::SetMillisecondSourceForTesting(nullptr);
    g_built.clear();
}

CGUIElement* GUIToolkitFixture::Load(const std::string& xml, int32_t x, int32_t y)
{
    m_router.SetRoot(nullptr);
    // The new tree is built in full before the assignment destroys the old one, so for a moment
    // both exist. The router was detached above because its root is about to be deleted.
    m_root = BuildElementTree(xml);
    if (!m_root)
        return nullptr;
    // Only a layout container becomes the router's root; any other root is just moved and shown,
    // and receives no pointer input through the router.
    if (auto* layout = dynamic_cast<CGUILayoutContainer*>(m_root.get())) {
        m_router.SetRoot(layout);
        layout->AttachToParent(nullptr);
        const int32_t w = layout->GetWidth();
        const int32_t h = layout->GetHeight();
        layout->SetBounds(x, y, w, h);
        layout->RelayoutAndRedraw(true);
    } else {
        m_root->MoveTo(x, y);
        m_root->AttachToParent(nullptr);
    }
    return m_root.get();
}

void GUIToolkitFixture::Tick(uint32_t advanceMs)
{
    DeliverPostedMessages();
    DrainUserIOQueue();
    // Comes before Update and the due tasks, so areas these two mark dirty reach the window with
    // the next tick.
    FlushDirtyRects();
    if (m_root)
        m_root->Update();
    RunDueTasks();
    // The time moves last, so one tick runs at a single time: three ticks from 100000 run at
    // 100000, 100016 and 100032 and leave the clock at 100048.
    Advance(advanceMs);
}

void GUIToolkitFixture::Ticks(int count, uint32_t advanceMs)
{
    for (int i = 0; i < count; ++i)
        Tick(advanceMs);
}

void GUIToolkitFixture::Press(int32_t x, int32_t y, uint32_t modifiers) { m_router.MouseDown(x, y, modifiers); }
void GUIToolkitFixture::Move(int32_t x, int32_t y) { m_router.MouseMove(x, y); }
void GUIToolkitFixture::Release(int32_t x, int32_t y, uint32_t modifiers) { m_router.MouseUp(x, y, modifiers); }

// No tick runs between press and release, so both happen at the same clock time.
void GUIToolkitFixture::Click(int32_t x, int32_t y, uint32_t modifiers)
{
    Press(x, y, modifiers);
    Release(x, y, modifiers);
}

// The pointer jumps to the target in a single move, without points in between.
void GUIToolkitFixture::Drag(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY, uint32_t modifiers)
{
    Press(fromX, fromY, modifiers);
    Move(toX, toY);
    Release(toX, toY);
}

uint32_t GUIToolkitFixture::ScreenPixel(int32_t x, int32_t y) const
{
    return m_presenter.ScreenPixel(x, y) & 0xFFFFFF;
}

// The point must lie inside the layer, since it is not checked. The stride counts pixels: with a
// stride of 640, (10, 2) is entry 1290. Without a layer the result is 0, the same as black.
uint32_t GUIToolkitFixture::LayerPixel(int32_t x, int32_t y) const
{
    CGUISurface* layer = GetMainLayer();
    if (!layer || !layer->GetPixels())
        return 0;
    return layer->GetPixels()[static_cast<size_t>(y) * layer->GetStride() + x] & 0xFFFFFF;
}

// The number of colours sets the number of frames: three colours with frames 4 wide give a strip
// 12 wide, where column 5 has colour 5 / 4 = 1. Each image has its own heap block, so the returned
// pointer stays valid when more images are added, up to the end of the fixture.
const CSkinImage* GUIToolkitFixture::AddSkinStrip(const std::u16string& name, int32_t frameWidth, int32_t height,
                                                  const std::vector<uint32_t>& colors)
{
    auto data = std::make_unique<SkinImageData>();
    data->name = name;
    const int32_t width = frameWidth * static_cast<int32_t>(colors.size());
    data->pixels.resize(static_cast<size_t>(width) * height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            data->pixels[static_cast<size_t>(y) * width + x] = colors[x / frameWidth];
    data->image.width = width;
    data->image.height = height;
    // Set only after the pixel vector has its final size, as a later resize could move the buffer.
    data->image.pixels = data->pixels.data();
    m_images.push_back(std::move(data));
    InstallSkinImages();
    return &m_images.back()->image;
}

const CSkinImage* GUIToolkitFixture::AddSkinImage(const std::u16string& name, int32_t width, int32_t height,
                                                  uint32_t color)
{
    return AddSkinStrip(name, width, height, {color});
}

// Rebuilds the whole table on each addition, because a growing entry vector may move and leave the
// installed pointer behind. The entries are sorted by name, whatever order the images were added
// in.
void GUIToolkitFixture::InstallSkinImages()
{
    m_entries.clear();
    for (const auto& data : m_images)
        m_entries.push_back(SSkinImageEntry{data->name.c_str(), &data->image});
    std::sort(m_entries.begin(), m_entries.end(),
              [](const SSkinImageEntry& a, const SSkinImageEntry& b) { return std::u16string(a.name) < b.name; });
    SetSkinImageTable(m_entries.data(), m_entries.size());
}

CCapturedDrags::CCapturedDrags(SGUIPoint pointer)
{
    CGUIDragonDrop::SDragHost host;
    // The point is captured by value, so it outlives the constructor's parameter.
    host.pointer = [pointer](SGUIPoint& point) {
        point = pointer;
        return true;
    };
    host.runDrag = [this](CGUIDragonDrop* payload, const SGUIPoint&) {
        // The extra reference keeps the payload alive after the drag's starter lets go of it; the
        // destructor gives back one for each entry.
        payload->AddRef();
        m_payloads.push_back(payload);
    };
    CGUIDragonDrop::SetDragHost(host);
}

CCapturedDrags::~CCapturedDrags()
{
    // The host is reset first, because its callback holds a pointer to this object.
    CGUIDragonDrop::ResetDragHost();
    for (CGUIDragonDrop* payload : m_payloads)
        payload->Release();
}
