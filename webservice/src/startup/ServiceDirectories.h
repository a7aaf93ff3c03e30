// The full paths of the document root and the upload directory, set once by
// the start-up right after the web server starts and read by the request
// handlers that hand paths to clients or store files.
//
// Thread-safety: any thread; a reader sees either the empty texts (before
// the start-up set them) or the paths.
#ifndef SORVIK_WEBSERVICE_SERVICE_DIRECTORIES_H_
#define SORVIK_WEBSERVICE_SERVICE_DIRECTORIES_H_

#include <string>

namespace sorvik::ws {

// `path` made absolute against the working folder, with "." and ".."
// resolved textually (links are not followed; the path need not exist).
// Empty when `path` is empty.
std::string FullPath(const std::string& path);

void SetServiceDirectories(const std::string& documentRoot, const std::string& uploadDirectory);
std::string DocumentRoot();
std::string UploadDirectory();

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_SERVICE_DIRECTORIES_H_
