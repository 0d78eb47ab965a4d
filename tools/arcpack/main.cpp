// arcpack: packs a folder into an archive that the engine reads in place of the folder.
//
//   arcpack [-c] [-k KEY] [-v VERSION] FOLDER [OUTPUT]
//
// -c compresses every file that gets smaller, -k scrambles with the key string KEY (the
// game must set the same one), -v writes an older format version (0 to 4, default 4).
// OUTPUT defaults to FOLDER.ARK beside the folder, which is where the engine looks.
// File names are stored in code page 932, as the engine spells its paths.
#include <iconv.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "ArchiveBuilder.h"

namespace fs = std::filesystem;

namespace {

bool ToCodePage(const std::string& utf8, std::string* out) {
  iconv_t cd = iconv_open("CP932", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buffer(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = buffer.data();
  size_t outLeft = buffer.size();
  bool ok = iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (ok) out->assign(buffer.data(), buffer.size() - outLeft);
  return ok;
}

uint64_t FileTimeOf(const fs::path& path) {
  std::error_code ec;
  auto t = fs::last_write_time(path, ec);
  if (ec) return 0;
  auto since = std::chrono::file_clock::to_sys(t).time_since_epoch();
  int64_t units = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return static_cast<uint64_t>(units + 116444736000000000LL);  // 1601 to 1970
}

bool AddFolder(const fs::path& folder, archive::BuildEntry* into, std::string* error) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (const auto& item : fs::directory_iterator(folder, ec)) paths.push_back(item.path());
  if (ec) {
    *error = folder.string() + ": " + ec.message();
    return false;
  }
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    archive::BuildEntry entry;
    if (!ToCodePage(path.filename().string(), &entry.name)) {
      *error = path.string() + ": the name has no code page 932 spelling";
      return false;
    }
    entry.fileTime = FileTimeOf(path);
    if (fs::is_directory(path)) {
      entry.directory = true;
      if (!AddFolder(path, &entry, error)) return false;
    } else {
      std::ifstream in(path, std::ios::binary);
      entry.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in.good() && !in.eof()) {
        *error = path.string() + ": cannot be read";
        return false;
      }
    }
    into->children.push_back(std::move(entry));
  }
  return true;
}

int Usage() {
  std::fprintf(stderr, "usage: arcpack [-c] [-k KEY] [-v VERSION] FOLDER [OUTPUT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  archive::BuildOptions options;
  std::string key;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-c") {
      options.compress = true;
    } else if (a == "-k" && i + 1 < argc) {
      key = argv[++i];
    } else if (a == "-v" && i + 1 < argc) {
      int v = std::atoi(argv[++i]);
      if (v < 0 || v > archive::kMaxVersion) return Usage();
      options.version = static_cast<uint16_t>(v);
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      rest.push_back(a);
    }
  }
  if (rest.empty() || rest.size() > 2) return Usage();
  if (key.size() > archive::kKeySize)
    std::fprintf(stderr, "arcpack: the key is cut to its first %zu characters\n", archive::kKeySize);
  key = key.substr(0, archive::kKeySize);
  options.keyString = key.empty() ? nullptr : key.c_str();
  fs::path folder = fs::path(rest[0]).lexically_normal();
  if (folder.filename().empty()) folder = folder.parent_path();
  if (!fs::is_directory(folder)) {
    std::fprintf(stderr, "arcpack: %s is not a folder\n", rest[0].c_str());
    return 1;
  }
  fs::path output = rest.size() > 1 ? fs::path(rest[1]) : fs::path(folder.string() + ".ARK");
  archive::BuildEntry root;
  root.directory = true;
  std::string error;
  if (!AddFolder(folder, &root, &error)) {
    std::fprintf(stderr, "arcpack: %s\n", error.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes = archive::BuildArchive(root, options);
  // Written beside the target and renamed over it, so a failed run never leaves half an archive.
  fs::path temporary = output;
  temporary += ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      std::fprintf(stderr, "arcpack: cannot write %s\n", temporary.string().c_str());
      fs::remove(temporary);
      return 1;
    }
  }
  std::error_code ec;
  fs::rename(temporary, output, ec);
  if (ec) {
    std::fprintf(stderr, "arcpack: cannot write %s: %s\n", output.string().c_str(), ec.message().c_str());
    fs::remove(temporary);
    return 1;
  }
  std::printf("%s: %zu bytes\n", output.string().c_str(), bytes.size());
  return 0;
}
