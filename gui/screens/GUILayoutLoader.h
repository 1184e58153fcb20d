#pragma once

#include "core/NameHashTable.h"
#include "gui/toolkit/GUIElement.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

// CGUILayoutLoader: builds the element tree from a layout document. Every
// element tag names a widget class (the factory below) and carries its
// attributes; nested tags are the children of layout containers. The
// structural tags WINDOWS (transparent), MAC (skipped with its content),
// ColorTable (one colour profile) and Color (one slot of it) shape the
// document; any other tag is handed to the enclosing element as a child tag
// (ACTION pages, menu items, tab titles). Elements with an id go into the
// name table, where the rest of the program finds them.
//
// A document that does not parse gives the fallback screen: "Base Panel"
// holding a message box with the parser's error and the "Exit Yes" button.
//
// Ownership: the loader owns every element of a load that no layout
// container took (the document's top element, which is normally "Base
// Panel", elements built outside any container and children a container
// refused). It deletes them when it is destroyed, last made first; every
// other element belongs to the containers that took it. The name table
// never owns its elements.
//
// Threads: GUI thread only.
class CGUILayoutLoader {
public:
    // Attribute arrays of one tag hold at most this many entries; further
    // attributes are ignored.
    static constexpr int kMaxAttributes = 30;

    // The table must outlive the loader's use of it; the loader sets its key
    // function to the element's id.
    explicit CGUILayoutLoader(CNameHashTable<CGUIElement>& table);
    ~CGUILayoutLoader();
    CGUILayoutLoader(const CGUILayoutLoader&) = delete;
    CGUILayoutLoader& operator=(const CGUILayoutLoader&) = delete;

    // Starts parsing the built-in document on a thread of its own (any
    // thread may call this, once is enough); the first LoadLayout after it
    // builds from that parse instead of parsing the document itself.
    static void PreloadBuiltInDocument();
    // Builds the built-in document.
    void LoadLayout();
    // Builds the given document; false when it does not parse (the fallback
    // screen is built then).
    bool LoadLayoutFromText(const std::string& xml);

    // One tag: creates (or finds again by id) its element and builds its
    // children; structural and child tags are handled here too. Returns the
    // element or null; the caller adds it to its container.
    CGUIElement* BuildElement(TiXmlElement* xml, CGUIElement* parent);
    // Each element child of xml in document order, added to parent when
    // parent is a layout container.
    void BuildChildren(TiXmlElement* xml, CGUIElement* parent);
    // The factory: the element already registered under id (its attributes
    // applied again), else a new element of the class named by tag, or null
    // when tag is no class name.
    CGUIElement* CreateElement(std::u16string_view tag, const char16_t* id, int count, const char16_t** names,
                               const char16_t** values);

    // The top element of the last load (the fallback "Base Panel" after a
    // parse error); null before loading or for a document without elements.
    CGUIElement* GetRootElement() const { return m_root; }
    // The parser's error text of the last load; empty when it parsed.
    const std::string& GetParseError() const { return m_parseError; }
    // The profile counter: -1 before any ColorTable, else the index of the
    // last one read.
    int32_t GetColorProfileCounter() const { return m_profileCounter; }
    // The name the document carries: the program's folder, a backslash and
    // "layout.xml" (nothing of that name is read).
    static std::string DocumentName();

    // The wide texts of the tags being built (the loader's source has it).
    struct STagTexts;

private:
    // Builds a parsed document (the fallback screen when it did not parse).
    bool BuildDocument(TiXmlDocument& document);
    void BuildFallbackScreen(const std::string& error);
    void TakeUnplacedElements();
    bool TakesChildrenFromTag(CGUIElement* element);
    bool WouldMakeLoop(const CGUIElement* child, const CGUIElement* parent) const;
    bool IsAncestorOrSelf(const CGUIElement* candidate, const CGUIElement* element, int depth) const;

    CNameHashTable<CGUIElement>& m_table;
    std::unique_ptr<STagTexts> m_tagTexts;
    CGUIElement* m_root = nullptr;
    std::string m_parseError;
    int32_t m_profileCounter = -1;
    // Every element created by the current load, in creation order.
    std::vector<CGUIElement*> m_created;
    std::vector<std::unique_ptr<CGUIElement>> m_owned;
    // The elements whose tags are being built, outermost first.
    std::vector<const CGUIElement*> m_building;
    // Containers that have been given the children of a tag.
    std::set<const CGUIElement*> m_filled;
    // Elements of this load that a container took.
    std::set<const CGUIElement*> m_placed;
};
