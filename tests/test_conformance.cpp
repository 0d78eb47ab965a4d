// Every file of the two public picture suites (PngSuite and the BMP Suite) through the
// engine's readers: good files must give the reference pixels (as RGBA8 hashes), bad files
// must be refused or at least end cleanly. The manifests name the expected result.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Sha256.h"
#include "TestSupport.h"
#include "engine/BaseImage.h"
#include "engine/File.h"
#include "engine/Memory.h"

namespace {

// One manifest line, with cells looked up by column name. A column the line lacks reads as an
// empty string, so callers can test for a missing value with `empty()` and need no separate
// lookup.
struct Row {
  std::string suite;
  std::map<std::string, std::string> fields;
  const std::string& operator[](const std::string& key) const {
    // The operator returns a reference, so the fallback string must outlive the call.
    static const std::string empty;
    auto it = fields.find(key);
    return it == fields.end() ? empty : it->second;
  }
};

// The first line that has cells supplies the column names, and each later line becomes a row keyed
// by them. A file that can't be opened gives no rows and no error; the ManifestsAreThere test
// catches that by its counts.
std::vector<Row> ReadManifest(const std::string& suite) {
  std::ifstream in(testsupport::SharedDir() + "/conformance/" + suite + "/manifest.tsv");
  std::vector<Row> rows;
  std::string line;
  std::vector<std::string> columns;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, '\t')) cells.push_back(cell);
    if (columns.empty()) {
      columns = cells;
      continue;
    }
    Row row{suite, {}};
    // Splitting with getline yields no cell after a trailing tab, so a line can have fewer cells
    // than the header. Both bounds are needed, and the columns left over read as empty.
    for (size_t i = 0; i < columns.size() && i < cells.size(); ++i) row.fields[columns[i]] = cells[i];
    rows.push_back(row);
  }
  return rows;
}

std::vector<Row> AllRows() {
  std::vector<Row> rows = ReadManifest("pngsuite");
  std::vector<Row> bmp = ReadManifest("bmpsuite");
  rows.insert(rows.end(), bmp.begin(), bmp.end());
  return rows;
}

// Where the engine's rules differ from the generic reference on purpose. The engine's hash
// is what the test checks; this table says why it differs, and the colours alone must
// still agree with the generic reference.
const std::map<std::string, const char*> kDeliberateDifferences = {
    {"basi4a08.png", "grey with alpha keeps the grey, drops the alpha"},
    {"basi4a16.png", "grey with alpha keeps the grey, drops the alpha"},
    {"basn4a08.png", "grey with alpha keeps the grey, drops the alpha"},
    {"basn4a16.png", "grey with alpha keeps the grey, drops the alpha"},
    {"bgai4a08.png", "grey with alpha keeps the grey, drops the alpha"},
    {"bgai4a16.png", "grey with alpha keeps the grey, drops the alpha"},
    {"bgbn4a08.png", "grey with alpha keeps the grey, drops the alpha"},
    {"bggn4a16.png", "grey with alpha keeps the grey, drops the alpha"},
    {"tbbn0g04.png", "grey with a transparent level becomes grey+alpha, and the alpha is dropped"},
    {"tbwn0g16.png", "grey with a transparent level becomes grey+alpha, and the alpha is dropped"},
    {"g/rgb32.bmp", "32-bit BMP without bit fields takes its fourth byte as alpha (here 0)"},
    {"q/rgb32fakealpha.bmp", "32-bit BMP without bit fields takes its fourth byte as alpha"},
};

std::string PathOf(const Row& row) {
  return testsupport::SharedDir() + "/conformance/" + row.suite + "/" + row["file"];
}

// The manifest's transforms: rows top to bottom without padding; palette and grey entries
// opaque; the 16-bit grey format's low byte; channels narrower than 8 bits widen as
// v * 255 / max; a missing alpha is 255.
std::vector<uint8_t> ToRgba(const BASEIMAGE& image) {
  const PIXELFORMAT& f = image.format;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(image.width) * image.height * 4);
  // The zero width is handled first because the widening would divide by zero. Example for a 5-bit
  // channel with mask 0x7C00 at bit 10: 0x4000 gives 16, and 16 * 255 / 31 is 131. A 10-bit
  // channel keeps its top 8 bits, so 1023 becomes 255.
  auto channel = [](uint32_t v, uint32_t mask, int loc, int width, uint32_t missing) -> uint32_t {
    if (width == 0) return missing;
    uint32_t c = (v & mask) >> loc;
    return width >= 8 ? c >> (width - 8) : c * 255 / ((1u << width) - 1);
  };
  for (int y = 0; y < image.height; ++y) {
    // Rows are stepped by pitch, not by width times pixel size, so padding at a row's end never
    // reaches the hash.
    const uint8_t* row = static_cast<const uint8_t*>(image.pixels) + static_cast<size_t>(y) * image.pitch;
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = row + x * f.pixelByte;
      uint32_t v = 0;
      // The lowest address holds the lowest bits, whatever the host's byte order: bytes 00 7C
      // become 0x7C00, ready for the masks.
      for (int i = 0; i < f.pixelByte; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
      if (f.pixelByte == 1) {
        out.insert(out.end(), {f.palette[v].red, f.palette[v].green, f.palette[v].blue, 255});
        continue;
      }
      out.push_back(static_cast<uint8_t>(channel(v, f.redMask, f.redLoc, f.redWidth, 0)));
      out.push_back(static_cast<uint8_t>(channel(v, f.greenMask, f.greenLoc, f.greenWidth, 0)));
      out.push_back(static_cast<uint8_t>(channel(v, f.blueMask, f.blueLoc, f.blueWidth, 0)));
      out.push_back(static_cast<uint8_t>(channel(v, f.alphaMask, f.alphaLoc, f.alphaWidth, 255)));
    }
  }
  return out;
}

