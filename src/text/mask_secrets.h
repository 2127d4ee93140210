#pragma once

#include <string>
#include <string_view>

namespace tarvelo {

// What stands in place of a masked password.
inline constexpr std::string_view kPasswordMask = "***";

// `text` with the password of every URL in it replaced by "***": the user stays, so
// "proxy 'http://alice:S3cret@[1]:3128'" becomes "proxy 'http://alice:***@[1]:3128'".
// A URL starts at "://" and ends at a blank, a control byte, '<', '>' or '`'; quotes do
// not end it, since a password may hold one. Its user information is what comes before
// the last '@' of the part up to the first '/', '?' or '#'; when an '@' follows later
// and that part is no host (with an optional port), or a host follows the '@' with no
// query before it, the password ran over a '/', '?' or '#' the writer did not escape,
// and everything up to that '@' counts as user information. An ordinary URL, an '@' in
// a query included, comes back unchanged; one with both a port and an '@' in its path
// ("http://h:80/a@b") loses the text between them, the price of never showing half a
// password.
//
// Every text from libcurl, and every other text that may quote a URL with a password
// (a proxy's, or a page's redirect), passes this before a person, a log or a file can
// see it.
std::string MaskUrlPasswords(std::string_view text);

// One URL, which may also lack its scheme ("alice:S3cret@host:3128", as libcurl takes
// a proxy), masked as above.
std::string MaskUrlPassword(std::string_view url);

// Whether the one URL `url` (with or without its scheme) carries a password, by the same
// rules; a password that is "***" already counts.
bool UrlHasPassword(std::string_view url);

// One address that may carry a token, as a webhook's or a proxy's often does: its
// password, a user name that has no password ("http://TOKEN@h/x" gives "http://***@h/x"),
// the value of every query and matrix parameter (";token=…"; one without '=' whole), and
// every path segment that reads as a key (16 or more letters, digits, '-', '_', ':', '+'
// and '=', mixing letters with digits or with ':', '+' or '=', or 32 or more) as "***",
// so "https://u:pw@h/send?token=abc&v=" becomes "https://u:***@h/send?token=***&v=".
// The host, the port, the plain path words and a fragment stay readable. Every address
// printed, stored or shown passes this.
std::string MaskUrlSecrets(std::string_view url);

// Whether MaskUrlSecrets hides anything in `url`; a "***" already in its place counts.
bool UrlHasSecrets(std::string_view url);

}  // namespace tarvelo
