/*
 * Publishes the state of one effect unit as output messages for the controller hub. The
 * constructor registers the ids of the table below and the destructor withdraws them; in between,
 * MakeOutputMessage answers for one id and deck at a time, reading the unit's getters and filling
 * a message through IntOut, FloatOut, TextOut or a setter called directly. The state kept here
 * between calls is the memo of parameter texts, the per-deck flags of the mod level and the menu
 * tree, whose address is sent out. The caller's spare message is passed on when its type fits the
 * output.
 */
#include "audio/FXProcessorOutputController.h"

#include "audio/NativeMixer.h"
#include "core/MessageNames.h"

#include <algorithm>
#include <cstring>

namespace {

// In the order the unit registers them.
const int32_t kEffectOutputIds[] = {
    kEffectAuxAssign,       kEffectSingleSouceAssign, kEffectMixAssign,     kEffectSelectMode,   kEffectCueSelectMode,
    kEffectCue,             kEffectOn,                kEffectOnExplicit,    kEffectOnPioneer,    kEffectDepth,
    kEffectMod,             kEffectModLevel,          kEffectTime,          kEffectFreeTime,     kEffectFreeMode,
    kEffectX,               kCurrentEffectName,       kSelectedEffectName,  kEffectHeaderP1,     kEffectHeaderP2,
    kEffectHeaderP3,        kEffectValueTextP1,       kEffectValueTextP2,   kEffectValueTextP3,  kEffectMultiSouceAssign,
    kEffectBPMSource,       kEffectAutoMode,          kEffectTapMode,       kEffectBPM,          kDisplayEffectP3,
    kEffectPrev,            kEffectNext,              kEffectScroll,        kEffectMain,         kEffectBeatsMult,
    kEffectMenuSelect,      kEffectMenuPopulate};

} // namespace

CFXProcessorOutputController::CFXProcessorOutputController(int32_t deck, int32_t position)
    : CFXProcessor(deck, position)
{
    deckSet = kDefaultDecks;
    propertyCount = 1;
    firstProperty = 0;
    for (int32_t id : kEffectOutputIds)
        RegisterUserOutputController(id, this, -1, kDefaultDecks);
}

CFXProcessorOutputController::~CFXProcessorOutputController()
{
    // Walks the same table with the same deck and deck set as the constructor. The two loops must
    // change together, or a registration made with this object's address could outlive it.
    for (int32_t id : kEffectOutputIds)
        UnregisterUserOutputController(id, this, -1, kDefaultDecks);
}

bool CFXProcessorOutputController::IsOutputPure(int32_t id)
{
    // The parameter texts count as pure although they write the memo: it saves work, and skipping
    // a call leaves the next ParameterText result the same.
    return id != kEffectModLevel && id != kEffectMenuPopulate;
}

int32_t CFXProcessorOutputController::GetValueKind(int32_t id)
{
    // The float ids here are the ones MakeOutputMessage answers through FloatOut, so a new float
    // output has to be added in both places. Ids that send a text, a fraction or a pointer fall
    // under the default and report the int kind.
    switch (id) {
    case kEffectOnPioneer:
    case kEffectDepth:
    case kEffectMod:
    case kEffectX:
    case kEffectMain:
    case kEffectBeatsMult:
    case kEffectModLevel:
    case kEffectFreeTime:
    case kEffectBPM: return kUserIOFloatKind;
    default: return kUserIOIntKind;
    }
}

UserIO_MessageData* CFXProcessorOutputController::IntOut(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                         int32_t value, int32_t property)
{
    // The cast gives null when the spare is null or holds another message type, so the setter sees
    // an int message or nothing.
    return SetUserIOIntMessage(dynamic_cast<UserIO_IntMessageData*>(spare), id, kDefaultDecks, deck, value, property);
}

UserIO_MessageData* CFXProcessorOutputController::FloatOut(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                           float value)
{
    // The property is fixed to the unit's position here, while IntOut takes it as an argument
    // because kEffectPrev and kEffectNext are sent under property 0.
    return SetUserIOFloatMessage(dynamic_cast<UserIO_FloatMessageData*>(spare), id, kDefaultDecks, deck, value,
                                 Position());
}

const std::u16string& CFXProcessorOutputController::ParameterText(const CEffectMap& map, bool header, int which,
                                                                  float value, int32_t type, int32_t position)
{
    // Headers take slots 0 to 2 and value texts 3 to 5: header 2 gives 0 + 2 - 1 = 1, value text 3
    // gives 3 + 3 - 1 = 5. The clamp keeps the index inside the six slots.
    SParameterText& memo = m_parameterTexts[static_cast<size_t>((header ? 0 : 3) + std::clamp(which, 1, 3) - 1)];
    // The value compared bit for bit (-0 and 0 apart).
    const bool same = memo.known && memo.map == &map && *memo.mapKind == typeid(map) &&
                      std::memcmp(&memo.value, &value, sizeof value) == 0 && memo.type == type &&
                      memo.position == position;
    if (!same) {
        memo.text = header ? map.HeaderText(which, value, type, position) : map.ValueText(which, value, type, position);
        // The comparison above tests this flag first, so an unused slot's null mapKind is not
        // dereferenced.
        memo.known = true;
        memo.map = &map;
        // The address alone does not identify a map: one of another class may later be created at
        // the same place. The type_info lives as long as the program, so keeping its address is
        // enough.
        memo.mapKind = &typeid(map);
        memo.value = value;
        memo.type = type;
        memo.position = position;
    }
    // The reference points into the memo slot, and the next call that misses on this slot
    // overwrites it; TextOut copies from it straight away.
    return memo.text;
}

