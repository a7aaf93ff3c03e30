// The bodies of SorvikWS's replies and their way onto a CivetWeb
// connection: a JSON tree is printed as cJSON prints it (ReplyText),
// compressed when the client accepts it (ReplyCompression.h), and written
// after its head from ReplyHead.h. Every reply SorvikWS writes itself
// passes through the Send/Answer/Refuse functions here; the error pages
// and redirects that CivetWeb makes are asked for here too.
//
// Thread-safety: a ReplyText is used by one thread. Each Send/Answer/Refuse
// call writes to the one connection it is given, from the worker thread
// that handles it.
#ifndef SORVIK_WEBSERVICE_REPLY_BODY_H_
#define SORVIK_WEBSERVICE_REPLY_BODY_H_

#include <cjson/cJSON.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "json/BulkArrayItems.h"

struct mg_connection;

namespace sorvik::ws {

// One piece of a printed reply: a text lent from where it lies, or a
// deferred bulk item (BulkArrayItems.h) whose text is made when read.
struct ReplyPiece {
  std::string_view text;
  const cJSON* deferred = nullptr;
};

// A reply printed as cJSON prints it, kept in pieces: the print of the
// tree around its bulk items (BulkArrayItems.h), and the texts of those
// items lent from the tree instead of copied, so that the bulk of a large
// reply is written out from where it was made, or made as it is written.
//
// Print lends the tree's bulk texts out while it prints; no other thread
// may use the tree then.
class ReplyText {
 public:
  ReplyText() = default;
  ReplyText(const ReplyText&) = delete;
  ReplyText& operator=(const ReplyText&) = delete;

  // Prints `json`, formatted with `pretty` (bulk arrays then get a blank
  // after each comma, as cJSON's formatted print gives), else compact. On
  // success replaces the pieces and returns true; out of memory returns
  // false. The tree is as before when it returns.
  // REQUIRES: `json` stays alive and unchanged while the pieces are used.
  bool Print(const cJSON* json, bool pretty);

  // The pieces in order; together they are the whole text.
  const std::vector<ReplyPiece>& pieces() const { return pieces_; }
  size_t size() const { return size_; }

  // Hands the whole text to `sink` in order, in parts of at most
  // kReplyChunk bytes for deferred pieces (made in a scratch of the call,
  // valid during the sink's call) and whole for the others. Stops when
  // `sink` returns false, or out of memory; returns whether every part was
  // taken.
  template <typename Sink>
  bool ForEachPart(Sink&& sink) const {
    std::unique_ptr<char[]> scratch;
    for (const ReplyPiece& piece : pieces_) {
      if (piece.deferred == nullptr) {
        if (!sink(piece.text)) return false;
        continue;
      }
      if (scratch == nullptr) scratch.reset(new (std::nothrow) char[kReplyChunk]);
      if (scratch == nullptr) return false;
      BulkTextReader reader(piece.deferred);
      for (std::string_view part = reader.Next(scratch.get(), kReplyChunk); !part.empty();
           part = reader.Next(scratch.get(), kReplyChunk)) {
        if (!sink(part)) return false;
      }
    }
    return true;
  }

  std::string Joined() const;
  // The whole text, taken over without a copy when it is one piece; the
  // pieces are empty afterwards.
  std::string Take();

  // Bytes of a deferred piece made at a time: small enough that the first
  // go out soon, large enough that writing them costs few calls.
  static constexpr size_t kReplyChunk = size_t{128} << 10;

 private:
  std::string frame_;
  std::deque<std::string> spaced_;
  std::vector<ReplyPiece> pieces_;
  size_t size_ = 0;
};

// The printed JSON: formatted with `pretty`, else compact, as cJSON prints
// it (ReplyText). On success stores the text in *text and returns true; out
// of memory returns false.
bool PrintJson(const cJSON* json, bool pretty, std::string* text);

// Writes the API reply `reply`: printed (ReplyText), compressed by the
// client's Accept-Encoding, after its head (ApiReplyHeader, with the
// printing and compression times and `apiMs`, the time the method took).
// Returns the printed size; 0 when printing ran out of memory and it
// answered 500 instead.
size_t SendJsonReply(mg_connection* conn, const cJSON* reply, bool pretty, double apiMs);

// Writes a 200 reply (ContentHeader) with `body` of `contentType`. Returns
// 200.
int SendContent(mg_connection* conn, const char* contentType, std::string_view body);

// Writes a refusal without a body (RefusalHeader); the connection closes
// after it. Returns `status`.
int SendRefusal(mg_connection* conn, int status, const char* reason);

// "401 Unauthorized" without a body, asking for credentials with
// `challenge` (ChallengeHeader). Returns 401.
int SendChallenge(mg_connection* conn, const std::string& challenge);

// "205 Reset Content" without a body (ResetContentHeader). Returns 205.
int SendResetContent(mg_connection* conn);

// The web server's error reply with its text as body, or to HEAD the same
// status without a body. Returns `status`.
int SendError(mg_connection* conn, int status, const char* text);

// The web server's error reply with its text as body, whatever the
// request's method. Returns `status`.
int SendServerError(mg_connection* conn, int status, const char* text);

// The web server's redirect to `location` with `status`. Returns `status`.
int SendRedirect(mg_connection* conn, const char* location, int status);

// Returns 0 when the request's method is `method`; otherwise writes "405
// Method Not Allowed" with "Allow: " + `allow` (null: `method`) and
// returns 405. Handlers call it first, so that no other method runs
// anything.
int RefuseOtherMethods(mg_connection* conn, const char* method, const char* allow = nullptr);

// Answers OPTIONS without running anything: "204 No Content" with "Allow: "
// + `allow` and the cross-origin headers that let scripts of any origin use
// `methods` (the headers a preflight asks for are allowed when they are a
// plain list of header names). Returns 204.
int AnswerOptions(mg_connection* conn, const char* allow, const char* methods);

// The web server's begin_request step for cross-origin preflights (OPTIONS
// with Origin and Access-Control-Request-Method), which browsers send
// without credentials: answers them with the method of the path ("POST"
// for `postUri`, the upload, "GET" for every other) and returns 204;
// returns 0 for any other request.
int AnswerCorsPreflight(mg_connection* conn, const char* postUri);

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_REPLY_BODY_H_
