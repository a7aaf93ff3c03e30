// A folder nobody can create files in, for the tests of saves that cannot
// write their file: the save must fail and leave the old file as it was.
#ifndef SORVIK_TESTS_POWERSUPPLY_SUPPORT_LOCKED_FOLDER_H_
#define SORVIK_TESTS_POWERSUPPLY_SUPPORT_LOCKED_FOLDER_H_

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace sorvik::test {

// Creates `folder` and writes each (name, text) of `files` into it, the text
// as the file's bytes.
inline void FilesInNewFolder(const std::string& folder, const std::vector<std::pair<std::string, std::string>>& files) {
  std::filesystem::create_directory(folder);
  for (const auto& [name, text] : files) std::ofstream(folder + "/" + name, std::ios::binary) << text;
}

// Keeps files from being created in a folder while it lives: mode 0555, and
// for root, which permissions do not bind, the immutable flag. Gives the
// folder mode 0755 and its own flags back when it goes. writable() tells
// whether this process can write there anyway (then the test cannot show
// anything).
class LockedFolder {
 public:
  explicit LockedFolder(const std::string& path) : path_(path) {
    modeSet_ = chmod(path_.c_str(), 0555) == 0;
    if (geteuid() == 0) {
      fd_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY);
      if (fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags_) == 0) {
        const int immutable = flags_ | FS_IMMUTABLE_FL;
        ioctl(fd_, FS_IOC_SETFLAGS, &immutable);
      }
    }
    const std::string probe = path_ + "/probe";
    writable_ = std::ofstream(probe).good();
    std::filesystem::remove(probe);
  }
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  ~LockedFolder() {
    if (fd_ >= 0) {
      ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
      close(fd_);
    }
    chmod(path_.c_str(), 0755);
  }

  // Whether the folder got mode 0555.
  bool modeSet() const { return modeSet_; }
  bool writable() const { return writable_; }

 private:
  std::string path_;
  int fd_ = -1;
  int flags_ = 0;
  bool modeSet_ = false;
  bool writable_ = false;
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_POWERSUPPLY_SUPPORT_LOCKED_FOLDER_H_
