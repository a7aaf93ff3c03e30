// Self-signed certificates for https tests, made with the openssl program.
#ifndef SORVIK_TESTS_POWERSUPPLY_SUPPORT_TEST_CERTIFICATES_H_
#define SORVIK_TESTS_POWERSUPPLY_SUPPORT_TEST_CERTIFICATES_H_

#include <string>

namespace sorvik::test {

struct TestCertificate {
  std::string certFile;  // PEM; also the CA file that trusts it
  std::string keyFile;   // PEM private key
};

// A certificate for 127.0.0.1 and localhost in TempDir(), named after
// `name`; empty paths when openssl failed.
TestCertificate MakeTestCertificate(const std::string& name);

}  // namespace sorvik::test

#endif  // SORVIK_TESTS_POWERSUPPLY_SUPPORT_TEST_CERTIFICATES_H_
