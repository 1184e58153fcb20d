#pragma once

#include <string>

// The element nesting of an XML text, counted without building a document
// (TinyXML parses by recursion, so readers of outside documents refuse a
// deep one first): false once it passes `limit`. Comments, CDATA sections,
// declarations and quoted attribute values are skipped.
//
// A pure function; any thread.
bool XmlNestingWithin(const std::string& text, int limit);
