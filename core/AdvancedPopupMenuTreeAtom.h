#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// CGUIAdvancedPopupMenuTreeAtom: one node of a published menu tree (an
// effect unit's list of effects, for instance): a value handed back when
// the entry is chosen, a text, and the child nodes in list order. The
// publisher owns the tree and keeps it alive while it is published; a menu
// reads the children of the node it is given, under the node's lock.
//
// Threads: the publisher rebuilds the children on its thread while a menu
// may read them on the GUI thread; the child list has its own lock.
class CGUIAdvancedPopupMenuTreeAtom {
public:
    CGUIAdvancedPopupMenuTreeAtom(int32_t value, std::u16string text);
    CGUIAdvancedPopupMenuTreeAtom(const CGUIAdvancedPopupMenuTreeAtom&) = delete;
    CGUIAdvancedPopupMenuTreeAtom& operator=(const CGUIAdvancedPopupMenuTreeAtom&) = delete;

    // Appends a child (value, text) under the lock and returns it.
    CGUIAdvancedPopupMenuTreeAtom* AddChild(int32_t value, std::u16string text);
    void ClearChildren();
    // Calls visit(child) for each child in order, under the lock.
    void ForEachChild(const std::function<void(const CGUIAdvancedPopupMenuTreeAtom&)>& visit) const;

    int32_t GetValue() const { return m_value; }
    const std::u16string& GetText() const { return m_text; }
    const CGUIAdvancedPopupMenuTreeAtom* GetParent() const { return m_parent; }

private:
    int32_t m_value;
    std::u16string m_text;
    CGUIAdvancedPopupMenuTreeAtom* m_parent = nullptr;
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<CGUIAdvancedPopupMenuTreeAtom>> m_children;
};
