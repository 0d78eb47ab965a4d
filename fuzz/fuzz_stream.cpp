// Byte streams over a memory block and over a file, driven by a script of reads and seeks
// and checked against the rules each one follows.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/File.h"

namespace {

// The state a stream should be in, moved by the same script as the real one. After each step the
// position and the end flag are compared with what the stream reports.
struct Model {
  int64_t size, position = 0;
  bool end = false;
};

// Origin 0 counts from the start, 1 from the current position, and 2 from the end. The result is
// not clamped and may be negative or beyond size, because the two checks treat such targets
// differently.
int64_t Target(const Model& m, int64_t offset, int origin) {
  return origin == 0 ? offset : origin == 1 ? m.position + offset : m.size + offset;
}

// Memory stream: seeks clamp; a tail shorter than an element is still handed out as one.
void CheckMemory(const std::vector<uint8_t>& block, const uint8_t* script, size_t length) {
  StreamData s{};
  if (OpenMemStreamData(block.data(), block.size(), &s) < 0) abort();
  Model m{static_cast<int64_t>(block.size())};
  // The largest request is 8 * 39 = 312 bytes, so buffer[bytes] below stays in range even after a
  // full read.
  std::vector<uint8_t> buffer(8 * 40);
  // Each step takes three script bytes: the operation and two arguments. Operation 2 moves
  // nothing, but the state comparison still runs; one or two leftover bytes are ignored.
  for (size_t i = 0; i + 3 <= length; i += 3) {
    int op = script[i] % 3;
    if (op == 0) {
      size_t e = script[i + 1] % 9, n = script[i + 2] % 40;
      // Refilled before each read, so that an intact 0xee just after the delivered bytes shows the
      // read stopped there.
      std::fill(buffer.begin(), buffer.end(), 0xee);
      size_t got = StreamRead(buffer.data(), e, n, &s);
      size_t expect = 0, bytes = 0;
      if (e && n) {
        // Only a read that starts at the end raises the flag; one that merely arrives there leaves
        // it clear.
        if (m.position >= m.size) {
          m.end = true;
        } else {
          int64_t remain = m.size - m.position;
          expect = std::min<int64_t>(n, remain / e);
          bytes = expect * e;
          // With 10 bytes left, e = 4 and n = 5, the first read gives 2 elements (8 bytes). The
          // next finds 2 bytes left, and they count as one element.
          if (expect == 0) bytes = remain, expect = 1;
          if (memcmp(buffer.data(), block.data() + m.position, bytes) != 0) abort();
          m.position += bytes;
          m.end = false;
        }
      }
      if (got != expect || buffer[bytes] != 0xee) abort();
    } else if (op == 1) {
      int64_t offset = static_cast<int8_t>(script[i + 1]) * 3;
      int origin = script[i + 2] % 3;
      if (StreamSeek(&s, offset, origin) != 0) abort();
      m.position = std::clamp<int64_t>(Target(m, offset, origin), 0, m.size);
      m.end = false;
    }
    if (StreamTell(&s) != m.position || (s.functions->isEnd(s.handle) != 0) != m.end) abort();
  }
  CloseStreamData(&s);
}

// Plain file: only whole elements; the position may pass the end.
void CheckFile(const std::vector<uint8_t>& block, const uint8_t* script, size_t length, int background) {
  // Static, because the exit handler reads it after this function has returned. The folder is made
  // once per process, and the file in it is rewritten on each call.
  static char folder[] = "/tmp/fuzz-stream-XXXXXX";
  static const std::string path = [] {
    if (!mkdtemp(folder)) abort();
    std::atexit([] {
      std::remove((std::string(folder) + "/block.bin").c_str());
      std::remove(folder);
    });
    return std::string(folder) + "/block.bin";
  }();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) abort();
  std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
  const FileAccessTable* t = GetPlainFileAccessTable();
  DataFile f = t->open(path.c_str(), background, 1, 0);
  if (!f) abort();
  Model m{static_cast<int64_t>(block.size())};
  std::vector<uint8_t> buffer(8 * 40);
  for (size_t i = 0; i + 3 <= length; i += 3) {
    int op = script[i] % 3;
    if (op == 0) {
      size_t e = script[i + 1] % 9, n = script[i + 2] % 40;
      size_t got = t->read(buffer.data(), e, n, f);
      size_t expect = 0;
      // Unlike the memory check, n is not tested: a read of zero elements still raises the end
      // flag when less than one element remains.
      if (e) {
        int64_t remain = m.size - m.position;
        // A short tail is not delivered. With 10 bytes, e = 4 and n = 5, the first read stops at
        // 8; the next returns 0, raises the flag and stays at 8. Later successful reads do not
        // clear the flag, only an accepted seek does.
        if (remain <= 0 || remain < static_cast<int64_t>(e)) {
          m.end = true;
        } else {
          expect = std::min<int64_t>(n, remain / e);
          if (memcmp(buffer.data(), block.data() + m.position, expect * e) != 0) abort();
          m.position += expect * e;
        }
      }
      if (got != expect) abort();
    } else if (op == 1) {
      int64_t offset = static_cast<int8_t>(script[i + 1]) * 3;
      int origin = script[i + 2] % 3;
      int64_t target = Target(m, offset, origin);
      int r = t->seek(f, offset, origin);
      // A seek must fail exactly when its target is negative, and then both position and flag stay
      // as they were.
      if ((target < 0) != (r != 0)) abort();
      if (target >= 0) m.position = target, m.end = false;
    }
    if (t->tell(f) != m.position || (t->isEnd(f) != 0) != m.end) abort();
  }
  t->close(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte times four is the block length, capped by the input: 3 gives a 12-byte block,
  // and the rest is the script for both checks.
  size_t split = std::min<size_t>(data[0] * 4, size - 1);
  std::vector<uint8_t> block(data + 1, data + 1 + split);
  CheckMemory(block, data + 1 + split, size - 1 - split);
  CheckFile(block, data + 1 + split, size - 1 - split, data[1] & 1);
  return 0;
}
