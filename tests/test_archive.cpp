// Archives: folders packed by the builder and read back through the engine's file table,
// the lookup order, letter case and separators, keys, compressed entries, the
// decompressor's rules and damaged archives.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../tools/arcpack/ArchiveBuilder.h"
#include "Areas.h"
#include "ArchiveFormat.h"
#include "TestSupport.h"
#include "engine/BaseImage.h"
#include "engine/File.h"
#include "engine/Memory.h"

using testsupport::ScratchDir;
using testsupport::WriteFile;
namespace fs = std::filesystem;

namespace {

using Tree = std::map<std::string, std::string>;  // "folder/name" -> bytes

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on every
// run and a failure can be repeated. Such data has almost nothing to compress and exercises the
// literal path.
std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Stepping by 7 modulo 5 visits the words in the order 0, 2, 4, 1, 3 and then repeats, which gives
// the compressor matches at a short, regular distance. The last word is cut to reach the exact
// size.
std::string Repetitive(size_t size) {
  std::string s;
  const char* words[] = {"pokopen ", "tile ", "flip ", "\xff\x00\xfe", "board "};
  for (size_t i = 0; s.size() < size; ++i) s += words[(i * 7) % 5];
  s.resize(size);
  return s;
}

// A tree shaped like the game's content folder.
Tree ContentLikeTree() {
  std::string shared = testsupport::SharedDir() + "/conformance/";
  // Covers the sizes and shapes that matter: an empty file, a single byte, noise longer than 65536
  // bytes, text that compresses well, and files one and two folders down. A shared picture that is
  // missing reads as empty.
  return {
      {"title.dat", testsupport::ReadFile(shared + "pngsuite/basn2c08.png")},
      {"back.dat", testsupport::ReadFile(shared + "bmpsuite/g/rgb24.bmp")},
      {"pal.dat", testsupport::ReadFile(shared + "bmpsuite/g/pal8.bmp")},
      {"empty.dat", ""},
      {"one.dat", "1"},
      {"noise.bin", Noise(70000, 5)},
      {"text.txt", Repetitive(50000)},
      {"sub/deeper/leaf.dat", Repetitive(3000) + Noise(3000, 9)},
      {"sub/x.dat", "x in sub"},
  };
}

// Walks the path one part at a time from the root. For "sub/deeper/leaf.dat" it finds or makes
// "sub", then "deeper" in it, and puts the file there, so the tree needs no entries for folders.
void AddToTree(archive::BuildEntry* root, const std::string& path, const std::string& data) {
  archive::BuildEntry* at = root;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) {
      archive::BuildEntry file;
      file.name = part;
      file.data.assign(data.begin(), data.end());
      at->children.push_back(std::move(file));
      return;
    }
    // An existing folder is used again, so that "sub/x.dat" and "sub/deeper/leaf.dat" end up under
    // one "sub".
    archive::BuildEntry* next = nullptr;
    for (auto& child : at->children)
      if (child.directory && child.name == part) next = &child;
    if (!next) {
      archive::BuildEntry folder;
      folder.name = part;
      folder.directory = true;
      at->children.push_back(std::move(folder));
      // The pointer is taken after the insertion, since growing the vector may move its elements.
      // The entry behind "at" stays put because the list that holds it is not changed here.
      next = &at->children.back();
    }
    at = next;
    start = slash + 1;
  }
}

// Builds the archive in memory. The map is sorted, so files are added in the same order every
// time. A null key is passed on as such, and the tests then read the archive without setting a
// key.
std::vector<uint8_t> Pack(const Tree& tree, bool compress, const char* key = nullptr, uint16_t version = 4) {
  archive::BuildEntry root;
  root.directory = true;
  for (const auto& [path, data] : tree) AddToTree(&root, path, data);
  archive::BuildOptions options;
  options.compress = compress;
  options.keyString = key;
  options.version = version;
  return archive::BuildArchive(root, options);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// Reads a file through the installed table in uneven pieces; false when it does not open.
bool ReadThroughEngine(const std::string& path, std::string* out) {
  DataFile f = OpenDataFile(path.c_str());
  if (!f) return false;
  out->clear();
  // An odd size, so that the pieces do not line up with round block sizes inside the reader.
  char buffer[777];
  size_t got;
  while ((got = ReadDataFile(buffer, 1, sizeof buffer, f)) > 0) out->append(buffer, got);
  // The end shows only after a read that found nothing, which the loop has just made.
  // InnerFileReadSeekAndEndRules checks that merely reaching the last byte is not enough.
  EXPECT_EQ(IsDataFileEnd(f), -1);
  CloseDataFile(f);
  return true;
}

}  // namespace

