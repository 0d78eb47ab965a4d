// The media graph of last resort, as small as it can be: libmpg123 reading the bytes from
// memory (with its own resynchronisation over junk), decoding on the caller's thread when
// the graph runs, so completion is known as soon as the run returns.
#include "platform/MediaDecoder.h"

#include <mpg123.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

namespace plat {

struct MediaGraph {
  mpg123_handle* handle = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  // Offset of the next byte ReadMemory hands out. It stays between 0 and size, so size - cursor
  // cannot wrap around.
  size_t cursor = 0;
  bool rendered = false;
  int event = media::kEventNone;
  uint32_t channels = 0;
};

namespace {

using namespace media;

// Returning 0 once cursor has reached size is how mpg123 learns that the stream has ended.
ssize_t ReadMemory(void* user, void* out, size_t bytes) {
  auto* g = static_cast<MediaGraph*>(user);
  const size_t n = std::min(bytes, g->size - g->cursor);
  std::copy_n(g->data + g->cursor, n, static_cast<uint8_t*>(out));
  g->cursor += n;
  return static_cast<ssize_t>(n);
}

off_t SeekMemory(void* user, off_t offset, int whence) {
  auto* g = static_cast<MediaGraph*>(user);
  const off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off_t>(g->cursor)
                                                                  : static_cast<off_t>(g->size);
  const off_t target = base + offset;
  // A target equal to size is accepted: with 1000 bytes, offset 0 from the end gives 1000 and the
  // next read returns 0. Offset 1 from the end is refused and leaves the cursor where it was.
  if (target < 0 || target > static_cast<off_t>(g->size)) return -1;
  g->cursor = static_cast<size_t>(target);
  return target;
}

mpg123_handle* NewHandle() {
  static std::once_flag once;
  std::call_once(once, [] { mpg123_init(); });
  int error = 0;
  mpg123_handle* h = mpg123_new(nullptr, &error);
  if (!h) return nullptr;
  mpg123_param(h, MPG123_FLAGS, MPG123_QUIET | MPG123_IGNORE_INFOFRAME, 0);
  // Any rate and channel count the stream has, always as 16-bit samples.
  mpg123_format_none(h);
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i)
    mpg123_format(h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  return h;
}

}  // namespace

int MediaGraphCreate(MediaGraph** out) {
  if (!out) return kErrInvalidParam;
  *out = new (std::nothrow) MediaGraph;
  return *out ? 0 : kErrOutOfMemory;
}

int MediaGraphRenderMemory(MediaGraph* g, const void* data, size_t size, WaveFormat* pcm) {
  // Null data is accepted only with size 0. The handle stays set even after a failed render, so a
  // graph takes one source in its life and another attempt needs a new graph.
  if (!g || (!data && size) || !pcm || g->handle) return kErrInvalidParam;
  // The bytes are not copied: the caller's buffer has to outlive MediaGraphRun, which still reads
  // through this pointer.
  g->data = static_cast<const uint8_t*>(data);
  g->size = size;
  g->cursor = 0;
  g->handle = NewHandle();
  if (!g->handle) return kErrOutOfMemory;
  // The callbacks have to be in place before the open call, which names g as the user pointer they
  // receive.
  if (mpg123_replace_reader_handle(g->handle, &ReadMemory, &SeekMemory, nullptr) != MPG123_OK ||
      mpg123_open_handle(g->handle, g) != MPG123_OK)
    return kErrCannotRender;
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(g->handle, &rate, &channels, &encoding) != MPG123_OK) return kErrCannotRender;
  if (rate <= 0 || channels < 1 || channels > 2) return kErrNoAudio;
  *pcm = MakePcmFormat(static_cast<uint32_t>(rate), static_cast<uint16_t>(channels), 16);
  g->channels = static_cast<uint32_t>(channels);
  g->rendered = true;
  return 0;
}

int MediaGraphRun(MediaGraph* g, MediaSampleCallback callback, void* user) {
  if (!g || !callback) return kErrInvalidParam;
  if (!g->rendered) return kErrNotRendered;
  std::vector<uint8_t> block(65536);
  for (;;) {
    size_t done = 0;
    const int r = mpg123_read(g->handle, block.data(), block.size(), &done);
    // Samples are handed over before r is examined, so those that arrive with a final or failing
    // result are not lost. The next read overwrites the block, so the callback must use or copy it
    // before returning.
    if (done > 0) callback(block.data(), done, user);
    if (r == MPG123_OK || r == MPG123_NEW_FORMAT) continue;
    // A decoding error still returns 0 from here; the caller learns of it as kEventAbort from
    // MediaGraphWaitForCompletion.
    g->event = r == MPG123_DONE ? kEventComplete : kEventAbort;
    return 0;
  }
}

// Returns at once and ignores the timeout. Before a run the event is still kEventNone.
int MediaGraphWaitForCompletion(MediaGraph* g, uint32_t, int* event) {
  if (!g || !event) return kErrInvalidParam;
  *event = g->event;
  return 0;
}

void MediaGraphRelease(MediaGraph* g) {
  if (!g) return;
  if (g->handle) mpg123_delete(g->handle);
  delete g;
}

}  // namespace plat