UserIO_MessageData* CFXProcessorOutputController::TextOut(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                          const std::u16string& text)
{
    auto* message = dynamic_cast<UserIO_StringMessageData*>(spare);
    if (text.empty() && message && message->hasText) {
        // An entry without a name keeps the text shown before.
        const std::u16string previous = message->text;
        // Passes the local copy, since the source would otherwise be a string inside the very
        // message being set.
        return SetUserIOStringMessage(message, id, kDefaultDecks, deck, previous.c_str(), Position());
    }
    // An empty text with no earlier text to keep also comes through here and is sent empty.
    std::u16string limited = text.substr(0, CEffectMap::kMaxTextLength);
    return SetUserIOStringMessage(message, id, kDefaultDecks, deck, limited.c_str(), Position());
}

// Null means there is nothing to send: another deck was asked for, the id is not in the switch,
// the mod level was asked for while the effect is off, or no menu rebuild is pending.
UserIO_MessageData* CFXProcessorOutputController::MakeOutputMessage(UserIO_MessageData* spare, int32_t id,
                                                                    int32_t deck, int32_t)
{
    if (deck != UnitDeck())
        return nullptr;
    const int32_t position = Position();
    const int32_t mode = HardwareMode();
    // Browsing also holds outside select mode while the preselected entry differs from the running
    // one, for example preselected 5 with current 3.
    const bool browsing = IsSelectMode() || PreselectedIndex() != CurrentIndex();
    const bool cueOpen = !CueSend().IsMuted();
    CEffectMap* map = Map();
    const CEffect* current = CurrentEffect();
    const int32_t type = current ? current->GetEffectType() : kEffectTypeNone;
    auto paramOf = [this](int which) { return which == 1 ? param1 : which == 2 ? param2 : param3; };
    switch (id) {
    case kEffectSingleSouceAssign: {
        int32_t value = 0;
        // The deck's own assignment wins. Failing that, decks 0 and 1 also report assigned when
        // the unit sits on the mix, except in hardware mode 2.
        if (IsAssignedTo(kEffectSingleSouceAssign, deck))
            value = 1;
        else if (IsAssignedTo(kEffectMixAssign, 0) && (deck == 0 || deck == 1) && mode != 2)
            value = 1;
        return IntOut(spare, id, deck, value, position);
    }
    case kEffectMultiSouceAssign: return IntOut(spare, id, deck, 0, position);
    case kEffectMixAssign: return IntOut(spare, id, deck, IsAssignedTo(kEffectMixAssign, 0) ? 1 : 0, position);
    case kEffectAuxAssign: return IntOut(spare, id, deck, IsAssignedTo(kEffectAuxAssign, 0) ? 1 : 0, position);
    case kEffectSelectMode: return IntOut(spare, id, deck, browsing ? 1 : 0, position);
    // Three states share this output, and browsing hides an open cue: 1 while browsing, else 2
    // with the cue open, else 0.
    case kEffectCueSelectMode: return IntOut(spare, id, deck, browsing ? 1 : (cueOpen ? 2 : 0), position);
    case kEffectCue: {
        bool on = cueOpen;
        // In mode 2 an open cue send is not enough: the effect must be on, the deck's own cue send
        // unmuted and the unit assigned to this deck. Without a mixer the result is off.
        if (mode == 2) {
            const CNativeMixer* mixer = g_nativeMixer;
            on = cueOpen && IsOn() && mixer && mixer->GetCueSendUnmuted(deck) &&
                 IsAssignedTo(kEffectSingleSouceAssign, deck);
        }
        return IntOut(spare, id, deck, on ? 1 : 0, position);
    }
    case kEffectOn:
    case kEffectOnExplicit: return IntOut(spare, id, deck, IsOn() ? 1 : 0, position);
    // Off is sent as 1 and on as 2, so zero does not occur here.
    case kEffectOnPioneer: return FloatOut(spare, id, deck, IsOn() ? 2.0f : 1.0f);
    case kEffectDepth: return FloatOut(spare, id, deck, param1);
    case kEffectMod: return FloatOut(spare, id, deck, param2);
    case kEffectX: return FloatOut(spare, kEffectMod, deck, param3);
    case kEffectMain: return FloatOut(spare, id, deck, mainValue);
    case kEffectBeatsMult: return FloatOut(spare, kEffectMain, deck, static_cast<float>(BeatsIndex()));
    case kEffectModLevel: {
        // Bounds the index for the four flags.
        const size_t d = static_cast<size_t>(std::clamp(deck, 0, 3));
        if (!IsOn()) {
            // Being asked while off arms the flag, so the first level sent after switching on is
            // marked as initial and later ones are not.
            m_modLevelInitial[d] = true;
            return nullptr;
        }
        // Maps 0..1 onto 0.008..1: 0 gives 0.008, 0.5 gives 0.504 and 1 gives 1. The max holds the
        // floor if param2 is negative.
        UserIO_MessageData* message = FloatOut(spare, id, deck, std::max(param2 * 0.992f + 0.008f, 0.008f));
        message->isInitialValue = m_modLevelInitial[d];
        m_modLevelInitial[d] = false;
        return message;
    }
    case kEffectTime: {
        const UserIOFraction note{NoteDuration().first, NoteDuration().second};
        return SetUserIOFractionMessage(dynamic_cast<UserIO_FractionMessageData*>(spare), kDefaultDecks, deck, &note,
                                        position);
    }
    case kEffectFreeTime:
        // The tempo is raised to at least 1 so that a tempo of zero does not divide.
        return FloatOut(spare, id, deck, static_cast<float>(FreeTime().first) / std::max(tempo, 1.0f));
    case kEffectFreeMode: return IntOut(spare, id, deck, IsFreeMode() ? 1 : 0, position);
    // Auto and tap read the same mode, 0 for auto and 1 for tap, so they are not lit together, and
    // another mode lights neither.
    case kEffectAutoMode: return IntOut(spare, id, deck, TapMode() == 0 ? 1 : 0, position);
    case kEffectTapMode: return IntOut(spare, id, deck, TapMode() == 1 ? 1 : 0, position);
    // A negative deck, meaning none, is reported as deck 0.
    case kEffectBPMSource: return IntOut(spare, id, deck, std::max(LastTempoDeck(), 0), position);
    case kEffectBPM: return FloatOut(spare, id, deck, tempo);
    case kDisplayEffectP3: return IntOut(spare, id, deck, IsDisplayP3() ? 1 : 0, position);
    case kCurrentEffectName: return TextOut(spare, id, deck, EffectName(CurrentIndex()));
    case kSelectedEffectName: return TextOut(spare, kCurrentEffectName, deck, EffectName(PreselectedIndex()));
    case kEffectHeaderP1:
    case kEffectHeaderP2:
    case kEffectHeaderP3: {
        // Relies on the three header ids being consecutive, so that P3 yields 3; the value text
        // ids below need the same.
        const int which = id - kEffectHeaderP1 + 1;
        if (!map || !current)
            return TextOut(spare, id, deck, u"");
        return TextOut(spare, id, deck, ParameterText(*map, true, which, paramOf(which), type, position));
    }
    case kEffectValueTextP1:
    case kEffectValueTextP2:
    case kEffectValueTextP3: {
        const int which = id - kEffectValueTextP1 + 1;
        if (!map || !current)
            return TextOut(spare, id, deck, u"");
        return TextOut(spare, id, deck, ParameterText(*map, false, which, paramOf(which), type, position));
    }
    case kEffectPrev:
    case kEffectNext: {
        const CUserIOMessageRef last = GetLastUserIOValue(id, deck, kDefaultDecks, 0);
        return IntOut(spare, id, deck, last && last->GetBool() ? 1 : 0, 0);
    }
    case kEffectScroll: {
        const CUserIOMessageRef last = GetLastUserIOValue(id, deck, kDefaultDecks, position);
        return IntOut(spare, id, deck, last && last->GetBool() ? 1 : 0, position);
    }
    case kEffectMenuSelect:
        // The pointer carries a number, not an address: the entry index plus one, matching the ids
        // given to the menu children below. Entry 4 travels as 5, and 0 stays the root's id.
        return SetUserIOVoidPtrMessage(dynamic_cast<UserIO_VoidPtrMessageData*>(spare), id, kDefaultDecks, deck,
                                       reinterpret_cast<void*>(static_cast<intptr_t>(PreselectedIndex() + 1)),
                                       position);
    case kEffectMenuPopulate: {
        // Taking the request clears it, so one rebuild is served once. The deck check at the top
        // comes first, so a query for another deck does not use it up.
        if (!TakeMenuRebuild())
            return nullptr;
        m_menuRoot.ClearChildren();
        for (int32_t i = 0; i < EffectCount(); ++i)
            m_menuRoot.AddChild(i + 1, EffectName(i));
        // Sends the address of a member that is refilled in place, so the pointer stays the same
        // across rebuilds and is valid only while this unit exists.
        return SetUserIOVoidPtrMessage(dynamic_cast<UserIO_VoidPtrMessageData*>(spare), id, kDefaultDecks, deck,
                                       &m_menuRoot, position);
    }
    default: return nullptr;
    }
}
