// Plain files over POSIX. Content made on a case-insensitive system names files with any
// letter case and '\' separators, so lookups fall back to a case-insensitive match,
// component by component.
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/System.h"

namespace plat {

struct File {
  int fd = -1;
  int64_t size = 0;
  int64_t position = 0;
  int readFault = 0;  // a test's injected read error
};

struct Find {
  DIR* dir = nullptr;
  std::string folder;
  std::string pattern;
};

bool FileWriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

bool IsCp932Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// '\' becomes '/', except as the second byte of a double-byte character.
std::string NormaliseSeparators(const char* path) {
  std::string out;
  for (size_t i = 0; path[i]; ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (IsCp932Lead(c) && path[i + 1]) {
      out += path[i];
      out += path[++i];
      continue;
    }
    out += c == '\\' ? '/' : path[i];
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool SameIgnoringCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a, y = *b;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return *a == *b;
}

// The names in one folder, read again only when the folder has changed since. Loading a
// picture looks for its alpha companion, which is not there: without this every load read
// the whole folder.
struct FolderNames {
  std::string folder;
  dev_t device = 0;
  ino_t inode = 0;
  timespec changed{};
  std::vector<std::string> names;
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool ReadNames(const char* folder, std::vector<std::string>* names) {
  DIR* dir = opendir(folder);
  if (!dir) return false;
  names->clear();
  while (dirent* e = readdir(dir)) names->emplace_back(e->d_name);
  closedir(dir);
  return true;
}

// Finds the entry of folder whose name matches component regardless of case. *listed
// (when given) tells whether the folder's names were there to look through, so that a
// false answer means the name is in no case there.
bool MatchInFolder(const std::string& folder, const std::string& component, std::string* found,
                   bool* listed = nullptr) {
  if (listed) *listed = false;
  // A file's lookup walks up its folders (archives may stand in for any of them): enough
  // entries for a few paths' worth of folders, the one used longest ago replaced.
  static std::mutex lock;
  static FolderNames cache[16];
  static uint64_t used[16] = {}, clock = 0;
  const char* name = folder.empty() ? "." : folder.c_str();
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::lock_guard<std::mutex> hold(lock);
  FolderNames* entry = nullptr;
  int oldest = 0;
  for (int i = 0; i < 16; ++i) {
    const FolderNames& c = cache[i];
    if (c.folder == name && c.device == st.st_dev && c.inode == st.st_ino && SameTime(c.changed, st.st_mtim))
      entry = &cache[i], used[i] = ++clock;
    if (used[i] < used[oldest]) oldest = i;
  }
  // A folder changed within the last two seconds may change again within the same tick of
  // the file system's clock, unseen by its time stamp: it is read every time.
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  bool settled = now.tv_sec - st.st_mtim.tv_sec >= 2;
  if (!entry || !settled) {
    entry = &cache[oldest];
    used[oldest] = ++clock;
    *entry = FolderNames{};
    if (!ReadNames(name, &entry->names)) return false;
    if (settled) entry->folder = name, entry->device = st.st_dev, entry->inode = st.st_ino, entry->changed = st.st_mtim;
  }
  if (listed) *listed = true;
  for (const std::string& n : entry->names) {
    if (SameIgnoringCase(n.c_str(), component.c_str())) {
      *found = n;
      return true;
    }
  }
  return false;
}

// The folder part of a path with repeated separators made single, as the walk below spells
// it; false when the path has no such simple folder part (no separator, "." or "..").
bool SimpleFolder(const std::string& path, size_t slash, std::string* folder) {
  folder->clear();
  for (size_t i = 0; i < slash; ++i)
    if (path[i] != '/' || folder->empty() || folder->back() != '/') folder->push_back(path[i]);
  while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
  if (folder->empty() || *folder == "/") return false;
  for (size_t start = 0; start <= folder->size();) {
    size_t end = folder->find('/', start);
    if (end == std::string::npos) end = folder->size();
    std::string component = folder->substr(start, end - start);
    if (component == "." || component == "..") return false;
    start = end + 1;
  }
  return true;
}

// *missing (when given) is set when the folder's names show that nothing of the path's last
// name is there, in any case.
std::string ResolveNormalised(const std::string& path, bool* gone = nullptr) {
  if (gone) *gone = false;
  if (Exists(path)) return path;
  // Most lookups that miss differ only in their last name (a picture's alpha companion, an
  // archive beside a folder): when the folder exists as spelled, only that name is matched.
  size_t slash = path.rfind('/');
  std::string folder, name = slash == std::string::npos ? "" : path.substr(slash + 1), match;
  bool listed = false;
  if (slash != std::string::npos && !name.empty() && name != "." && name != ".." &&
      SimpleFolder(path, slash, &folder)) {
    if (MatchInFolder(folder, name, &match, &listed)) return folder + "/" + match;
    if (listed) {
      if (gone) *gone = true;
      return folder + "/" + name;
    }
  }
  std::string out;
  size_t start = 0;
  if (!path.empty() && path[0] == '/') {
    out = "/";
    start = 1;
  }
  bool missing = false;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(start, end - start);
    if (!component.empty()) {
      std::string next = out.empty() || out.back() == '/' ? out + component : out + "/" + component;
      std::string match;
      if (!missing && !Exists(next) && component != "." && component != ".." &&
          MatchInFolder(out.empty() ? "." : out, component, &match))
        next = out.empty() || out.back() == '/' ? out + match : out + "/" + match;
      else if (!Exists(next))
        missing = true;
      out = next;
    } else if (end < path.size() && !out.empty() && out.back() != '/') {
      out += '/';
    }
    start = end + 1;
  }
  return out;
}

// *missing (when given) is set when the file is known not to be there.
std::string Resolve(const char* path, bool* missing = nullptr) {
  std::string normal = NormaliseSeparators(path ? path : "");
  bool gone = false;
  std::string resolved = ResolveNormalised(normal, &gone);
  bool plain = true;
  for (const char* p = path; p && *p; ++p) plain = plain && static_cast<unsigned char>(*p) < 0x80;
  if (gone && plain) {
    if (missing) *missing = true;
    return resolved;
  }
  if (missing) *missing = false;
  if (Exists(resolved)) return resolved;
  // A code-page name that exists on disk under its UTF-8 spelling.
  char utf8[4096];
  for (const char* p = path; p && *p; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) {
      if (Cp932ToUtf8(normal.c_str(), utf8, sizeof utf8)) {
        std::string converted = ResolveNormalised(utf8);
        if (Exists(converted)) return converted;
      }
      break;
    }
  }
  return resolved;
}

void LocalTime(time_t t, int32_t out[6]) {
  struct tm tmv;
  localtime_r(&t, &tmv);
  out[0] = tmv.tm_year + 1900;
  out[1] = tmv.tm_mon + 1;
  out[2] = tmv.tm_mday;
  out[3] = tmv.tm_hour;
  out[4] = tmv.tm_min;
  out[5] = tmv.tm_sec;
}

bool FillFindResult(const std::string& folder, const char* name, FindResult* out) {
  std::string full = folder.empty() ? name : folder + "/" + name;
  struct stat st;
  if (stat(full.c_str(), &st) != 0) return false;
  *out = FindResult{};
  std::snprintf(out->name, sizeof out->name, "%s", name);
  out->directory = S_ISDIR(st.st_mode);
  out->size = static_cast<uint64_t>(st.st_size);
  LocalTime(st.st_ctime, out->created);
  LocalTime(st.st_mtime, out->lastWrite);
  return true;
}

bool NextMatch(Find* find, FindResult* out) {
  while (dirent* e = readdir(find->dir)) {
    if (fnmatch(find->pattern.c_str(), e->d_name, FNM_CASEFOLD) == 0 &&
        FillFindResult(find->folder, e->d_name, out))
      return true;
  }
  return false;
}

// A process killed between creating its temporary file and renaming it leaves the file
// behind; a later write of the same name clears such leftovers: the player's own regular
// files named ".NAME." + six letters or digits, and nothing else. Another live writer's
// temporary (a second copy starting at the same moment) looks the same, so every writer
// holds a lock on its temporary until it is renamed: a leftover that can be locked has no
// live writer, since the lock goes with its process.
bool IsOwnTemporary(int folder, const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < entry.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
  struct stat st;
  return fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
         st.st_uid == geteuid();
}

void RemoveStaleTemporariesAt(int folder, const std::string& name) {
  int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0) close(listing);
    return;
  }
  std::string prefix = "." + name + ".";
  while (dirent* e = readdir(dir)) {
    std::string entry = e->d_name;
    if (!IsOwnTemporary(folder, entry, prefix)) continue;
    int fd = openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlinkat(folder, entry.c_str(), 0);
    close(fd);
  }
  closedir(dir);
}