TEST(Archive, EveryFileReadsBackByteForByte) {
  struct Variant {
    bool compress;
    const char* key;
    uint16_t version;
  } variants[] = {
      {false, nullptr, 4}, {true, nullptr, 4},       {false, "pokopen", 4}, {true, "pokopen", 4},
      {true, "twelve-chars", 4}, {true, "a", 2},     {false, "key", 0},     {false, nullptr, 1},
      {true, "ab", 3},
  };
  Tree tree = ContentLikeTree();
  for (const Variant& v : variants) {
    // Made anew in each round: the folder is emptied when the object is built, and the old working
    // folder returns when it goes, so no archive is left over from the variant before.
    ScratchDir dir("archive-roundtrip");
    WriteBytes("dat.ARK", Pack(tree, v.compress, v.key, v.version));
    // The key must be in place before the first open, since that is when the archive's header is
    // read.
    SetArchiveKeyString(v.key);
    for (const auto& [path, data] : tree) {
      std::string back;
      ASSERT_TRUE(ReadThroughEngine("dat/" + path, &back)) << path << " version " << v.version;
      EXPECT_EQ(back, data) << path << " compress " << v.compress << " version " << v.version;
    }
    // Drops the open archive before the next variant puts another one, with another key, under the
    // same name.
    EndFileAccess();
  }
}

TEST(Archive, CompressionShrinksRepetitiveFiles) {
  Tree tree = {{"text.txt", Repetitive(50000)}};
  // Asks for a packed size below a quarter of the plain one, a margin that a compressor finding
  // few matches would miss.
  EXPECT_LT(Pack(tree, true).size() * 4, Pack(tree, false).size());
}

TEST(Archive, KeyLongerThanTwelveIsCut) {
  ScratchDir dir("archive-longkey");
  WriteBytes("dat.ARK", Pack({{"a.txt", "secret"}}, false, "twelve-chars"));
  // The archive was built with the first 12 characters alone, so it opens only if the rest of this
  // longer key is ignored.
  SetArchiveKeyString("twelve-chars-and-more");
  std::string back;
  ASSERT_TRUE(ReadThroughEngine("dat/a.txt", &back));
  EXPECT_EQ(back, "secret");
}

TEST(Archive, WholeFileIsScrambled) {
  std::vector<uint8_t> bytes = Pack({{"a.txt", "plain words in the archive"}}, false, "k");
  std::string s(bytes.begin(), bytes.end());
  // File data, file names and the magic at the start must all be hidden. The name is searched for
  // in capitals, the letter case being something lookups ignore.
  EXPECT_EQ(s.find("plain words"), std::string::npos);
  EXPECT_EQ(s.find("A.TXT"), std::string::npos);
  EXPECT_NE(s.substr(0, 2), "AK");
}

TEST(Archive, WrongKeyMeansNoArchive) {
  ScratchDir dir("archive-wrongkey");
  WriteBytes("dat.ARK", Pack({{"a.txt", "from archive"}}, true, "right"));
  SetArchiveKeyString("wrong");
  std::string back;
  // There is no plain file yet, so nothing can be opened. With one in place the same path works:
  // an archive that cannot be read counts as absent, unlike a readable archive that lacks the
  // entry.
  EXPECT_FALSE(ReadThroughEngine("dat/a.txt", &back));
  fs::create_directories("dat");
  WriteFile("dat/a.txt", "plain");
  ASSERT_TRUE(ReadThroughEngine("dat/a.txt", &back));
  EXPECT_EQ(back, "plain");
}

TEST(Archive, AlternativeKeyIsTriedWhenTheMagicIsWrong) {
  ScratchDir dir("archive-altkey");
  std::vector<uint8_t> bytes = Pack({{"a.txt", "alternative"}}, false, nullptr);
  uint8_t key[archive::kKeySize];
  archive::DeriveKey(nullptr, key);
  // Scrambling twice with the same key and start position gives back the input, so this undoes the
  // builder's pass. The bytes are then scrambled again under the alternative key, which the
  // builder offers no option for.
  archive::Scramble(bytes.data(), bytes.size(), 0, key);  // back to clear bytes
  // Changes the key in place, so the default key has to be used before this line.
  archive::AlternativeKey(key);
  archive::Scramble(bytes.data(), bytes.size(), 0, key);
  WriteBytes("dat.ARK", bytes);
  std::string back;
  ASSERT_TRUE(ReadThroughEngine("dat/a.txt", &back));
  EXPECT_EQ(back, "alternative");
}

