#pragma once

// The application controller over a layout document on the drawing layers,
// without a window: settings in a temporary folder, the preview player on
// a sound output that does not exist (it plays silently), no part of
// another subsystem plugged in.
#include "app/RIdavezu.h"
#include "core/BigRect.h"
#include "core/ControllerParts.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/UserIOHub.h"
#include "gui/screens/BuiltInLayout.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIElement.h"
#include "platform/AudioStream.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// A focusable element that notes the keys it is given.
class CKeyProbe : public CGUIElement {
public:
    bool KeyDown(uint32_t key, uint32_t modifiers, const std::u16string*) override
    {
        seen.push_back("down " + std::to_string(key) + (modifiers & 0x1000 ? " ctrl" : ""));
        return true;
    }
    bool KeyUp(uint32_t key, uint32_t, const std::u16string*) override
    {
        seen.push_back("up " + std::to_string(key));
        return true;
    }
    std::vector<std::string> seen;
};

class ControllerLayoutFixture : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 1024;
    static constexpr int32_t kHeight = 700;

    void SetUp() override
    {
        m_env.Set(platform::kPreviewDeviceVariable, "no_such_pcm");
        m_env.Set("XDG_CONFIG_HOME", m_temp.Path().string());
        InitTaskList();
        ResetUserIOHubForTesting();
        InstallBuiltInSkin();
        InitGUIGlobals(CBigRect(0, kHeight, 0, kWidth));
        ClearControllerPartHooks();
    }
    void TearDown() override
    {
        m_controller.reset();
        m_layout.reset();
        ClearControllerPartHooks();
        FreeGUIGlobals();
        FreePostedMessages();
        ResetUserIOHubForTesting();
    }
    // The layout from the document (kept for the layout's life), then the
    // controller.
    void Build(const std::string& document = BuiltInLayoutDocument())
    {
        m_document = document;
        m_layout = std::make_unique<CGUILayoutManager>(CBigRect(0, kHeight, 0, kWidth), &m_document);
        m_layout->SetWindowRect(CBigRect(0, kHeight, 0, kWidth));
        m_controller = std::make_unique<RIdavezu>();
    }

    testsupport::TempDir m_temp;
    testsupport::ScopedEnvironment m_env;
    std::string m_document;
    std::unique_ptr<CGUILayoutManager> m_layout;
    std::unique_ptr<RIdavezu> m_controller;
};
