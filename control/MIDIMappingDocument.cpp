// Reading and writing the mapping documents of CMIDIInputManager: the
// input elements ("Platter", "Modifier", and every other element as a
// control binding) and the writer of the user's mapping files.
#include "control/MIDIDrivableControl.h"
#include "control/MIDIInputManager.h"
#include "control/MIDIMappingText.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "platform/FileReplacement.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

namespace {

// The position in each list is the value the code works with. CC, RPN and NRPN must stay in the
// order of the kMIDIControl constants, because the index is compared with them and stored in the
// entry, and the writer picks RPN or NRPN as 1 + nrpn.
const char* const kCCControlTypeNames[] = {"CC", "RPN", "NRPN"};
const char* const kNoteControlTypeNames[] = {"Momentary", "Single Click", "Double Click"};
// The index is the platter type given to SetMIDIPlatterType, and the writer turns the type back
// into its name here, so reordering would change the meaning of saved types.
const char* const kPlatterNames[] = {"Denon DN-HC4500", "Vestax VCI-100"};

// These are indexes into kMIDIEventTypeNames. Note On and Control Change also serve as the kind
// argument of the tables' At, which lets the writer use a table kind directly as the event type.
constexpr int kEventNoteOn = 1;
constexpr int kEventControlChange = 3;
constexpr int kEventPitchWheel = 6;
constexpr int kNoteMomentary = 0;
constexpr int kNoteDoubleClick = 2;

template <size_t N>
int IndexOf(const char* text, const char* const (&names)[N])
{
    return IndexOfMIDIName(text, names, static_cast<int>(N));
}

// The attributes of an element as the UserIO template builder takes them.
std::unique_ptr<UserIO_MessageData> MessageOfElement(const TiXmlElement& element)
{
    // The two lists run in parallel, name i belonging to value i. The pointers belong to the
    // element, so they hold only while it lives.
    std::vector<const char*> names;
    std::vector<const char*> values;
    for (const TiXmlAttribute* a = element.FirstAttribute(); a; a = a->Next()) {
        names.push_back(a->Name());
        values.push_back(a->Value());
    }
    return ParseUserIOMessageElement(static_cast<int>(names.size()), names.data(), values.data());
}

// An XML integer attribute: kept at `fallback` unless it scans as a number.
int32_t IntAttribute(const TiXmlElement& element, const char* name, int32_t fallback)
{
    int32_t value = 0;
    return ScanMIDIDecimal(element.Attribute(name), value) ? value : fallback;
}

// The key flags of a "key" text; false for an unknown text.
bool KeyFlagsOf(const char* text, uint32_t& flags)
{
    // No key attribute is valid and means no flags. Only the exact texts below are known:
    // "ctrl+alt" is refused, and ReadControl then refuses the whole element.
    flags = 0;
    if (!text)
        return true;
    if (std::strcmp(text, "shift") == 0)
        flags = CMIDIInputManager::kKeyShift;
    else if (std::strcmp(text, "alt") == 0)
        flags = CMIDIInputManager::kKeyAlt;
    else if (std::strcmp(text, "ctrl") == 0)
        flags = CMIDIInputManager::kKeyCtrl;
    else if (std::strcmp(text, "alt+ctrl") == 0)
        flags = CMIDIInputManager::kKeyCtrl | CMIDIInputManager::kKeyAlt;
    else
        return false;
    return true;
}

const char* KeyTextOf(uint32_t flags)
{
    // The pair is tested before the single keys, or ctrl with alt would be written as "ctrl"
    // alone. KeyFlagsOf makes no combination with shift, so none has a text here. Null means that
    // the attribute is left out.
    const bool ctrl = flags & CMIDIInputManager::kKeyCtrl;
    const bool alt = flags & CMIDIInputManager::kKeyAlt;
    if (ctrl && alt)
        return "alt+ctrl";
    if (ctrl)
        return "ctrl";
    if (flags & CMIDIInputManager::kKeyShift)
        return "shift";
    if (alt)
        return "alt";
    return nullptr;
}

// The stored data type of a Control Change binding from its data_type text.
int32_t DataTypeOf(const char* text, int32_t number, bool parameter)
{
    // Without a text, or with an unknown one, the type follows from the kind of control:
    // parameters are 14-bit, plain controllers get the default for their number. SerialiseMapping
    // computes the same fallback to decide whether data_type must be written, so the two must stay
    // in step.
    const int32_t fallback = parameter ? kMIDIParameter14 : DefaultMIDIDataType(number);
    if (!text)
        return fallback;
    if (std::strcmp(text, "Absolute 7") == 0)
        return kMIDIAbsolute7;
    // For a plain controller the text alone does not make a 14-bit binding; that takes a default
    // type for the number or a complement_control, which ReadControl handles.
    if (std::strcmp(text, "Absolute 14") == 0)
        return parameter ? kMIDIParameter14 : fallback;
    if (std::strcmp(text, "Relative Signed Bit") == 0)
        return kMIDIRelativeSignedBit;
    if (std::strcmp(text, "Relative Binary Offset") == 0)
        return kMIDIRelativeBinaryOffset;
    if (std::strcmp(text, "Relative 2's Complement") == 0)
        return kMIDIRelativeTwosComplement;
    if (std::strcmp(text, "Relative OnOff") == 0)
        return kMIDIRelativeOnOff;
    if (std::strcmp(text, "Wrapped") == 0)
        return kMIDIWrapped;
    return fallback;
}

const char* DataTypeText(int32_t type)
{
    // Coarse and fine halves have no text and give null, so the writer leaves data_type out for
    // them.
    switch (type) {
    case kMIDIAbsolute7:
        return "Absolute 7";
    case kMIDIParameter14:
    case kMIDIPitchWheel14:
        return "Absolute 14";
    case kMIDIRelativeSignedBit:
        return "Relative Signed Bit";
    case kMIDIRelativeBinaryOffset:
        return "Relative Binary Offset";
    case kMIDIRelativeTwosComplement:
        return "Relative 2's Complement";
    case kMIDIRelativeOnOff:
        return "Relative OnOff";
    case kMIDIWrapped:
        return "Wrapped";
    default:
        return nullptr;
    }
}

// What every entry an element binds receives.
struct SBindingFields {
    CMIDIDrivableControl* control = nullptr;
    const UserIO_MessageData* message = nullptr;
    uint32_t keyFlags = 0;
    bool reversed = false;
    int32_t deadZone = 0;
    int32_t minPad = 0;
    int32_t maxPad = 0;
    float resolution = 1.0f;
    int32_t resolutionNumerator = 0;
    int32_t resolutionDenominator = 0;
};

void Fill(CMIDIMappingEntry& entry, const SBindingFields& fields)
{
    entry.control = fields.control;
    // Each entry owns its own clone, since one element may bind entries in several modifiers'
    // tables while fields.message only borrows the message. Data type, control type, partner and
    // last value are not set here; ReadControl sets them afterwards.
    entry.message.reset(fields.message ? fields.message->Clone() : nullptr);
    entry.keyFlags = fields.keyFlags;
    entry.reversed = fields.reversed;
    entry.deadZone = fields.deadZone;
    entry.minPad = fields.minPad;
    entry.maxPad = fields.maxPad;
    entry.resolution = fields.resolution;
    entry.resolutionNumerator = fields.resolutionNumerator;
    entry.resolutionDenominator = fields.resolutionDenominator;
    entry.remainder = 0;
}

// True when dead zone and pads leave a range for values of `range` steps
// (they would otherwise divide by zero or turn the range around).
bool LeavesRange(const SBindingFields& fields, int32_t range)
{
    // With a range of 127, a dead zone of 126 passes and 127 is refused; pads of 60 and 66 pass,
    // 60 and 67 are refused because nothing is left between them. The sum is taken in 64 bits so
    // that two huge pads cannot overflow it.
    if (fields.deadZone < 0 || fields.minPad < 0 || fields.maxPad < 0)
        return false;
    if (fields.deadZone >= range)
        return false;
    return static_cast<int64_t>(fields.minPad) + fields.maxPad < range;
}

} // namespace

