// The stand-in recorder's log of what it received, in order.
//
// One record per request served (or signal seen): its sequence number, the
// event's full name and the descriptor fields the recorder read for it.
// Records travel between processes as one text line each:
//   req <seq> <event>[ <name>="<value>"]...
// where the value escapes '"', '\\' and bytes outside printable ASCII as
// \xHH. ParseRequestLine reads such a line back.
//
// RequestLog is safe to use from several threads at once.
#ifndef SORVIK_SIMULATORS_RECORDER_REQUEST_LOG_H_
#define SORVIK_SIMULATORS_RECORDER_REQUEST_LOG_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvik::sim {

struct RequestRecord {
  uint64_t seq = 0;
  std::string event;
  std::vector<std::pair<std::string, std::string>> fields;

  // Value of field `name`, or nullopt when the record has none.
  std::optional<std::string> Field(std::string_view name) const;
};

std::string FormatRequestLine(const RequestRecord& r);
// Returns nullopt for a line that is not a well-formed record line.
std::optional<RequestRecord> ParseRequestLine(std::string_view line);

class RequestLog {
 public:
  RequestLog() = default;
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Appends `r`, numbering it (1, 2, ...); returns the number.
  uint64_t Append(RequestRecord r);
  std::vector<RequestRecord> Records() const;
  // Records of one event, in order.
  std::vector<RequestRecord> RecordsOf(std::string_view event) const;
  size_t CountOf(std::string_view event) const;
  size_t Size() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<RequestRecord> records_;
  uint64_t next_ = 1;
};

}  // namespace sorvik::sim

#endif  // SORVIK_SIMULATORS_RECORDER_REQUEST_LOG_H_
