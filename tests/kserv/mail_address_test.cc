// The address checks of the mail routine: what may reach an SMTP envelope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kserv/mail.h"
#include "kserv/mail_internal.h"

namespace {

struct AddressCase {
  const char* address;
  bool valid;
};

// A valid row has exactly one @, something before it, and a domain with a dot that has text on
// both sides, which is why a@localhost, a@.com and a@x. fail. A line break is refused even as the
// last character, since it would end the line the address is written on.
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
  // The blanks and the tab are trimmed, and the parts between ;; and after the last ; are dropped,
  // which leaves three addresses.
  EXPECT_EQ(kserv::split_recipients(" a@x.com ,b@y.com;;\tc@z.com ; "),
            (V{"a@x.com", "b@y.com", "c@z.com"}));
  // Separators alone give an empty list, not a list holding an empty address.
  EXPECT_EQ(kserv::split_recipients(" ; , "), V{});
  EXPECT_EQ(kserv::split_recipients(""), V{});
}

}  // namespace

namespace {

// A login goes without TLS only to a server on this machine.
TEST(KservMailAddress, OnlyLoopbackServersMayTakeALoginWithoutTls) {
  struct Case {
    const char* url;
    bool loopback;
  };
  // The host must match as a whole once user, port and brackets are set aside: localhost.evil.com
  // only begins like a loopback name.
  const Case cases[] = {
      {"smtp://127.0.0.1:2525", true},
      {"smtp://localhost", true},
      {"smtp://[::1]:25", true},
      {"smtp://user@127.0.0.1:25", true},
      {"smtp://correo.empresa.com.co:587", false},
      {"smtp://10.0.0.5", false},
      {"smtp://localhost.evil.com", false},
      {"smtp://127.0.0.1.evil.com", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(kserv::mail_detail::is_loopback_url(c.url), c.loopback);
  }
}

}  // namespace
