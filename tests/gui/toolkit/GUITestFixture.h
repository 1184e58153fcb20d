#pragma once

#include "core/ControllerInput.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIElement.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/WindowPresenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// An element tree from a layout text: tags named after the element
// classes, attributes as in a layout document, ACTION, TAB, TITLE and BODY
// child tags passed to the enclosing container (a child it refuses is
// deleted). Unknown tags are skipped with their content.
// Returns the root element (owned by the caller), or null.
std::unique_ptr<CGUIElement> BuildElementTree(const std::string& xml);
// The elements of the last built tree by id.
CGUIElement* FindBuiltElement(const std::u16string& id);

// Records application messages of the ids it is registered for.
class CRecordingReceiver : public CMessageReceiver {
public:
    struct Record {
        int32_t id;
        void* data;
        void* sender;
    };
    explicit CRecordingReceiver(std::vector<int32_t> ids);
    ~CRecordingReceiver() override;
    bool OnMessage(int32_t id, void* data, void* sender) override;
    std::vector<Record> records;
    size_t Count(int32_t id) const;
    const Record* Last(int32_t id) const;

private:
    std::vector<int32_t> m_ids;
};

// Records UserIO messages (id, integer and float values) of one id.
class CRecordingUserIOReceiver : public CUserIOMessageReceiver {
public:
    struct Record {
        int32_t id;
        int32_t intValue;
        float floatValue;
        int32_t kind;
        uint32_t flags;
        bool absolute;
    };
    CRecordingUserIOReceiver(std::vector<int32_t> ids, int32_t deck = 0);
    ~CRecordingUserIOReceiver() override;
    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    std::vector<Record> records;

private:
    std::vector<int32_t> m_ids;
    int32_t m_deck;
};

// While it lives, drags started by any element do not run: the drag host
// reports the pointer at `pointer` and keeps each payload (one reference,
// released with the catcher).
class CCapturedDrags {
public:
    explicit CCapturedDrags(SGUIPoint pointer = SGUIPoint{300, 300});
    ~CCapturedDrags();
    CCapturedDrags(const CCapturedDrags&) = delete;
    CCapturedDrags& operator=(const CCapturedDrags&) = delete;
    const std::vector<CGUIDragonDrop*>& Payloads() const { return m_payloads; }

private:
    std::vector<CGUIDragonDrop*> m_payloads;
};

// An application controller that takes no input and records the tool-tip
// permission it is given.
class CFakeControllerInput : public CControllerInput {
public:
    bool OnMouseDown(int32_t, int32_t, uint16_t) override { return false; }
    bool OnDoubleClick(int32_t, int32_t, uint16_t) override { return false; }
    void OnMouseUp(int32_t, int32_t) override {}
    void OnMouseMove(int32_t, int32_t) override {}
    void OnWheel(int32_t, int32_t, int32_t) override {}
    bool OnKeyDown(uint32_t, uint16_t, bool) override { return false; }
    bool OnKeyUp(uint32_t, uint16_t) override { return false; }
    void OnChar(char16_t) override {}
    void OnFilesDropped(const std::vector<std::u16string>&) override {}
    void SetTooltipsAllowed(bool allowed) override { toolTipsAllowed = allowed; }
    void ShowPowerWarning(bool, int) override {}
    bool ExitDone() const override { return false; }
    bool HandleMessage(int32_t, void*, void*) override { return false; }
    bool toolTipsAllowed = true;
};

// An output controller that publishes one integer value (set `value`,
// then tick).
class CValueController : public CUserOutputController {
public:
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t property) override
    {
        auto* m = spare && spare->kind == kUserIOIntKind ? static_cast<UserIO_IntMessageData*>(spare) : nullptr;
        return SetUserIOIntMessage(m, id, deckSet, deck, value.load(), property);
    }
    std::atomic<int32_t> value{0};
};

// The toolkit without a window: the drawing globals on a memory
// framebuffer, an injected millisecond clock, a Tick() that does what the
// 16 ms GUI tick does, pointer and key input through the router the
// application uses, trees built from layout text, and pixel reads.
class GUIToolkitFixture : public ::testing::Test {
public:
    static void SetNow(uint32_t ms);
    static uint32_t Now();

protected:
    static constexpr int32_t kWidth = 640;
    static constexpr int32_t kHeight = 480;

    void SetUp() override;
    void TearDown() override;

    // Builds, places at (x, y) and shows the tree (the root is attached
    // and laid out); the fixture owns it.
    CGUIElement* Load(const std::string& xml, int32_t x = 10, int32_t y = 10);
    template <class T>
    T* Find(const char16_t* id)
    {
        return dynamic_cast<T*>(FindBuiltElement(id));
    }
    // One GUI tick: posted bus messages, queued UserIO messages and output
    // values, the dirty rectangles to the window, Update on the root, then
    // every due task; the clock then moves on by `advanceMs`.
    void Tick(uint32_t advanceMs = 16);
    void Ticks(int count, uint32_t advanceMs = 16);

    void Advance(uint32_t ms) { SetNow(Now() + ms); }

    // Pointer and keys through the router.
    void Press(int32_t x, int32_t y, uint32_t modifiers = 0);
    void Move(int32_t x, int32_t y);
    void Release(int32_t x, int32_t y, uint32_t modifiers = 0);
    void Click(int32_t x, int32_t y, uint32_t modifiers = 0);
    void Drag(int32_t fromX, int32_t fromY, int32_t toX, int32_t toY, uint32_t modifiers = 0);

    // Pixels 0x00RRGGBB of the window (after a tick) and of the main layer.
    uint32_t ScreenPixel(int32_t x, int32_t y) const;
    uint32_t LayerPixel(int32_t x, int32_t y) const;

    // Adds a solid skin image of the given size and colour (0xTTRRGGBB).
    const CSkinImage* AddSkinImage(const std::u16string& name, int32_t width, int32_t height, uint32_t color);
    // Adds a strip of `frames` frames, frame i filled with colors[i].
    const CSkinImage* AddSkinStrip(const std::u16string& name, int32_t frameWidth, int32_t height,
                                   const std::vector<uint32_t>& colors);
    void InstallSkinImages();

    platform::CMemoryWindowPresenter m_presenter{kWidth, kHeight};
    CGUIInputRouter m_router;
    std::unique_ptr<CGUIElement> m_root;

private:
    struct SkinImageData {
        std::u16string name;
        std::vector<uint32_t> pixels;
        CSkinImage image;
    };
    std::vector<std::unique_ptr<SkinImageData>> m_images;
    std::vector<SSkinImageEntry> m_entries;
};
