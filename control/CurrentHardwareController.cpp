/*
 * Holds the one definition of the shared pointer, null at start-up.
 */
#include "control/CurrentHardwareController.h"

const CHardwareControllerInfo* gCurrentHardwareController = nullptr;
