#pragma once

class CDeckSourceProvider;

// The audio objects the application controller owns: at its construction
// the preview player on the decks (created, started on the default output
// or its fallback clock, and the disconnected state announced), then the
// native mixer; at its destruction the stream is closed, the preview
// stopped, and both deleted. Decks may be null (silence).
//
// Threads: GUI thread only.
void CreateApplicationAudio(CDeckSourceProvider* decks);
void DestroyApplicationAudio();
