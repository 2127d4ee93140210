// MaskUrlPasswords: a password written into a proxy URL in any of the ways a text may
// quote it never shows through, and a text without an '@' comes back as it was; nor does
// a token in a webhook's query through MaskUrlSecrets. (Masking
// twice may mask more in a text of several broken URLs, so that is not a property.)

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "text/mask_secrets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using tarvelo::fuzz::Check;
    tarvelo::fuzz::FuzzInput input(data, size);
    const std::uint8_t form = input.Byte();
    std::string password = input.Text(24);
    const std::string_view rest = input.Rest();

    const std::string masked = tarvelo::MaskUrlPasswords(rest);
    if (rest.find('@') == std::string_view::npos)
        Check(masked == rest, "a text without an '@' is left as it was");

    // A password of printable characters but the blank, with a letter at each end so it
    // cannot turn up by chance elsewhere in the text.
    for (char& c : password) {
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = 'x';
    }
    // A "://" of its own would start another URL; no password holds one.
    for (std::size_t at = password.find("://"); at != std::string::npos; at = password.find("://"))
        password[at] = 'x';
    password = "Q" + password + "Z";
    static const std::string_view kHosts[] = {"127.0.0.1:3128", "[::1]:1080", "proxy.example", "h:1/"};
    static const std::string_view kQuotings[][2] = {
        {"Unsupported proxy syntax in '", "'"},
        {"Unsupported proxy scheme for \"", "\""},
        {"proxy ", " failed"},
        {"", ""},
        {"代理 ", " 不可用"},
    };
    const auto& quoting = kQuotings[(form >> 2) % std::size(kQuotings)];
    const std::string text = std::string(quoting[0]) + "http://alice:" + password + "@"
                             + std::string(kHosts[form % std::size(kHosts)]) + std::string(quoting[1]);
    Check(tarvelo::MaskUrlPasswords(text).find(password) == std::string::npos, "no password shows through");

    // The same characters as a webhook's token in its query, named or bare: they never
    // show through MaskUrlSecrets. A '&' or '#' would end the value, a '=' in a bare one
    // would make its first part a name.
    std::string token = password;
    for (char& c : token) {
        if (c == '&' || c == '#' || c == '=')
            c = 'x';
    }
    const std::string hook =
        "https://hooks.example/send?" + std::string((form & 0x40) != 0 ? "key=" : "") + token + "&room=7#top";
    Check(tarvelo::MaskUrlSecrets(hook).find(token) == std::string::npos, "no token shows through");
    Check(tarvelo::UrlHasSecrets(hook), "a token counts as a secret");
    return 0;
}
