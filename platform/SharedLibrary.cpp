/*
 * Loads a library at run time and remembers the first entry point it lacks, so that one final
 * check decides whether it stays open.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

#include <cstdio>

namespace platform {

CSharedLibrary::CSharedLibrary(const char* feature, const char* file) : m_feature(feature), m_file(file)
{
    m_handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* error = dlerror();
        std::fprintf(stderr, "%s: cannot open %s (%s)\n", m_feature, m_file, error ? error : "unknown error");
    }
}

CSharedLibrary::~CSharedLibrary()
{
    if (!m_finished && m_handle)
        dlclose(m_handle);
}

void* CSharedLibrary::Find(const char* name)
{
    if (!m_handle)
        return nullptr;
    void* entry = dlsym(m_handle, name);
    if (!entry && !m_missing)
        m_missing = name;
    return entry;
}

void* CSharedLibrary::FindOptional(const char* name) { return m_handle ? dlsym(m_handle, name) : nullptr; }

bool CSharedLibrary::Finish()
{
    // The constructor has already reported the failed open, so no second message is printed.
    if (!m_handle)
        return false;
    if (m_missing) {
        std::fprintf(stderr, "%s: %s lacks the entry point %s\n", m_feature, m_file, m_missing);
        dlclose(m_handle);
        // Cleared so that the destructor, which runs with m_finished still false, does not close
        // the handle twice.
        m_handle = nullptr;
        return false;
    }
    m_finished = true;
    return true;
}

} // namespace platform
