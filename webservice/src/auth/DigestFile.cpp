/*
 * Reads and rewrites a password file of user:realm:hash lines. The two readers scan it line by
 * line, split each line at ":" and keep only three-piece lines of the wanted realm.
 * ModifyDigestFile first makes a private folder with mkdtemp beside the target and copies the
 * current file into it. It then lets CivetWeb's mg_modify_passwords_file edit that copy, makes the
 * result 0600 and renames it over the target. The folder is removed afterwards whether or not the
 * edit succeeded, so the target only ever changes by that single rename.
 */
#include "auth/DigestFile.h"

#include <civetweb.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "text/SplitString.h"

namespace sorvik::ws {
namespace {

// Copies until read reports end of file, retrying any call interrupted by a signal. The inner loop
// finishes short writes, and a write of zero bytes counts as failure so the loop cannot spin.
bool CopyInto(int from, int to) {
  char chunk[4096];
  while (true) {
    const ssize_t n = read(from, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, chunk + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// Copies `path` to `work` (mode 0600); a missing `path` leaves `work`
// absent, so the password-file function creates it.
bool SeedWorkCopy(const std::string& path, const std::string& work) {
  const int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing source counts as success and leaves no work copy, so the password-file function
  // starts a new file. Any other open error fails.
  if (from < 0) return errno == ENOENT;
  // O_EXCL makes open fail rather than reuse an entry that already exists at the work path.
  const int to = open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = to >= 0 && CopyInto(from, to);
  // A failing close counts as failure, since a delayed write error can show up only there.
  if (to >= 0 && close(to) != 0) ok = false;
  close(from);
  return ok;
}

}  // namespace

std::optional<std::vector<std::string>> ReadDigestUsers(const std::string& path, const std::string& realm) {
  std::ifstream file(path);
  if (!file.is_open()) return std::nullopt;
  std::vector<std::string> users;
  std::string line;
  while (std::getline(file, line)) {
    const std::vector<std::string> pieces = SplitString(line, ":");
    // With realm "home", the line "alice:home:abc" yields "alice"; a line of any other piece count
    // is skipped.
    if (pieces.size() == 3 && pieces[1] == realm) users.push_back(pieces[0]);
  }
  return users;
}

std::optional<std::string> ReadDigestHash(const std::string& path, const std::string& realm, const std::string& user) {
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    // Drops the '\r' of a CRLF line, so the returned hash carries no trailing carriage return.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> pieces = SplitString(line, ":");
    if (pieces.size() == 3 && pieces[0] == user && pieces[1] == realm) return pieces[2];
  }
  return std::nullopt;
}

bool ModifyDigestFile(const std::string& path, const std::string& realm, const std::string& user,
                      const std::string& password) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Makes the path absolute so parent_path names a real folder: for a bare "users" it would be
  // empty.
  const fs::path target = fs::absolute(path, ec);
  if (ec || !target.has_filename()) return false;

  // The password-file function writes its files with the process umask
  // (usually world-readable); inside a 0700 folder nobody else can read
  // them before the result is made 0600 and moved into place.
  std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer.
  // For /srv/users this gives something like /srv/.users.Ab12Cd.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return false;
  const std::string folder(buffer.data());
  const std::string work = folder + "/" + target.filename().string();

  // Short-circuits, so a failed copy never reaches the edit. An empty password is passed as null,
  // which asks for a deletion, and only a return of 1 counts as success.
  bool ok = SeedWorkCopy(target.string(), work) &&
            mg_modify_passwords_file(work.c_str(), realm.c_str(), user.c_str(),
                                     password.empty() ? nullptr : password.c_str()) == 1;
  if (ok) {
    // A deletion from a missing file leaves nothing to move.
    if (access(work.c_str(), F_OK) == 0) {
      // The folder lies in the target's own folder, so the rename stays on one file system and
      // replaces the target in one step.
      ok = chmod(work.c_str(), 0600) == 0 && rename(work.c_str(), target.c_str()) == 0;
    }
  }
  // Removes the folder and any work copy left in it; a removal error is ignored and does not
  // change the result.
  fs::remove_all(folder, ec);
  return ok;
}

}  // namespace sorvik::ws
