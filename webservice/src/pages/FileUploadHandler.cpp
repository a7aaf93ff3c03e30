#include "pages/FileUploadHandler.h"

#include <civetweb.h>
#include <limits.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include "pages/HtmlText.h"
#include "pages/UploadFile.h"
#include "replies/ReplyBody.h"
#include "replies/ReplyHead.h"
#include "server/CallbackGuard.h"
#include "startup/ServiceDirectories.h"
#include "text/Latin1Text.h"

namespace sorvik::ws {
namespace {

constexpr const char* kFoundOrigin = "SorvikWS::FileUpload: field found";
constexpr const char* kDataOrigin = "SorvikWS::FileUpload: field data";
constexpr const char* kFileField = "file";
constexpr const char* kOneFileField = "the form must have exactly one field, named file, holding the file";
constexpr const char* kUnusableName =
    "the file name is empty, . or .., begins with a dot, holds a control character or is too long";
constexpr const char* kPathTooLong = "the upload folder and the file name together are too long a path";
// What a guarded form callback returns when its body threw.
constexpr int kCallbackFailed = -1;

bool IsControl(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}

// The state of one upload request, handed to the form callbacks.
class UploadForm {
 public:
  explicit UploadForm(std::string folder) : folder_(std::move(folder)) {}

  int FieldFound(const char* key, const char* clientName, char* pathBuffer, size_t pathLength) {
    // Only one field is ever kept: a second one ends the form and drops the
    // first as well.
    if (++fields_ > 1 || key == nullptr || std::strcmp(key, kFileField) != 0) return Refused(kOneFileField);
    const std::optional<std::string> name = UploadFileName(clientName != nullptr ? clientName : "");
    if (!name) return Refused(kUnusableName);
    std::optional<std::string> target = UploadTargetPath(folder_, *name, pathLength);
    if (!target || pathBuffer == nullptr) return Refused(kPathTooLong);
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    file_ = UploadFile::Create(folder_);
    if (file_ == nullptr) {
      const int error = errno;
      return Refused("the upload folder cannot be made or written here: " +
                     std::string(ec ? ec.message() : std::strerror(error)));
    }
    std::memcpy(pathBuffer, target->c_str(), target->size() + 1);
    name_ = *name;
    path_ = std::move(*target);
    return MG_FORM_FIELD_STORAGE_GET;
  }

  int Data(const char* data, size_t length) {
    if (file_ != nullptr && length > kMaxUploadBytes - file_->size()) tooLarge_ = true;
    if (file_ == nullptr || tooLarge_ || !file_->Append(data, length)) {
      const int error = errno;
      Refuse(file_ != nullptr && !tooLarge_ ? "the file cannot be written: " + std::string(std::strerror(error))
                                            : std::string());
      return MG_FORM_FIELD_HANDLE_ABORT;
    }
    return MG_FORM_FIELD_HANDLE_GET;
  }

  // Drops what was received; nothing of this request will be stored. The
  // first reason given is the one the reply tells.
  void Refuse(const std::string& reason = {}) noexcept {
    refused_ = true;
    file_.reset();
    if (reason_.empty()) reason_ = reason;
  }

  // Refuse, as the answer of the field-found callback: the form ends.
  int Refused(const std::string& reason = {}) noexcept {
    Refuse(reason);
    return MG_FORM_FIELD_STORAGE_ABORT;
  }

  // Why nothing was stored, for the 400 reply.
  std::string Reason() const {
    if (!reason_.empty()) return reason_;
    if (fields_ != 1) return kOneFileField;
    return "the form ended before it was complete";
  }

  bool tooLarge() const { return tooLarge_; }

  // After the form handling, `complete` when the server read the whole
  // form: stores the file under its name. False when nothing was stored.
  // Whatever the outcome, no temporary file is left once this returns (the
  // reply follows).
  bool Store(bool complete) {
    const std::unique_ptr<UploadFile> file = std::move(file_);
    if (!complete || refused_ || fields_ != 1 || file == nullptr) return false;
    size_ = file->size();
    if (file->Commit(name_)) return true;
    reason_ = "the file cannot be stored: " + std::string(std::strerror(errno));
    return false;
  }

  uint64_t size() const { return size_; }

  // The stored path as the reply shows it: the folder as "/Directories"
  // shows it, the client's name as it came.
  std::string ShownPath() const { return Latin1ToUtf8(path_.substr(0, path_.size() - name_.size())) + name_; }

