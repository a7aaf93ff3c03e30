/*
 * Turns a cJSON reply tree into ordered pieces and writes them onto a CivetWeb connection. Print
 * swaps every bulk item's text for a one-byte marker, prints the tree once and splits that print
 * at the markers. The frame text stays in frame_, and bulk texts are pointed to rather than
 * copied, or left deferred to be made while writing. SendJsonReply times the print, may feed the
 * parts through a ReplyCompressor, then writes the head from ReplyHead before the body. Each other
 * Send/Answer/Refuse function writes one head from ReplyHead or asks CivetWeb for the reply, and
 * returns the status it sent.
 */
#include "replies/ReplyBody.h"

#include <civetweb.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <utility>

#include "json/BulkArrayItems.h"
#include "platform/Time.h"
#include "replies/ReplyCompression.h"
#include "replies/ReplyHead.h"

namespace sorvik::ws {
namespace {

// Stands for a bulk item in the frame. cJSON escapes control characters in
// strings and prints nothing else of its own that could hold this byte.
constexpr char kMarker = '\x01';

// Walks the tree depth first in child order, which is the order cJSON prints, so the items line up
// with the markers. It does not descend into a bulk item, so a bulk item inside another is never
// collected.
void CollectBulk(const cJSON* item, std::vector<cJSON*>* found) {
  if (IsBulkItem(item)) {
    found->push_back(const_cast<cJSON*>(item));
    return;
  }
  for (const cJSON* child = item->child; child != nullptr; child = child->next) CollectBulk(child, found);
}

// Swaps each bulk item's text for the marker and back again on leaving.
class LentTexts {
 public:
  // Reserving first means emplace_back cannot reallocate and throw after some items are already
  // swapped; a throwing reserve happens before any swap.
  explicit LentTexts(const std::vector<cJSON*>& items) {
    lent_.reserve(items.size());
    for (cJSON* item : items) {
      lent_.emplace_back(item, item->valuestring);
      item->valuestring = marker_;
    }
  }
  // Restores every original pointer, including on Print's early return after a failed print, which
  // is what keeps the tree as it was.
  ~LentTexts() {
    for (auto& [item, text] : lent_) item->valuestring = text;
  }
  LentTexts(const LentTexts&) = delete;
  LentTexts& operator=(const LentTexts&) = delete;

