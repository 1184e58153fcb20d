// Each controller chart (the shared controllers/*.md files, written from
// sources outside this program) against the built-in mapping of its row
// (audio/mappings/ of the same name): every input message the chart lists
// has a binding (a Control or Modifier element on its channel, kind and
// number) or is named in a "no function" comment of the document, and
// every lamp the chart lists has an output rule sending it or is named in
// such a comment as a lamp.
//
// A "no function" comment names messages as "Note ch1 0x61", "CC ch2 0x1B"
// or "PB ch1", and lamps as "lamp Note ch1 0x73":
//   <!-- no function: Note ch1 0x61, Note ch1 0x62 (MANUAL: ...) -->
//
// Charts whose mappings are not complete yet are listed below with what is
// missing; they are skipped with their counts, so a finished one is taken
// off the list.
#include "audio/BuiltInMappingTexts.h"
#include "tests/support/TestSupport.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

namespace {

// One message of a chart or a document: kind ("Note", "CC", "PB"), channel
// 1..16 and number (-1 for pitch bend).
struct SMessage {
    std::string kind;
    int channel = 0;
    int number = -1;
    bool operator<(const SMessage& o) const
    {
        return std::tie(kind, channel, number) < std::tie(o.kind, o.channel, o.number);
    }
};

std::string Describe(const SMessage& m)
{
    char text[48];
    if (m.number < 0)
        std::snprintf(text, sizeof text, "%s ch%d", m.kind.c_str(), m.channel);
    else
        std::snprintf(text, sizeof text, "%s ch%d 0x%02X", m.kind.c_str(), m.channel, m.number);
    return text;
}

struct SChart {
    std::set<SMessage> inputs;
    std::set<SMessage> lamps;
};

std::vector<std::string> Cells(const std::string& line)
{
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            const size_t a = cell.find_first_not_of(' ');
            const size_t b = cell.find_last_not_of(' ');
            cells.push_back(a == std::string::npos ? std::string() : cell.substr(a, b - a + 1));
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return cells;
}

// The hexadecimal numbers of a cell; a range ("0x2E..0x31", "0x00-0x03")
// gives every number in it.
std::vector<int> HexNumbers(const std::string& cell)
{
    std::vector<int> numbers;
    static const std::regex hex("0x([0-9A-Fa-f]{1,2})\\b(?:(?:\\.\\.|-)0x([0-9A-Fa-f]{1,2})\\b)?");
    for (std::sregex_iterator it(cell.begin(), cell.end(), hex), end; it != end; ++it) {
        const int first = std::stoi((*it)[1].str(), nullptr, 16);
        const int last = (*it)[2].matched ? std::stoi((*it)[2].str(), nullptr, 16) : first;
        for (int n = first; n <= last; ++n)
            numbers.push_back(n);
    }
    return numbers;
}

std::string KindOfStatus(int status)
{
    switch (status & 0xF0) {
    case 0x80:
    case 0x90: return "Note";
    case 0xB0: return "CC";
    case 0xE0: return "PB";
    default: return "";
    }
}

// Reads the chart's input and lamp tables. Two forms are read: the
// generated tables (a Status column and a Number column, one message a
// row) and the hand tables whose heading names the channels of the table
// ("channel 1", "channel 1 for deck 1, channel 2 for deck 2") with a Kind
// column (inputs; lamps take the kind of their heading) and number columns
// ("Number", "Deck 1", "Deck 2", "With SHIFT", a pad grid's columns);
// "channel 1 ... channel 4" names the channels between too, and a heading
// that says "the channel of the deck" ("0x90+n") takes the deck channels of
// the chart's "## Channels" table. Number cells may give ranges
// ("0x2E..0x31").
SChart ReadChart(const std::filesystem::path& path)
{
    SChart chart;
    std::ifstream in(path);
    std::string line, heading;
    std::vector<std::string> header;
    bool inTable = false;
    std::set<int> deckChannels; // the "## Channels" table's deck rows
    static const std::regex channelWord("channel (\\d+)\\b");
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            heading = line;
            inTable = false;
            continue;
        }
        if (line.empty() || line[0] != '|') {
            inTable = false;
            continue;
        }
        const bool inputs = heading.rfind("## Inputs", 0) == 0;
        const bool lamps = heading.rfind("## Outputs", 0) == 0;
        if (!inTable) {
            header = Cells(line);
            inTable = true;
            continue;
        }
        if (line.rfind("|---", 0) == 0)
            continue;
        const std::vector<std::string> cells = Cells(line);
        std::map<std::string, std::string> row;
        for (size_t i = 0; i < header.size() && i < cells.size(); ++i)
            row[header[i]] = cells[i];
        if (heading.rfind("## Channels", 0) == 0) {
            const std::string& channel = row["MIDI channel"];
            if (row["Section"].rfind("Deck", 0) == 0 && !channel.empty() &&
                channel.find_first_not_of("0123456789") == std::string::npos)
                deckChannels.insert(std::stoi(channel));
            continue;
        }
        if (!(inputs || lamps))
            continue;
        std::set<SMessage>& into = inputs ? chart.inputs : chart.lamps;
        if (row.count("Status")) {
            const std::vector<int> status = HexNumbers(row["Status"]);
            if (status.empty())
                continue;
            SMessage m{KindOfStatus(status[0]), (status[0] & 0x0F) + 1, -1};
            const std::vector<int> number = HexNumbers(row["Number"]);
            if (m.kind != "PB") {
                if (number.empty())
                    continue;
                m.number = number[0];
            }
            into.insert(m);
            continue;
        }
        // Hand tables: every channel the heading names ("channel 1 for deck
        // 1, channel 2 for deck 2"), or the note statuses it gives ("deck 1
        // = 0x90/0xB0").
        std::set<int> channels;
        for (std::sregex_iterator it(heading.begin(), heading.end(), channelWord), end; it != end; ++it)
            channels.insert(std::stoi((*it)[1].str()));
        // "channel 1 ... channel 4": the channels between too.
        static const std::regex channelRange("channel (\\d+) \\.\\.\\. [^(]*channel (\\d+)");
        std::smatch range;
        if (std::regex_search(heading, range, channelRange))
            for (int c = std::stoi(range[1].str()); c <= std::stoi(range[2].str()); ++c)
                channels.insert(c);
        static const std::regex noteStatus("= 0x9([0-9A-Fa-f])/");
        for (std::sregex_iterator it(heading.begin(), heading.end(), noteStatus), end; it != end; ++it)
            channels.insert(std::stoi((*it)[1].str(), nullptr, 16) + 1);
        // "the channel of the deck", "0x90+n", "channel n = deck - 1": the
        // deck channels of the "## Channels" table.
        for (const char* deckWords : {"0x90+n", "channel n = deck", "channel of the deck"})
            if (heading.find(deckWords) != std::string::npos)
                channels.insert(deckChannels.begin(), deckChannels.end());
        // A "Message" column: a status and numbers ("0x96 0x54-0x57"; "0x9n
        // 0x0B" on each deck channel), several split by " / ".
        if (row.count("Message")) {
            std::istringstream parts(row["Message"]);
            for (std::string part; std::getline(parts, part, '/');) {
                const size_t start = part.find_first_not_of(' ');
                if (start == std::string::npos)
                    continue;
                part = part.substr(start);
                const std::vector<int> numbers = HexNumbers(part);
                if (part.rfind("0x9n", 0) == 0) {
                    for (int number : numbers)
                        for (int channel : deckChannels)
                            into.insert(SMessage{"Note", channel, number});
                } else {
                    for (size_t i = 1; i < numbers.size(); ++i)
                        into.insert(SMessage{KindOfStatus(numbers[0]), (numbers[0] & 0x0F) + 1, numbers[i]});
                }
            }
            continue;
        }
        // A status column per row ("0x90 deck 1, 0x91 deck 2").
        for (const auto& [column, cell] : row)
            if (column.find("status") != std::string::npos) {
                channels.clear();
                for (int status : HexNumbers(cell))
                    if (status >= 0x80)
                        channels.insert((status & 0x0F) + 1);
            }
        if (channels.empty())
            continue;
        // The kind: the row's, else the heading's ("Note On", "status 0xB0").
        std::string kind = row.count("Kind") ? row["Kind"]
                           : heading.find("Note On") != std::string::npos ? "Note"
                           : heading.find("pads") != std::string::npos ? "Note"
                           : heading.find("status 0xB") != std::string::npos ? "CC"
                                                                              : "";
        kind = kind.rfind("Note", 0) == 0 ? "Note"
               : kind.rfind("CC", 0) == 0 ? "CC"
               : (kind.rfind("Pitch bend", 0) == 0 || kind.rfind("PB", 0) == 0) ? "PB"
                                                                                 : "";
        if (kind.empty())
            continue;
        if (kind == "PB") {
            for (int channel : channels)
                into.insert(SMessage{kind, channel, -1});
            continue;
        }
        // The number columns: "Number", "Deck 1", "Deck 2", the SHIFT
        // layer's ("With SHIFT") and a pad grid's ("Pads 1-4", "Second
        // function").
        for (const auto& [column, cell] : row)
            if (column.find("Number") != std::string::npos || column == "Deck 1" || column == "Deck 2" ||
                column.find("SHIFT") != std::string::npos || column.find("ads") != std::string::npos ||
                column.find("function") != std::string::npos)
                for (int number : HexNumbers(cell))
                    for (int channel : channels)
                        into.insert(SMessage{kind, channel, number});
    }
    return chart;
}