TEST(Archive, LookupFindsTheSameEntryWhateverTheCaseAndSeparators) {
  ScratchDir dir("archive-case");
  WriteBytes("dat.ARK", Pack({{"Title.dat", "T"}, {"sub/Leaf.dat", "L"}}, true));
  std::string cwd = fs::current_path().string();
  // Mixes letter case, both separators, doubled separators and the dot folders. They all name one
  // entry, so the path must be brought to one form before the names are compared.
  const char* paths[] = {"dat/title.dat",         "DAT/TITLE.DAT",        "dat\\Title.dat",
                         "./dat//title.dat",      "dat/sub/../title.dat", "Dat\\\\tItLe.DaT",
                         "dat/./sub/../TITLE.dat"};
  for (const char* p : paths) {
    std::string back;
    ASSERT_TRUE(ReadThroughEngine(p, &back)) << p;
    EXPECT_EQ(back, "T") << p;
  }
  std::string back;
  // An absolute path must find the same archive as a relative one, here with an entry in a
  // subfolder.
  ASSERT_TRUE(ReadThroughEngine(cwd + "/dat/SUB\\leaf.DAT", &back));
  EXPECT_EQ(back, "L");
  // A folder name never matches as a file, and a missing entry fails: the plain file is not tried.
  EXPECT_FALSE(ReadThroughEngine("dat/sub", &back));
  fs::create_directories("dat");
  // The plain file exists and still is not found: once the folder's archive is open, its directory
  // decides by itself in the default order.
  WriteFile("dat/only-plain.txt", "p");
  EXPECT_FALSE(ReadThroughEngine("dat/only-plain.txt", &back));
}

TEST(Archive, TwoByteNamesKeepTheirSecondByte) {
  ScratchDir dir("archive-cp932");
  // "表" ends in 0x5C ('\') and "ヂ" in 0x61 ('a'): neither may split or change case.
  WriteBytes("dat.ARK", Pack({{"表.txt", "hyou"}, {"ヂ.txt", "di"}, {"ア.txt", "a"}}, false));
  std::string back;
  ASSERT_TRUE(ReadThroughEngine("dat/表.TXT", &back));
  EXPECT_EQ(back, "hyou");
  // In code page 932 "ヂ" is 0x83 0x61 and "ア" is 0x83 0x41, which differ just as "a" and "A" do.
  // Folding the second byte would make the two names equal and could return the wrong file.
  ASSERT_TRUE(ReadThroughEngine("DAT/ヂ.txt", &back));
  EXPECT_EQ(back, "di");
  ASSERT_TRUE(ReadThroughEngine("dat/ア.txt", &back));
  EXPECT_EQ(back, "a");
}

TEST(Archive, DefaultOrderPrefersTheArchiveAndTheSettingPrefersPlainFiles) {
  ScratchDir dir("archive-order");
  WriteBytes("dat.ARK", Pack({{"both.txt", "archive"}, {"arc-only.txt", "A"}}, false));
  fs::create_directories("dat");
  WriteFile("dat/both.txt", "plain");
  WriteFile("dat/plain-only.txt", "P");
  std::string back;
  // The file exists in both places with different contents, so the text that comes back tells
  // which source was used.
  ASSERT_TRUE(ReadThroughEngine("dat/both.txt", &back));
  EXPECT_EQ(back, "archive");
  EXPECT_FALSE(ReadThroughEngine("dat/plain-only.txt", &back));
  // Reverses the order without closing anything. Each source still backs up the other:
  // plain-only.txt now opens, and arc-only.txt comes from the archive because no plain file has
  // that name.
  SetPreferPlainFiles(1);
  ASSERT_TRUE(ReadThroughEngine("dat/both.txt", &back));
  EXPECT_EQ(back, "plain");
  ASSERT_TRUE(ReadThroughEngine("dat/plain-only.txt", &back));
  EXPECT_EQ(back, "P");
  ASSERT_TRUE(ReadThroughEngine("dat/arc-only.txt", &back));
  EXPECT_EQ(back, "A");
  // With archives switched off only the plain folder counts.
  SetPreferPlainFiles(0);
  // The preference is put back first, so the results below come from this switch and not from the
  // earlier setting.
  SetUseArchive(0);
  EXPECT_FALSE(ReadThroughEngine("dat/arc-only.txt", &back));
  ASSERT_TRUE(ReadThroughEngine("dat/both.txt", &back));
  EXPECT_EQ(back, "plain");
}

