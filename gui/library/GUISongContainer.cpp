/*
 * Looks up the main library's view; null when it has another type.
 */
#include "gui/library/GUISongContainer.h"

#include "gui/toolkit/GUIElement.h"
#include "gui/toolkit/LayoutElementLookup.h"

CLibrarySongLists* FindMainLibrary()
{
    return dynamic_cast<CLibrarySongLists*>(FindLayoutElement(u"Main Library"));
}