struct SDocument {
    std::set<SMessage> bound;
    std::set<SMessage> lamps;
    std::set<SMessage> noFunction;
    std::set<SMessage> noFunctionLamps;
};

std::string KindOfEventType(const char* type)
{
    if (!type)
        return "";
    const std::string t = type;
    if (t == "Note On" || t == "Note Off")
        return "Note";
    if (t == "Control Change")
        return "CC";
    if (t == "Pitch Wheel")
        return "PB";
    return "";
}

SMessage MessageOf(const TiXmlElement& element)
{
    SMessage m;
    m.kind = KindOfEventType(element.Attribute("event_type"));
    element.QueryIntAttribute("channel", &m.channel);
    if (m.kind != "PB")
        element.QueryIntAttribute("control", &m.number);
    return m;
}

void ReadComment(const std::string& text, SDocument& document)
{
    if (text.find("no function") == std::string::npos)
        return;
    static const std::regex named("(lamp )?(Note|CC|PB) ch(\\d+)(?: 0x([0-9A-Fa-f]{1,2}))?");
    for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
        SMessage m{(*it)[2].str(), std::stoi((*it)[3].str()), (*it)[4].matched ? std::stoi((*it)[4].str(), nullptr, 16) : -1};
        ((*it)[1].matched ? document.noFunctionLamps : document.noFunction).insert(m);
    }
}