TEST(Archive, ShortestFolderPrefixWinsAndTheCacheFollowsIt) {
  ScratchDir dir("archive-prefix");
  fs::create_directories("game");
  WriteBytes("game.ARK", Pack({{"dat/a.txt", "outer"}, {"other/b.txt", "B"}}, false));
  // Both archives could serve "game/dat/a.txt": game.ARK as "dat/a.txt" and game/dat.ARK as
  // "a.txt". The search runs from the outermost folder inward, so game.ARK is met first.
  WriteBytes("game/dat.ARK", Pack({{"a.txt", "inner"}}, false));
  std::string back;
  ASSERT_TRUE(ReadThroughEngine("game/dat/a.txt", &back));
  EXPECT_EQ(back, "outer");
  ASSERT_TRUE(ReadThroughEngine("game/other/b.txt", &back));  // same archive, from the cache
  EXPECT_EQ(back, "B");
  // A path outside the cached prefix is looked up afresh.
  fs::create_directories("elsewhere");
  WriteFile("elsewhere/c.txt", "C");
  ASSERT_TRUE(ReadThroughEngine("elsewhere/c.txt", &back));
  EXPECT_EQ(back, "C");
  // The path begins with the inner archive's folder but leaves it again. Once resolved it is
  // game/other/b.txt, which game.ARK holds.
  ASSERT_TRUE(ReadThroughEngine("game/dat/../other/b.txt", &back));
  EXPECT_EQ(back, "B");
}

TEST(Archive, ParentFoldersOfTheRequestResolveBeforeTheLookup) {
  ScratchDir dir("archive-dotdot");
  WriteBytes("dat.ARK", Pack({{"a.txt", "archived"}}, false));
  WriteFile("a.txt", "beside");
  fs::create_directories("dat");
  std::string back;
  // "dat/.." is the current folder: the archive of "dat" has no say.
  ASSERT_TRUE(ReadThroughEngine("dat/../a.txt", &back));
  EXPECT_EQ(back, "beside");
  // Here the dots lead back to "dat" itself, so its archive applies. The folder "x" does not
  // exist, which shows that the path is worked out as text and not on the disk.
  ASSERT_TRUE(ReadThroughEngine("dat/x/../a.txt", &back));
  EXPECT_EQ(back, "archived");
}

TEST(Archive, ExtensionSetting) {
  ScratchDir dir("archive-ext");
  WriteBytes("dat.pak", Pack({{"a.txt", "pak"}}, false));
  std::string back;
  // With the default extension, dat.pak is just an unrelated file.
  EXPECT_FALSE(ReadThroughEngine("dat/a.txt", &back));
  ASSERT_EQ(SetArchiveExtension("pak"), 0);
  ASSERT_TRUE(ReadThroughEngine("dat/a.txt", &back));
  EXPECT_EQ(back, "pak");
  // A refused value leaves the earlier setting in force, which the next read confirms by still
  // finding dat.pak.
  EXPECT_EQ(SetArchiveExtension("../x"), -1) << "an extension may not leave the folder";
  ASSERT_TRUE(ReadThroughEngine("dat/a.txt", &back));
  EXPECT_EQ(SetArchiveExtension(std::string(64, 'e').c_str()), 0);  // too long: back to ARK
  // Lets go of dat.pak, so the last lookup has to search again; it looks for dat.ARK, and there is
  // none.
  EndFileAccess();
  EXPECT_FALSE(ReadThroughEngine("dat/a.txt", &back));
}

// Going back to the default extension forgets the archive found under the other one.
TEST(Archive, EmptyExtensionForgetsTheLastArchive) {
  ScratchDir dir("archive-ext-reset");
  WriteBytes("dat.pak", Pack({{"a.txt", "pak"}}, false));
  fs::create_directories("dat");
  // A plain file with the same name but other contents makes it visible whether the old archive is
  // still in use.
  WriteFile("dat/a.txt", "plain");
  std::string back;
  ASSERT_EQ(SetArchiveExtension("pak"), 0);
  ASSERT_TRUE(ReadThroughEngine("dat/a.txt", &back));
  EXPECT_EQ(back, "pak");
  ASSERT_EQ(SetArchiveExtension(""), 0);
  // Nothing closes the archive between the two reads, so changing the extension must itself drop
  // the remembered one. Otherwise "pak" would come back.
  ASSERT_TRUE(ReadThroughEngine("dat/a.txt", &back));
  EXPECT_EQ(back, "plain");
}

