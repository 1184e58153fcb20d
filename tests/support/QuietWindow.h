#pragma once

#include "platform/Window.h"

#include <string>

namespace testsupport {

// A window that shows nothing and reports nothing: every call is accepted
// and forgotten; its client size is the one given. Tests override the calls
// they watch.
class CQuietWindow : public platform::Window {
public:
    explicit CQuietWindow(int32_t width = 1024, int32_t height = 700) : m_width(width), m_height(height) {}

    void SetMinimumSize(int32_t, int32_t) override {}
    void ShowMaximised() override {}
    void Restore() override {}
    void Minimise() override {}
    void GetClientSize(int32_t& width, int32_t& height) const override { width = m_width, height = m_height; }
    void SetCaptionShown(bool) override {}
    void Run(platform::WindowEvents&, uint32_t) override {}
    void SetTickPeriod(uint32_t) override {}
    void Quit() override {}
    void Present(const uint32_t*, int32_t, int32_t, int32_t, const platform::PixelRect*, size_t) override {}
    uint16_t CurrentModifiers() const override { return 0; }
    bool SetClipboardText(const std::u16string&) override { return true; }
    std::u16string GetClipboardText() override { return std::u16string(); }
    void CaptureMouse(bool) override {}
    void KeepDisplayAwake(bool) override {}

private:
    int32_t m_width;
    int32_t m_height;
};

} // namespace testsupport