 private:
  // Every lent item points into this one buffer. The destructor puts the texts back before the
  // buffer goes, so the tree never keeps a pointer to it.
  char marker_[2] = {kMarker, '\0'};
  std::vector<std::pair<cJSON*, char*>> lent_;
};

// Copies cJSON's allocated print into *text and frees it with cJSON_free; a null print, from
// running out of memory, returns false and leaves *text as it was.
bool PrintWhole(const cJSON* json, bool pretty, std::string* text) {
  char* printed = pretty ? cJSON_Print(json) : cJSON_PrintUnformatted(json);
  if (printed == nullptr) return false;
  text->assign(printed);
  cJSON_free(printed);
  return true;
}

// Puts a blank after each comma of a compact bulk text, as cJSON's formatted print separates array
// elements: "1,2,3" becomes "1, 2, 3". The extra quarter reserved is only an estimate of that
// growth.
std::string Spaced(std::string_view compact) {
  std::string spaced;
  spaced.reserve(compact.size() + compact.size() / 4);
  for (const char c : compact) {
    spaced.push_back(c);
    if (c == ',') spaced.push_back(' ');
  }
  return spaced;
}

// Gives "" when CivetWeb has no request info or method, so the strcmp callers never receive null.
const char* MethodOf(mg_connection* conn) {
  const mg_request_info* request = mg_get_request_info(conn);
  return request != nullptr && request->request_method != nullptr ? request->request_method : "";
}

// Header names separated by commas and blanks, nothing else.
bool IsHeaderNameList(const char* text) {
  // An empty text passes. No CR or LF can pass, so an echoed Access-Control-Request-Headers cannot
  // add lines to the reply head.
  for (const char* p = text; *p != '\0'; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == ',' || c == ' ';
    if (!ok) return false;
  }
  return true;
}

void WriteText(mg_connection* conn, const std::string& text) { mg_write(conn, text.data(), text.size()); }

// Turns a nanosecond difference into milliseconds: stamps 2 500 000 ns apart give 2.5. The
// difference is unsigned, so toNs must not come before fromNs.
double MillisecondsBetween(uint64_t fromNs, uint64_t toNs) { return static_cast<double>(toNs - fromNs) / 1e6; }

}  // namespace

bool ReplyText::Print(const cJSON* json, bool pretty) {
  // Clearing first means a failed Print leaves no pieces and a size of 0.
  pieces_.clear();
  spaced_.clear();
  size_ = 0;
  std::vector<cJSON*> bulk;
  if (json != nullptr) CollectBulk(json, &bulk);
  {
    // The scope ends the lending before the frame is examined, so the texts are back in the tree
    // before any later step or return.
    LentTexts lent(bulk);
    if (!PrintWhole(json, pretty, &frame_)) return false;
  }

  // Splitting only works when markers and items match one to one; any other count sends the tree
  // down the plain print below.
  size_t markers = 0;
  for (const char c : frame_) markers += c == kMarker ? 1 : 0;
  if (markers != bulk.size()) {
    // Not the frame expected: print without lending. A deferred item's text
    // is not in the tree, so such a tree has no other print.
    for (const cJSON* item : bulk) {
      if (IsDeferredBulkItem(item)) return false;
    }
    // Reprints with the items' own texts in place; clearing bulk makes that whole print the single
    // piece below.
    if (!PrintWhole(json, pretty, &frame_)) return false;
    bulk.clear();
  }
  // Splits at each marker in turn and drops the marker bytes: a frame "A<marker>B<marker>C" with
  // two items gives the pieces "A", item 1, "B", item 2, "C".
  const std::string_view frame(frame_);
  size_t from = 0;
  for (const cJSON* item : bulk) {
    const size_t at = frame.find(kMarker, from);
    pieces_.push_back({frame.substr(from, at - from)});
    if (IsDeferredBulkItem(item)) {
      // A base64 text: nothing for a formatted print to space.
      pieces_.push_back({std::string_view(), item});
    } else {
      const std::string_view text = BulkText(item);
      // spaced_ is a deque, so a spaced text keeps its address when later ones are added; the
      // piece's string_view points into it.
      pieces_.push_back({pretty ? std::string_view(spaced_.emplace_back(Spaced(text))) : text});
    }
    from = at + 1;
  }
  pieces_.push_back({frame.substr(from)});
  // A deferred item's text does not exist yet, so BulkTextSize gives its length. size_ is the
  // Content-Length when the reply is not compressed.
  for (const ReplyPiece& piece : pieces_) {
    size_ += piece.deferred != nullptr ? BulkTextSize(piece.deferred) : piece.text.size();
  }
  return true;
}

std::string ReplyText::Joined() const {
  std::string whole;
  // Reserves the full size once; deferred pieces are made through ForEachPart's scratch and
  // appended like the others.
  whole.reserve(size_);
  ForEachPart([&](std::string_view part) {
    whole.append(part);
    return true;
  });
  return whole;
}

std::string ReplyText::Take() {
  // A reply with no bulk items is a single piece spanning frame_, so the string is moved out
  // rather than joined.
  const bool oneHeldPiece =
      pieces_.size() == 1 && pieces_[0].deferred == nullptr && pieces_[0].text.size() == frame_.size();
  std::string whole = oneHeldPiece ? std::move(frame_) : Joined();
  // Everything is cleared because the pieces pointed into frame_, which may just have been moved
  // from.
  pieces_.clear();
  spaced_.clear();
  frame_.clear();
  size_ = 0;
  return whole;
}

bool PrintJson(const cJSON* json, bool pretty, std::string* text) {
  // A local ReplyText, so its pieces never outlive the tree they point into.
  ReplyText pieces;
  if (!pieces.Print(json, pretty)) return false;
  *text = pieces.Take();
  return true;
}

size_t SendJsonReply(mg_connection* conn, const cJSON* reply, bool pretty, double apiMs) {
  ApiReplyInfo info;
  info.apiMs = apiMs;
  // t2 to t3 measures the print (X-JSON-Time); t4 to t5 measures compression (X-zlib-Time).
  const uint64_t t2 = platform::HighResNanos();
  ReplyText text;
  if (!text.Print(reply, pretty)) {
    SendError(conn, 500, "Out of memory");
    // Returns 0 rather than the 500 sent, since this function reports the printed size.
    return 0;
  }
  const uint64_t t3 = platform::HighResNanos();
  info.jsonMs = MillisecondsBetween(t2, t3);

  // Starts as the plain size and becomes the compressed length only when Finish succeeds, so a
  // failed compression falls back to the plain body with a matching Content-Length.
  info.contentLength = text.size();
  const unsigned char* compressed = nullptr;
  const ReplyEncoding encoding = ChooseReplyEncoding(mg_get_header(conn, "Accept-Encoding"));
  if (encoding != ReplyEncoding::kNone) {
    const uint64_t t4 = platform::HighResNanos();
    size_t compressedLength = 0;
    ReplyCompressor compressor(encoding, text.size());
    // ForEachPart stops at the first part Add refuses; a refused Add leaves the compressor failed,
    // so Finish then returns null.
    text.ForEachPart([&compressor](std::string_view part) { return compressor.Add(part); });
    compressed = compressor.Finish(&compressedLength);
    const uint64_t t5 = platform::HighResNanos();
    if (compressed != nullptr) {
      info.encoding = encoding;
      info.contentLength = compressedLength;
      info.zlibMs = MillisecondsBetween(t4, t5);
      // Compressed size as a percentage of the printed size: 40 000 bytes from 200 000 gives 20.
      // An empty text gives 0 rather than dividing by zero.
      info.ratioPercent =
          text.size() == 0 ? 0.0 : static_cast<double>(compressedLength) * 100.0 / static_cast<double>(text.size());
    }
  }

  // The head carries the final Content-Length, so the body's size and encoding must be settled
  // before anything is written.
  WriteText(conn, ApiReplyHeader(info, std::time(nullptr)));
  if (compressed != nullptr) {
    // These bytes lie in this thread's compression buffer and stay valid until its next
    // compression.
    mg_write(conn, compressed, info.contentLength);
  } else {
    // The large arrays go out from where they were made, and deferred ones
    // as they are made, while the client reads what went before. A client
    // gone stops the making.
    text.ForEachPart(
        [conn](std::string_view part) { return part.empty() || mg_write(conn, part.data(), part.size()) > 0; });
  }
  // The printed, uncompressed size, whether or not the body went out compressed.
  return text.size();
}

int SendContent(mg_connection* conn, const char* contentType, std::string_view body) {
  WriteText(conn, ContentHeader(contentType, body.size(), std::time(nullptr)));
  mg_write(conn, body.data(), body.size());
  return 200;
}

int SendRefusal(mg_connection* conn, int status, const char* reason) {
  WriteText(conn, RefusalHeader(status, reason, std::time(nullptr)));
  return status;
}

int SendChallenge(mg_connection* conn, const std::string& challenge) {
  WriteText(conn, ChallengeHeader(challenge, std::time(nullptr)));
  return 401;
}

int SendResetContent(mg_connection* conn) {
  WriteText(conn, ResetContentHeader(std::time(nullptr)));
  return 205;
}

int SendServerError(mg_connection* conn, int status, const char* text) {
  // Passing the text through "%s" keeps a percent sign in it from being read as a conversion.
  mg_send_http_error(conn, status, "%s", text);
  return status;
}

int SendRedirect(mg_connection* conn, const char* location, int status) {
  mg_send_http_redirect(conn, location, status);
  return status;
}

int SendError(mg_connection* conn, int status, const char* text) {
  // The server's error reply carries its body also to HEAD.
  if (std::strcmp(MethodOf(conn), "HEAD") == 0)
    return SendRefusal(conn, status, mg_get_response_code_text(conn, status));
  return SendServerError(conn, status, text);
}

int RefuseOtherMethods(mg_connection* conn, const char* method, const char* allow) {
  // 0 lets the handler go on, so a caller can write: if (int r = RefuseOtherMethods(...)) return
  // r.
  if (std::strcmp(MethodOf(conn), method) == 0) return 0;
  WriteText(conn, MethodNotAllowedHeader(allow != nullptr ? allow : method, std::time(nullptr)));
  return 405;
}

int AnswerOptions(mg_connection* conn, const char* allow, const char* methods) {
  const char* asked = mg_get_header(conn, "Access-Control-Request-Headers");
  // Echoed only when it passes IsHeaderNameList; otherwise it is empty and OptionsHeader sends no
  // Access-Control-Allow-Headers line.
  const std::string allowHeaders = asked != nullptr && IsHeaderNameList(asked) ? asked : "";
  WriteText(conn, OptionsHeader(allow, methods, allowHeaders, std::time(nullptr)));
  return 204;
}

int AnswerCorsPreflight(mg_connection* conn, const char* postUri) {
  const mg_request_info* request = mg_get_request_info(conn);
  if (request == nullptr || std::strcmp(MethodOf(conn), "OPTIONS") != 0 || mg_get_header(conn, "Origin") == nullptr ||
      mg_get_header(conn, "Access-Control-Request-Method") == nullptr) {
    // 0 lets CivetWeb carry on with its usual handling of anything that is not a preflight.
    return 0;
  }
  const bool upload =
      request->local_uri != nullptr && postUri != nullptr && std::strcmp(request->local_uri, postUri) == 0;
  // POST only for an exact match with postUri; any other path, or a null postUri, is offered GET.
  const char* method = upload ? "POST" : "GET";
  return AnswerOptions(conn, method, method);
}

}  // namespace sorvik::ws