// An archive beside a folder above the one the program started in (which anyone might
// write to) is never read; archives inside it still are.
TEST(Archive, OnlyArchivesInsideTheStartFolderAreLookedFor) {
  ScratchDir dir("archive-floor");
  fs::create_directories("game/dat");
  WriteBytes("game.ARK", Pack({{"dat/a.txt", "planted"}, {"b.txt", "planted"}}, false));
  WriteFile("game/dat/a.txt", "own");
  WriteFile("game/b.txt", "own");
  WriteBytes("game/sub.ARK", Pack({{"c.txt", "packed"}}, false));
  // Comes after the files are written, as their paths start outside "game", and before the first
  // lookup. From here on game.ARK lies one level above the working folder.
  fs::current_path("game");
  std::string back;
  ASSERT_TRUE(ReadThroughEngine("dat/a.txt", &back));
  EXPECT_EQ(back, "own");
  ASSERT_TRUE(ReadThroughEngine("b.txt", &back));
  EXPECT_EQ(back, "own");
  // Shows that archives still work inside the folder, so the two results above do not come from
  // lookups being off altogether.
  ASSERT_TRUE(ReadThroughEngine("sub/c.txt", &back));
  EXPECT_EQ(back, "packed");
  // Outside the start folder there is no lookup at all: the plain file or nothing.
  EXPECT_FALSE(ReadThroughEngine("../game/dat/zzz.txt", &back));
  ASSERT_TRUE(ReadThroughEngine("../game/b.txt", &back));
  EXPECT_EQ(back, "own");
}

