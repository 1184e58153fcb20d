/*
 * Scans the text once, raising a depth counter at start tags and lowering it at end tags, and
 * stops at the first element too deep. With limit 2, a third nested element returns false.
 */
#include "core/XmlNesting.h"

#include <cstring>

bool XmlNestingWithin(const std::string& text, int limit)
{
    int depth = 0;
    const size_t size = text.size();
    size_t i = 0;
    auto skipPast = [&](const char* end) {
        const size_t found = text.find(end, i);
        // Without a terminator the index moves to the end of the text, which finishes the scan.
        i = found == std::string::npos ? size : found + std::strlen(end);
    };
    while (i < size) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        // Comments and CDATA are tested before the general declaration case, because they may
        // contain a '>' that would end the skip early.
        if (text.compare(i, 4, "<!--") == 0) {
            skipPast("-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            skipPast("]]>");
        } else if (text.compare(i, 2, "<?") == 0 || text.compare(i, 2, "<!") == 0) {
            skipPast(">");
        } else if (text.compare(i, 2, "</") == 0) {
            // A stray end tag leaves the depth at 0.
            depth = depth > 0 ? depth - 1 : 0;
            skipPast(">");
        } else {
            // A start tag: find its end outside quoted values.
            char quote = 0;
            size_t j = i + 1;
            for (; j < size; ++j) {
                const char c = text[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            const bool empty = j < size && text[j - 1] == '/';
            if (!empty && ++depth > limit)
                return false;
            i = j + 1;
        }
    }
    return true;
}