// ---- loading ----

bool CMIDIInputManager::LoadMappingFile(const std::u16string& name)
{
    const std::u16string folder = GetMIDIMappingFolder(false);
    if (folder.empty() || name.empty())
        return false;
    std::ifstream in(WideToUtf8(folder + u"/" + name + u".xml"), std::ios::binary);
    if (!in)
        return false;
    std::string text;
    char block[65536];
    // The last read usually comes up short and sets the fail state, so gcount decides whether
    // there are still bytes to keep. A file of 70000 bytes arrives as 65536 and then 4464. The
    // limit is checked after each block, so an oversized file is given up without being read to
    // its end.
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        text.append(block, static_cast<size_t>(in.gcount()));
        if (text.size() > kMaxMIDIMappingBytes)
            return false;
    }
    return LoadMappingText(text);
}

bool CMIDIInputManager::LoadMappingText(const std::string& text)
{
    TiXmlDocument document;
    // A true result has to mean a document with a root element, because the root is dereferenced
    // next.
    if (!ParseMIDIMappingText(text, document))
        return false;
    ParseMappingDocument(*document.RootElement());
    return true;
}

bool CMIDIInputManager::LoadBuiltInMappingText(const std::string& text)
{
    // ReadControl copies this flag into every entry it binds, and SerialiseMapping leaves out the
    // messages of such entries. It is cleared again afterwards so that mappings loaded later count
    // as the user's own.
    m_readingBuiltIn = true;
    const bool loaded = LoadMappingText(text);
    m_readingBuiltIn = false;
    return loaded;
}