void ReadNode(const TiXmlNode& node, SDocument& document)
{
    for (const TiXmlNode* child = node.FirstChild(); child; child = child->NextSibling()) {
        if (const TiXmlComment* comment = child->ToComment()) {
            ReadComment(comment->Value(), document);
            continue;
        }
        const TiXmlElement* element = child->ToElement();
        if (!element)
            continue;
        const std::string name = element->Value();
        if (name == "Control" || name == "Modifier") {
            const SMessage bound = MessageOf(*element);
            document.bound.insert(bound);
            // The other half of a 14-bit pair is bound with it.
            int complement = -1;
            if (element->QueryIntAttribute("complement_control", &complement) == TIXML_SUCCESS)
                document.bound.insert(SMessage{bound.kind, bound.channel, complement});
        } else if (name == "Output") {
            for (const TiXmlElement* send = element->FirstChildElement(); send; send = send->NextSiblingElement())
                document.lamps.insert(MessageOf(*send));
        } else {
            ReadNode(*element, document);
        }
    }
}

SDocument ReadDocument(const std::string& text)
{
    TiXmlDocument xml;
    xml.Parse(text.c_str());
    SDocument document;
    ReadNode(xml, document);
    return document;
}

const SBuiltInMappingText* DocumentNamed(const std::string& name)
{
    for (const SBuiltInMappingText* text = kBuiltInMappingTexts; text->name; ++text)
        if (name == text->name)
            return text;
    return nullptr;
}

// Charts whose mappings do not yet bind or name every input and lamp (none
// now; a new chart whose mapping is not done yet joins here).
const std::set<std::string>& Unfinished()
{
    static const std::set<std::string> names;
    return names;
}

std::filesystem::path ChartFolder() { return testsupport::TestDataDir() / ".." / "controllers"; }

std::vector<std::string> Charts()
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(ChartFolder(), error))
        if (entry.path().extension() == ".md" && entry.path().filename() != "README.md")
            names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

class BuiltInMappingChart : public ::testing::TestWithParam<std::string> {};

