#pragma once

#include "core/BigRect.h"
#include "core/Task.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CGUIElement;

// One line item of a tool tip: its text with the markup taken out, the
// bold and italic runs the markup gave (start index, length), and the
// height the text takes word-wrapped in the tool tip (16 until measured).
class CToolTipData {
public:
    using Run = std::pair<size_t, size_t>;

    CToolTipData() = default;
    // Parses the markup: "[c/]" groups go ("[t/]" becomes a tab), then
    // "[b]...[/b]" and "[i]...[/i]" pairs go and leave bold and italic
    // runs; an opening group without its closing group just goes.
    explicit CToolTipData(const std::u16string& markup);

    std::u16string text;
    int32_t height = 16;
    std::vector<Run> bold;
    std::vector<Run> italic;
};

// One tool tip: its name, its width in pixels (300 unless help.xml says
// otherwise), its line items in order, and the measured size.
class CToolTipInfo {
public:
    static constexpr int32_t kDefaultWidth = 300;

    CToolTipInfo(std::u16string name, int32_t width = kDefaultWidth) : name(std::move(name)), width(width) {}

    void AddPart(const std::u16string& markup);
    size_t PartCount() const;
    // A copy of part i (empty past the end).
    CToolTipData Part(size_t index) const;

    std::u16string name;
    int32_t width;
    // The measured width; 0 until measured.
    int32_t measured = 0;
    // Top 0, bottom the parts' total height, left 0, right the width.
    CBigRect measuredRect;

private:
    friend class CToolTipManager;
    mutable std::mutex m_lock;
    std::vector<CToolTipData> m_parts;
};

// CToolTipManager: the hover help. It reads the tool-tip records from
// help.xml once, answers FindToolTip for the elements' "tooltip"
// attributes, and as a task checks the pointer every 100 ms while enabled:
// over an element with a record it draws the record's box beside the
// pointer straight onto the window (registered as a popup rectangle so
// that copies of the main layer leave it alone); hiding the box marks its
// area dirty, so the layers are copied back over it.
//
// help.xml is a property list: plist > dict > key "Tool Tips" > dict of
// (key name, array of dicts with Line, Width, Style, Paragraph). Only the
// local file is read, at most 4 MB and 32 levels deep; anything it cannot
// read leaves no records.
//
// Threads: GUI thread; the record lists carry their own locks.
class CToolTipManager : public CTask {
public:
    static constexpr size_t kMaxHelpFileBytes = 4u * 1024u * 1024u;
    static constexpr int kMaxHelpFileDepth = 32;
    static constexpr int32_t kMaxWidth = 4096;
    static constexpr int32_t kColumnStep = 48;
    static constexpr int kMaxColumns = 16;

    // Reads the help file at the path (UTF-8 or program text); an empty
    // path reads nothing.
    explicit CToolTipManager(const std::u16string& helpFile);
    ~CToolTipManager() override;

    // Records from a document in memory (what the constructor does with the
    // file's bytes); replaces any records. False when nothing was taken.
    bool LoadHelpText(const std::string& text);

    // No name or no records: the default record; else the first record of
    // that name (ignoring case), else the no-help record. Never null.
    const CToolTipInfo* FindToolTip(const std::u16string& name) const;
    size_t RecordCount() const;

    void SetEnabled(bool on);
    bool IsEnabled() const { return m_enabled; }
    // Hides a shown tip; a given rectangle becomes the screen rectangle.
    void SetScreenRect(const CBigRect* rect);
    const CBigRect& GetScreenRect() const { return m_screenRect; }
    // Where elements are looked up (the layout root); null: nowhere.
    void SetRootSource(std::function<CGUIElement*()> source) { m_rootSource = std::move(source); }

    float GetPriority(uint32_t now) override;
    void Run() override;

    // Shows the tip of the element under (x, y), in window coordinates.
    void ShowToolTip(int32_t x, int32_t y);
    void HideToolTip();
    bool IsShown() const { return m_shown; }
    const CBigRect& GetToolTipRect() const { return m_toolTipRect; }

    // The split of a part's text into columns at "|": at most 16, the
    // rest of the text stays in the 16th.
    static std::vector<std::u16string> SplitColumns(const std::u16string& text);
    // A Width value: each character a decimal digit (others count 0), at
    // most kMaxWidth; 0 when the text gives 0.
    static int32_t ParseWidth(const std::u16string& text);

private:
    CGUIElement* ElementUnder(int32_t x, int32_t y) const;
    void Measure(CToolTipInfo& info);

    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<CToolTipInfo>> m_records;
    CToolTipInfo m_default;
    CToolTipInfo m_noHelp;
    CBigRect m_screenRect;
    CBigRect m_toolTipRect;
    int32_t m_lastX = 0;
    int32_t m_lastY = 0;
    uint32_t m_lastRun = 0;
    uint32_t m_now = 0;
    bool m_enabled = false;
    bool m_shown = false;
    bool m_toolTipUp = false;
    CGUIElement* m_element = nullptr;
    std::function<CGUIElement*()> m_rootSource;
};

// The global manager (null before start-up and after shutdown).
extern CToolTipManager* gToolTipManager;

// Plugs the manager's creation (reading the help file for the user's
// locale beside the program, and joining the task list) and deletion into
// the start-up and shutdown sequences.
void InstallToolTipManagerHooks();
