/*
 * Holds the single shared instance of each effect-unit table, built on first call and handed out
 * by reference.
 */
#include "audio/EffectUnitLinks.h"

EffectUnitLinks& GetEffectUnitLinks()
{
    static EffectUnitLinks links;
    return links;
}

EffectPresetFileLinks& GetEffectPresetFileLinks()
{
    static EffectPresetFileLinks links;
    return links;
}

EffectPresetArrays& GetEffectPresetArrays()
{
    static EffectPresetArrays arrays;
    return arrays;
}
