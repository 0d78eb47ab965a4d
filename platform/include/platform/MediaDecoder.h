// The decoder of last resort: a media graph that turns an MPEG audio byte stream held in
// memory into PCM, handing each decoded sample block to a callback. The engine's sound
// decoding area calls it when no other decoder accepts a sound: create, render the memory,
// run with its sample callback, wait for completion, release.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/WaveFormat.h"

namespace plat {

struct MediaGraph;

namespace media {
// kErrCannotRender: no decoder takes the data (the graph cannot be built).
// kErrNoAudio: a stream was found but it carries no audio format.
constexpr int kErrGeneric = -1, kErrInvalidParam = -2, kErrCannotRender = -3,
              kErrNoAudio = -4, kErrOutOfMemory = -5, kErrNotRendered = -6;
// Events reported by MediaGraphWaitForCompletion.
constexpr int kEventNone = 0, kEventComplete = 1, kEventAbort = 2;
}  // namespace media

// Called with each block of decoded PCM, in order, on the thread that runs the graph.
using MediaSampleCallback = void (*)(const uint8_t* pcm, size_t bytes, void* user);

int MediaGraphCreate(MediaGraph** out);
// Finds the MPEG audio in the bytes (which must stay alive until the graph is released)
// and reports the PCM format of the samples: 16-bit, the stream's channels and rate.
int MediaGraphRenderMemory(MediaGraph* graph, const void* data, size_t size, WaveFormat* pcm);
// Decodes the whole stream, as fast as it goes, delivering every block to the callback.
int MediaGraphRun(MediaGraph* graph, MediaSampleCallback callback, void* user);
// Waits up to timeoutMs for the run to end; *event is kEventComplete when all of it was
// decoded, kEventAbort when decoding failed part way, kEventNone when still running.
int MediaGraphWaitForCompletion(MediaGraph* graph, uint32_t timeoutMs, int* event);
void MediaGraphRelease(MediaGraph* graph);

}  // namespace plat
