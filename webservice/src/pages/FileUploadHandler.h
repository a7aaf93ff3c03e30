// The "/FileUpload" page: a multipart form whose one field "file" is stored
// in the upload directory under the final component of the client's file
// name (what follows its last '/' or '\'), so that every upload lands
// directly in that folder.
//
// Outcomes:
//  - exactly one field, named "file", with a usable name (UploadFileName)
//    and at most kMaxUploadBytes bytes: the file is stored (through
//    UploadFile: whole or not at all, replacing a file or link of that
//    name), the upload directory made first with its missing parents; reply
//    "200 OK", text/html, "uploaded N bytes to <path>" with the path
//    HTML-escaped and its folder part shown as on "/Directories";
//  - more than kMaxUploadBytes, counted as the data arrive (a stated request
//    length that cannot fit is refused before the body is read): "413
//    Payload Too Large";
//  - anything else (no "file" field, another field before or after it, a
//    second "file", an unusable name, a body cut off, a folder that cannot
//    be made or written): "400 Bad Request" with a plain-text body that
//    says which;
//  - another method than POST (a browser opening the page): "405 Method Not
//    Allowed" with "Allow: POST" and a plain-text body that says how to send
//    an upload (a curl line).
// Only a 200 reply keeps anything; otherwise a file of that name stays as
// it was and no temporary file remains.
//
// Thread-safety: the handler runs on any worker thread, each request with
// its own state; uploads may run at once, also of one name.
#ifndef SORVIK_WEBSERVICE_FILE_UPLOAD_HANDLER_H_
#define SORVIK_WEBSERVICE_FILE_UPLOAD_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct mg_connection;

namespace sorvik::ws {

inline constexpr const char* kFileUploadUri = "/FileUpload";

// The largest file an upload may store: 128 MiB.
inline constexpr uint64_t kMaxUploadBytes = uint64_t{128} << 20;
// What a request body may hold beyond the file: the form's boundaries and
// part headers.
inline constexpr uint64_t kUploadFormAllowance = uint64_t{64} << 10;

// The name an upload with the client file name `clientName` is stored
// under: its final component. Nullopt when that cannot name a file of the
// folder: empty, "." or "..", beginning with '.' (the web server's own
// control files, and the temporary files of uploads), holding a control
// character, or longer than a file name may be.
std::optional<std::string> UploadFileName(std::string_view clientName);

// `folder` + "/" + `name` when it lies directly in `folder` and fits a
// buffer of `capacity` bytes with its terminating zero; nullopt otherwise
// (a name is never cut to fit).
std::optional<std::string> UploadTargetPath(const std::string& folder, const std::string& name, size_t capacity);

// CivetWeb request handler (no cbdata): an upload is a POST, any other
// method gets 405 (above) before the form is read. Returns the status sent (the
// access log shows it).
int HandleFileUpload(mg_connection* conn, void* cbdata);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_FILE_UPLOAD_HANDLER_H_