TEST(Archive, InnerFileReadSeekAndEndRules) {
  // Both storage forms must follow the same rules, though one is read from the archive as it is
  // and the other has to be decompressed.
  for (bool compress : {false, true}) {
    ScratchDir dir("archive-inner");
    WriteBytes("dat.ARK", Pack({{"ten.bin", "0123456789"}, {"pad.bin", Repetitive(5000)}}, compress));
    DataFile f = OpenDataFile("dat/ten.bin");
    ASSERT_NE(f, 0u);
    char buffer[16] = {};
    ASSERT_EQ(SeekDataFile(f, 4, 0), 0);
    // Bytes copied / element size, clamped at the data size.
    EXPECT_EQ(ReadDataFile(buffer, 4, 3, f), 1u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_EQ(TellDataFile(f), 10);
    // Standing at position 10 is not yet the end. The flag is set by the read that finds nothing,
    // and the next seek clears it.
    EXPECT_EQ(IsDataFileEnd(f), 0);
    EXPECT_EQ(ReadDataFile(buffer, 4, 3, f), 0u);
    EXPECT_EQ(IsDataFileEnd(f), -1);
    // Origin 1 is the current position, so this aims at 10 - 100. The target is held at 0 and the
    // call still succeeds; a seek past the end is held at 10 in the same way.
    EXPECT_EQ(SeekDataFile(f, -100, 1), 0);
    EXPECT_EQ(TellDataFile(f), 0);
    EXPECT_EQ(IsDataFileEnd(f), 0);
    EXPECT_EQ(SeekDataFile(f, 100, 0), 0);
    EXPECT_EQ(TellDataFile(f), 10);
    // Origin 2 counts from the end, 10 - 3 = 7, so three bytes remain and a request for 16 returns
    // 3.
    EXPECT_EQ(SeekDataFile(f, -3, 2), 0);
    EXPECT_EQ(ReadDataFile(buffer, 1, 16, f), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(IsDataFileReady(f), 1);
    EXPECT_EQ(CloseDataFile(f), 0);
  }
}

TEST(Archive, ManyFilesShareOneArchiveAndItStaysOpenAfterClose) {
  ScratchDir dir("archive-share");
  Tree tree = ContentLikeTree();
  WriteBytes("dat.ARK", Pack(tree, true));
  std::vector<DataFile> files;
  // Forty handles on the same entry, so a position kept in the archive and not in the handle would
  // mix them up.
  for (int i = 0; i < 40; ++i) {
    DataFile f = OpenDataFile("dat/noise.bin");
    ASSERT_NE(f, 0u);
    files.push_back(f);
  }
  // Interleaved reads through one archive file keep every file's own position.
  std::string expect = tree["noise.bin"];
  std::vector<std::string> got(files.size());
  for (int round = 0; round < 20; ++round)
    for (size_t i = 0; i < files.size(); ++i) {
      char buffer[1000];
      // Each handle reads a different amount, from 100 to 139 bytes, so the positions drift apart:
      // after 20 rounds the first stands at 2000 and the last at 2780.
      size_t n = ReadDataFile(buffer, 1, 100 + i, files[i]);
      got[i].append(buffer, n);
    }
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(got[i], expect.substr(0, got[i].size()));
    CloseDataFile(files[i]);
  }
  // On Unix a file that is removed while open stays readable through its handle, so the next read
  // works only if the engine has kept the archive open.
  fs::remove("dat.ARK");  // still open: the next lookups reuse it
  std::string back;
  ASSERT_TRUE(ReadThroughEngine("dat/one.dat", &back));
  EXPECT_EQ(back, "1");
  EndFileAccess();  // releases archives no file uses
  // With the archive released and its file gone from the disk, there is nothing left to find.
  EXPECT_FALSE(ReadThroughEngine("dat/one.dat", &back));
}

TEST(Archive, DamagedArchivesAreRefusedCleanly) {
  Tree tree = ContentLikeTree();
  std::vector<uint8_t> good = Pack(tree, true);
  uint8_t key[archive::kKeySize];
  archive::DeriveKey(nullptr, key);
  std::vector<uint8_t> clear = good;
  // Damage is applied to clear bytes and scrambled again afterwards. Changing the scrambled bytes
  // would not let the test choose the value a field gets.
  archive::Scramble(clear.data(), clear.size(), 0, key);
  // Header fields used here: version at 2, directory size at 4, start of the file data at 8,
  // directory position at 12, and at 16 the file table's offset inside the directory.
  uint32_t dirPos = archive::Read32(clear.data() + 12);
  uint32_t dirSize = archive::Read32(clear.data() + 4);
  // Takes its argument by value, so the scrambling works on a copy.
  auto rescramble = [&](std::vector<uint8_t> bytes) {
    archive::Scramble(bytes.data(), bytes.size(), 0, key);
    return bytes;
  };
  std::vector<std::vector<uint8_t>> damaged;
  damaged.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 20));  // cut header
  damaged.push_back(std::vector<uint8_t>(good.begin(), good.end() - 30));    // cut directory
  {
    auto b = clear;
    archive::Write16(b.data() + 2, 5);  // unknown version
    damaged.push_back(rescramble(b));
  }
  {
    auto b = clear;
    archive::Write32(b.data() + 4, 0x7fffffff);  // directory larger than the file
    damaged.push_back(rescramble(b));
  }
  {
    auto b = clear;
    // The offset counts from the start of the directory, so a value of dirSize + 100 lies past its
    // end although the file itself is intact.
    archive::Write32(b.data() + 16, dirSize + 100);  // file table outside the block
    damaged.push_back(rescramble(b));
  }
  std::mt19937 rng(11);
  // Changes four random bytes of the directory in each of 200 copies, reaching names, offsets and
  // sizes that the hand-made cases leave out. The fixed seed makes a failing copy appear again on
  // the next run.
  for (int i = 0; i < 200; ++i) {
    auto b = clear;
    for (int k = 0; k < 4; ++k) b[dirPos + rng() % dirSize] = static_cast<uint8_t>(rng());
    damaged.push_back(rescramble(b));
  }
  {
    auto b = clear;  // a compressed entry whose data is garbage
    // Overwrites everything between the header and the directory, so the entries are still found
    // but their contents cannot be trusted.
    for (uint32_t i = archive::Read32(b.data() + 8); i < dirPos; ++i) b[i] = static_cast<uint8_t>(rng());
    damaged.push_back(rescramble(b));
  }
  // Taken after the archives are built and before the first is opened, so the difference is what
  // the engine itself holds.
  const int blocksBefore = GetMemoryBlockCount();
  for (const auto& bytes : damaged) {
    ScratchDir dir("archive-damaged");
    WriteBytes("dat.ARK", bytes);
    for (const auto& [path, data] : tree) {
      // Whatever a damaged directory says, reads stay inside the archive file.
      std::string back;
      // A damaged entry may open or be refused, and both are accepted. The test sets a limit on
      // how much comes back, and relies on the read loop ending.
      if (ReadThroughEngine("dat/" + path, &back)) {
        EXPECT_LE(back.size(), bytes.size()) << path;
      }
    }
    EndFileAccess();
    // Compared after EndFileAccess, because until then an archive that was accepted may still hold
    // its directory.
    EXPECT_EQ(GetMemoryBlockCount(), blocksBefore) << "nothing of a damaged archive stays allocated";
  }
}

