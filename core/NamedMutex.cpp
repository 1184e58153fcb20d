/*
 * Wraps a platform lock, found by name, with a nesting depth and a held flag. Create must succeed
 * before Wait or TryWait can; each success deepens the hold by one and Release takes one back.
 */
#include "core/NamedMutex.h"

#include "core/TextConversion.h"
#include "platform/LockFile.h"

#include <algorithm>

CNamedMutex::CNamedMutex() = default;

CNamedMutex::~CNamedMutex()
{
    Close();
}

std::u16string CNamedMutex::NormaliseName(std::u16string name)
{
    std::replace(name.begin(), name.end(), u'\\', u'/');
    return name;
}

bool CNamedMutex::Create(const std::u16string& name)
{
    Close();
    auto lock = std::make_unique<platform::NamedLock>(WideToUtf8(NormaliseName(name)));
    m_held = false;
    m_depth = 0;
    if (!lock->IsValid()) {
        m_creationError = kErrorCannotCreate;
        return false;
    }
    m_creationError = 0;
    m_lock = std::move(lock);
    return true;
}

bool CNamedMutex::CreateForProcess(const std::u16string& name)
{
    if (!Create(name))
        return false;
    if (TryWait())
        return true;
    // The lock object stays open here, so IsCreated is true although this object holds nothing.
    m_creationError = kErrorAlreadyExists;
    return false;
}

void CNamedMutex::Close()
{
    // The lock releases what it still holds when it goes.
    m_lock.reset();
    m_held = false;
    m_depth = 0;
}

bool CNamedMutex::IsCreated() const
{
    return m_lock != nullptr;
}

bool CNamedMutex::Wait()
{
    if (!m_lock || !m_lock->Lock())
        return false;
    ++m_depth;
    m_held.store(true, std::memory_order_release);
    return true;
}

bool CNamedMutex::TryWait()
{
    if (!m_lock || !m_lock->TryLock())
        return false;
    ++m_depth;
    m_held.store(true, std::memory_order_release);
    return true;
}

void CNamedMutex::Release()
{
    if (!m_lock || !m_lock->Unlock())
        return;
    // Two waits make the depth 2: the first release leaves 1 and the flag stays set, the second
    // reaches 0 and clears it.
    if (--m_depth == 0)
        m_held.store(false, std::memory_order_release);
}
