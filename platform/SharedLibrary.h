#pragma once

// A shared library opened at run time (dlopen) instead of being linked: the
// program does not load it and its dependencies at start, only when a
// feature first needs it. Its entry points are looked up by name, once,
// from one list that makes both the table and its lookup:
//
//   #define CURL_ENTRY_POINTS(X) X(curl_easy_init) X(curl_easy_cleanup)
//   struct CurlApi {
//       CURL_ENTRY_POINTS(TARVEX_ENTRY_POINT)
//       void Resolve(CSharedLibrary& library) { CURL_ENTRY_POINTS(TARVEX_RESOLVE_ENTRY_POINT) }
//   };
//   const CurlApi* Curl()
//   {
//       static CurlApi loaded;
//       static const CurlApi* api =
//           OpenSharedLibrary("HTTPS post", "libcurl.so.4", loaded) ? &loaded : nullptr;
//       return api;
//   }
//
// and a call reads `Curl()->curl_easy_init()`. When the file cannot be
// opened or lacks an entry point, the open fails and one line goes to the
// standard error log, starting with the feature's name; the caller then
// fails every call of that feature cleanly. A library opened with every
// entry point found stays open until the process ends (its functions may
// be in use on any thread).
//
// Threads: open inside a function-local static initialiser (as above), so
// that concurrent first uses wait for one load.

// A member holding the entry point `name` of the library (null until found).
#define TARVEX_ENTRY_POINT(name) decltype(&::name) name = nullptr;
// Inside a Resolve(CSharedLibrary& library) member: looks `name` up.
#define TARVEX_RESOLVE_ENTRY_POINT(name) library.Resolve(#name, name);

namespace platform {

class CSharedLibrary {
public:
    // Opens `file` (RTLD_NOW | RTLD_LOCAL). `feature` and `file` must
    // outlive the loader (string literals).
    CSharedLibrary(const char* feature, const char* file);
    ~CSharedLibrary();
    CSharedLibrary(const CSharedLibrary&) = delete;
    CSharedLibrary& operator=(const CSharedLibrary&) = delete;

    // Looks up `name` (in the library or one it brought) and stores it in
    // `function`: null when the library is not open or lacks it; the first
    // name missing is reported by Finish. `Function` is a pointer-to-function type.
    template <typename Function>
    void Resolve(const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(Find(name));
    }

    // The same for an entry point the caller can do without: null when
    // absent, and no failure.
    template <typename Function>
    void ResolveOptional(const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(FindOptional(name));
    }

    // True when the library opened and had every entry point asked for;
    // then it stays open for good. Otherwise one message on the standard
    // error log and the library is closed.
    bool Finish();

private:
    void* Find(const char* name);
    void* FindOptional(const char* name);

    const char* m_feature;
    const char* m_file;
    void* m_handle = nullptr;
    const char* m_missing = nullptr; // the first entry point not found
    bool m_finished = false;
};

// Opens `file` and fills `api` through its Resolve(CSharedLibrary&):
// true when every entry point was found.
template <typename Api>
bool OpenSharedLibrary(const char* feature, const char* file, Api& api)
{
    CSharedLibrary library(feature, file);
    api.Resolve(library);
    return library.Finish();
}

} // namespace platform
