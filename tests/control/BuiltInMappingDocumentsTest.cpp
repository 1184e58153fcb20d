// Every built-in controller mapping document (audio/mappings/*.xml, as the
// program embeds them), checked against things no one here wrote: xmllint
// reads each as XML, python3-mido parses every light's bytes, and the
// table's USB vendor ids are looked up in Debian's usb.ids. Within the
// program: the readers skip no element, every name resolves, every number
// is in its range.
#include "audio/BuiltInMappingTexts.h"
#include "audio/HardwareControllerTable.h"
#include "control/MIDIManager.h"
#include "control/MIDIOutMessageMap.h"
#include "control/MIDIOutputManager.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "gui/screens/BuiltInLayout.h"
#include "tests/control/MIDITestSupport.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace {

using miditest::MIDITest;

std::vector<const SBuiltInMappingText*> Documents()
{
    std::vector<const SBuiltInMappingText*> documents;
    // The table ends at the entry whose name is null. The pointers lead into the table itself,
    // which lets a test compare them by address with the mappings of a row.
    for (const SBuiltInMappingText* text = kBuiltInMappingTexts; text->name; ++text)
        documents.push_back(text);
    return documents;
}

// Built from the stored length, so a zero byte inside the text would be kept rather than cut the
// document short.
std::string Text(const SBuiltInMappingText& document) { return std::string(document.text, document.length); }

std::set<std::string> UserIOMessageNames()
{
    std::set<std::string> names;
    // Stops before the application messages, so a mapping that names one of those fails the
    // lookup. Rows without a name are passed over, and the rest become UTF-8 to match the XML
    // attributes.
    for (size_t i = 0; i < kFirstApplicationMessageRow; ++i)
        if (kMessageNameTable[i].name)
            names.insert(WideToUtf8(kMessageNameTable[i].name));
    return names;
}

void CollectNames(const TiXmlElement& element, std::set<std::string>& names)
{
    if (const char* name = element.Attribute("name"))
        names.insert(name);
    for (const TiXmlElement* child = element.FirstChildElement(); child; child = child->NextSiblingElement())
        CollectNames(*child, names);
}

std::set<std::string> LayoutElementNames()
{
    TiXmlDocument layout;
    layout.Parse(BuiltInLayoutDocument().c_str());
    std::set<std::string> names;
    // A layout that does not parse has no root and yields an empty set, which the name walk turns
    // into a failure before it looks anything up.
    if (layout.RootElement())
        CollectNames(*layout.RootElement(), names);
    return names;
}

TEST(BuiltInMappingDocuments, AreEmbeddedAndEachBelongsToOneRow)
{
    const auto documents = Documents();
    ASSERT_FALSE(documents.empty());
    for (const SBuiltInMappingText* document : documents) {
        // strlen stops at the first zero byte, so equal lengths mean that the terminator is the
        // first one and that the stored length is right.
        EXPECT_EQ(std::strlen(document->text), document->length) << document->name << ": no zero byte inside";
        unsigned vid = 0, pid = 0;
        // Document names begin with the vendor and product id as hex digits: "1234-00ab-" gives
        // vid 0x1234 and pid 0xab.
        ASSERT_EQ(std::sscanf(document->name, "%4x-%4x-", &vid, &pid), 2) << document->name;
        const CHardwareControllerInfo* row = FindControllerByUsbId(vid, pid);
        ASSERT_NE(row, nullptr) << document->name << " names no row of the table";
        bool attached = false;
        // Compares addresses, not names: the row found by the ids must point at this very table
        // entry, and a second entry with the same name would not do.
        for (int32_t i = 0; i < row->builtInMappingCount; ++i)
            attached = attached || &row->builtInMappings[i] == document;
        EXPECT_TRUE(attached) << document->name;
    }
}

// Every row has its document, except the rows whose controllers have no
// MIDI chart: the plain MIXDECK and the Mixtrack Edge load no mapping.
TEST(BuiltInMappingDocuments, EveryRowWithAChartHasOneDocument)
{
    const std::set<std::u16string> kWithoutChart = {u"Numark MIXDECK", u"Mixtrack Edge"};
    for (size_t i = 0; i < kHardwareControllerCount; ++i) {
        const CHardwareControllerInfo& row = HardwareControllerRow(i);
        const bool charted = kWithoutChart.count(row.midiDeviceName) == 0;
        // The count, the pointer and the lookup function are checked separately, since each could
        // disagree with the others: a row without a chart needs a zero count, a null pointer and
        // an empty list.
        EXPECT_EQ(row.builtInMappingCount, charted ? 1 : 0) << WideToUtf8(row.midiDeviceName);
        EXPECT_EQ(row.builtInMappings != nullptr, charted) << WideToUtf8(row.midiDeviceName);
        EXPECT_EQ(BuiltInMappingDocuments(row).size(), charted ? 1u : 0u) << WideToUtf8(row.midiDeviceName);
    }
}

