#include "platform/RealtimeThread.h"

namespace platform {

namespace {
thread_local bool t_realtime = false;
}

void MarkRealtimeThread(bool realtime) { t_realtime = realtime; }
bool IsRealtimeThread() { return t_realtime; }

} // namespace platform
