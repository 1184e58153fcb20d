/*
 * Turns bytes pushed in by the caller into handler calls by way of expat. The calls are made from
 * inside Feed and Finish, on the caller's thread. A failure is kept in the state: after it both
 * methods answer false without touching the parser, and the first error text stays. Finish has to
 * follow the last Feed, as ParseFile shows for a whole file.
 */
#include "platform/XmlSaxReader.h"

#include <expat.h>

#include <sys/stat.h>

#include <cstdio>
#include <vector>

namespace platform {

struct CXmlSaxReader::State {
    XML_Parser parser = nullptr;
    IXmlSaxHandler* handler = nullptr;
    bool failed = false;
    std::string error;
};

namespace {

// The attributes, the unnamed third argument, are not passed on to the handler.
void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char**)
{
    static_cast<IXmlSaxHandler*>(user)->StartElement(name);
}

void XMLCALL OnEnd(void* user, const XML_Char* name) { static_cast<IXmlSaxHandler*>(user)->EndElement(name); }

void XMLCALL OnText(void* user, const XML_Char* text, int length)
{
    if (length > 0)
        static_cast<IXmlSaxHandler*>(user)->Characters(text, static_cast<size_t>(length));
}

} // namespace

CXmlSaxReader::CXmlSaxReader(IXmlSaxHandler& handler) : m_state(std::make_unique<State>())
{
    m_state->handler = &handler;
    // The encoding given here overrides the one a document declares.
    m_state->parser = XML_ParserCreate("UTF-8");
    if (!m_state->parser) {
        m_state->failed = true;
        m_state->error = "the XML reader could not be made";
        return;
    }
    // The callbacks cast this pointer straight back to IXmlSaxHandler*, so it must be of exactly
    // that type, and the handler must outlive the reader's parsing.
    XML_SetUserData(m_state->parser, &handler);
    XML_SetElementHandler(m_state->parser, OnStart, OnEnd);
    XML_SetCharacterDataHandler(m_state->parser, OnText);
    // Never read anything the document points at.
    XML_SetParamEntityParsing(m_state->parser, XML_PARAM_ENTITY_PARSING_NEVER);
}

CXmlSaxReader::~CXmlSaxReader()
{
    if (m_state->parser)
        XML_ParserFree(m_state->parser);
}

bool CXmlSaxReader::Feed(const void* bytes, size_t length)
{
    if (m_state->failed)
        return false;
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        // XML_Parse takes its length as an int, so longer input goes in pieces of 1 GiB: 2.5 GiB
        // makes three calls.
        const int piece = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
        if (XML_Parse(m_state->parser, at, piece, XML_FALSE) != XML_STATUS_OK) {
            m_state->failed = true;
            m_state->error = std::string(XML_ErrorString(XML_GetErrorCode(m_state->parser))) + " at line " +
                             std::to_string(XML_GetCurrentLineNumber(m_state->parser));
            return false;
        }
        at += piece;
        length -= static_cast<size_t>(piece);
    }
    return true;
}

bool CXmlSaxReader::Finish()
{
    if (m_state->failed)
        return false;
    // An empty final piece tells expat that the input is over, which is when elements still open
    // become an error.
    if (XML_Parse(m_state->parser, "", 0, XML_TRUE) != XML_STATUS_OK) {
        m_state->failed = true;
        m_state->error = std::string(XML_ErrorString(XML_GetErrorCode(m_state->parser))) + " at line " +
                         std::to_string(XML_GetCurrentLineNumber(m_state->parser));
        return false;
    }
    return true;
}

std::string CXmlSaxReader::Error() const { return m_state->error; }

bool CXmlSaxReader::ParseFile(const std::string& path, IXmlSaxHandler& handler, size_t pieceBytes,
                              std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    struct stat status {};
    // A FIFO or a device would block or never end: regular files only.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return fail(path + " is not a regular file");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return fail(path + " cannot be opened");
    CXmlSaxReader reader(handler);
    // A size of 0 is raised to 1, because with an empty buffer the short-read test below could
    // never end the loop.
    std::vector<char> buffer(pieceBytes == 0 ? 1 : pieceBytes);
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n > 0 && !reader.Feed(buffer.data(), n)) {
            ok = false;
            break;
        }
        // A short read means the end or a read error, and ferror tells which. A file that fills
        // the last buffer exactly takes one more read, of 0 bytes.
        if (n < buffer.size()) {
            ok = !std::ferror(file);
            break;
        }
    }
    std::fclose(file);
    ok = ok && reader.Finish();
    // A failed read leaves the reader without an error text, so the message is made from the path.
    if (!ok)
        return fail(reader.Error().empty() ? path + " cannot be read" : reader.Error());
    return true;
}

} // namespace platform