TEST(BuiltInMappingDocuments, PassXmllint)
{
    REQUIRE_TOOL("xmllint");
    testsupport::TempDir dir;
    for (const SBuiltInMappingText* document : Documents()) {
        const auto path = dir / (std::string(document->name) + ".xml");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before xmllint opens the path. Binary mode keeps the bytes as they are embedded.
        std::ofstream(path, std::ios::binary) << Text(*document);
        const auto result = testsupport::RunCommand({"xmllint", "--noout", path.string()});
        EXPECT_EQ(result.status, 0) << document->name;
    }
}

// Both readers take every element: the input manager skips no Control,
// Modifier or Platter, the output manager no Output or rule.
TEST_F(MIDITest, EveryBuiltInMappingElementIsRead)
{
    for (const SBuiltInMappingText* document : Documents()) {
        // New managers for each document keep the counts apart and stop modifiers of one document
        // from resolving names in the next.
        CMIDIInputManager input(1, u"Controller");
        CMIDIOutputManager output(1, u"Controller");
        ASSERT_TRUE(input.LoadBuiltInMappingText(Text(*document))) << document->name;
        ASSERT_TRUE(output.LoadOutputRulesText(Text(*document))) << document->name;
        EXPECT_EQ(input.SkippedElementCount(), 0u) << document->name;
        EXPECT_EQ(output.SkippedElementCount(), 0u) << document->name;
    }
}

// The counts the test above relies on: each broken element counts once,
// the other side's elements not at all. (A message name that names no
// message still binds; the name walk below catches it.)
TEST_F(MIDITest, TheReadersCountEachElementTheySkip)
{
    struct Case {
        const char* elements;
        size_t input, output;
    };
    // The bad values sit just outside the ranges: channel 17 and channel 0 against 1 to 16,
    // control 128 against 0 to 127. "Nobody" is a modifier the document does not define, and the
    // first broken Output lacks its value. Two cases pair a good element with a bad one and still
    // expect 1, so the good one must not be counted. The last case holds elements that neither
    // side counts as skipped.
    const Case kCases[] = {
        {R"(<Control userio_event="kPlay" channel="1" event_type="Note On" control="59"/>)", 0, 0},
        {R"(<Control userio_event="kPlay" channel="17" event_type="Note On" control="59"/>)", 1, 0},
        {R"(<Control userio_event="kPlay" channel="1" event_type="Note On" control="128"/>)", 1, 0},
        {R"(<Control userio_event="kPlay" channel="1" event_type="Note On" control="59" key="Shift"/>)", 1, 0},
        {R"(<Control userio_event="kPlay" channel="1" event_type="Note On" control="59" on_modifier="Nobody"/>)", 1, 0},
        {R"(<Platter type="Vestax VCI-100"/><Platter type="Vestax"/>)", 1, 0},
        {R"(<Modifier name="Shift" channel="1" control="60"/><Modifier name="Bad" channel="0" control="61"/>)", 1, 0},
        {R"(<Output userio_event="kPlay"><On event_type="Note On" channel="1" control="59" value="127"/></Output>)", 0,
         0},
        {R"(<Output userio_event="kPlay"><On event_type="Note On" channel="1" control="59"/></Output>)", 0, 1},
        {R"(<Output name="NoSuchControl"><On event_type="Note On" channel="1" control="59" value="1"/></Output>)", 0, 1},
        {R"(<OutputRate interval="10" amount="5"/><Display type="x"/>)", 0, 0},
    };
    for (const Case& c : kCases) {
        const std::string text = std::string("<midi>") + c.elements + "</midi>";
        CMIDIInputManager input(1, u"Controller");
        CMIDIOutputManager output(1, u"Controller");
        ASSERT_TRUE(input.LoadBuiltInMappingText(text)) << text;
        ASSERT_TRUE(output.LoadOutputRulesText(text)) << text;
        EXPECT_EQ(input.SkippedElementCount(), c.input) << text;
        EXPECT_EQ(output.SkippedElementCount(), c.output) << text;
    }
}

