/*
 * Loads tool-tip records from a property list, finds them by name, and draws or removes the tip
 * for the element under the pointer. As a task, GetPriority notes the time, and Run then compares
 * the pointer with its last position; after a move it looks up the element there and shows or
 * hides the box. ShowToolTip measures a record at its first showing, shifts the box to fit the
 * screen rectangle's right and bottom edges and paints it on the window. HideToolTip withdraws the
 * popup rectangle and marks the area dirty.
 */
#include "gui/toolkit/ToolTipManager.h"

#include "core/GlobalManagers.h"
#include "core/ShellUtilities.h"
#include "core/TextConversion.h"
#include "core/XmlNesting.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/DrawContext.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIElement.h"
#include "platform/FileStatus.h"
#include "platform/RandomAccessFile.h"
#include "platform/TextRenderer.h"

#include <tinyxml.h>

#include <algorithm>
#include <cwctype>

CToolTipManager* gToolTipManager = nullptr;

namespace {

char16_t Lower(char16_t c) { return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c))); }

bool SameNoCase(const std::u16string& a, const std::u16string& b)
{
    // The sizes are compared first because std::equal takes its length from a alone and would read
    // past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

bool NamedNoCase(const TiXmlElement* element, const char16_t* name)
{
    return element && SameNoCase(Utf8ToWide(element->ValueStr()), name);
}

// The text of the element's first child when that is text; else empty.
std::u16string FirstChildText(const TiXmlElement* element)
{
    const TiXmlNode* child = element ? element->FirstChild() : nullptr;
    const TiXmlText* text = child ? child->ToText() : nullptr;
    return text ? Utf8ToWide(text->ValueStr()) : std::u16string();
}

// The element right after the "key" element whose text is `key`.
const TiXmlElement* ValueOfKey(const TiXmlElement* dict, const char16_t* key)
{
    // The first matching key wins; if it is the last element, there is no value and the result is
    // null.
    for (const TiXmlElement* e = dict ? dict->FirstChildElement() : nullptr; e; e = e->NextSiblingElement())
        if (NamedNoCase(e, u"key") && SameNoCase(FirstChildText(e), key))
            return e->NextSiblingElement();
    return nullptr;
}

// A string or integer value's text; empty for any other kind.
std::u16string ItemValue(const TiXmlElement* dict, const char16_t* key)
{
    const TiXmlElement* value = ValueOfKey(dict, key);
    if (!NamedNoCase(value, u"string") && !NamedNoCase(value, u"integer"))
        return std::u16string();
    return FirstChildText(value);
}

bool ReadHelpFile(const std::u16string& path, std::string& text)
{
    if (path.empty())
        return false;
    // The size through a non-blocking open first: a FIFO (size 0) or a
    // file too large is refused before the reading open could wait.
    const std::string utf8 = WideToUtf8(path);
    const int64_t seen = platform::OpenedFileSize(utf8);
    if (seen <= 0 || seen > static_cast<int64_t>(CToolTipManager::kMaxHelpFileBytes))
        return false;
    std::unique_ptr<platform::RandomAccessFile> file = platform::RandomAccessFile::Open(utf8);
    if (!file)
        return false;
    // The file may have changed since the first look, so the size is checked again on the opened
    // file before it sizes the buffer.
    const int64_t size = file->Size();
    if (size <= 0 || size > static_cast<int64_t>(CToolTipManager::kMaxHelpFileBytes))
        return false;
    text.resize(static_cast<size_t>(size));
    const int64_t read = file->ReadAt(0, &text[0], text.size());
    if (read < 0)
        return false;
    // A short read keeps only the bytes that arrived, without the zero padding from the first
    // resize.
    text.resize(static_cast<size_t>(read));
    return true;
}

} // namespace

// ---- records ----

CToolTipData::CToolTipData(const std::u16string& markup)
{
    // 1. "[c/]" groups: a tab for t, nothing for any other c.
    std::u16string once;
    once.reserve(markup.size());
    for (size_t i = 0; i < markup.size();) {
        // For example "a[t/]b" becomes a, tab, b, while "a[n/]b" becomes "ab".
        if (markup[i] == u'[' && i + 3 < markup.size() && markup[i + 2] == u'/' && markup[i + 3] == u']') {
            if (markup[i + 1] == u't')
                once += u'\t';
            i += 4;
        } else {
            once += markup[i++];
        }
    }
    // 2. "[c]" groups and their "[/c]" partners; the text between is a run.
    for (size_t i = 0; i < once.size();) {
        // For "x[b]hi[/b]y" the opening group at 1 is erased, the closing one is then found at 3
        // and erased too, which leaves "xhiy" and the bold run (1, 2). A closing group with no
        // opening one does not match this test and stays in the text.
        if (once[i] == u'[' && i + 2 < once.size() && once[i + 2] == u']') {
            const char16_t c = once[i + 1];
            size_t start = text.size();
            once.erase(i, 3);
            const std::u16string closing = std::u16string(u"[/") + c + u"]";
            const size_t end = once.find(closing, i);
            if (end != std::u16string::npos) {
                const size_t length = end - i;
                once.erase(end, 4);
                if (c == u'b')
                    bold.emplace_back(start, length);
                else if (c == u'i')
                    italic.emplace_back(start, length);
            }
            // The index stays where it is, because the erased group has brought the next unread
            // character to it.
            continue;
        }
        text += once[i++];
    }
}

