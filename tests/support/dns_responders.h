// A test fixture with DNS responders in a network namespace of its own, for
// lookups that must reach a real resolver without touching the host's
// network.
#ifndef LUMOR_TESTS_SUPPORT_DNS_RESPONDERS_H_
#define LUMOR_TESTS_SUPPORT_DNS_RESPONDERS_H_

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/netns_testutil.h"

namespace lumor::testsupport {

// Sets up, in the namespace of `ns_` (loopback up), a responder that answers
// on 127.0.0.1 (`answering_`), one that answers on ::1 (`answering6_`, only
// when asked for; null otherwise) and one that never answers on 127.0.0.2
// (`silent_`). Skips the test when the namespace cannot be made or port 53
// cannot be bound. Lookups go through ns_.Run().
class DNSRespondersTest : public ::testing::Test {
 protected:
  explicit DNSRespondersTest(bool with_ipv6 = false) : with_ipv6_(with_ipv6) {}
  void SetUp() override;

  NetnsThread ns_;
  std::unique_ptr<TestDNSServer> answering_, answering6_, silent_;

 private:
  bool with_ipv6_;
};

}  // namespace lumor::testsupport

#endif  // LUMOR_TESTS_SUPPORT_DNS_RESPONDERS_H_