// Names, channels and numbers, walked element by element.
TEST(BuiltInMappingDocuments, NamesResolveAndNumbersAreInRange)
{
    const std::set<std::string> messages = UserIOMessageNames();
    const std::set<std::string> layout = LayoutElementNames();
    // Empty name sets would make each name in each document fail; these two checks stop with a
    // single clear failure instead.
    ASSERT_GT(messages.size(), 400u);
    ASSERT_FALSE(layout.empty());
    const char* const kMessageAttributes[] = {"userio_event", "ctrl_userio_event", "ctrl_shift_userio_event",
                                              "ctrl_alt_userio_event"};
    // A missing attribute or one without a number fails just like a value out of range, so callers
    // first ask whether an optional attribute is present.
    const auto number = [](const TiXmlElement& e, const char* attribute, int low, int high) {
        int value = 0;
        return e.QueryIntAttribute(attribute, &value) == TIXML_SUCCESS && value >= low && value <= high;
    };
    for (const SBuiltInMappingText* document : Documents()) {
        SCOPED_TRACE(document->name);
        TiXmlDocument xml;
        xml.Parse(Text(*document).c_str());
        ASSERT_NE(xml.RootElement(), nullptr);
        std::vector<const TiXmlElement*> elements;
        for (const TiXmlElement* e = xml.RootElement()->FirstChildElement(); e; e = e->NextSiblingElement()) {
            elements.push_back(e);
            // The channel, control and value of a light sit on the rules inside an Output, so
            // those children join the list. Children of other elements are not visited.
            if (e->ValueStr() == "Output")
                for (const TiXmlElement* rule = e->FirstChildElement(); rule; rule = rule->NextSiblingElement())
                    elements.push_back(rule);
        }
        for (const TiXmlElement* e : elements) {
            std::ostringstream where;
            where << "<" << e->ValueStr() << "> on line " << e->Row();
            for (const char* attribute : kMessageAttributes)
                if (const char* name = e->Attribute(attribute)) {
                    EXPECT_TRUE(messages.count(name)) << where.str() << ": no UserIO message " << name;
                }
            // A Modifier's name is one it defines itself, for on_modifier to refer to; other names
            // must exist in the layout.
            if (const char* name = e->Attribute("name"); name && e->ValueStr() != "Modifier") {
                EXPECT_TRUE(layout.count(name)) << where.str() << ": no layout element " << name;
            }
            if (e->Attribute("channel")) {
                EXPECT_TRUE(number(*e, "channel", 1, 16)) << where.str();
            }
            const char* type = e->Attribute("control_type");
            // RPN and NRPN parameter numbers have 14 bits, so they reach 16383 (2^14 - 1), while
            // an ordinary control number has 7 bits and ends at 127.
            const bool parameter = type && (std::strcmp(type, "RPN") == 0 || std::strcmp(type, "NRPN") == 0);
            if (e->Attribute("control")) {
                EXPECT_TRUE(number(*e, "control", 0, parameter ? 16383 : 127)) << where.str();
            }
            if (e->Attribute("complement_control")) {
                EXPECT_TRUE(number(*e, "complement_control", 0, 127)) << where.str();
            }
            if (e->Attribute("value")) {
                EXPECT_TRUE(number(*e, "value", 0, 127)) << where.str();
            }
            const bool control = e->ValueStr() == "Control";
            if (control || e->ValueStr() == "Modifier") {
                EXPECT_TRUE(e->Attribute("channel")) << where.str();
                const char* event = e->Attribute("event_type");
                // A pitch wheel message carries only its position and no control number, so none
                // is demanded. An element without event_type, such as a plain Modifier, still
                // needs one.
                if (!event || std::strcmp(event, "Pitch Wheel") != 0) {
                    EXPECT_TRUE(e->Attribute("control")) << where.str();
                }
            }
        }
    }
}

// Every light's bytes, as the output manager will send them, are whole
// MIDI messages to mido: one message of the rule's three bytes each.
TEST_F(MIDITest, EveryBuiltInLightParsesAsWholeMIDIMessages)
{
    testsupport::TempDir out;
    const auto listing = out / "lights.txt";
    size_t packets = 0;
    {
        // The enclosing block closes the file, so that all lines are on disk before the script
        // reads them.
        std::ofstream file(listing);
        for (const SBuiltInMappingText* document : Documents()) {
            CMIDIOutputManager output(1, u"Controller");
            ASSERT_TRUE(output.LoadOutputRulesText(Text(*document)));
            for (size_t b = 0; b < output.BindingCount(); ++b)
                for (int32_t state = 0; state < kMIDIOutputStateCount; ++state) {
                    const SMIDIMessageRecord* packet = output.BindingAt(b)->Packet(state);
                    // A state for which the binding has no bytes writes no line; an empty one
                    // would add nothing to check.
                    if (!packet || packet->count == 0)
                        continue;
                    file << document->name;
                    // Bytes are written as decimal numbers, hence the cast, without which they
                    // could come out as characters. A Note On on channel 1 for control 59 with
                    // value 127 becomes "144 59 127" after the document name, which must hold no
                    // spaces because the script splits on them.
                    for (uint32_t i = 0; i < packet->count; ++i)
                        file << ' ' << static_cast<int>(packet->bytes[i]);
                    file << '\n';
                    ++packets;
                }
        }
    }
    // Without this, an empty listing would make the script print 0 and the test pass with nothing
    // checked.
    ASSERT_GT(packets, 0u);
    // parse_all returns just the messages it could complete, so the summed lengths are compared
    // with the input to notice dropped bytes. A packet may hold several messages: six bytes pass
    // as two messages of three.
    const char* script = R"(
import sys, mido
bad = 0
for line in open(sys.argv[1]):
    name, *data = line.split()
    data = [int(x) for x in data]
    messages = mido.parse_all(data)
    if sum(len(m.bytes()) for m in messages) != len(data) or any(len(m.bytes()) != 3 for m in messages):
        print(name, data)
        bad += 1
print(bad)
)";
    const auto parsed = testsupport::RunCommand({testsupport::SystemPython(), "-c", script, listing.string()});
    REQUIRE_TOOL_PRESENT(parsed.status == 0, "python3-mido");
    EXPECT_EQ(parsed.output, "0\n");
}

