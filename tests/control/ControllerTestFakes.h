/*
 * Keeps everything a controller manager shows or posts in plain containers, so a test can prepare
 * the state, run the manager and compare the result. The screen's setters only store by name, and
 * its getters answer from the same maps or from flags the test sets. The recorder is registered on
 * the message bus for exactly its own lifetime and appends what it receives in order of delivery.
 */
#pragma once

#include "control/ControllerScreen.h"
#include "core/MessageBus.h"

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Fakes of the controller-manager tests: a screen holding the named
// elements' state, and a recorder of the application messages posted.
namespace controllertest {

// Bytes 0x90, 0x0B become "90 0B", and an empty vector becomes an empty string. The buffer needs
// three characters: two digits and the terminator.
inline std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char text[4];
    for (uint8_t b : bytes) {
        std::snprintf(text, sizeof text, "%02X", b);
        out += (out.empty() ? "" : " ") + std::string(text);
    }
    return out;
}

class FakeScreen : public CControllerScreen {
public:
    // An unknown name returns false and leaves the caller's slider as it was.
    bool GetSlider(const char16_t* name, SSlider& slider) override
    {
        auto it = sliders.find(name);
        if (it == sliders.end())
            return false;
        slider = it->second;
        return true;
    }
    void SetSlider(const char16_t* name, const SSlider& slider) override { sliders[name] = slider; }
    // Only the key counts, not the stored number. Setting a text or button does not make its name
    // an element.
    bool HasElement(const char16_t* name) override { return elements.count(name) != 0; }
    void SetText(const char16_t* name, const std::u16string& text) override { texts[name] = text; }
    // Asking for an unknown button adds it to the map as off.
    bool IsButtonOn(const char16_t* name) override { return buttons[name]; }
    void SetButton(const char16_t* name, bool on, bool) override { buttons[name] = on; }
    void SetVisible(const char16_t* name, bool visible) override { this->visible[name] = visible; }
    void SetProgress(const char16_t* name, double fraction) override { progress[name] = fraction; }
    bool IsFirmwareUpdateScreenShown() override { return firmwareScreen; }
    bool IsPlatterMotorRunning(int32_t) override { return motor; }
    void CountDropout() override { ++dropouts; }

    std::map<std::u16string, SSlider> sliders;
    std::map<std::u16string, std::u16string> texts;
    std::map<std::u16string, double> progress;
    std::map<std::u16string, bool> buttons;
    std::map<std::u16string, bool> visible;
    std::map<std::u16string, int> elements;
    bool firmwareScreen = false;
    bool motor = true;
    std::atomic<int> dropouts{0};
};

// Records the application messages the managers post.
class CPostRecorder : public CMessageReceiver {
public:
    explicit CPostRecorder(std::initializer_list<int32_t> ids) : m_ids(ids)
    {
        for (int32_t id : m_ids)
            RegisterMessageReceiver(id, this);
    }
    ~CPostRecorder() override
    {
        for (int32_t id : m_ids)
            UnregisterMessageReceiver(id, this);
    }
    bool OnMessage(int32_t id, void* data, void*) override
    {
        // The data pointer carries a number here, not an address, and is narrowed to int.
        seen.emplace_back(id, static_cast<int>(reinterpret_cast<intptr_t>(data)));
        return false;
    }
    std::vector<std::pair<int32_t, int>> seen;

private:
    std::vector<int32_t> m_ids;
};

} // namespace controllertest
