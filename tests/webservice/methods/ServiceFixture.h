// A running SorvikWS, in front of a recorder stand-in or on its own, each a
// process of its own in the test's namespace, and helpers to call API
// methods over HTTP and read what the recorder received.
#ifndef SORVIK_TESTS_WEBSERVICE_CONTROL_SERVICE_FIXTURE_H_
#define SORVIK_TESTS_WEBSERVICE_CONTROL_SERVICE_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"

namespace sorvik::test {

// The query of one API call: method and parameter texts, every byte
// outside the unreserved set percent-encoded.
std::string ApiQuery(const std::string& method, const std::vector<std::string>& params = {});

// One case of a reply table: method, parameters, the exact reply body.
struct ReplyCase {
  std::string method;
  std::vector<std::string> params;
  std::string reply;
};

// SorvikWS on a free port with every file option inside the test's folder,
// and calls of its API.
class ApiServiceFixture : public ::testing::Test {
 protected:
  ApiServiceFixture();
  void SetUp() override;
  void TearDown() override;

  // Extra environment entries of the service ("NAME=value").
  virtual std::vector<std::string> ServiceEnvironment() const { return {}; }
  // Extra arguments of the service, after the fixture's own (so they
  // override them).
  virtual std::vector<std::string> ServiceArguments() const { return {}; }

  // "http://127.0.0.1:<port>/Sorvik?<query>"
  std::string ApiUrl(const std::string& query) const;
  // The reply body of the call; empty when no reply came.
  std::string Call(const std::string& method, const std::vector<std::string>& params = {});
  // Checks every case's reply, in order.
  void ExpectReplies(const std::vector<ReplyCase>& cases);
  // GETs the query on a thread of its own: the reply body, or "no reply".
  std::future<std::string> CallInBackground(const std::string& query) const;

  std::unique_ptr<ChildProcess> service_;
  std::string documentRoot_;
  int port_ = 0;
};

// The service in front of a recorder stand-in; set-up ends once the service
// sees the recorder running.
class ServiceFixture : public ApiServiceFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Extra options of the recorder stand-in.
  virtual std::vector<std::string> RecorderOptions() const { return {}; }

  // Runs a stand-in command and waits for its "ok" line.
  void Recorder(const std::string& command);
  // The request lines ("req ...") the stand-in has logged so far.
  std::vector<std::string> RecorderLog();
  // The number of logged requests whose line contains `part`.
  int LoggedRequests(const std::string& part);

  std::unique_ptr<ChildProcess> recorder_;
};

// The service in front of a recorder that sends no buffers, so a wait for
// new data waits.
class IdleRecorderFixture : public ServiceFixture {
 protected:
  using Clock = std::chrono::steady_clock;

  std::vector<std::string> RecorderOptions() const override { return {"--rate=0"}; }
};

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_CONTROL_SERVICE_FIXTURE_H_