// Hashes the pixels without each fourth byte, so two pictures that differ only in alpha get the
// same hash.
std::string RgbHash(const std::vector<uint8_t>& rgba) {
  std::vector<uint8_t> rgb;
  for (size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), rgba.begin() + i, rgba.begin() + i + 3);
  return testsupport::Sha256Hex(rgb.data(), rgb.size());
}

// The same picture through the engine's own converter must agree with the transforms.
void ExpectConverterAgrees(const BASEIMAGE& image, const std::vector<uint8_t>& rgba) {
  PIXELFORMAT argb{};
  MakeARGB8ColorData(&argb);
  std::vector<uint8_t> bgra(rgba.size());
  // The pitch of width * 4 leaves no padding, matching the layout ToRgba builds. A failed ASSERT
  // returns from this helper only, so the calling test still frees the image.
  ASSERT_EQ(ConvertImagePixels(bgra.data(), image.width * 4, &argb, &image, nullptr, nullptr, 0, 0, 0, 0), 0);
  // An ARGB8 pixel lies in memory as blue, green, red, alpha. Swapping bytes 0 and 2 turns 33 22
  // 11 FF into 11 22 33 FF, the order of the RGBA bytes.
  for (size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  EXPECT_EQ(bgra, rgba) << "ConvertImagePixels to ARGB8";
}

// Returns -2 when the memory stream won't open and the reader's own result otherwise. The "reject"
// rows demand exactly -1, so a stream failure can't pass for a refused picture.
int Decode(const std::string& path, BASEIMAGE* image) {
  std::string bytes = testsupport::ReadFile(path);
  StreamData s{};
  if (OpenMemStreamData(bytes.data(), bytes.size(), &s) < 0) return -2;
  int result = DecodeImageStream(&s, image);
  CloseStreamData(&s);
  return result;
}

class Conformance : public ::testing::TestWithParam<Row> {};

}  // namespace

TEST_P(Conformance, MatchesTheManifest) {
  const Row& row = GetParam();
  const std::string& expect = row["expect"];
  BASEIMAGE image{};
  // Taken before decoding, so the later comparisons count only blocks this picture left behind.
  const int blocksBefore = GetMemoryBlockCount();
  int result = Decode(PathOf(row), &image);
  if (result != 0) {
    EXPECT_EQ(GetMemoryBlockCount(), blocksBefore) << "a refusing reader frees what it allocated";
  }
  if (expect == "reject") {
    EXPECT_EQ(result, -1);
    // With no pixels left behind, this branch has nothing to free before it returns.
    EXPECT_EQ(image.pixels, nullptr);
    return;
  }
  if (expect == "no-crash" || expect == "either") {
    // Either outcome is acceptable; the sanitizers watch the decode itself.
    if (result == 0) {
      std::vector<uint8_t> rgba = ToRgba(image);
      std::string hash = testsupport::Sha256Hex(rgba.data(), rgba.size());
      const std::string& ref = row["engine_rgba_sha256"];
      // The verdict is only printed, never asserted. The colour hash is compared only after the
      // full hash fails, which separates an alpha difference from a real one.
      const char* verdict = ref.empty()                        ? "no reference"
                            : hash == ref                        ? "matches the reference"
                            : RgbHash(rgba) == row["rgb_sha256"] ? "same colours, alpha differs from the reference"
                                                                 : "differs from the reference";
      std::printf("%s: decoded %dx%d, %s\n", row["file"].c_str(), image.width, image.height, verdict);
    } else {
      std::printf("%s: refused\n", row["file"].c_str());
    }
    FreeBaseImage(&image);
    EXPECT_EQ(GetMemoryBlockCount(), blocksBefore);
    return;
  }
  // Stops here on a failed decode, since the code below reads the pixels.
  ASSERT_EQ(result, 0) << row["file"];
  EXPECT_EQ(image.width, std::stoi(row["width"]));
  EXPECT_EQ(image.height, std::stoi(row["height"]));
  std::vector<uint8_t> rgba = ToRgba(image);
  EXPECT_EQ(testsupport::Sha256Hex(rgba.data(), rgba.size()), row["engine_rgba_sha256"]) << row["file"];
  // The table is checked both ways using the manifest's two hashes: a listed file whose hashes
  // agree fails, and so does an unlisted file whose hashes differ.
  if (kDeliberateDifferences.count(row["file"])) {
    EXPECT_NE(row["engine_rgba_sha256"], row["rgba_sha256"]) << "listed as a deliberate difference";
    EXPECT_EQ(RgbHash(rgba), row["rgb_sha256"]) << "colours agree with the generic reference";
  } else {
    EXPECT_EQ(row["engine_rgba_sha256"], row["rgba_sha256"]) << "an undocumented difference";
  }
  ExpectConverterAgrees(image, rgba);
  FreeBaseImage(&image);
  EXPECT_EQ(GetMemoryBlockCount(), blocksBefore);
}

TEST(ConformanceSuites, ManifestsAreThere) {
  // A missing or cut manifest would otherwise just generate fewer conformance tests, and the run
  // would still look good.
  EXPECT_EQ(ReadManifest("pngsuite").size(), 175u);
  EXPECT_EQ(ReadManifest("bmpsuite").size(), 91u);
}

INSTANTIATE_TEST_SUITE_P(Suites, Conformance, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // needs unique names. The suite prefix keeps the two suites apart:
                           // "g/rgb32.bmp" becomes "bmpsuite_g_rgb32_bmp".
                           std::string name = info.param.suite + "_" + info.param["file"];
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });
