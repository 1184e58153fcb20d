/*
 * Turns UserIO messages into presses on the children of a horizontal flow. SetAttributes looks up
 * the message ids and registers this object for them, OnUserIOMessage passes a matching message to
 * Select or Deselect, and the destructor unregisters.
 */
#include "gui/toolkit/GUIHorizontalArrayContainer.h"

CGUIHorizontalArrayContainer::~CGUIHorizontalArrayContainer()
{
    // An id still at its initial kNumUserIOMessages was never set by an attribute, so there is no
    // registration to undo.
    if (m_selectId != kNumUserIOMessages)
        UnregisterUserIOReceiver(m_selectId, this, -1, kDefaultDecks);
    if (m_deselectId != kNumUserIOMessages)
        UnregisterUserIOReceiver(m_deselectId, this, -1, kDefaultDecks);
}

void CGUIHorizontalArrayContainer::SetAttributes(int count, const char16_t* const* names,
                                                 const char16_t* const* values)
{
    CGUILayoutContainer::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"select_event") {
            m_selectId = LookupMessageName(value);
            RegisterUserIOReceiver(m_selectId, this, -1, kDefaultDecks);
        } else if (name == u"deselect_event") {
            m_deselectId = LookupMessageName(value);
            RegisterUserIOReceiver(m_deselectId, this, -1, kDefaultDecks);
        }
    });
}

bool CGUIHorizontalArrayContainer::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    if (id == m_selectId) {
        Select(message.GetFloat());
        return true;
    }
    if (id == m_deselectId) {
        Deselect();
        return true;
    }
    (void)message;
    return false;
}

void CGUIHorizontalArrayContainer::Select(float value)
{
    // m_counted comes from the layout pass, so a pending relayout has to run before it is used.
    if (m_relayoutNeeded)
        Relayout();
    // The product is truncated: with 4 counted children, 0.5 gives index 2. A value of 1.0 gives
    // 4, which in a list of 4 matches no position and releases them all.
    const int32_t index = static_cast<int32_t>(value * static_cast<float>(m_counted));
    int32_t position = 0;
    for (CGUIElement* child : ChildrenCopy())
        child->SimulatePress(position++ == index);
}

void CGUIHorizontalArrayContainer::Deselect()
{
    for (CGUIElement* child : ChildrenCopy())
        child->SimulatePress(false);
}