void CMIDIInputManager::ParseMappingDocument(const TiXmlElement& root)
{
    // Elements take effect in document order. A Modifier must come before the Controls that name
    // it, since ReadControl looks only among the modifiers read so far, and a later Control for
    // the same entry replaces the earlier one.
    for (const TiXmlElement* element = root.FirstChildElement(); element; element = element->NextSiblingElement()) {
        const std::string& name = element->ValueStr();
        bool read = false;
        if (name == "Platter") {
            const int type = IndexOf(element->Attribute("type"), kPlatterNames);
            if (type >= 0)
                SetMIDIPlatterType(type);
            read = type >= 0;
        } else if (name == "Modifier") {
            read = ReadModifier(*element);
        } else {
            // The output side's elements lack a Control's attributes.
            read = ReadControl(*element) || IsMIDIOutputElementName(name);
        }
        // An element that can't be read is counted and passed over; it does not stop the load.
        if (!read)
            m_skippedElements.fetch_add(1, std::memory_order_relaxed);
    }
    // Stored with release order after all elements are in place, so a thread that reads true with
    // acquire order also sees the filled tables.
    m_mappingLoaded.store(true, std::memory_order_release);
}

bool CMIDIInputManager::ReadModifier(const TiXmlElement& element)
{
    const char* name = element.Attribute("name");
    int32_t channel = 0;
    int32_t note = 0;
    if (!name || !ScanMIDIDecimal(element.Attribute("channel"), channel) || channel < 1 || channel > 16)
        return false;
    // A missing event_type counts as Note On; any other type refuses the modifier.
    const char* eventType = element.Attribute("event_type");
    if (eventType && std::strcmp(eventType, "Note On") != 0)
        return false;
    if (!element.Attribute("control"))
        return false;
    // The attribute must be present, but a text that is not a number counts as note 0.
    note = IntAttribute(element, "control", 0);
    if (note < 0 || note >= kNumbers)
        return false;
    std::unique_ptr<UserIO_MessageData> message = MessageOfElement(element);
    // Announces the modifier's message with value 0, matching the inactive state stored below. It
    // is sent before this method takes the mapping lock, so the sending does not happen under it.
    if (message) {
        auto* copy = new UserIO_IntMessageData(*message);
        copy->value = 0;
        SendUserIOMessage(copy->id, copy);
    }
    const char* type = element.Attribute("type");
    // Allocated before the lock is taken to keep the locked part short; if there is no room for
    // another modifier, it is simply released.
    auto tables = std::make_unique<STableSet>();

    std::lock_guard<CLock> hold(m_mappingLock);
    if (m_modifierCount >= kMaxModifiers)
        return false;
    SModifier& modifier = m_modifiers[m_modifierCount];
    modifier.active = false;
    // Channels are 1 to 16 in documents and 0 to 15 in memory; the writer adds the 1 back.
    modifier.channel = channel - 1;
    modifier.note = note;
    modifier.name = Utf8ToWide(name);
    modifier.toggle = type && std::strcmp(type, "Toggle") == 0;
    modifier.message = std::move(message);
    modifier.tables = std::move(tables);
    // Counted last, when the slot is complete, because loops over the modifiers stop at this
    // count.
    ++m_modifierCount;
    return true;
}

