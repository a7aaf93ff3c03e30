// Fuzz target: a digest Authorization header as SorvikWS reads and checks
// it. The input holds sections (FuzzSupport.h): the header, the request's
// decoded path, its query (absent without a third section).
//
// Every field the parser returns is at most as long as the header. The
// check runs against a digest file whose user "alice" has the password
// "right"; since no nonce in the input was issued by this process, it must
// never grant the request, whatever else the header holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "auth/DigestAuthenticator.h"
#include "auth/DigestAuthorization.h"

namespace {

using sorvik::ws::DigestAuthenticator;

DigestAuthenticator* TheAuthenticator() {
  static DigestAuthenticator* authenticator = [] {
    const std::string file = (sorvik::fuzz::PrivateFolder() / "htdigest").string();
    sorvik::fuzz::WriteBytes(file, "alice:SorvikWS:" + sorvik::ws::Md5Hex("alice:SorvikWS:right") + "\n");
    return new DigestAuthenticator(file, "SorvikWS");
  }();
  return authenticator;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sorvik::fuzz::UsePrivateFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> sections = sorvik::fuzz::SplitSections(data, size);
  const std::string header = sections.empty() ? std::string() : sections[0];
  const auto fields = sorvik::ws::ParseDigestAuthorization(header);
  if (fields) {
    for (const std::string* f : {&fields->username, &fields->realm, &fields->nonce, &fields->uri, &fields->response,
                                 &fields->algorithm, &fields->qop, &fields->nc, &fields->cnonce}) {
      if (f->size() > header.size()) std::abort();
    }
    if (const auto count = sorvik::ws::ParseNonceCount(fields->nc); count && fields->nc.size() != 8) std::abort();
  }
  const std::string path = sections.size() > 1 ? sections[1] : "/Sorvik";
  const char* query = sections.size() > 2 ? sections[2].c_str() : nullptr;
  const auto verdict = TheAuthenticator()->Check("GET", path, query, header.c_str());
  if (verdict.outcome == DigestAuthenticator::Outcome::kGranted) std::abort();
  return 0;
}
