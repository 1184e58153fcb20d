// Libraries opened at run time: a library with every entry point asked for
// stays usable; a missing file or entry point fails with one line on the
// standard error log.
#include "platform/MidiPorts.h"
#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using Length = size_t (*)(const char*);
using Compare = int (*)(const char*, const char*);

size_t LineCount(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(SharedLibrary, EveryEntryPointFoundKeepsTheLibraryOpenAndCallable)
{
    Length length = nullptr;
    Compare compare = nullptr;
    Length optional = reinterpret_cast<Length>(1);
    testing::internal::CaptureStderr();
    platform::CSharedLibrary library("text", "libc.so.6");
    library.Resolve("strlen", length);
    library.Resolve("strcmp", compare);
    library.ResolveOptional("tarvex_absent_entry_point", optional);
    const bool ok = library.Finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(ok);
    ASSERT_NE(length, nullptr);
    ASSERT_NE(compare, nullptr);
    EXPECT_EQ(optional, nullptr) << "an optional entry point may be absent";
    EXPECT_EQ(length("deck"), 4u);
    EXPECT_EQ(compare("a", "a"), 0);
}

TEST(SharedLibrary, AMissingFileOrEntryPointFailsWithOneLine)
{
    struct Case {
        const char* file;
        const char* entry;
        const char* message; // the start of the one line
    };
    const Case cases[] = {
        {"libtarvex-absent.so.0", "strlen", "feature: cannot open libtarvex-absent.so.0 ("},
        {"libc.so.6", "tarvex_absent_entry_point",
         "feature: libc.so.6 lacks the entry point tarvex_absent_entry_point\n"},
    };
    for (const Case& c : cases) {
        Length first = nullptr;
        Length second = nullptr;
        testing::internal::CaptureStderr();
        platform::CSharedLibrary library("feature", c.file);
        library.Resolve(c.entry, first);
        library.Resolve("tarvex_second_absent_entry_point", second);
        const bool ok = library.Finish();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << c.file;
        EXPECT_EQ(second, nullptr);
        EXPECT_EQ(log.rfind(c.message, 0), 0u) << log;
        EXPECT_EQ(LineCount(log), 1u) << "only the first missing entry point is named: " << log;
    }
}

// The MIDI library is opened only where a sequencer exists (not on every
// test machine): its entry points are checked here on every machine.
TEST(SharedLibrary, TheMidiLibraryHasEveryEntryPointTheBackendUses)
{
    EXPECT_TRUE(platform::RtMidiAvailable());
}

} // namespace
