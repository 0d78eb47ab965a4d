// The sound converter on Ogg Vorbis streams built from the fuzz bytes: the bytes choose the
// links (each with the real headers of one of a few encoder settings), the packets (real
// encoded audio, or raw bytes in their place), each page's granule position and where to
// seek, and libogg writes the pages with their checksums right. Nine inputs in ten so reach
// the Vorbis decoder and the converter's handling of what it reports: chained links of
// other layouts, granule positions that lie, holes, a cut last page. The headers stay whole
// (fuzz_oggmended changes them): a damaged header makes libvorbisfile leak at open, and
// every leak (suppressed, it is the library's) costs a check of the whole heap, more than
// the input.
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "FuzzSound.h"

namespace {

struct Packet {
  std::vector<uint8_t> bytes;
  int64_t granule = 0;
};

// One encoder setting: its three headers and a few audio packets of a short sound.
struct Setting {
  Packet headers[3];
  std::vector<Packet> audio;
};

Packet Copy(const ogg_packet& p) {
  return {std::vector<uint8_t>(p.packet, p.packet + p.bytes), p.granulepos};
}

Setting Encode(int channels, long rate) {
  Setting s;
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, 0.0f) != 0) std::abort();
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "TITLE", "fuzz");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_packet h[3];
  vorbis_analysis_headerout(&vd, &vc, &h[0], &h[1], &h[2]);
  for (int i = 0; i < 3; ++i) s.headers[i] = Copy(h[i]);
  // A tone with a little noise, 3000 samples, then the end.
  for (int done = 0; done < 3000; done += 500) {
    float** buffer = vorbis_analysis_buffer(&vd, 500);
    for (int i = 0; i < 500; ++i)
      for (int c = 0; c < channels; ++c)
        buffer[c][i] = 0.5f * std::sin(float(done + i) * 0.05f * float(c + 1)) +
                       0.01f * float(((done + i) * 7919 + c * 104729) % 200 - 100) / 100;
    vorbis_analysis_wrote(&vd, 500);
  }
  vorbis_analysis_wrote(&vd, 0);
  while (vorbis_analysis_blockout(&vd, &vb) == 1) {
    vorbis_analysis(&vb, nullptr);
    vorbis_bitrate_addblock(&vb);
    ogg_packet p;
    while (vorbis_bitrate_flushpacket(&vd, &p) == 1) s.audio.push_back(Copy(p));
  }
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return s;
}

const std::vector<Setting>& Settings() {
  static const std::vector<Setting> settings = {Encode(1, 8000), Encode(2, 22050), Encode(2, 44100),
                                                Encode(1, 11025)};
  return settings;
}

// The fuzz bytes read in order; past their end, zeros.
struct Reader {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
    return w;
  }
  bool More() const { return at < size; }
};

void Append(std::vector<uint8_t>& out, const ogg_page& page) {
  out.insert(out.end(), page.header, page.header + page.header_len);
  out.insert(out.end(), page.body, page.body + page.body_len);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  std::vector<uint8_t> file;
  // A chained second link for one input in four: every link builds its decoder's books,
  // the most of an input's time.
  const int links = in.Byte() % 4 == 3 ? 2 : 1;
  for (int link = 0; link < links; ++link) {
    const Setting& setting = Settings()[in.Byte() % Settings().size()];
    ogg_stream_state os;
    // Each link its own serial number: links sharing one make libvorbisfile leak as well.
    ogg_stream_init(&os, static_cast<int>(in.Word() << 2 | static_cast<uint32_t>(link)));
    for (int i = 0; i < 3; ++i) {
      const Packet& h = setting.headers[i];
      ogg_packet p{};
      p.packet = const_cast<uint8_t*>(h.bytes.data());
      p.bytes = static_cast<long>(h.bytes.size());
      p.b_o_s = i == 0;
      p.packetno = i;
      ogg_stream_packetin(&os, &p);
    }
    ogg_page page;
    while (ogg_stream_flush(&os, &page)) Append(file, page);
    // At least one audio packet: a link of headers alone makes libvorbisfile leak too.
    const int packets = 1 + in.Byte() % 12;
    int64_t granule = 0;
    for (int n = 0; n < packets; ++n) {
      const uint8_t kind = in.Byte();
      Packet audio;
      if (kind < 192 && !setting.audio.empty()) {
        audio = setting.audio[kind % setting.audio.size()];
      } else {
        for (int length = in.Byte(); length > 0; --length) audio.bytes.push_back(in.Byte());
      }
      // The granule position: as counted, a lie from the bytes, none, or the encoder's own.
      const uint8_t how = in.Byte();
      granule += 1024;
      int64_t written = granule;
      if (how % 4 == 1) written = static_cast<int64_t>(uint64_t(in.Word()) << 32 | in.Word());
      if (how % 4 == 2) written = -1;
      if (how % 4 == 3) written = audio.granule;
      ogg_packet p{};
      p.packet = audio.bytes.data();
      p.bytes = static_cast<long>(audio.bytes.size());
      p.e_o_s = n == packets - 1;
      p.granulepos = written;
      p.packetno = 3 + n;
      ogg_stream_packetin(&os, &p);
      if (how & 4) {
        while (ogg_stream_flush(&os, &page)) Append(file, page);
      }
    }
    while (ogg_stream_flush(&os, &page)) Append(file, page);
    ogg_stream_clear(&os);
  }
  // One or two seeks, where the bytes say: seeking a chained stream builds decoders again,
  // most of an input's time, and the fuzzer finds the places that matter.
  fuzzsound::Seeks seeks;
  seeks.count = static_cast<uint8_t>(1 + in.Byte() % 2);
  for (int i = 0; i < seeks.count; ++i)
    seeks.at[i] = static_cast<uint16_t>(in.Byte() + (in.Byte() & 1) * 256);
  // One input in sixteen is cut short, as a download that stopped (a cut chained stream is
  // another of libvorbisfile's leaks at open).
  if (in.Byte() >= 0xF0) {
    const size_t keep = file.size() - std::min<size_t>(file.size(), in.Byte());
    file.resize(keep);
  }
  return fuzzsound::ConvertBytes(file.data(), file.size(), seeks);
}
