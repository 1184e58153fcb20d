/*
 * Logs message deliveries to a text file named by an environment variable. Installing opens the
 * file and then sets one hook for the bus and one for the UserIO hub; each hook formats a line and
 * passes it to WriteLine. One mutex guards the file for opening, writing and closing, so
 * deliveries from several threads don't mix within a line.
 */
#include "app/MessageTrace.h"

#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "core/UserIOHub.h"
#include "platform/RealtimeThread.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

std::mutex g_lock;
std::FILE* g_file = nullptr;

std::string Name(const char16_t* name, int32_t id)
{
    // A message without a known name is shown by its number, so id 12 becomes "#12".
    return name ? WideToUtf8(name) : "#" + std::to_string(id);
}

void WriteLine(const std::string& line)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // A hook still running while RemoveMessageTrace closes the file ends up here and drops its
    // line.
    if (!g_file)
        return;
    std::fputs(line.c_str(), g_file);
    std::fputc('\n', g_file);
    // Flushed after each line, so the trace is complete up to the last delivery if the program
    // crashes.
    std::fflush(g_file);
}

void TraceBus(int32_t id, void* data, void*)
{
    if (platform::IsRealtimeThread())
        return;
    WriteLine("bus " + Name(GetMessageName(id), id) + " data " +
              std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(data))));
}

void TraceUserIO(int32_t id, const UserIO_MessageData& message)
{
    if (platform::IsRealtimeThread())
        return;
    std::string value;
    if (message.kind == kUserIOFloatKind) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(message.GetFloat()));
        value = text;
    } else if (const std::u16string* text = message.GetText()) {
        value = WideToUtf8(*text);
    } else {
        value = std::to_string(message.GetInt());
    }
    WriteLine("userio " + Name(GetUserIOMessageName(id), id) + " deck " + std::to_string(message.deck) +
              " property " + std::to_string(message.property) + " value " + value);
}

} // namespace

bool InstallMessageTrace()
{
    const char* path = std::getenv("TARVEX_TRACE_MESSAGES");
    if (!path || !*path)
        return false;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        // A second call keeps the file that is already open, because opening it again with "w"
        // would empty it.
        if (!g_file)
            g_file = std::fopen(path, "w");
        if (!g_file) {
            std::fprintf(stderr, "message trace: %s cannot be written\n", path);
            return false;
        }
    }
    SetMessageTraceHook(TraceBus);
    SetUserIOTraceHook(TraceUserIO);
    return true;
}

void RemoveMessageTrace()
{
    // The hooks go first so that new deliveries stop coming, then the file is closed under the
    // lock, after any line being written.
    SetMessageTraceHook(nullptr);
    SetUserIOTraceHook(nullptr);
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_file)
        std::fclose(g_file);
    g_file = nullptr;
}
