/*
 * Builds and walks one level of a menu tree, each node locking only its own child list. Children
 * are held by unique_ptr, so a pointer from AddChild outlives growth of the vector, until
 * ClearChildren destroys that child with its subtree.
 */
#include "core/AdvancedPopupMenuTreeAtom.h"

CGUIAdvancedPopupMenuTreeAtom::CGUIAdvancedPopupMenuTreeAtom(int32_t value, std::u16string text)
    : m_value(value), m_text(std::move(text))
{
}

CGUIAdvancedPopupMenuTreeAtom* CGUIAdvancedPopupMenuTreeAtom::AddChild(int32_t value, std::u16string text)
{
    auto child = std::make_unique<CGUIAdvancedPopupMenuTreeAtom>(value, std::move(text));
    child->m_parent = this;
    std::lock_guard<std::mutex> guard(m_lock);
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

void CGUIAdvancedPopupMenuTreeAtom::ClearChildren()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_children.clear();
}

void CGUIAdvancedPopupMenuTreeAtom::ForEachChild(
    const std::function<void(const CGUIAdvancedPopupMenuTreeAtom&)>& visit) const
{
    // The mutex is not recursive, so a visitor may walk the child it gets but must not add to,
    // clear or walk this node.
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& child : m_children)
        visit(*child);
}
