#pragma once

// Gives the effect units their screen elements (the on/off buttons, the
// parameter knobs, the shift modifiers, "Mic/Aux Button"), the layout's
// hardware id and the controller's active decks. Called once at start-up.
void InstallEffectUnitScreenLinks();
