/*
 * Keeps item pointers in a doubly linked chain of nodes, working on void pointers so the typed
 * template only has to cast. Insertion goes through AddHeadItem or AddTailItem, except when
 * MoveAfterItem links a node into the middle; every removal goes through Unlink, which repairs the
 * head, tail, cursor and count together. FindNode and FindIfItem leave the cursor alone, while
 * First, Last, At, Next and Previous move it.
 */
#include "core/LinkedContainerList.h"

CLinkedContainerListBase::~CLinkedContainerListBase()
{
    // Owners remove their items first; free whatever nodes are left so a
    // forgotten entry costs nothing worse than the pointer.
    RemoveAll();
}

void CLinkedContainerListBase::RemoveAll()
{
    while (m_head)
        Unlink(m_head);
}

void* CLinkedContainerListBase::FirstItem()
{
    m_cursor = m_head;
    return m_cursor ? m_cursor->item : nullptr;
}

void* CLinkedContainerListBase::NextItem()
{
    // A cursor that has run off either end stays null, so NextItem and PreviousItem both keep
    // returning null until something places it again.
    if (m_cursor)
        m_cursor = m_cursor->next;
    return m_cursor ? m_cursor->item : nullptr;
}

void* CLinkedContainerListBase::PreviousItem()
{
    if (m_cursor)
        m_cursor = m_cursor->prev;
    return m_cursor ? m_cursor->item : nullptr;
}

void* CLinkedContainerListBase::LastItem()
{
    m_cursor = m_tail;
    return m_cursor ? m_cursor->item : nullptr;
}

void* CLinkedContainerListBase::AtItem(int32_t n)
{
    Node* node = m_head;
    // With items A, B, C, n = 2 gives C, while n = 3 gives null and clears the cursor.
    for (int32_t i = 0; i < n && node; ++i)
        node = node->next;
    m_cursor = node;
    return node ? node->item : nullptr;
}

void* CLinkedContainerListBase::CurrentItem() const
{
    return m_cursor ? m_cursor->item : nullptr;
}

CLinkedContainerListBase::Node* CLinkedContainerListBase::FindNode(const void* item) const
{
    if (!item)
        return nullptr;
    for (Node* node = m_head; node; node = node->next) {
        if (node->item == item)
            return node;
    }
    return nullptr;
}

void* CLinkedContainerListBase::FindItem(const void* item) const
{
    Node* node = FindNode(item);
    return node ? node->item : nullptr;
}

bool CLinkedContainerListBase::AddHeadItem(void* item)
{
    if (!item)
        return true;
    if (m_refuseDuplicates && FindNode(item))
        return false;
    Node* node = new Node{item, m_head, nullptr};
    if (m_head) {
        m_head->prev = node;
    } else {
        m_tail = node;
        m_cursor = node;
    }
    m_head = node;
    ++m_count;
    return true;
}

bool CLinkedContainerListBase::AddTailItem(void* item)
{
    // The first node has to become head, tail and cursor at once, which AddHeadItem does; below
    // this point m_tail is not null.
    if (!m_head)
        return AddHeadItem(item);
    if (!item)
        return true;
    if (m_refuseDuplicates && FindNode(item))
        return false;
    Node* node = new Node{item, nullptr, m_tail};
    m_tail->next = node;
    m_tail = node;
    ++m_count;
    return true;
}

bool CLinkedContainerListBase::MoveAfterItem(void* item, const void* after)
{
    if (!item || item == after)
        return false;
    // The item comes out first so that its old node does not count as a duplicate when it is added
    // again. Removal can change the head and tail, so they are looked at only afterwards.
    RemoveItem(item);
    if (!after)
        return AddHeadItem(item);
    if (m_tail && m_tail->item == after)
        return AddTailItem(item);
    Node* previous = FindNode(after);
    if (!previous)
        return false;
    Node* node = new Node{item, previous->next, previous};
    // previous is not the tail here, so it has a successor.
    previous->next->prev = node;
    previous->next = node;
    ++m_count;
    return true;
}

void CLinkedContainerListBase::Unlink(Node* node)
{
    if (node == m_head) {
        m_head = node->next;
        if (m_head)
            m_head->prev = nullptr;
        else
            m_tail = nullptr;
        // The cursor moves here whichever node it was on: removing A from A, B, C puts it on B, so
        // NextItem would then return C.
        m_cursor = m_head;
    } else if (node == m_tail) {
        m_tail = node->prev;
        m_tail->next = nullptr;
        m_cursor = m_tail;
    } else {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        if (m_cursor == node)
            m_cursor = node->prev;
    }
    delete node;
    --m_count;
}

bool CLinkedContainerListBase::RemoveItem(const void* item)
{
    Node* node = FindNode(item);
    if (!node)
        return false;
    Unlink(node);
    return true;
}

void* CLinkedContainerListBase::FindIfItem(bool (*match)(void* item, void* context), void* context) const
{
    for (Node* node = m_head; node; node = node->next) {
        if (match(node->item, context))
            return node->item;
    }
    return nullptr;
}
