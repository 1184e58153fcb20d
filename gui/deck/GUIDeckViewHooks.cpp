/*
 * Answers the deck code's questions about the screen by finding layout elements by name on each
 * call and casting them to the expected type. Nothing is cached, so a layout without the element,
 * or with another type under that name, gives a plain false, null or no action. Installing
 * publishes one static object and the level meter binder together; removing takes both back.
 */
#include "gui/deck/GUIDeckViewHooks.h"

#include "deck/DeckViewHooks.h"
#include "deck/SongListSource.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/LayoutElementLookup.h"

namespace {

class CLayoutDeckViewHooks final : public CDeckViewHooks {
public:
    bool ReadBufferSizeSlider(float& value, float& low, float& high) override
    {
        auto* slider = dynamic_cast<CGUISlider*>(FindLayoutElement(u"Buffer Size Slider"));
        if (slider == nullptr)
            return false;
        value = slider->GetValue();
        low = slider->GetLow();
        high = slider->GetHigh();
        return true;
    }

    void SetButtonAndBroadcast(const std::u16string& name, bool on) override
    {
        if (auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(name)))
            button->SetOnAndBroadcast(on);
    }

    bool IsButtonOn(const std::u16string& name) override
    {
        auto* button = dynamic_cast<CGUIButton*>(FindLayoutElement(name));
        return button != nullptr && button->IsOn();
    }

    CLibrarySongLists* MainLibrary() override
    {
        return dynamic_cast<CLibrarySongLists*>(FindLayoutElement(u"Main Library"));
    }
};

CLayoutDeckViewHooks g_layoutHooks;

} // namespace

void InstallDeckViewHooks()
{
    SetDeckViewHooks(&g_layoutHooks);
    InstallLevelMeterBinder();
}

void RemoveDeckViewHooks()
{
    // Another set of hooks may have been put in place since, so these are withdrawn only while
    // they are still the current ones.
    if (GetDeckViewHooks() == &g_layoutHooks)
        SetDeckViewHooks(nullptr);
    RemoveLevelMeterBinder();
}
