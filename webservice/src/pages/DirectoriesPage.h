// The "/Directories" page: the full paths of the document root and the
// upload directory as one JSON object, so that clients can hand full file
// paths to the API methods.
//
// Thread-safety: the handler runs on any worker thread; it reads the paths
// through ServiceDirectories.h.
#ifndef SORVIK_WEBSERVICE_DIRECTORIES_PAGE_H_
#define SORVIK_WEBSERVICE_DIRECTORIES_PAGE_H_

#include <string>

struct mg_connection;

namespace sorvik::ws {

inline constexpr const char* kDirectoriesUri = "/Directories";

// {"DocumentRoot": documentRoot, "UploadDirectory": uploadDirectory} in
// cJSON's formatted form, the paths converted from Latin-1 to UTF-8 as every
// text of the API. Throws std::bad_alloc when out of memory.
std::string DirectoriesJson(const std::string& documentRoot, const std::string& uploadDirectory);

// CivetWeb request handler (no cbdata): to GET the object with "HTTP/1.1
// 200 OK", its content type, length and the Date line; to any other method
// 405 (RefuseOtherMethods). Returns the status sent (the access log shows
// it).
int HandleDirectories(mg_connection* conn, void* cbdata);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_DIRECTORIES_PAGE_H_
