#pragma once

#include "core/UserIOHub.h"

#include <cstdint>

class CSamplePlayerManager;

// CUserIOSamplePlayerControl: the sample player's output routing, master
// gain and eject controls on the UserIO hub (deck set 1, the deck being the
// slot and the property the bus): common output select, a slot's own
// output select, a slot's follow-the-common-output switch, the master gain
// relative (+-48 dB across the control's range, kept within -24..+24 dB) and
// absolute (0 silent, 0..1 over -24..+24 dB), and eject; it publishes the
// selections and whether each slot plays.
//
// Threads: GUI thread (messages and outputs).
class CUserIOSamplePlayerControl final : public CUserOutputController, public CUserIOMessageReceiver {
public:
    static constexpr double kGainSpanDb = 48.0;
    static constexpr int32_t kFollowsCommonValue = 4;

    explicit CUserIOSamplePlayerControl(CSamplePlayerManager& manager);
    ~CUserIOSamplePlayerControl() override;
    CUserIOSamplePlayerControl(const CUserIOSamplePlayerControl&) = delete;
    CUserIOSamplePlayerControl& operator=(const CUserIOSamplePlayerControl&) = delete;

    bool OnUserIOMessage(int32_t id, const UserIO_MessageData& message) override;
    UserIO_MessageData* MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                          int32_t property) override;

    // A relative controller value in two's complement within its range:
    // v, or v - range - 1 above half the range.
    static int32_t GetSignedRelativeValue(const UserIO_MessageData& message);

private:
    CSamplePlayerManager& m_manager;
};
