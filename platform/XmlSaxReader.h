#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// What a SAX reader reports, in document order. Names and text are UTF-8;
// text may come in several pieces for one element (split at entities and
// at the ends of the bytes fed), so a handler gathers it itself.
class IXmlSaxHandler {
public:
    virtual ~IXmlSaxHandler() = default;
    virtual void StartElement(const char* name) = 0;
    virtual void EndElement(const char* name) = 0;
    virtual void Characters(const char* text, size_t length) = 0;
};

// CXmlSaxReader: a streaming XML reader (expat) over bytes fed in pieces of
// any size. No external entity or DTD is ever fetched; expat's limits on
// entity expansion stand against "billion laughs" documents. Malformed or
// truncated input ends the parse with an error: Feed or Finish answers
// false, and nothing more is reported.
//
// Threads: one object on one thread at a time.
class CXmlSaxReader {
public:
    explicit CXmlSaxReader(IXmlSaxHandler& handler);
    ~CXmlSaxReader();
    CXmlSaxReader(const CXmlSaxReader&) = delete;
    CXmlSaxReader& operator=(const CXmlSaxReader&) = delete;

    // Parses the next bytes; false once the document is known to be bad.
    bool Feed(const void* bytes, size_t length);
    // The end of the bytes: false when the document is not complete.
    bool Finish();
    // A sentence naming the error and its line ("" when none).
    std::string Error() const;

    // Reads the regular file in pieces of `pieceBytes` (1 feeds byte by
    // byte) and parses it whole. False when the file is not a regular file,
    // cannot be read or does not parse.
    static bool ParseFile(const std::string& path, IXmlSaxHandler& handler, size_t pieceBytes = 65536,
                          std::string* error = nullptr);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
