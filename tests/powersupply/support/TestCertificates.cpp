#include "TestCertificates.h"

#include <chrono>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace sorvik::test {

TestCertificate MakeTestCertificate(const std::string& name) {
  const std::string base = TempDir() + "/" + name;
  TestCertificate cert{base + ".pem", base + ".key"};
  ChildProcess openssl("/usr/bin/openssl",
                       {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", cert.keyFile, "-out", cert.certFile, "-days", "2", "-subj", "/CN=" + name, "-addext",
                        "subjectAltName=IP:127.0.0.1,DNS:localhost"});
  if (!openssl.Started() || openssl.Wait() != 0) return {};
  return cert;
}

}  // namespace sorvik::test
