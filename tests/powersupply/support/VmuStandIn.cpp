#include "VmuStandIn.h"

#include <gtest/gtest.h>

#include <sstream>

#include "TestSupport.h"

namespace sorvik::test {
namespace {

std::vector<std::string> WithPort(std::vector<std::string> args) {
  args.insert(args.begin(), "--port=0");
  return args;
}

}  // namespace

std::vector<std::string> RequestsIn(const std::vector<VmuLogLine>& log, const std::string& prefix, size_t from) {
  std::vector<std::string> found;
  for (size_t i = from; i < log.size(); ++i) {
    if (log[i].text.rfind(prefix, 0) == 0) found.push_back(log[i].text);
  }
  return found;
}

VmuStandIn::VmuStandIn(std::vector<std::string> args)
    : driver_(BinPath("sorvikvmu-standin"), WithPort(std::move(args))) {
  if (!driver_.child().Started()) return;
  // Starting is not what these tests are about: a starved machine gets a
  // minute.
  const auto reply = driver_.Await("ready", std::chrono::seconds(60));
  const std::string prefix = "ok ready port=";
  if (!reply || reply->answer.rfind(prefix, 0) != 0) return;
  port_ = std::stoi(reply->answer.substr(prefix.size()));
}

// The child is killed rather than asked to quit: a stand-in that served
// connections takes seconds to stop, and it leaves nothing behind.
VmuStandIn::~VmuStandIn() = default;

std::string VmuStandIn::Address() const { return "127.0.0.1:" + std::to_string(port_); }

void VmuStandIn::Must(const std::string& command) {
  EXPECT_TRUE(Do(command).has_value()) << "stand-in refused: " << command;
}

std::vector<VmuLogLine> VmuStandIn::Log() {
  std::vector<VmuLogLine> out;
  const auto listing = driver_.Exchange("log");
  if (!listing) {
    ADD_FAILURE() << "no log from the stand-in";
    return out;
  }
  for (const std::string& line : listing->listing) {
    if (line.rfind("req ", 0) != 0) continue;
    std::istringstream in(line.substr(4));
    VmuLogLine entry;
    in >> entry.n >> entry.scheme;
    std::getline(in >> std::ws, entry.text);
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<VmuLogLine> VmuStandIn::LogSince(size_t from) {
  auto all = Log();
  if (from >= all.size()) return {};
  return std::vector<VmuLogLine>(all.begin() + static_cast<ptrdiff_t>(from), all.end());
}

}  // namespace sorvik::test