// A link is written through to the file it leads to, link by link, as an editor does: a
// settings file kept by a dotfiles manager stays a link to the manager's copy.
bool FollowLinks(std::string path, std::string* target) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *target = path;
      return true;
    }
    std::vector<char> buffer(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = readlink(path.c_str(), buffer.data(), buffer.size());
    if (n <= 0 || size_t(n) >= buffer.size()) return false;
    std::string next(buffer.data(), size_t(n));
    size_t slash = path.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
    path = next;
  }
  errno = ELOOP;
  return false;
}

// Six random letters or digits, as mkostemp would choose them.
std::string RandomLetters() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[6];
#ifdef __EMSCRIPTEN__
  if (getentropy(bytes, sizeof bytes) != 0)
#else
  if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes)
#endif
    for (uint8_t& b : bytes) b = uint8_t(std::rand());
  std::string out;
  for (uint8_t b : bytes) out += kLetters[b % 62];
  return out;
}

// Gives the unnamed file at fd the name ".NAME." + six letters beside the file.
bool NameTemporary(int fd, int folder, const std::string& name, std::string* temp) {
  char through[64];
  std::snprintf(through, sizeof through, "/proc/self/fd/%d", fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = "." + name + "." + RandomLetters();
    if (linkat(fd, "", folder, temp->c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != EEXIST && linkat(AT_FDCWD, through, folder, temp->c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Creates ".NAME." + six letters beside the file, exclusively, and locks it at once.
int CreateTemporaryAt(int folder, const std::string& name, std::string* temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = "." + name + "." + RandomLetters();
    int fd = openat(folder, temp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      flock(fd, LOCK_EX);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The new contents go into a temporary beside the old file, flushed, renamed over it, and the
// folder flushed; write's false, or any failure, removes the temporary and keeps the old file.
// Where the file system allows it the temporary has no name while it is written, so a killed
// writer leaves nothing, and it is locked before it is given one.
bool ReplaceAt(int folder, const std::string& name, unsigned mode, bool (*write)(int fd, void* user), void* user) {
  RemoveStaleTemporariesAt(folder, name);
  std::string temp;
  int fd = openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  bool named = fd < 0;
  if (fd >= 0) flock(fd, LOCK_EX);
  else fd = CreateTemporaryAt(folder, name, &temp);
  if (fd < 0) return false;
  fchmod(fd, mode);
  bool ok = write(fd, user) && fsync(fd) == 0;
  if (ok && !named) ok = named = NameTemporary(fd, folder, name, &temp);
  if (ok) ok = renameat(folder, temp.c_str(), folder, name.c_str()) == 0;
  if (!ok && named) unlinkat(folder, temp.c_str(), 0);
  close(fd);  // only now: the lock lasts while the temporary has its name
  if (ok) fsync(folder);
  return ok;
}

struct Fault {
  int open = 0, read = 0;
};
std::mutex g_faultLock;
std::map<std::string, Fault>& Faults() {
  static auto* faults = new std::map<std::string, Fault>;
  return *faults;
}

Fault FaultFor(const char* path) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  if (Faults().empty() || !path) return Fault{};
  auto it = Faults().find(path);
  return it == Faults().end() ? Fault{} : it->second;
}

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

// Shows a path in a message without letting its bytes spoil the terminal.
std::string Printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += (c >= 0x20 && c != 0x7F) ? char(c) : '?';
  return out;
}

}  // namespace

bool ResolvePath(const char* path, char* out, size_t outSize) {
  std::string r = Resolve(path);
  if (r.size() + 1 > outSize) return false;
  std::memcpy(out, r.c_str(), r.size() + 1);
  return true;
}

File* FileOpenRead(const char* path, FileProblem* problem) {
  FileProblem local;
  FileProblem& p = problem ? *problem : local;
  p = FileProblem{};
  bool missing = false;
  std::string real = Resolve(path, &missing);
  if (missing) return p.missing = true, nullptr;
  const Fault fault = FaultFor(path);
  // Without O_NONBLOCK the open of a FIFO waits for a writer, before its type can be seen.
  int fd = fault.open ? (errno = fault.open, -1) : open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    p.missing = errno == ENOENT;
    p.why = std::strerror(errno);
    return nullptr;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    p.why = std::strerror(errno);
    close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    p.why = std::string(KindOf(st.st_mode)) + ", not a regular file";
    close(fd);
    if (!problem) std::fprintf(stderr, "pokopen: %s is %s; it is not read\n", Printable(real).c_str(), p.why.c_str());
    return nullptr;
  }
  return new File{fd, static_cast<int64_t>(st.st_size), 0, fault.read};
}

int64_t FileSize(File* file) { return file ? file->size : 0; }

int64_t FileRead(File* file, void* buffer, int64_t size) {
  if (!file || size < 0) return -1;
  if (file->readFault) return errno = file->readFault, -1;
  int64_t total = 0;
  char* p = static_cast<char*>(buffer);
  while (total < size) {
    ssize_t n = pread(file->fd, p + total, static_cast<size_t>(size - total), file->position + total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    total += n;
  }
  file->position += total;
  return total;
}

bool FileSeek(File* file, int64_t position) {
  if (!file || position < 0) return false;
  file->position = position;
  return true;
}

int64_t FileTell(File* file) { return file ? file->position : 0; }

void FileClose(File* file) {
  if (!file) return;
  close(file->fd);
  delete file;
}

bool FileAppend(const char* path, const void* data, size_t size) {
  std::string real = Resolve(path);
  int fd = open(real.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = FileWriteAll(fd, data, size);
  return close(fd) == 0 && ok;
}

bool FileCreateEmpty(const char* path) {
  std::string real = Resolve(path);
  unlink(real.c_str());
  int fd = open(real.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  return close(fd) == 0;
}

int FileCreateReplacing(const char* path) {
  if (!path || !*path) return errno = ENOENT, -1;
  struct stat st;
  if (lstat(path, &st) == 0 && !S_ISDIR(st.st_mode)) unlink(path);
  // Someone who puts a link back in between makes the exclusive create fail: refused, not followed.
  return open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

bool FileDelete(const char* path) { return unlink(Resolve(path).c_str()) == 0; }

bool FileExists(const char* path) { return Exists(Resolve(path)); }

bool FileReadAll(const char* path, std::vector<uint8_t>* out, FileProblem* problem) {
  File* f = FileOpenRead(path, problem);
  if (!f) return false;
  out->resize(static_cast<size_t>(f->size));
  bool ok = FileRead(f, out->data(), f->size) == f->size;
  if (!ok && problem) *problem = FileProblem{false, std::strerror(errno ? errno : EIO)};
  FileClose(f);
  return ok;
}

bool FileWriteAtomic(const char* path, const void* data, size_t size) {
  struct Bytes {
    const void* data;
    size_t size;
  } bytes{data, size};
  auto write = [](int fd, void* user) {
    const Bytes& b = *static_cast<Bytes*>(user);
    return FileWriteAll(fd, b.data, b.size);
  };
  return FileWriteAtomicWith(path, write, &bytes);
}

bool FileWriteAtomicWith(const char* path, bool (*write)(int fd, void* user), void* user) {
  std::string real;
  if (!FollowLinks(Resolve(path), &real)) return false;
  size_t slash = real.rfind('/');
  std::string folder = slash == std::string::npos ? "." : real.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? real : real.substr(slash + 1);
  if (name.empty()) return errno = EISDIR, false;
  int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return false;
  // The file keeps its mode (a settings file kept private, or read-only) and, where this
  // process may give it, its owner.
  unsigned mode = 0644;
  struct stat st;
  const bool existed = fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  if (existed) mode = st.st_mode & 07777;
  struct Owned {
    bool (*write)(int, void*);
    void* user;
    bool chown;
    uid_t uid;
    gid_t gid;
  } owned{write, user, existed && (st.st_uid != geteuid() || st.st_gid != getegid()), st.st_uid, st.st_gid};
  auto writeOwned = [](int fd, void* u) {
    const Owned& o = *static_cast<Owned*>(u);
    // Where the owner is not this process's to give, the file becomes this user's, as an
    // editor's save makes it.
    if (o.chown) {
      const int given = fchown(fd, o.uid, o.gid);
      (void)given;
    }
    return o.write(fd, o.user);
  };
  bool ok = ReplaceAt(folderFd, name, mode, writeOwned, &owned);
  close(folderFd);
  return ok;
}

bool FileWriteAtomicAt(int folderFd, const char* name, unsigned mode, bool (*write)(int fd, void* user),
                       void* user) {
  if (folderFd < 0 || !name || !*name || std::strchr(name, '/')) return errno = EINVAL, false;
  return ReplaceAt(folderFd, name, mode, write, user);
}

bool FileMakeFolders(const std::string& folder) {
  for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
    mkdir(folder.substr(0, slash).c_str(), 0700);
  mkdir(folder.c_str(), 0700);
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {
bool OwnFolder(const struct stat& st, std::string* why) {
  char text[96];
  if (S_ISLNK(st.st_mode)) return *why = "it is a link", false;
  if (!S_ISDIR(st.st_mode)) return *why = "it is not a folder", false;
  if (st.st_uid != geteuid()) {
    std::snprintf(text, sizeof text, "it belongs to user %u, not to this user (%u)", unsigned(st.st_uid), unsigned(geteuid()));
    return *why = text, false;
  }
  if (st.st_mode & 022) {
    std::snprintf(text, sizeof text, "others may write into it (mode %04o)", unsigned(st.st_mode & 07777));
    return *why = text, false;
  }
  return true;
}
}  // namespace

bool FolderIsTheUsersOwn(const std::string& folder, std::string* why) {
  struct stat st;
  if (lstat(folder.c_str(), &st) != 0) return *why = std::strerror(errno), false;
  return OwnFolder(st, why);
}

bool FolderIsTheUsersOwn(int folderFd, std::string* why) {
  struct stat st;
  if (fstat(folderFd, &st) != 0) return *why = std::strerror(errno), false;
  return OwnFolder(st, why);
}

std::string UserFolder(const char* variable, const char* homeFolder) {
  const char* base = std::getenv(variable);
  if (base && base[0] == '/') return std::string(base) + "/pokopen";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/" + homeFolder + "/pokopen";
  return "";
}

namespace {
// The mark between a temporary's prefix and its random letters: the program's name and its
// process number.
std::string TemporaryMark() { return "pokopen-" + std::to_string(getpid()) + "-"; }
}  // namespace

bool FileWriteTemporary(const char* prefix, const char* suffix, const void* data, size_t size,
                        char* pathOut, size_t pathOutSize) {
  char folder[1024];
  if (!GetTempFolder(folder, sizeof folder)) return false;
  std::string temp = std::string(folder) + (prefix ? prefix : "tmp") + TemporaryMark() + "XXXXXX" + (suffix ? suffix : "");
  int suffixLen = suffix ? static_cast<int>(std::strlen(suffix)) : 0;
  // mkostemps creates the file exclusively with mode 0600 under a random name.
  int fd = mkostemps(temp.data(), suffixLen, O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = FileWriteAll(fd, data, size);
  ok = close(fd) == 0 && ok;
  if (!ok || temp.size() + 1 > pathOutSize) {
    unlink(temp.c_str());
    return false;
  }
  std::memcpy(pathOut, temp.c_str(), temp.size() + 1);
  return true;
}

void FileRemoveStaleTemporaries(const char* prefix, const char* suffix) {
  char folder[1024];
  if (!GetTempFolder(folder, sizeof folder)) return;
  const std::string head = std::string(prefix ? prefix : "tmp") + "pokopen-", tail = suffix ? suffix : "";
  int folderFd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = folderFd >= 0 ? fdopendir(folderFd) : nullptr;
  if (!dir) {
    if (folderFd >= 0) close(folderFd);
    return;
  }
  const pid_t self = getpid();
  while (dirent* e = readdir(dir)) {
    // prefix "pokopen-" PID "-" six letters or digits suffix
    const std::string name = e->d_name;
    if (name.size() < head.size() + 8 + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    const size_t dash = middle.find('-');
    if (dash == 0 || dash == std::string::npos || middle.size() - dash - 1 != 6) continue;
    bool digits = true, letters = true;
    for (size_t i = 0; i < dash; ++i) digits = digits && std::isdigit(static_cast<unsigned char>(middle[i]));
    for (size_t i = dash + 1; i < middle.size(); ++i)
      letters = letters && std::isalnum(static_cast<unsigned char>(middle[i]));
    if (!digits || !letters || dash > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(middle.substr(0, dash).c_str()));
    if (pid == self || kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask
    struct stat st;
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    unlinkat(dirfd(dir), name.c_str(), 0);
  }
  closedir(dir);
}

void SetFileFaultForTests(const char* path, int openError, int readError) {
  std::lock_guard<std::mutex> hold(g_faultLock);
  if (!path) return;
  if (openError == 0 && readError == 0) Faults().erase(path);
  else Faults()[path] = Fault{openError, readError};
}

Find* FindFirst(const char* pattern, FindResult* out) {
  std::string normal = NormaliseSeparators(pattern ? pattern : "");
  size_t slash = normal.rfind('/');
  std::string folder = slash == std::string::npos ? "" : normal.substr(0, slash);
  std::string last = slash == std::string::npos ? normal : normal.substr(slash + 1);
  if (slash == 0) folder = "/";
  std::string realFolder = folder.empty() ? "" : Resolve(folder.c_str());
  DIR* dir = opendir(realFolder.empty() ? "." : realFolder.c_str());
  if (!dir) return nullptr;
  Find* find = new Find{dir, realFolder, last == "*.*" ? "*" : last};
  if (!NextMatch(find, out)) {
    FindClose(find);
    return nullptr;
  }
  return find;
}

bool FindNext(Find* find, FindResult* out) { return find && NextMatch(find, out); }

void FindClose(Find* find) {
  if (!find) return;
  closedir(find->dir);
  delete find;
}

}  // namespace plat
