/*
 * Walks two parallel arrays of attribute names and values and stores the three deck attributes it
 * knows; deck index and deck set go through the virtual setters, so an override sees them too.
 */
#include "core/DeckComponent.h"

#include "core/UserIOMessageData.h"

#include <string_view>

using namespace std::string_view_literals;

void CDeckComponent::ReadDeckAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    if (!names || !values)
        return;
    // A null on either side skips just that pair; if a name repeats, the last usable value wins.
    for (int i = 0; i < count; ++i) {
        if (!names[i] || !values[i])
            continue;
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"virtual_player_manager"sv) {
            if (value == u"gDeckManager"sv)
                playerManagerKind = kDeckManagerPlayers;
            else if (value == u"gSamplePlayerManager"sv)
                playerManagerKind = kSamplePlayerManagerPlayers;
        } else if (name == u"deck_id"sv) {
            SetDeckIndex(ParseUserIODecimal(values[i]));
        } else if (name == u"deck_set"sv) {
            SetDeckSet(ParseUserIODeckSet(values[i]));
        }
    }
}
