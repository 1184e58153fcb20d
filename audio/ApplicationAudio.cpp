#include "audio/ApplicationAudio.h"

#include "audio/NativeMixer.h"
#include "audio/StandalonePlayer.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "platform/AudioStream.h"

#include <cstdint>

void CreateApplicationAudio(CDeckSourceProvider* decks)
{
    // The sound library stays loaded for the life of the process: ALSA
    // reads its configuration once per load, and the plugins it loads keep
    // caches for the life of the process that unloading would leave behind
    // under no name.
    static const bool kAudioLoaded = platform::InitializeAudio();
    (void)kAudioLoaded;
    CreateStandalonePlayer(decks);
    g_standalonePlayer->Start();
    SendInternalMessage(kDisconnectedMode, reinterpret_cast<void*>(intptr_t{1}), nullptr);
    CreateNativeMixer(decks, nullptr);
}

void DestroyApplicationAudio()
{
    if (g_nativeMixer)
        ShutdownAudio();
    if (g_standalonePlayer)
        g_standalonePlayer->Stop();
    DestroyStandalonePlayer();
    DestroyNativeMixer();
}
