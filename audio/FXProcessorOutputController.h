#pragma once

#include "audio/FXProcessor.h"
#include "core/AdvancedPopupMenuTreeAtom.h"
#include "core/UserIOHub.h"

#include <array>
#include <string>
#include <typeinfo>

// The effect unit the mixer builds: a CFXProcessor that also publishes its
// state as controller outputs (on, cue, assignment, selection, parameter
// values and their texts, time, tempo) for its own deck only, with the
// unit's position as the property, and the tree of the effect menu, built
// again only after a map installation.
//
// Threads: MakeOutputMessage runs on the GUI thread under the hub's
// bindings lock and reads what the control threads write.
class CFXProcessorOutputController : public CFXProcessor, public CUserOutputController {
public:
    CFXProcessorOutputController(int32_t deck, int32_t position);
    ~CFXProcessorOutputController() override;

    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;
    int32_t GetValueKind(int32_t id) override;
    // Every output but the mod level (which remembers that it was sent) and
    // the menu (which takes the rebuild request) only reads.
    bool IsOutputPure(int32_t id) override;

    const CGUIAdvancedPopupMenuTreeAtom& MenuRoot() const { return m_menuRoot; }

private:
    UserIO_MessageData* IntOut(UserIO_MessageData* spare, int32_t id, int32_t deck, int32_t value, int32_t property);
    UserIO_MessageData* FloatOut(UserIO_MessageData* spare, int32_t id, int32_t deck, float value);
    UserIO_MessageData* TextOut(UserIO_MessageData* spare, int32_t id, int32_t deck, const std::u16string& text);

    // The header (header true) or value text of parameter `which` made by
    // the map, made again only when the map, its kind or what the text
    // depends on (the value, the effect type, the unit's position) changed.
    const std::u16string& ParameterText(const CEffectMap& map, bool header, int which, float value, int32_t type,
                                        int32_t position);
    struct SParameterText {
        bool known = false;
        const CEffectMap* map = nullptr;
        const std::type_info* mapKind = nullptr;
        float value = 0.0f;
        int32_t type = 0;
        int32_t position = 0;
        std::u16string text;
    };
    std::array<SParameterText, 6> m_parameterTexts{}; // headers 1..3, then value texts 1..3
    std::array<bool, 4> m_modLevelInitial{};
    CGUIAdvancedPopupMenuTreeAtom m_menuRoot{0, u""};
};
