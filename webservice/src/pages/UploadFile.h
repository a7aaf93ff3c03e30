// One uploaded file on its way into a folder.
//
// The bytes go to a temporary file of the folder (a name beginning with
// ".upload-", which no upload can be stored under); Commit renames it over
// the final name in one step. So a reader of the final name sees the old
// file or the whole new one, never a part; of two uploads of one name the
// later rename wins whole; and an upload that is never committed leaves no
// trace: the destructor removes the temporary file.
//
// The rename replaces whatever the final name is (a symbolic link planted
// there is replaced, never written through); it fails on a folder.
//
// Thread-safety: one object per upload, used by one thread at a time;
// objects for the same folder may work at once.
#ifndef SORVIK_WEBSERVICE_UPLOAD_FILE_H_
#define SORVIK_WEBSERVICE_UPLOAD_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sorvik::ws {

class UploadFile {
 public:
  // Opens the existing folder `folder` and creates an empty temporary file
  // in it. Returns null on failure, with the reason in errno.
  static std::unique_ptr<UploadFile> Create(const std::string& folder);

  // Removes the temporary file unless Commit succeeded.
  ~UploadFile();
  UploadFile(const UploadFile&) = delete;
  UploadFile& operator=(const UploadFile&) = delete;

  // Appends `size` bytes; they reach the file in blocks of kWriteBlock
  // bytes (the server hands them over in much smaller pieces). False when
  // they could not all be written (errno holds the reason); the file is
  // then of no use.
  bool Append(const char* data, size_t size);

  // Bytes appended so far.
  uint64_t size() const { return size_; }

  // Writes what is left and makes the file the folder's entry `name`,
  // replacing what is there. False on failure (errno); the temporary file
  // then stays until the destructor removes it. Once per file.
  // REQUIRES: `name` is one path component (no '/', not "." or "..").
  bool Commit(const std::string& name);

 private:
  static constexpr size_t kWriteBlock = size_t{256} << 10;

  UploadFile(int folderFd, int fd, std::string tempName);
  bool Flush();
  bool WriteAll(const char* data, size_t size);

  int folderFd_;
  int fd_;
  std::string tempName_;
  std::string pending_;  // appended, not yet written
  uint64_t size_ = 0;
  bool committed_ = false;
};

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_UPLOAD_FILE_H_
