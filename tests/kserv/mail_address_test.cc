// The address checks of the mail routine: what may reach an SMTP envelope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kserv/mail.h"

namespace {

struct AddressCase {
  const char* address;
  bool valid;
};

const AddressCase kAddressCases[] = {
    {"pagos@empresa.com.co", true},
    {"a.b+c@x.io", true},
    {"", false},
    {"sin-arroba.com", false},
    {"dos@@x.com", false},
    {"a@b@x.com", false},
    {"@x.com", false},
    {"a@", false},
    {"a@localhost", false},
    {"a@.com", false},
    {"a@x.", false},
    {"con blanco@x.com", false},
    {"x@y.com\r\nBcc: evil@z.com", false},
    {"x@y.com\n", false},
    {"Nombre <a@x.com>", false},
    {"<a@x.com>", false},
    {"tab\t@x.com", false},
    {"\xF1o\xF1o@x.com", false},  // non-ASCII local part
};

TEST(KservMailAddress, AcceptsOnlyPlainAddresses) {
  for (const auto& c : kAddressCases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(kserv::is_mail_address(c.address), c.valid);
  }
}

TEST(KservMailAddress, SplitsRecipientsOnSemicolonsAndCommasDroppingEmptyParts) {
  using V = std::vector<std::string>;
  EXPECT_EQ(kserv::split_recipients("a@x.com; b@y.com"), (V{"a@x.com", "b@y.com"}));
  EXPECT_EQ(kserv::split_recipients(" a@x.com ,b@y.com;;\tc@z.com ; "),
            (V{"a@x.com", "b@y.com", "c@z.com"}));
  EXPECT_EQ(kserv::split_recipients(" ; , "), V{});
  EXPECT_EQ(kserv::split_recipients(""), V{});
}

}  // namespace
