/*
 * Starts the responders through ns_.Run, so that their sockets belong to the namespace, and turns
 * a missing namespace or a failed bind into a skip, not a failure.
 */
#include "tests/support/dns_responders.h"

namespace lumor::testsupport {

void DNSRespondersTest::SetUp() {
  if (!ns_.ok()) GTEST_SKIP() << ns_.why();
  ns_.Run([&] {
    answering_ = std::make_unique<TestDNSServer>("127.0.0.1", false);
    if (with_ipv6_) answering6_ = std::make_unique<TestDNSServer>("::1", false);
    silent_ = std::make_unique<TestDNSServer>("127.0.0.2", true);
  });
  // Binding port 53 needs privilege.
  if (!answering_->ok() || (with_ipv6_ && !answering6_->ok()) ||
      !silent_->ok()) {
    GTEST_SKIP() << "cannot bind port 53";
  }
}

}  // namespace lumor::testsupport
