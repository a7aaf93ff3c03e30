/*
 * Prints a cJSON tree with each bulk item's string swapped for a one-byte marker, then splits that
 * frame at the markers and puts the items' own texts between the parts, so the pieces make up the
 * whole print without copying the bulk. LentTexts restores the strings when its scope ends, even
 * when printing fails.
 */
#include "replies/ReplyText.h"

#include <utility>

#include "json/BulkArrayItems.h"

namespace sorvik::ws {
namespace {

// Stands for a bulk item in the frame. cJSON escapes control characters in
// strings and prints nothing else of its own that could hold this byte.
constexpr char kMarker = '\x01';

// Goes depth-first in child order, the order cJSON prints in; a bulk item's own children are not
// searched.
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
  explicit LentTexts(const std::vector<cJSON*>& items) {
    lent_.reserve(items.size());
    for (cJSON* item : items) {
      lent_.emplace_back(item, item->valuestring);
      item->valuestring = marker_;
    }
  }
  ~LentTexts() {
    for (auto& [item, text] : lent_) item->valuestring = text;
  }
  LentTexts(const LentTexts&) = delete;
  LentTexts& operator=(const LentTexts&) = delete;

 private:
  // Every lent item points at this per-object buffer until the destructor runs.
  char marker_[2] = {kMarker, '\0'};
  std::vector<std::pair<cJSON*, char*>> lent_;
};

bool PrintWhole(const cJSON* json, bool pretty, std::string* text) {
  char* printed = pretty ? cJSON_Print(json) : cJSON_PrintUnformatted(json);
  if (printed == nullptr) return false;
  text->assign(printed);
  cJSON_free(printed);
  return true;
}

// Puts a blank after every comma, e.g. "1,2,3" becomes "1, 2, 3"; the reserve allows for one comma
// per four bytes.
std::string Spaced(std::string_view compact) {
  std::string spaced;
  spaced.reserve(compact.size() + compact.size() / 4);
  for (const char c : compact) {
    spaced.push_back(c);
    if (c == ',') spaced.push_back(' ');
  }
  return spaced;
}

}  // namespace

bool ReplyText::Print(const cJSON* json, bool pretty) {
  pieces_.clear();
  spaced_.clear();
  size_ = 0;
  std::vector<cJSON*> bulk;
  if (json != nullptr) CollectBulk(json, &bulk);
  std::vector<std::string_view> texts;
  texts.reserve(bulk.size());
  for (const cJSON* item : bulk) texts.push_back(BulkText(item));
  {
    LentTexts lent(bulk);
    if (!PrintWhole(json, pretty, &frame_)) return false;
  }

  size_t markers = 0;
  for (const char c : frame_) markers += c == kMarker ? 1 : 0;
  // For a frame of [M,M], where M is the marker, with two texts, the pieces become "[", the first
  // text, ",", the second text, "]".
  if (markers != texts.size()) {
    // Not the frame expected; the whole print is still right.
    if (!PrintWhole(json, pretty, &frame_)) return false;
    // With no texts the loop below is skipped and the frame stays one piece, which Take can then
    // move out.
    texts.clear();
  }
  const std::string_view frame(frame_);
  size_t from = 0;
  for (const std::string_view text : texts) {
    const size_t at = frame.find(kMarker, from);
    pieces_.push_back(frame.substr(from, at - from));
    // A deque keeps earlier spaced strings in place as it grows, so the views already in pieces_
    // stay valid.
    pieces_.push_back(pretty ? std::string_view(spaced_.emplace_back(Spaced(text))) : text);
    from = at + 1;
  }
  pieces_.push_back(frame.substr(from));
  for (const std::string_view piece : pieces_) size_ += piece.size();
  return true;
}

std::string ReplyText::Joined() const {
  std::string whole;
  whole.reserve(size_);
  for (const std::string_view piece : pieces_) whole.append(piece);
  return whole;
}

std::string ReplyText::Take() {
  std::string whole = pieces_.size() == 1 && pieces_[0].size() == frame_.size() ? std::move(frame_) : Joined();
  pieces_.clear();
  spaced_.clear();
  frame_.clear();
  size_ = 0;
  return whole;
}

}  // namespace sorvik::ws
