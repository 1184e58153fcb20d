#include "control/UserIOInfoDisplayController.h"

#include "control/UserIOPlayers.h"
#include "core/MessageNames.h"
#include "core/ShellUtilities.h"
#include "core/UserIOMessageData.h"

namespace {

constexpr int32_t kSwitches[] = {kTimeDisplayFormat, kExpandDeckPanel, kExpandOfflineVideoPanel};

} // namespace

CUserIOInfoDisplayController::CUserIOInfoDisplayController(int32_t set, int32_t deck, CVirtualPlayerManager* manager)
    : CUserIODeckController(set, deck, manager)
{
    CUserOutputController::deckSet = kDefaultDecks;
    CUserOutputController::pureOutputs = true;
    for (int32_t id : kSwitches) {
        RegisterUserIOReceiver(id, this, deck, kDefaultDecks);
        RegisterUserOutputController(id, this, deck, kDefaultDecks);
    }
}

CUserIOInfoDisplayController::~CUserIOInfoDisplayController()
{
    for (int32_t id : kSwitches) {
        UnregisterUserIOReceiver(id, this, deck, kDefaultDecks);
        UnregisterUserOutputController(id, this, deck, kDefaultDecks);
    }
}

bool CUserIOInfoDisplayController::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    if (!message.GetBool())
        return false;
    switch (id) {
    case kTimeDisplayFormat: {
        const int32_t format = message.isAbsolute ? message.GetInt() : m_timeFormat.load() + 1;
        m_timeFormat.store(((format % 2) + 2) % 2);
        break;
    }
    case kExpandDeckPanel:
        m_deckPanel.store(!m_deckPanel.load());
        break;
    case kExpandOfflineVideoPanel:
        m_videoPanel.store(!m_videoPanel.load());
        break;
    default:
        break;
    }
    return false;
}

UserIO_MessageData* CUserIOInfoDisplayController::MakeOutputMessage(UserIO_MessageData* spare, int32_t id,
                                                                    int32_t deck, int32_t property)
{
    int32_t value = 0;
    if (id == kTimeDisplayFormat)
        value = m_timeFormat.load();
    else if (id == kExpandDeckPanel)
        value = m_deckPanel.load() ? 1 : 0;
    else if (id == kExpandOfflineVideoPanel)
        value = m_videoPanel.load() ? 1 : 0;
    else
        return nullptr;
    return MakeUserIOIntOutput(spare, id, kDefaultDecks, deck, value, property);
}

std::u16string CUserIOInfoDisplayController::GetSwitchName(int32_t id, int32_t deck)
{
    std::u16string name;
    if (id == kTimeDisplayFormat)
        name = u"time_display_";
    else if (id == kExpandDeckPanel)
        name = u"expand_deck_panel_";
    else if (id == kExpandOfflineVideoPanel)
        name = u"expand_offline_video_panel_";
    else
        return name;
    return AppendDeckLetter(name, deck);
}
