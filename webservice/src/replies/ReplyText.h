// A reply printed as cJSON prints it, kept in pieces: the print of the
// tree around its bulk items (BulkArrayItems.h), and the texts of those
// items lent from the tree instead of copied, so that the bulk of a large
// reply is written out from where it was made.
//
// Thread-safety: an object is used by one thread. Print lends the tree's
// bulk texts out while it prints; no other thread may use the tree then.
#ifndef SORVIK_WEBSERVICE_REPLY_TEXT_H_
#define SORVIK_WEBSERVICE_REPLY_TEXT_H_

#include <cjson/cJSON.h>

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::ws {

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
  const std::vector<std::string_view>& pieces() const { return pieces_; }
  size_t size() const { return size_; }
  std::string Joined() const;
  // The whole text, taken over without a copy when it is one piece; the
  // pieces are empty afterwards.
  std::string Take();

 private:
  std::string frame_;
  std::deque<std::string> spaced_;
  std::vector<std::string_view> pieces_;
  size_t size_ = 0;
};

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_REPLY_TEXT_H_