 private:
  std::string folder_;
  int fields_ = 0;
  bool refused_ = false;
  bool tooLarge_ = false;
  std::string reason_;
  std::string name_;
  std::string path_;
  std::unique_ptr<UploadFile> file_;
  uint64_t size_ = 0;
};

int OnUploadFieldFound(const char* key, const char* filename, char* path, size_t pathlen, void* userData) {
  auto* form = static_cast<UploadForm*>(userData);
  const int storage =
      GuardedCallback(kFoundOrigin, kCallbackFailed, [&] { return form->FieldFound(key, filename, path, pathlen); });
  return storage == kCallbackFailed ? form->Refused() : storage;
}

int OnUploadFieldGet(const char* /*key*/, const char* value, size_t valueLength, void* userData) {
  auto* form = static_cast<UploadForm*>(userData);
  const int next = GuardedCallback(kDataOrigin, kCallbackFailed, [&] { return form->Data(value, valueLength); });
  if (next != kCallbackFailed) return next;
  form->Refuse();
  return MG_FORM_FIELD_HANDLE_ABORT;
}

// The connection closes after a refusal: what is left of the request body
// is not read.
int SendTooLarge(mg_connection* conn) { return SendRefusal(conn, 413, "Payload Too Large"); }

// A refusal whose plain-text body says why (not to HEAD); "Allow: " +
// `allow` when given. Returns `status`.
int SendExplained(mg_connection* conn, int status, const char* reason, const char* allow, const std::string& text) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  if (allow != nullptr) head += std::string("Allow: ") + allow + "\r\n";
  head += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
          "\r\nConnection: close\r\n" + DateLine(std::time(nullptr));
  const mg_request_info* request = mg_get_request_info(conn);
  const bool headOnly =
      request != nullptr && request->request_method != nullptr && std::strcmp(request->request_method, "HEAD") == 0;
  if (!headOnly) head += text;
  mg_write(conn, head.data(), head.size());
  return status;
}

// Host names and addresses as a browser sends them, nothing else: the host
// goes into the example of the help text.
bool IsPlainHost(const char* host) {
  if (host == nullptr || *host == '\0' || std::strlen(host) > 255) return false;
  for (const char* c = host; *c != '\0'; ++c) {
    if (std::isalnum(static_cast<unsigned char>(*c)) == 0 && std::strchr(".-:[]", *c) == nullptr) return false;
  }
  return true;
}

// What a browser that opened the page is told.
std::string UploadHelp(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  const char* host = mg_get_header(conn, "Host");
  const std::string url = std::string(request != nullptr && request->is_ssl ? "https" : "http") + "://" +
                          (IsPlainHost(host) ? host : "localhost") + kFileUploadUri;
  return std::string(kFileUploadUri) +
         " takes a file as a POSTed multipart form (multipart/form-data) with one field, named file;\n"
         "the file is stored in the upload folder (see /Directories) under its own name. For example:\n\n"
         "  curl -F file=@spectrum.txt " + url + "\n";
}

}  // namespace

std::optional<std::string> UploadFileName(std::string_view clientName) {
  const size_t slash = clientName.find_last_of("/\\");
  const std::string_view name = slash == std::string_view::npos ? clientName : clientName.substr(slash + 1);
  if (name.empty() || name.size() > NAME_MAX || name.front() == '.') return std::nullopt;
  for (const char c : name) {
    if (IsControl(c)) return std::nullopt;
  }
  return std::string(name);
}

std::optional<std::string> UploadTargetPath(const std::string& folder, const std::string& name, size_t capacity) {
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty() || name.empty()) return std::nullopt;
  const std::string path = base + (base == "/" ? "" : "/") + name;
  if (path.size() >= capacity) return std::nullopt;
  // Resolved as the file system would, the path must still be the folder
  // and the name.
  const std::filesystem::path p = std::filesystem::path(path).lexically_normal();
  if (p.filename() != name || p.parent_path() != std::filesystem::path(base).lexically_normal()) return std::nullopt;
  return path;
}

int HandleFileUpload(mg_connection* conn, void* /*cbdata*/) {
  const mg_request_info* info = mg_get_request_info(conn);
  if (info == nullptr || info->request_method == nullptr || std::strcmp(info->request_method, "POST") != 0) {
    return SendExplained(conn, 405, "Method Not Allowed", "POST", UploadHelp(conn));
  }
  const mg_request_info* request = mg_get_request_info(conn);
  if (request != nullptr && request->content_length > 0 &&
      static_cast<uint64_t>(request->content_length) > kMaxUploadBytes + kUploadFormAllowance) {
    return SendTooLarge(conn);
  }
  UploadForm form(UploadDirectory());
  mg_form_data_handler handler{OnUploadFieldFound, OnUploadFieldGet, nullptr, &form};
  const int handled = mg_handle_form_request(conn, &handler);
  const bool stored = form.Store(handled >= 0);
  if (form.tooLarge()) return SendTooLarge(conn);
  if (!stored) return SendExplained(conn, 400, "Bad Request", nullptr, "upload refused: " + form.Reason() + "\n");

  const std::string body = "uploaded " + std::to_string(form.size()) + " bytes to " + HtmlEscape(form.ShownPath());
  return SendContent(conn, kHtmlContentType, body);
}

}  // namespace sorvik::ws