// ---------------------------------------------------------------------------------------
// The decompressor.

namespace {

// A block starts with 9 bytes: the unpacked size, the packed size including this header, and the
// marker. For the body "abc" the two sizes are 3 and 12. The unpacked size is a parameter so that
// cases can announce a wrong one.
std::vector<uint8_t> Block(uint32_t size, uint8_t marker, std::vector<uint8_t> body) {
  std::vector<uint8_t> b(9);
  archive::Write32(b.data(), size);
  archive::Write32(b.data() + 4, static_cast<uint32_t>(9 + body.size()));
  b[8] = marker;
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::string Decode(const std::vector<uint8_t>& block, int64_t* result) {
  // The first call passes no buffer and gets the announced size; the second fills a buffer of that
  // size. When the first is refused, the buffer stays empty and the second has to fail as well.
  int64_t size = DecodeArchiveData(block.data(), block.size(), nullptr, 0);
  std::string out(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  *result = DecodeArchiveData(block.data(), block.size(), out.data(), out.size());
  return out;
}

}  // namespace

TEST(Decompressor, MarkerRules) {
  // After the marker comes a code: the upper five bits are the length less 4, bit 2 adds a byte of
  // further length worth 32 each, and the low two bits choose the size of the distance, stored
  // less 1. So 6 << 3 with distance byte 0 copies 10 bytes from 1 back. A code equal to the marker
  // means the marker itself, so codes above it are stored one higher.
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    int64_t result;
    std::string output;
  } cases[] = {
      {"literals", Block(3, 0x7E, {'a', 'b', 'c'}), 3, "abc"},
      {"marker twice is one marker", Block(2, 0x7E, {'a', 0x7E, 0x7E}), 2, "a\x7E"},
      {"length 10 at distance 1", Block(11, 0x7E, {'z', 0x7E, 6 << 3 | 0, 0}), 11, std::string(11, 'z')},
      {"distance longer than the length", Block(7, 0x7E, {'a', 'b', 'c', 0x7E, 0 << 3, 2}), 7, "abcabca"},
      // With marker 3 the code 0x29 stands for 0x28: length 5 + 4, one distance byte.
      {"code above the marker counts one less", Block(10, 0x03, {'q', 0x03, 0x29, 0}), 10, std::string(10, 'q')},
      {"two-byte distance", Block(6, 0x7E, {'x', 'y', 0x7E, 0 << 3 | 1, 1, 0}), 6, "xyxyxy"},
      {"extended length", Block(1 + 4 + 32, 0x7E, {'e', 0x7E, 4, 1, 0}), 37, std::string(37, 'e')},
      {"distance before the start", Block(5, 0x7E, {'a', 0x7E, 0, 5}), -1, ""},
      {"output longer than announced", Block(2, 0x7E, {'a', 'b', 'c'}), -1, ""},
      {"output shorter than announced", Block(9, 0x7E, {'a'}), -1, ""},
      {"marker at the very end", Block(1, 0x7E, {'a', 0x7E}), -1, ""},
      {"distance bytes missing", Block(8, 0x7E, {'a', 0x7E, 1, 0}), -1, ""},
      {"three-byte distance size code", Block(8, 0x7E, {'a', 0x7E, 3, 0, 0, 0, 0}), -1, ""},
      {"announced size no block of this length can hold", Block(0xFFFFFFFF, 0x7E, {'a', 'b'}), -1, ""},
  };
  for (const Case& c : cases) {
    int64_t result;
    std::string out = Decode(c.block, &result);
    EXPECT_EQ(result, c.result) << c.what;
    // After a refusal the buffer's contents mean nothing, so they are left unchecked.
    if (c.result >= 0) {
      EXPECT_EQ(out, c.output) << c.what;
    }
  }
  std::vector<uint8_t> ok = Block(3, 0x7E, {'a', 'b', 'c'});
  EXPECT_EQ(DecodeArchiveData(ok.data(), ok.size(), nullptr, 0), 3) << "size only";
  char small[2];
  // Room for 2 bytes where 3 are announced: the call is refused outright and does not fill what
  // fits.
  EXPECT_EQ(DecodeArchiveData(ok.data(), ok.size(), small, sizeof small), -1);
  // Five bytes are less than the 9 of the header, so the fields cannot be read.
  EXPECT_EQ(DecodeArchiveData(ok.data(), 5, nullptr, 0), -1);
  std::vector<uint8_t> lying = ok;
  archive::Write32(lying.data() + 4, 100);  // claims more bytes than there are
  EXPECT_EQ(DecodeArchiveData(lying.data(), lying.size(), nullptr, 0), -1);
}

TEST(Decompressor, RoundTripsWhatTheBuilderCompresses) {
  // Includes the empty input, a single byte, one long run of zeros, noise without matches, and
  // noise between two equal stretches.
  std::vector<std::string> inputs = {"", "a", std::string(100000, '\0'), Noise(30000, 1), Repetitive(200000),
                                     Repetitive(20000) + Noise(500, 2) + Repetitive(20000)};
  std::string longRun(9000, 'r');  // needs extended lengths
  inputs.push_back("start" + longRun + "mid" + longRun);
  // The second copy lies 70003 bytes after the first. A two-byte distance reaches 65536 at most,
  // so a match across that gap needs the third byte.
  std::string far = Noise(70000, 3);
  inputs.push_back(far + "gap" + far);  // needs three-byte distances
  for (const std::string& in : inputs) {
    std::vector<uint8_t> packed = archive::Compress(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    // Exactly as large as the original, so a decoder that wrote one byte more would have to be
    // refused.
    std::string out(in.size(), '\0');
    ASSERT_EQ(DecodeArchiveData(packed.data(), packed.size(), out.data(), out.size()),
              static_cast<int64_t>(in.size()));
    EXPECT_EQ(out, in);
  }
}

TEST(Archive, PicturesAndCompanionsComeFromTheArchiveToo) {
  ScratchDir dir("archive-pictures");
  std::string shared = testsupport::SharedDir() + "/conformance/";
  // The picture title.dat has a companion, title_a.dat, which is loaded as its alpha image. There
  // is no solo_a.dat, and the result tells the two apart: 0 with a companion and 1 without.
  Tree tree = {{"title.dat", testsupport::ReadFile(shared + "bmpsuite/g/rgb24.bmp")},
               {"title_a.dat", testsupport::ReadFile(shared + "pngsuite/basn0g08.png")},
               {"solo.dat", testsupport::ReadFile(shared + "pngsuite/basn2c08.png")}};
  WriteBytes("dat.ARK", Pack(tree, true, "pics"));
  SetArchiveKeyString("pics");
  BASEIMAGE image{}, alpha{};
  // The double separator has to be accepted here too, for the picture and for the companion name
  // made from it.
  EXPECT_EQ(DecodeImageFile("dat//title.dat", &image, &alpha), 0);
  EXPECT_EQ(image.width, 127);
  EXPECT_EQ(alpha.width, 32);
  FreeBaseImage(&image);
  FreeBaseImage(&alpha);
  // No companion was found, so only the colour image is released afterwards.
  EXPECT_EQ(DecodeImageFile("dat//solo.dat", &image, &alpha), 1);
  FreeBaseImage(&image);
}

TEST(Archive, AFolderWithoutArchiveIsSearchedAgainOnTheNextOpen) {
  ScratchDir dir("archive-appears");
  fs::create_directories("dat");
  WriteFile("dat/a.txt", "plain");
  BASEIMAGE image{}, alpha{};
  // This first open finds no archive. If that were remembered for the folder, the archive written
  // next would be overlooked and "plain" would come back.
  EXPECT_EQ(DecodeImageFile("dat/a.txt", &image, &alpha), -1);  // no archive, not a picture
  WriteBytes("dat.ARK", Pack({{"a.txt", "packed"}}, false));
  std::string back;
  ASSERT_TRUE(ReadThroughEngine("dat/a.txt", &back));
  EXPECT_EQ(back, "packed");
}

TEST(Archive, FilesOpenedFromAnArchiveSurviveSwitchingArchivesOff) {
  ScratchDir dir("archive-switch");
  WriteBytes("dat.ARK", Pack({{"a.txt", "still readable"}}, false));
  DataFile f = OpenDataFile("dat/a.txt");
  ASSERT_NE(f, 0u);
  // Switched off while the file is open. The setting affects later opens, and this handle keeps
  // its archive until it is closed.
  SetUseArchive(0);
  char buffer[32] = {};
  // The text is 14 bytes long. The buffer starts as zeros, so the copied text is terminated for
  // the string comparison.
  EXPECT_EQ(ReadDataFile(buffer, 1, sizeof buffer, f), 14u);
  EXPECT_STREQ(buffer, "still readable");
  EXPECT_EQ(TellDataFile(f), 14);
  EXPECT_EQ(CloseDataFile(f), 0);
}