// Binds one element in three stages: read the attributes, collect the entries they address, then
// fill those entries. Every refusal comes before the filling, so a false result leaves existing
// bindings as they were.
bool CMIDIInputManager::ReadControl(const TiXmlElement& element)
{
    int32_t channel = 0;
    if (!ScanMIDIDecimal(element.Attribute("channel"), channel) || channel < 1 || channel > 16)
        return false;
    const int c = channel - 1;
    SBindingFields fields;
    const char* reversed = element.Attribute("reversed");
    fields.reversed = reversed && std::strcmp(reversed, "true") == 0;
    fields.deadZone = IntAttribute(element, "deadzone", 0);
    fields.minPad = IntAttribute(element, "min_pad", 0);
    fields.maxPad = IntAttribute(element, "max_pad", 0);
    if (!KeyFlagsOf(element.Attribute("key"), fields.keyFlags))
        return false;
    const char* isExplicit = element.Attribute("is_explicit");
    const int eventType = IndexOfMIDIName(element.Attribute("event_type"), kMIDIEventTypeNames, kMIDIEventTypeCount);
    if (eventType < 0)
        return false;
    int32_t first = 0;
    int32_t second = 0;
    // Both numbers must be non-zero, which also keeps the division valid; otherwise the resolution
    // stays 1. A ratio of 3 to 4 gives 0.75, and the two integers are kept so that the writer can
    // repeat the ratio exactly instead of a rounded float.
    if (ScanMIDIRatio(element.Attribute("relative_resolution"), first, second) && first != 0 && second != 0) {
        fields.resolution = static_cast<float>(first) / static_cast<float>(second);
        fields.resolutionNumerator = first;
        fields.resolutionDenominator = second;
    }
    const char* controlName = element.Attribute("name");
    if (controlName)
        fields.control = FindMIDIDrivableControl(Utf8ToWide(controlName));
    std::unique_ptr<UserIO_MessageData> message = MessageOfElement(element);
    if (message)
        message->isAbsolute = isExplicit && std::strcmp(isExplicit, "true") == 0;
    // Only borrowed: `message` must live until the last Fill has cloned it, which it does as a
    // local of this method.
    fields.message = message.get();
    // A binding needs a target: a known control, a message, or both. An unknown control name is
    // therefore no obstacle when the element also carries a message.
    if (!fields.control && !fields.message)
        return false;

    const char* onModifier = element.Attribute("on_modifier");
    const std::u16string modifierText = onModifier ? Utf8ToWide(onModifier) : std::u16string();

    // Held to the end of the method, so SerialiseMapping, which takes the same lock, cannot see an
    // entry half filled or a pair linked on one side only.
    std::lock_guard<CLock> hold(m_mappingLock);
    // The modifiers whose names occur in the on_modifier text.
    std::vector<int> modifiers;
    // Names are matched as substrings, so one text can bind the control under several modifiers.
    // It also means that "Shift 2" matches a modifier called "Shift" as well as one called "Shift
    // 2".
    if (onModifier)
        for (int i = 0; i < m_modifierCount; ++i)
            if (m_modifiers[i].tables && modifierText.find(m_modifiers[i].name) != std::u16string::npos)
                modifiers.push_back(i);

    std::vector<CMIDIMappingEntry*> entries;
    int32_t dataType = kMIDIAbsolute7;
    int32_t range = 127;
    int32_t number = 0;
    CMIDIMappingEntry* complement = nullptr;
    bool setDataType = false;
    bool plainCC = false;

    // A pitch wheel has no number, just one entry per channel, and its 14-bit values run to 16383.
    if (eventType == kEventPitchWheel) {
        if (onModifier) {
            for (int i : modifiers)
                entries.push_back(&m_modifiers[i].tables->pitchWheel[c]);
        } else {
            entries.push_back(&m_tables.pitchWheel[c]);
        }
        dataType = kMIDIPitchWheel14;
        setDataType = true;
        range = 16383;
    } else if (eventType == kEventControlChange) {
        if (!ScanMIDIDecimal(element.Attribute("control"), number))
            return false;
        // A missing or unknown control_type means a plain controller. The writer relies on this
        // and gives no control_type for those.
        int controlType = IndexOf(element.Attribute("control_type"), kCCControlTypeNames);
        if (controlType < 0)
            controlType = kMIDIControlCC;
        int32_t complementNumber = -1;
        if (!ScanMIDIDecimal(element.Attribute("complement_control"), complementNumber))
            complementNumber = -1;
        const char* dataTypeText = element.Attribute("data_type");
        setDataType = true;
        // Parameters have their own table for each channel, with a larger number range than plain
        // controllers. The entry is taken from there directly and not through the modifiers
        // collected above.
        if (controlType == kMIDIControlRPN || controlType == kMIDIControlNRPN) {
            if (number < 0 || number >= kParameterNumbers)
                return false;
            entries.push_back(&ParameterTable(c, controlType == kMIDIControlNRPN)[number]);
            dataType = DataTypeOf(dataTypeText, number, true);
        } else {
            if (number < 0 || number >= kNumbers)
                return false;
            dataType = DataTypeOf(dataTypeText, number, false);
            if (onModifier) {
                for (int i : modifiers)
                    entries.push_back(&m_modifiers[i].tables->At(c, kEventControlChange, number));
            } else {
                plainCC = true;
                entries.push_back(&m_tables.At(c, kEventControlChange, number));
                // Makes a 14-bit pair: with control 7 and complement 39, entry 7 becomes the
                // coarse half and entry 39 the fine half, whatever data_type said. A complement
                // out of range or equal to the control itself is ignored, and the binding stays
                // single. Pairs are made only without on_modifier.
                if (complementNumber >= 0 && complementNumber < kNumbers && complementNumber != number) {
                    complement = &m_tables.At(c, kEventControlChange, complementNumber);
                    dataType = kMIDICoarse14;
                }
            }
        }
        // The range decides which dead zones and pads are accepted: a dead zone of 200 is refused
        // for a 7-bit controller but passes for a 14-bit pair.
        if (dataType == kMIDICoarse14 || dataType == kMIDIFine14 || dataType == kMIDIParameter14)
            range = 16383;
    } else if (eventType == kEventNoteOn) {
        if (!ScanMIDIDecimal(element.Attribute("control"), number) || number < 0 || number >= kNumbers)
            return false;
        int controlType = IndexOf(element.Attribute("control_type"), kNoteControlTypeNames);
        if (controlType < 0)
            controlType = kNoteMomentary;
        if (controlType != kNoteMomentary && controlType != kNoteDoubleClick)
            return false; // "Single Click" makes no binding
        // Momentary notes go to the Note On entries and double clicks to the pad entries, so one
        // note can carry both bindings at once.
        if (onModifier) {
            for (int i : modifiers)
                entries.push_back(controlType == kNoteMomentary
                                      ? &m_modifiers[i].tables->At(c, kEventNoteOn, number)
                                      : &m_modifiers[i].tables->Pad(c, number));
        } else {
            entries.push_back(controlType == kNoteMomentary ? &m_tables.At(c, kEventNoteOn, number)
                                                            : &m_tables.Pad(c, number));
        }
    } else {
        return false;
    }
    // Dead zone and pads that leave no range would divide by zero; an
    // on_modifier text that names no modifier binds nothing.
    if (!LeavesRange(fields, range) || entries.empty())
        return false;

    // Reusing an entry clears its partner and last value, so nothing of an earlier binding is
    // carried into the new one. Notes leave setDataType false and keep the entry's data type as it
    // is.
    for (CMIDIMappingEntry* entry : entries) {
        Fill(*entry, fields);
        entry->builtIn = m_readingBuiltIn;
        if (setDataType)
            entry->dataType = dataType;
        entry->partner = nullptr;
        entry->lastValue = -1;
    }
    // Without a modifier a plain controller has exactly one entry, so front() is the binding
    // itself, and the coarse half when there is a complement.
    if (plainCC && !entries.empty()) {
        entries.front()->controlType = kMIDIControlCC;
        // The fine half gets the same fields and its own clone of the message. The two entries
        // then point at each other, which lets the writer save the pair as one element from its
        // coarse half.
        if (complement) {
            Fill(*complement, fields);
            complement->builtIn = m_readingBuiltIn;
            complement->dataType = kMIDIFine14;
            complement->lastValue = -1;
            complement->controlType = kMIDIControlCC;
            entries.front()->partner = complement;
            complement->partner = entries.front();
        }
    }
    // Only RPN and NRPN bindings get this far, because plain controllers were dealt with above;
    // the index is therefore 1 or 2.
    if (eventType == kEventControlChange && !plainCC && !entries.empty() && !onModifier) {
        const int controlType = IndexOf(element.Attribute("control_type"), kCCControlTypeNames);
        entries.front()->controlType = controlType;
    }
    // Only a binding that works without a modifier marks its control as assigned and announces it.
    if (!onModifier && fields.control && !entries.empty()) {
        fields.control->SetMIDIAssigned(true, fields.keyFlags);
        SendInternalMessage(kAssignedControlToMIDIInput, fields.control, this);
    }
    return true;
}

// ---- writing ----

namespace {

void WriteMessageAttributes(TiXmlElement& element, const UserIO_MessageData& message)
{
    auto name = [](int32_t id) -> std::string {
        const char16_t* text = GetUserIOMessageName(id);
        return text ? WideToUtf8(text) : std::string();
    };
    // Without a name for its id the message could not be read back, so no attribute at all is
    // written for it. The alternative ids below are each left out when they are 0 or have no name.
    const std::string event = name(message.id);
    if (event.empty())
        return;
    element.SetAttribute("userio_event", event);
    if (message.ctrlId != 0 && !name(message.ctrlId).empty())
        element.SetAttribute("ctrl_userio_event", name(message.ctrlId));
    if (message.ctrlShiftId != 0 && !name(message.ctrlShiftId).empty())
        element.SetAttribute("ctrl_shift_userio_event", name(message.ctrlShiftId));
    if (message.ctrlAltId != 0 && !name(message.ctrlAltId).empty())
        element.SetAttribute("ctrl_alt_userio_event", name(message.ctrlAltId));
    // A negative deck is written as 0.
    element.SetAttribute("deck_id", message.deck < 0 ? 0 : message.deck);
    // Indexed by deckSet, so the order matters; a value outside 0 to 3 is written as a plain
    // number instead.
    static const char* const kDeckSets[] = {"kDefaultDecks", "kSamplePlayerDecks", "kAbletonDecks", "kPellorDecks"};
    if (message.deckSet >= 0 && message.deckSet < 4)
        element.SetAttribute("deck_set", kDeckSets[message.deckSet]);
    else
        element.SetAttribute("deck_set", message.deckSet);
    if (message.property > 0)
        element.SetAttribute("userio_property", message.property);
    if (message.isAbsolute)
        element.SetAttribute("is_explicit", "true");
}

} // namespace

// Writes the platter first, then all modifiers, then the controls. The order matters for loading:
// ParseMappingDocument can match an on_modifier text only with modifiers it has already read. The
// lock is held throughout, so the text shows one consistent state of the tables.
std::string CMIDIInputManager::SerialiseMapping()
{
    std::lock_guard<CLock> hold(m_mappingLock);
    TiXmlDocument document;
    // Parsing this short text gives the document its root element, to which everything below is
    // added.
    document.Parse("<midi />");
    TiXmlElement* root = document.RootElement();

    const int32_t platter = GetMIDIPlatterType();
    if (platter >= 0 && platter < 2) {
        TiXmlElement element("Platter");
        element.SetAttribute("type", kPlatterNames[platter]);
        root->InsertEndChild(element);
    }
    for (int i = 0; i < m_modifierCount; ++i) {
        const SModifier& modifier = m_modifiers[i];
        TiXmlElement element("Modifier");
        element.SetAttribute("name", WideToUtf8(modifier.name));
        element.SetAttribute("event_type", "Note On");
        element.SetAttribute("channel", modifier.channel + 1);
        element.SetAttribute("control", modifier.note);
        if (modifier.toggle)
            element.SetAttribute("type", "Toggle");
        if (modifier.message)
            WriteMessageAttributes(element, *modifier.message);
        root->InsertEndChild(element);
    }

    // One Control; `eventType` is the event_type index, `controlType` the
    // control_type text or null, `number` -1 for a pitch wheel.
    auto write = [&](const CMIDIMappingEntry& entry, int channel, int eventType, int number, const char* controlType,
                     bool parameter, const std::u16string* modifier) {
        if (!entry.IsBound())
            return;
        std::string name;
        if (entry.control)
            name = WideToUtf8(entry.control->GetMIDILayoutName());
        // A message that came with a built-in mapping is not part of the user's file. Such an
        // entry is still written if it has a control with a name, but without the message; with
        // neither there is nothing to save.
        const bool writeMessage = entry.message && !entry.builtIn;
        if (name.empty() && !writeMessage)
            return;
        // The fine half of a pair is written by its coarse half.
        if (entry.partner && entry.dataType == kMIDIFine14)
            return;
        TiXmlElement element("Control");
        if (!name.empty())
            element.SetAttribute("name", name);
        element.SetAttribute("channel", channel + 1);
        element.SetAttribute("event_type", kMIDIEventTypeNames[eventType]);
        if (eventType == kEventControlChange) {
            // data_type is written only where it differs from what DataTypeOf assumes without it.
            // A pair needs none, since reading its complement_control sets both halves' types.
            const int32_t fallback = parameter ? kMIDIParameter14 : DefaultMIDIDataType(number);
            if (entry.dataType != fallback && !entry.partner) {
                if (const char* text = DataTypeText(entry.dataType))
                    element.SetAttribute("data_type", text);
            }
        }
        if (number >= 0)
            element.SetAttribute("control", number);
        if (controlType)
            element.SetAttribute("control_type", controlType);
        if (entry.partner) {
            // The partner's number is its distance from entry 0 of the same channel, so 39 for the
            // pair 7 and 39. This needs the entries of one channel and kind to lie next to each
            // other, and the partner to be in m_tables, the only place where ReadControl makes
            // pairs.
            const CMIDIMappingEntry* base = &m_tables.At(channel, kEventControlChange, 0);
            element.SetAttribute("complement_control", static_cast<int>(entry.partner - base));
        }
        if (entry.reversed)
            element.SetAttribute("reversed", "true");
        if (const char* key = KeyTextOf(entry.keyFlags))
            element.SetAttribute("key", key);
        if (modifier)
            element.SetAttribute("on_modifier", WideToUtf8(*modifier));
        if (entry.deadZone != 0)
            element.SetAttribute("deadzone", entry.deadZone);
        if (entry.minPad != 0)
            element.SetAttribute("min_pad", entry.minPad);
        if (entry.maxPad != 0)
            element.SetAttribute("max_pad", entry.maxPad);
        // Writes the integers as they were read, for example 1:3, since the float could not give
        // the ratio back exactly.
        if (entry.resolutionNumerator != 0 && entry.resolutionDenominator != 0)
            element.SetAttribute("relative_resolution", std::to_string(entry.resolutionNumerator) + ":" +
                                                            std::to_string(entry.resolutionDenominator));
        if (writeMessage)
            WriteMessageAttributes(element, *entry.message);
        root->InsertEndChild(element);
    };

    // No control_type is passed here because the reader's defaults, plain controller and momentary
    // note, are what these tables hold. Unbound entries are dropped inside write.
    for (int c = 0; c < kChannels; ++c)
        for (int kind = 0; kind < kKinds; ++kind)
            for (int n = 0; n < kNumbers; ++n)
                write(m_tables.At(c, kind, n), c, kind, n, nullptr, false, nullptr);
    // Pads are Note On bindings too, so the control_type is what tells them from momentary ones
    // when they are read back.
    for (int c = 0; c < kChannels; ++c)
        for (int n = 0; n < kNumbers; ++n)
            write(m_tables.Pad(c, n), c, kEventNoteOn, n, "Double Click", false, nullptr);
    for (int i = 0; i < m_modifierCount; ++i) {
        if (!m_modifiers[i].tables)
            continue;
        // The same entries as above, now from the modifier's own tables; its name goes out as
        // on_modifier, which leads the reader back to these tables.
        STableSet& tables = *m_modifiers[i].tables;
        const std::u16string* name = &m_modifiers[i].name;
        for (int c = 0; c < kChannels; ++c)
            for (int n = 0; n < kNumbers; ++n) {
                for (int kind = 0; kind < kKinds; ++kind) {
                    CMIDIMappingEntry& entry = tables.At(c, kind, n);
                    // Modifier pairs are not made by documents; write halves alone.
                    write(entry, c, kind, n, nullptr, false, name);
                }
                write(tables.Pad(c, n), c, kEventNoteOn, n, "Double Click", false, name);
            }
        for (int c = 0; c < kChannels; ++c)
            write(tables.pitchWheel[c], c, kEventPitchWheel, -1, nullptr, false, name);
    }
    for (int nrpn = 0; nrpn < 2; ++nrpn)
        for (int c = 0; c < kChannels; ++c) {
            const auto& table = nrpn ? m_nrpn[c] : m_rpn[c];
            // A channel's parameter table may not exist, in which case there is nothing to write
            // for it.
            if (!table)
                continue;
            for (int n = 0; n < kParameterNumbers; ++n)
                write((*table)[n], c, kEventControlChange, n, kCCControlTypeNames[1 + nrpn], true, nullptr);
        }
    for (int c = 0; c < kChannels; ++c)
        write(m_tables.pitchWheel[c], c, kEventPitchWheel, -1, nullptr, false, nullptr);

    TiXmlPrinter printer;
    printer.SetIndent("    ");
    document.Accept(&printer);
    // The text belongs to the printer, so it is copied into the returned string before the printer
    // goes out of scope.
    return printer.CStr();
}

bool CMIDIInputManager::WriteMappingFile(const std::u16string& path, const std::string& text)
{
    platform::CFileReplacement out;
    // Each step runs only if the one before succeeded, so Commit is reached only with the whole
    // text written. Any failure ends in the one error line below.
    if (out.Begin(WideToUtf8(path)) && out.Write(text) && out.Commit())
        return true;
    std::fprintf(stderr, "Error Saving Midi Xml: %s\n", out.Error().c_str());
    return false;
}

bool CMIDIInputManager::SaveMapping(const std::u16string& path)
{
    // Taking the text first and writing it afterwards keeps slow disk work from holding up threads
    // that need the mapping lock.
    const std::string text = SerialiseMapping(); // under the mapping lock
    return WriteMappingFile(path, text);                // after it
}

bool CMIDIInputManager::SaveMappingAs(const std::u16string& name)
{
    // The name becomes part of a path, so it is checked before the path is put together.
    if (!IsSafeMIDIMappingName(name))
        return false;
    const std::u16string folder = GetMIDIMappingFolder(true);
    if (folder.empty())
        return false;
    return SaveMapping(folder + u"/" + name + u".xml");
}
