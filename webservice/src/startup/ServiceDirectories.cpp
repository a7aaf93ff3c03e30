/*
 * Keeps the two service directory paths in one mutex-guarded record built on first use, so setters
 * and readers on any thread see a consistent pair. FullPath separately normalises a path
 * textually.
 */
#include "startup/ServiceDirectories.h"

#include <filesystem>
#include <mutex>

#include "platform/NoDestructor.h"

namespace sorvik::ws {
namespace {

struct Directories {
  std::mutex mu;
  std::string documentRoot;
  std::string uploadDirectory;
};

Directories& TheDirectories() {
  static platform::NoDestructor<Directories> directories;
  return *directories;
}

}  // namespace

std::string FullPath(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  // When absolute reports an error, the path is returned as given rather than failing.
  if (ec) return path;
  return full.lexically_normal().string();
}

void SetServiceDirectories(const std::string& documentRoot, const std::string& uploadDirectory) {
  Directories& d = TheDirectories();
  std::lock_guard<std::mutex> lock(d.mu);
  d.documentRoot = documentRoot;
  d.uploadDirectory = uploadDirectory;
}

std::string DocumentRoot() {
  Directories& d = TheDirectories();
  std::lock_guard<std::mutex> lock(d.mu);
  // Returns a copy, so the text stays valid after the lock is released.
  return d.documentRoot;
}

std::string UploadDirectory() {
  Directories& d = TheDirectories();
  std::lock_guard<std::mutex> lock(d.mu);
  return d.uploadDirectory;
}

}  // namespace sorvik::ws
