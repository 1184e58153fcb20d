#pragma once

#include "core/MessageBus.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/LayoutElementLookup.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The layout's "Record Bit Depth" (16 Bit, 24 Bit) and "Record Format"
// (AIFF, WAVE) menus, the first item checked, found by the recording
// panel's layout lookups while this lives; other elements can join them
// by name.
class RecordMenus {
public:
    RecordMenus()
    {
        for (const auto& [id, items] : {std::pair<std::u16string, std::vector<std::u16string>>{
                                            u"Record Bit Depth", {u"16 Bit", u"24 Bit"}},
                                        {u"Record Format", {u"AIFF", u"WAVE"}}}) {
            auto menu = std::make_unique<CGUIPopupMenu>();
            menu->SetOneOnly(true);
            for (const std::u16string& item : items)
                menu->AddItem(item, item == items.front());
            Named()[id] = menu.get();
            m_menus.push_back(std::move(menu));
        }
        SetLayoutElementFinder(Find);
    }
    ~RecordMenus()
    {
        SetLayoutElementFinder(nullptr);
        Named().clear();
    }
    RecordMenus(const RecordMenus&) = delete;
    RecordMenus& operator=(const RecordMenus&) = delete;

    CGUIPopupMenu* Menu(const std::u16string& id) { return static_cast<CGUIPopupMenu*>(Named()[id]); }
    // Checks the item and reports the choice as the menu does.
    void Choose(const std::u16string& id, int32_t index, int32_t message)
    {
        Menu(id)->SelectIndex(index);
        SendInternalMessage(message, nullptr, Menu(id));
    }
    // Another element found by name (null takes it away).
    void Name(const std::u16string& id, CGUIElement* element)
    {
        if (element)
            Named()[id] = element;
        else
            Named().erase(id);
    }

private:
    static std::map<std::u16string, CGUIElement*>& Named()
    {
        static std::map<std::u16string, CGUIElement*> named;
        return named;
    }
    static CGUIElement* Find(const std::u16string& name)
    {
        const auto found = Named().find(name);
        return found == Named().end() ? nullptr : found->second;
    }
    std::vector<std::unique_ptr<CGUIPopupMenu>> m_menus;
};
