// A reply tree as the service prints it, compact, for comparing with the
// expected text.
#ifndef SORVIK_TESTS_WEBSERVICE_CORE_PRINTED_H_
#define SORVIK_TESTS_WEBSERVICE_CORE_PRINTED_H_

#include <gtest/gtest.h>

#include <string>

#include "json/JsonReply.h"
#include "replies/ReplyBody.h"

namespace sorvik::test {

// The compact text of `json`; a failed print fails the test and gives "".
inline std::string Printed(const cJSON* json) {
  std::string text;
  EXPECT_TRUE(ws::PrintJson(json, false, &text));
  return text;
}

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_WEBSERVICE_CORE_PRINTED_H_
