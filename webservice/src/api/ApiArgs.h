// The parameter texts of one accepted API call, converted for the call of a
// deliverable.
//
// Integers use the 32-bit parse (a text outside the 32-bit range, or one
// that does not parse, gives 0), floats the double parse, booleans are
// (text == "true"), strings pass as NUL-terminated texts.
//
// Thread-safety: a view on the caller's texts; used by one thread.
#ifndef SORVIK_WEBSERVICE_API_ARGS_H_
#define SORVIK_WEBSERVICE_API_ARGS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace sorvik::ws {

class ApiArgs {
 public:
  // REQUIRES: `texts` outlives this object.
  explicit ApiArgs(const std::vector<std::string>& texts) : texts_(texts) {}

  // REQUIRES for each: i < count().
  int Int(size_t i) const;
  double Double(size_t i) const;
  bool Bool(size_t i) const { return texts_[i] == "true"; }
  const char* Text(size_t i) const { return texts_[i].c_str(); }
  const std::string& Raw(size_t i) const { return texts_[i]; }

  size_t count() const { return texts_.size(); }

 private:
  const std::vector<std::string>& texts_;
};

}  // namespace sorvik::ws

#endif  // SORVIK_WEBSERVICE_API_ARGS_H_