void CToolTipInfo::AddPart(const std::u16string& markup)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_parts.emplace_back(markup);
}

size_t CToolTipInfo::PartCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_parts.size();
}

CToolTipData CToolTipInfo::Part(size_t index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return index < m_parts.size() ? m_parts[index] : CToolTipData();
}

// ---- the manager ----

CToolTipManager::CToolTipManager(const std::u16string& helpFile)
    : CTask(u"Tool Tips"), m_default(u"Default", 200), m_noHelp(u"No Help Available", 100)
{
    // Both fallback records are filled before the file is read, so FindToolTip has something to
    // return even when reading fails.
    m_default.AddPart(u"The help.xml file has not been found");
    m_noHelp.AddPart(u"No help available");
    std::string text;
    if (ReadHelpFile(helpFile, text))
        LoadHelpText(text);
}

CToolTipManager::~CToolTipManager()
{
    // The shown box is registered as a popup rectangle under this object, so it is withdrawn while
    // the object still exists.
    if (m_shown)
        HideToolTip();
    if (gToolTipManager == this)
        gToolTipManager = nullptr;
}

bool CToolTipManager::LoadHelpText(const std::string& text)
{
    // The new list is built apart from the current one, so the lock is held only for the exchange
    // at the end. A refused or unparsable document still replaces the old records, with an empty
    // list.
    std::vector<std::unique_ptr<CToolTipInfo>> records;
    // TinyXML parses recursively: a document nested deeper than any help
    // file needs is refused before it is parsed.
    if (text.size() <= kMaxHelpFileBytes && XmlNestingWithin(text, kMaxHelpFileDepth)) {
        TiXmlDocument document;
        document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
        const TiXmlElement* plist = document.Error() ? nullptr : document.RootElement();
        const TiXmlElement* top = NamedNoCase(plist, u"plist") ? plist->FirstChildElement() : nullptr;
        const TiXmlElement* tips = NamedNoCase(top, u"dict") ? ValueOfKey(top, u"Tool Tips") : nullptr;
        // An array takes the text of the last key before it; elements of other kinds are passed
        // over.
        std::u16string name;
        for (const TiXmlElement* e = tips ? tips->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
            if (NamedNoCase(e, u"key")) {
                name = FirstChildText(e);
                continue;
            }
            if (!NamedNoCase(e, u"array"))
                continue;
            auto info = std::make_unique<CToolTipInfo>(name);
            for (const TiXmlElement* item = e->FirstChildElement(); item; item = item->NextSiblingElement()) {
                // An item with a non-empty Style is skipped whole, its Line included.
                if (!ItemValue(item, u"Style").empty())
                    continue;
                const std::u16string width = ItemValue(item, u"Width");
                // An item with a Width sets the record's width and adds no line. A width of 0
                // leaves the default of 300.
                if (!width.empty()) {
                    if (const int32_t w = ParseWidth(width))
                        info->width = w;
                    continue;
                }
                // An item without a Line adds an empty part, which Measure gives the height of one
                // line, so it shows as a blank line.
                info->AddPart(ItemValue(item, u"Line"));
            }
            records.push_back(std::move(info));
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    // This frees the old records, so pointers that FindToolTip gave out to them must not be used
    // after a reload.
    m_records = std::move(records);
    return !m_records.empty();
}

int32_t CToolTipManager::ParseWidth(const std::u16string& text)
{
    int64_t value = 0;
    for (char16_t c : text) {
        // A character that is not a digit still moves the value one place: "12x" gives 120.
        // Returning as soon as the limit is passed, as "5000" does with 4096, also keeps a long
        // text from overflowing the value.
        value = value * 10 + (c >= u'0' && c <= u'9' ? c - u'0' : 0);
        if (value > kMaxWidth)
            return kMaxWidth;
    }
    return static_cast<int32_t>(value);
}

std::vector<std::u16string> CToolTipManager::SplitColumns(const std::u16string& text)
{
    std::vector<std::u16string> columns;
    size_t start = 0;
    // Splitting stops at 15 columns, so the push after the loop makes at most the 16th. That push
    // also gives an empty text one empty column.
    while (static_cast<int>(columns.size()) < kMaxColumns - 1) {
        const size_t bar = text.find(u'|', start);
        if (bar == std::u16string::npos)
            break;
        columns.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    columns.push_back(text.substr(start));
    return columns;
}

const CToolTipInfo* CToolTipManager::FindToolTip(const std::u16string& name) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (name.empty() || m_records.empty())
        return &m_default;
    for (const std::unique_ptr<CToolTipInfo>& record : m_records)
        if (SameNoCase(record->name, name))
            return record.get();
    return &m_noHelp;
}

size_t CToolTipManager::RecordCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_records.size();
}

void CToolTipManager::SetEnabled(bool on)
{
    m_enabled = on;
    if (on) {
        // Forgetting the last position makes the next Run treat the pointer as moved, unless it is
        // at (0, 0), so a tip can appear without the mouse moving.
        m_lastX = 0;
        m_lastY = 0;
    } else if (m_shown) {
        HideToolTip();
        m_toolTipUp = false;
    }
}

void CToolTipManager::SetScreenRect(const CBigRect* rect)
{
    // The box was placed against the old rectangle, so it is hidden before that changes. A null
    // rectangle only hides.
    if (m_shown)
        HideToolTip();
    if (rect)
        m_screenRect = *rect;
}

float CToolTipManager::GetPriority(uint32_t now)
{
    if (!m_enabled)
        return -1.0f;
    // Run has no time argument, so it takes the time of its run from here.
    m_now = now;
    // Negative until 100 ms have passed since the last run, then growing: 250 ms gives 0.15. The
    // unsigned subtraction stays right when the millisecond counter wraps round.
    return static_cast<float>(now - m_lastRun) / 1000.0f - 0.1f;
}

void CToolTipManager::Run()
{
    // Set before the early returns, so a run that finds the pointer still also starts a new
    // interval.
    m_lastRun = m_now;
    int32_t x = 0;
    int32_t y = 0;
    if (!GetWindowPointerPosition(x, y))
        return;
    if (x == m_lastX && y == m_lastY)
        return;
    m_lastX = x;
    m_lastY = y;
    CGUIElement* element = ElementUnder(x, y);
    if (element && element->GetToolTip()) {
        // Each move within an element shows the tip again, so the box follows the pointer.
        ShowToolTip(x, y);
        // Set even when ShowToolTip drew nothing, for instance without a window, which is why the
        // branch below checks m_shown before hiding.
        m_toolTipUp = true;
    } else if (m_toolTipUp) {
        if (m_shown)
            HideToolTip();
        m_toolTipUp = false;
    }
}

CGUIElement* CToolTipManager::ElementUnder(int32_t x, int32_t y) const
{
    CGUIElement* root = m_rootSource ? m_rootSource() : nullptr;
    if (!root)
        return nullptr;
    const SGUIPoint point{x, y};
    return root->ElementAt(&point);
}

void CToolTipManager::Measure(CToolTipInfo& info)
{
    std::lock_guard<std::mutex> guard(info.m_lock);
    int32_t total = 0;
    CGUIFont* font = GetFontByIndex(1);
    for (CToolTipData& part : info.m_parts) {
        int32_t height = 0;
        if (font && !part.text.empty()) {
            // A help file can give a width of 16 or less, so the wrapping width is held at 1 or
            // more: a width of 10 would otherwise give -6.
            platform::PixelRect r{0, 0, std::max(1, info.width - 16), 0};
            // With kTextCalcRect the text is only measured, so an empty surface is enough.
            height = platform::DrawText(platform::SurfaceView{}, nullptr, *font, part.text, r,
                                        platform::kTextCalcRect | platform::kTextNoPrefix |
                                            platform::kTextExpandTabs | platform::kTextWordBreak,
                                        platform::TextColors{});
        }
        // Empty text, a missing font or a failed measurement falls back to one line: the font's
        // height, or 16 without a font.
        if (height <= 0)
            height = font ? font->Height() : 16;
        part.height = height;
        total += height;
    }
    info.measuredRect = CBigRect(0, total, 0, info.width);
    // This also serves as the flag that measuring is done. Parts or a width changed afterwards do
    // not alter the box until it is 0 again.
    info.measured = info.width;
}

void CToolTipManager::ShowToolTip(int32_t x, int32_t y)
{
    if (!m_enabled)
        return;
    if (m_shown)
        HideToolTip();
    CGUIElement* element = ElementUnder(x, y);
    const CToolTipInfo* found = element ? element->GetToolTip() : nullptr;
    CDrawContext* window = GetWindowContext();
    if (!found || !window)
        return;
    // Records are handed out as const, but the measured size is kept inside them, so the const is
    // cast away here.
    auto* info = const_cast<CToolTipInfo*>(found);
    if (!info->measured)
        Measure(*info);

    // The rectangle takes top, bottom, left, right. With the pointer at (100, 50), a width of 300
    // and a text height of 40, the box is top 70, bottom 126, left 100, right 416: the text plus 8
    // pixels on every side.
    CBigRect box(y + 20, y + 36 + info->measuredRect.bottom, x, x + info->width + 16);
    // The box is moved rather than cut: a right edge of 416 against a screen edge of 400 shifts
    // both sides 16 to the left.
    if (box.right > m_screenRect.right) {
        const int32_t shift = box.right - m_screenRect.right;
        box.left -= shift;
        box.right -= shift;
    }
    if (box.bottom > m_screenRect.bottom) {
        const int32_t shift = box.bottom - m_screenRect.bottom;
        box.top -= shift;
        box.bottom -= shift;
    }

    // The caller's context is kept because painting switches to the window's; the clip selection,
    // the state and the context are put back in that order once the box is drawn.
    CDrawContext* saved = GetCurrentDrawContext();
    SetCurrentDrawContext(window);
    window->SaveState();
    SetTextBackgroundTransparent(true);
    SetPopupRect(&box, this);
    SelectClipContext(this);

    const CColorManager& colors = GetColorManager();
    SetDrawColor(ToRGB(colors.GetColor(CColorManager::GetColorIndex(u"kRGBToolTipBorder"))));
    MoveDrawPosition(box.left, box.top);
    // The right and bottom edges lie one past the last pixel, so the border runs along right - 1
    // and bottom - 1.
    DrawLineTo(box.right - 1, box.top);
    DrawLineTo(box.right - 1, box.bottom - 1);
    DrawLineTo(box.left, box.bottom - 1);
    DrawLineTo(box.left, box.top);
    SetDrawColor(ToRGB(colors.GetColor(CColorManager::GetColorIndex(u"kRGBToolTipBG"))));
    FillRectCurrentColor(CBigRect(box.top + 1, box.bottom - 1, box.left + 1, box.right - 1));

    const CBigRect area(box.top + 8, box.bottom - 8, box.left + 8, box.right - 8);
    const SRGB textColor = ToRGB(colors.GetColor(CColorManager::GetColorIndex(u"kRGBToolTipText")));
    int32_t top = area.top;
    for (size_t i = 0, n = info->PartCount(); i < n; ++i) {
        const CToolTipData part = info->Part(i);
        // A single bold run selects font 2 for the whole part.
        SelectFontByIndex(part.bold.empty() ? 1 : 2);
        SetTextColors(textColor, nullptr);
        const std::vector<std::u16string> columns = SplitColumns(part.text);
        for (size_t k = 0; k < columns.size(); ++k) {
            // Columns start 48 pixels apart, so the third begins 96 from the left, and each cell
            // reaches to the right edge of the area.
            const CBigRect cell(top, top + part.height + 2, area.left + kColumnStep * static_cast<int32_t>(k),
                                area.right);
            DrawTextInRect(columns[k], cell,
                           platform::kTextNoPrefix | platform::kTextExpandTabs | platform::kTextWordBreak);
        }
        top += part.height;
    }

    SelectClipContext(nullptr);
    window->RestoreState();
    SetCurrentDrawContext(saved);
    ApplyClipping();
    PresentWindowRect(box);
    // Kept because HideToolTip must mark exactly the painted rectangle dirty, wherever the pointer
    // is by then.
    m_toolTipRect = box;
    m_element = element;
    m_shown = true;
}

void CToolTipManager::HideToolTip()
{
    m_shown = false;
    m_element = nullptr;
    // The popup rectangle goes before the area is marked dirty, since copies of the main layer
    // leave a registered popup alone.
    SetPopupRect(nullptr, this);
    AddDirtyRect(m_toolTipRect);
}

// ---- start-up ----

void InstallToolTipManagerHooks()
{
    GlobalStepHooks hooks;
    hooks.create = [](const CBigRect&) {
        // An existing manager is kept, so running the step again makes no second one.
        if (!gToolTipManager) {
            gToolTipManager = new CToolTipManager(GetHelpFilePath());
            gToolTipManager->Start();
        }
        // Start-up goes on even when the help file could not be read; the manager then answers
        // with its default record.
        return true;
    };
    hooks.destroy = [] {
        // Stop undoes Start while the object still exists, so it comes before the delete.
        if (gToolTipManager)
            gToolTipManager->Stop();
        delete gToolTipManager;
        gToolTipManager = nullptr;
    };
    SetGlobalStepHooks(EGlobalStep::ToolTipManager, hooks);
}