TEST_P(BuiltInMappingChart, EveryInputAndLampIsBoundOrNamedAsWithoutFunction)
{
    const SChart chart = ReadChart(ChartFolder() / (GetParam() + ".md"));
    const SBuiltInMappingText* text = DocumentNamed(GetParam());
    ASSERT_NE(text, nullptr) << "a chart without a built-in mapping: " << GetParam();
    const SDocument document = ReadDocument(std::string(text->text, text->length));
    std::string missing;
    size_t inputsMissing = 0, lampsMissing = 0;
    for (const SMessage& m : chart.inputs)
        if (!document.bound.count(m) && !document.noFunction.count(m)) {
            missing += "  input " + Describe(m) + "\n";
            ++inputsMissing;
        }
    for (const SMessage& m : chart.lamps)
        if (!document.lamps.count(m) && !document.noFunctionLamps.count(m)) {
            missing += "  lamp " + Describe(m) + "\n";
            ++lampsMissing;
        }
    // A "no function" comment names only what the chart lists and what no
    // binding takes.
    for (const SMessage& m : document.noFunction) {
        EXPECT_TRUE(chart.inputs.count(m)) << GetParam() << ": no function named for an input not in the chart: "
                                           << Describe(m);
        EXPECT_FALSE(document.bound.count(m)) << GetParam() << ": bound and named as without function: " << Describe(m);
    }
    for (const SMessage& m : document.noFunctionLamps)
        EXPECT_TRUE(chart.lamps.count(m)) << GetParam() << ": no function named for a lamp not in the chart: "
                                          << Describe(m);
    std::ostringstream counts;
    counts << GetParam() << ": inputs " << chart.inputs.size() - inputsMissing << "/" << chart.inputs.size()
           << ", lamps " << chart.lamps.size() - lampsMissing << "/" << chart.lamps.size();
    if (Unfinished().count(GetParam()))
        GTEST_SKIP() << "not complete yet: " << counts.str();
    EXPECT_FALSE(chart.inputs.empty()) << GetParam() << ": no input read from the chart";
    EXPECT_TRUE(missing.empty()) << counts.str() << "\n" << missing;
}

std::string TestName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (char c : info.param)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Charts, BuiltInMappingChart, ::testing::ValuesIn(Charts()), TestName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BuiltInMappingChart);

// The chart reader reads both chart forms: the MixTrack Pro's hand tables
// (one channel per heading, numbers per deck, lamps of the heading's kind)
// and a generated table (status and number per row, pitch bend without a
// number).
TEST(BuiltInMappingChartReader, ReadsHandAndGeneratedTables)
{
    const SChart pro = ReadChart(ChartFolder() / "15e4-0077-numark-mixtrack-pro.md");
    EXPECT_EQ(pro.inputs.size(), 7u + 2u * 29u);
    EXPECT_TRUE(pro.inputs.count(SMessage{"Note", 1, 0x63}));
    EXPECT_TRUE(pro.inputs.count(SMessage{"CC", 1, 0x1E}));
    EXPECT_TRUE(pro.lamps.count(SMessage{"Note", 1, 0x73}));
    EXPECT_TRUE(pro.lamps.count(SMessage{"Note", 1, 0x5C}));
    const SChart terminal = ReadChart(ChartFolder() / "26ad-629c-reloop-terminal-mix-2.md");
    EXPECT_TRUE(terminal.inputs.count(SMessage{"PB", 2, -1}));
    EXPECT_TRUE(terminal.inputs.count(SMessage{"Note", 2, 0x02}));
    EXPECT_TRUE(terminal.lamps.count(SMessage{"Note", 1, 0x22}));
    // The Pioneer forms: deck tables on the channels of the "## Channels"
    // table, number ranges, the pad grid and the lamps' status column.
    const SChart ergo = ReadChart(ChartFolder() / "08e4-0161-pioneer-ddj-ergo.md");
    EXPECT_TRUE(ergo.inputs.count(SMessage{"Note", 4, 0x31})); // HOT CUE 4 of deck D
    EXPECT_TRUE(ergo.lamps.count(SMessage{"Note", 1, 0x62}));  // its SHIFT lamp on deck A
    const SChart sb = ReadChart(ChartFolder() / "08e4-0190-pioneer-ddj-sb.md");
    EXPECT_TRUE(sb.inputs.count(SMessage{"Note", 9, 0x7B}));
    EXPECT_TRUE(sb.lamps.count(SMessage{"Note", 2, 0x47}));
}

} // namespace