// The table's vendor ids against Debian's usb.ids: each id the database
// lists is listed for the row's maker. Vestax's id and Reloop's newer one are
// not in the database.
TEST(BuiltInMappingDocuments, TheRowsVendorIdsAreTheirMakersInUsbIds)
{
    const std::filesystem::path database = "/usr/share/misc/usb.ids";
    REQUIRE_TOOL_PRESENT(std::filesystem::exists(database), "usb.ids");
    std::map<unsigned, std::string> vendors;
    std::ifstream in(database, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        unsigned id = 0;
        // A vendor line has four hex digits in the first column, two spaces and then the name from
        // column 6, as in "1234  Maker". Device lines are indented and fail the first test. The
        // cast matters because isxdigit is undefined for negative char values, which bytes outside
        // ASCII can give.
        if (line.size() > 6 && std::isxdigit(static_cast<unsigned char>(line[0])) &&
            std::sscanf(line.c_str(), "%4x", &id) == 1 && line.compare(4, 2, "  ") == 0)
            vendors[id] = line.substr(6);
    }
    // Catches a database whose lines no longer have the expected form, before the lookups below
    // blame the rows.
    ASSERT_GT(vendors.size(), 1000u);
    struct Case {
        const char16_t* row;
        const char* maker;
    };
    const Case kCases[] = {
        {u"TYPHOON DJ-Controller", "Vestax"}, {u"MixTrack Pro", "Numark"},       {u"MixDeck Express", "Numark"},
        {u"Numark MIXDECK", "Numark"},        {u"VCI-100MKII DJ-Controller", "Vestax"}, {u"N4", "Numark"},
        {u"PIONEER DDJ-ERGO", "Pioneer"},     {u"Vestax VCI-400", "Vestax"},     {u"Terminal Mix 4", "Reloop"},
        {u"Terminal Mix 2", "Reloop"},        {u"MC2000", "Denon"},              {u"MixTrack Pro II", "Numark"},
        {u"MIXDECK QUAD", "Numark"},          {u"PIONEER DDJ-WeGO", "Pioneer"},  {u"MC6000MK2", "Denon"},
        {u"PIONEER DDJ-SB", "Pioneer"},       {u"Terminal Mix 8", "Reloop"},     {u"Mixtrack Edge", "Numark"},
        {u"MixTrack Quad", "Numark"},         {u"BeatMix2", "Reloop"},           {u"BeatMix4", "Reloop"},
    };
    const std::set<unsigned> kUnlisted = {0x1AA1, 0x26AD};
    // A controller added to the table fails here until its maker is listed above.
    ASSERT_EQ(std::size(kCases), kHardwareControllerCount);
    for (const Case& c : kCases) {
        const CHardwareControllerInfo* row = FindControllerByMidiName(c.row);
        ASSERT_NE(row, nullptr) << WideToUtf8(c.row);
        const auto found = vendors.find(row->usbVendorId);
        // These ids are expected to be absent, and the check fails once the database gains them.
        // The continue is needed because found is then the end iterator, which must not be
        // dereferenced below.
        if (kUnlisted.count(row->usbVendorId)) {
            EXPECT_EQ(found, vendors.end()) << "now listed: check " << WideToUtf8(c.row);
            continue;
        }
        ASSERT_NE(found, vendors.end()) << WideToUtf8(c.row);
        // A substring is enough, since the database may give a longer company name around the
        // short maker name.
        EXPECT_NE(found->second.find(c.maker), std::string::npos)
            << WideToUtf8(c.row) << ": " << found->second << ", not " << c.maker;
    }
}

} // namespace
