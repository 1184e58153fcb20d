// Deferred-load tagged containers over files written here byte by byte.
#include "library/DeferredLoadTaggedContainer.h"

#include "tests/support/AllocationCounter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the most significant byte first, the byte order of every number in these test files: 11
// becomes 00 00 00 0B.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // The shift is signed so that the loop can end: after 0 it becomes -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// A container: tag, payload length, the ignored word, child count, payload.
std::vector<uint8_t> Container(const char* tag, const std::string& payload, uint32_t children,
                               const std::vector<uint8_t>& childBytes = {})
{
    // The header takes 16 bytes: tag at 0, length at 4, ignored word at 8, child count at 12. The
    // payload starts at 16 and the children follow it.
    std::vector<uint8_t> out(tag, tag + 4);
    Put32(out, uint32_t(payload.size()));
    Put32(out, 0xDEADBEEF);
    // The count is passed apart from the child bytes, so a test can state a count that does not
    // match what follows.
    Put32(out, children);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), childBytes.begin(), childBytes.end());
    return out;
}

struct File {
    std::FILE* stream = std::tmpfile();
    explicit File(const std::vector<uint8_t>& bytes)
    {
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), stream);
        // Switching a stream from writing to reading needs a repositioning call, and the tests
        // expect to start at byte 0.
        std::rewind(stream);
    }
    ~File() { std::fclose(stream); }
};

std::vector<uint8_t> TwoChildren()
{
    std::vector<uint8_t> kids = Container("FRMI", "frame index bytes", 0);
    const std::vector<uint8_t> second = Container("MARK", "markers", 0);
    kids.insert(kids.end(), second.begin(), second.end());
    return Container("TRVX", "top payload", 2, kids);
}

TEST(DeferredLoadTaggedContainerTest, ReadsTheTreeWithNoPayloadInMemory)
{
    const std::vector<uint8_t> bytes = TwoChildren();
    File file(bytes);
    auto top = DeferredLoadTaggedContainer::Open(file.stream, -1);
    ASSERT_NE(top, nullptr);
    // 16 + 11 for the top, 16 + 17 for FRMI and 16 + 7 for MARK make 83 bytes, so the payloads
    // were skipped over, not left unpassed.
    EXPECT_EQ(std::ftell(file.stream), long(bytes.size())); // after the last child
    EXPECT_EQ(top->GetTag(), TaggedContainer::MakeTag("TRVX"));
    EXPECT_EQ(top->GetTag(), uint32_t('T') | uint32_t('R') << 8 | uint32_t('V') << 16 | uint32_t('X') << 24);
    EXPECT_EQ(top->GetPayloadLength(), 11u);
    EXPECT_EQ(top->GetPayload(), nullptr);
    ASSERT_EQ(top->GetChildCount(), 2u);
    EXPECT_EQ(top->GetChild(0)->GetPayload(), nullptr);
    EXPECT_EQ(top->GetChild(1)->GetPayload(), nullptr);
    EXPECT_FALSE(top->HasError());
    EXPECT_EQ(top->FindChild("NONE"), nullptr);
}

TEST(DeferredLoadTaggedContainerTest, GetDataReadsOneChildAndRestoresThePosition)
{
    File file(TwoChildren());
    auto top = DeferredLoadTaggedContainer::Open(file.stream, 0);
    ASSERT_NE(top, nullptr);
    // Position 5 lies inside the top header, far from the MARK payload at bytes 76 to 82, so a
    // position that was not restored would show.
    std::fseek(file.stream, 5, SEEK_SET);
    DeferredLoadTaggedContainer* markers = top->FindChild("MARK");
    ASSERT_NE(markers, nullptr);
    const uint8_t* data = markers->GetData(file.stream);
    ASSERT_NE(data, nullptr);
    // Building the string from a bare pointer needs a zero after the seven bytes. The file holds
    // none, so GetData must supply it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data)), "markers");
    EXPECT_EQ(std::ftell(file.stream), 5);
    EXPECT_EQ(top->FindChild("FRMI")->GetPayload(), nullptr); // the other stays on disk
    // A second call does not read again.
    std::fseek(file.stream, 0, SEEK_END);
    EXPECT_EQ(markers->GetData(file.stream), data);
}

TEST(DeferredLoadTaggedContainerTest, AChildCountOf300SetsTheErrorFlagAndReadsNoChildren)
{
    // One real child follows the count, so the zero below comes from refusing the count and not
    // from a lack of bytes. The top itself still opens, unlike a cut file.
    File file(Container("TRVX", "p", 300, Container("KIDS", "", 0)));
    auto top = DeferredLoadTaggedContainer::Open(file.stream, 0);
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top->HasError());
    EXPECT_EQ(top->GetChildCount(), 0u);
}

TEST(DeferredLoadTaggedContainerTest, APayloadPastTheEndIsRefusedWithoutAllocating)
{
    std::vector<uint8_t> bytes = Container("TRVX", "", 0);
    bytes[4] = 0x7F; // payload length 0x7F000000
    File file(bytes);
    // Reset after the file is built, so that only allocations made while reading are measured
    // against the 4096 limit.
    testsupport::ResetLargestAllocation();
    EXPECT_EQ(DeferredLoadTaggedContainer::Open(file.stream, 0), nullptr);
    // The base container refuses it the same way, with no buffer made.
    std::rewind(file.stream);
    TaggedContainer plain;
    EXPECT_FALSE(plain.Read(file.stream));
    EXPECT_EQ(plain.GetPayload(), nullptr);
    EXPECT_LT(testsupport::LargestAllocation(), size_t(4096));
}

TEST(DeferredLoadTaggedContainerTest, CutHeadersAndDeepNestingFail)
{
    const std::vector<uint8_t> whole = TwoChildren();
    // The cuts fall before any byte, inside the tag, one byte short of a full header, four bytes
    // into the top payload, and one byte short of the last child's payload. The last shows that a
    // broken child fails the whole tree.
    for (size_t cut : {size_t(0), size_t(3), size_t(15), size_t(20), whole.size() - 1}) {
        File file(std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
        EXPECT_EQ(DeferredLoadTaggedContainer::Open(file.stream, 0), nullptr) << cut;
    }
    std::vector<uint8_t> nested = Container("LEAF", "", 0);
    // Forty wrappers around the leaf give 41 levels with correct lengths and counts, so only the
    // depth can make Open fail.
    for (int i = 0; i < 40; ++i)
        nested = Container("NEST", "", 1, nested);
    File file(nested);
    EXPECT_EQ(DeferredLoadTaggedContainer::Open(file.stream, 0), nullptr);
}

} // namespace
