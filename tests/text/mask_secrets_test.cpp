#include "text/mask_secrets.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/case_name.h"

namespace tarvelo {
namespace {

struct MaskCase {
    const char* name;
    std::string text;
    std::string masked;
};

class MaskUrlPasswordsTest : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskUrlPasswordsTest, HidesPasswordsAndNothingElse)
{
    EXPECT_EQ(MaskUrlPasswords(GetParam().text), GetParam().masked);
    // Masking twice changes nothing more.
    EXPECT_EQ(MaskUrlPasswords(GetParam().masked), GetParam().masked);
}

const MaskCase kMaskCases[] = {
    // What libcurl says of a proxy it will not parse.
    {"LibcurlProxySyntax", "Unsupported proxy syntax in 'http://alice:S3cretPw@[1]:3128'",
     "Unsupported proxy syntax in 'http://alice:***@[1]:3128'"},
    {"LibcurlProxyScheme", "Unsupported proxy scheme for 'ftp://alice:S3cretPw@h:3128'",
     "Unsupported proxy scheme for 'ftp://alice:***@h:3128'"},
    {"TwoUrls", "proxy \"http://a:one@h:1\" failed, then https://b:two@k/ and socks5h://x:1",
     "proxy \"http://a:***@h:1\" failed, then https://b:***@k/ and socks5h://x:1"},
    {"InChineseText", "代理 http://alice:S3cretPw@h:3128 不可用", "代理 http://alice:***@h:3128 不可用"},
    {"RightAfterChinese", "代理http://alice:S3cretPw@h:3128）", "代理http://alice:***@h:3128）"},
    {"UpperCaseScheme", "HTTPS://Alice:S3cretPw@H/", "HTTPS://Alice:***@H/"},
    {"Ipv6Host", "http://alice:S3cretPw@[::1]:3128", "http://alice:***@[::1]:3128"},
    {"EscapedPassword", "http://alice:S3cret%40Pw@h:1", "http://alice:***@h:1"},
    {"EmptyPassword", "http://alice:@h:1", "http://alice:***@h:1"},
    // A password written without its escapes must not show half of itself.
    {"RawAt", "http://alice:S3cret@Pw@h:1", "http://alice:***@h:1"},
    {"RawSlash", "http://alice:S3cret/Pw@h:1", "http://alice:***@h:1"},
    {"DigitsThenRawSlash", "http://alice:2024/Pw@h:1", "http://alice:***@h:1"},
    {"DigitsThenRawSlashQuoted", "Unsupported proxy syntax in 'http://alice:2024/Pw@127.0.0.1:3128'",
     "Unsupported proxy syntax in 'http://alice:***@127.0.0.1:3128'"},
    {"RawQuestionMark", "http://alice:S3cret?Pw@h:1", "http://alice:***@h:1"},
    {"RawHash", "http://alice:S3cret#Pw@h:1", "http://alice:***@h:1"},
    {"RawQuote", "'http://alice:S3cret'Pw@h:1'", "'http://alice:***@h:1'"},
    {"RawDoubleQuote", R"("http://alice:S3cret"Pw@h:1")", R"("http://alice:***@h:1")"},
    // libcurl quotes a proxy it refuses whole, blanks included.
    {"BlankInAQuotedPassword", "Unsupported proxy syntax in 'http://alice:S3cret Pw@127.0.0.1:1'",
     "Unsupported proxy syntax in 'http://alice:***@127.0.0.1:1'"},
    {"DigitsAndBlankInAQuotedPassword", "in \"http://alice:1234 5@h:1\" here", "in \"http://alice:***@h:1\" here"},
    {"BlankInAPassword", "proxy http://alice:S3cret Pw@h:1 failed", "proxy http://alice:***@h:1 failed"},
    {"QuotesLaterOnTheLine", "'http://h:1/' and 'a@b'", "'http://h:1/' and 'a@b'"},
    {"ColonInPassword", "http://alice:S3c:retPw@h:1", "http://alice:***@h:1"},
    {"RedirectInADetail", "http://www.baidu.com/s?wd=a → http://alice:S3cretPw@evil.example/x",
     "http://www.baidu.com/s?wd=a → http://alice:***@evil.example/x"},
    {"EndsAtLineBreak", "http://alice:S3cretPw@h:1\nnext@line", "http://alice:***@h:1\nnext@line"},
    // Ordinary URLs stay as they are.
    {"UserOnly", "http://alice@h:1", "http://alice@h:1"},
    {"PortOnly", "http://h:8080/path", "http://h:8080/path"},
    {"AtInTheQuery", "http://www.baidu.com/s?wd=a@b.com", "http://www.baidu.com/s?wd=a@b.com"},
    {"PortAndAtInTheQuery", "http://h:8080/x?mail=a@b.com", "http://h:8080/x?mail=a@b.com"},
    {"ColonInTheQuery", "http://www.baidu.com/s?wd=domain:a.com&pn=10", "http://www.baidu.com/s?wd=domain:a.com&pn=10"},
    {"AtInThePath", "http://h/users/@me", "http://h/users/@me"},
    {"NoUrl", "no url here: a:b@c", "no url here: a:b@c"},
    {"BareScheme", "ends with http://", "ends with http://"},
    {"Empty", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Texts, MaskUrlPasswordsTest, testing::ValuesIn(kMaskCases), test::CaseName());

// Passwords of every printable character but the blank, written into a URL without
// their escapes, in the texts that quote a proxy: none shows through.
TEST(MaskUrlPasswords, NoRandomPasswordShowsThrough)
{
    const std::string alphabet =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    const std::string contexts[] = {
        "Unsupported proxy syntax in 'URL'",
        "Unsupported proxy scheme for \"URL\"",
        "proxy URL failed",
        "URL",
        "代理 URL 不可用",
    };
    const std::string hosts[] = {"127.0.0.1:3128", "[::1]:1080", "proxy.example", "h:1/"};
    // A fixed seed, so that a failure comes back on every run.
    std::mt19937 random(20240501);  // NOLINT(cert-msc32-c,cert-msc51-cpp): see above
    auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    for (int round = 0; round < 20000; ++round) {
        // A letter at each end, so the password cannot be found by chance in the rest.
        std::string password = "Q";
        const std::size_t length = 1 + pick(12);
        for (std::size_t i = 0; i < length; ++i)
            password += alphabet[pick(alphabet.size())];
        password += "Z";
        const std::string url = "http://alice:" + password + "@" + hosts[pick(std::size(hosts))];
        std::string text = contexts[pick(std::size(contexts))];
        text.replace(text.find("URL"), 3, url);
        const std::string masked = MaskUrlPasswords(text);
        ASSERT_EQ(masked.find(password), std::string::npos) << text << "\n" << masked;
    }
}

TEST(MaskUrlPassword, TakesAUrlWithoutItsScheme)
{
    EXPECT_EQ(MaskUrlPassword("alice:S3cretPw@h:3128"), "alice:***@h:3128");
    EXPECT_EQ(MaskUrlPassword("socks5h://alice:S3cretPw@h:1080"), "socks5h://alice:***@h:1080");
    EXPECT_EQ(MaskUrlPassword("h:3128"), "h:3128");
    EXPECT_EQ(MaskUrlPassword("h.example/path@x"), "h.example/path@x");
}

TEST(UrlHasPassword, CountsAMaskedPasswordToo)
{
    EXPECT_TRUE(UrlHasPassword("http://alice:S3cretPw@h:1"));
    EXPECT_TRUE(UrlHasPassword("http://alice:***@h:1"));
    EXPECT_TRUE(UrlHasPassword("alice:S3cretPw@h:1"));
    EXPECT_FALSE(UrlHasPassword("http://alice@h:1"));
    EXPECT_FALSE(UrlHasPassword("http://h:8080/x?mail=a@b.com"));
}

struct SecretsCase {
    const char* name;
    std::string url;
    std::string masked;
    bool secret;
};

class MaskUrlSecretsTest : public testing::TestWithParam<SecretsCase> {};

TEST_P(MaskUrlSecretsTest, HidesEveryShapeOfTokenAndKeepsTheRestReadable)
{
    EXPECT_EQ(MaskUrlSecrets(GetParam().url), GetParam().masked);
    EXPECT_EQ(MaskUrlSecrets(GetParam().masked), GetParam().masked);
    EXPECT_EQ(UrlHasSecrets(GetParam().url), GetParam().secret);
    // What is masked still counts as a secret: a field showing it must not be taken as typed.
    EXPECT_EQ(UrlHasSecrets(GetParam().masked), GetParam().secret);
}

const SecretsCase kSecretsCases[] = {
    {"QueryToken", "https://oapi.example.com/robot/send?access_token=4f9a2c",
     "https://oapi.example.com/robot/send?access_token=***", true},
    {"SeveralParameters",
     "https://h.example/hook?key=K1&sign=S2&ts=", "https://h.example/hook?key=***&sign=***&ts=", true},
    {"BareParameter", "https://h.example/hook?T0K3N", "https://h.example/hook?***", true},
    {"PasswordAndQuery", "https://bot:pw@h.example:8443/x?t=1", "https://bot:***@h.example:8443/x?t=***", true},
    {"FragmentKept", "https://h.example/x?t=abc#top", "https://h.example/x?t=***#top", true},
    {"EmptyQuery", "https://h.example/x?", "https://h.example/x?", false},
    {"EmptyParts", "https://h.example/x?&&t=", "https://h.example/x?&&t=", false},
    {"PathOnly", "http://127.0.0.1:8080/hook/abc", "http://127.0.0.1:8080/hook/abc", false},
    {"KeyInThePath", "https://hooks.example.com/services/T0A1B2C3/B0D4E5F6/Xy7kQ2mN9pR4sT6vW8zA1bC3",
     "https://hooks.example.com/services/T0A1B2C3/B0D4E5F6/***", true},
    {"LongPlainKeyInThePath", "https://h.example/api/hooks/abcdefghijklmnopqrstuvwxyzABCDEF",
     "https://h.example/api/hooks/***", true},
    {"LongNameKept", "https://h.example/notifications/receive-alerts-here",
     "https://h.example/notifications/receive-alerts-here", false},
    {"KeyAndQuery", "https://h.example/k/Ab12Cd34Ef56Gh78?sign=1", "https://h.example/k/***?sign=***", true},
    // A token in a path segment, as a chat bot's address carries it, or in base64.
    {"BotTokenInThePath", "https://api.telegram.org/bot1234567890:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw/sendMessage",
     "https://api.telegram.org/***/sendMessage", true},
    {"ShortBotTokenInThePath", "https://h.example/bot123:AAHdqTcvCH1vG/send", "https://h.example/***/send", true},
    {"Base64InThePath", "https://h.example/hook/dGhpcyBpcyBhIHNlY3JldA==", "https://h.example/hook/***", true},
    {"Base64WithPlusInThePath", "https://h.example/hook/ab+cdEFghIJklMNop", "https://h.example/hook/***", true},
    // A user name without a password is the token itself, as some services take it.
    {"TokenAsTheUserName", "http://TOKEN1234@h.example/x", "http://***@h.example/x", true},
    {"UserNameWithAPort", "https://abcdef@h.example:8443/x", "https://***@h.example:8443/x", true},
    {"UserNameWithoutAScheme", "TOKEN@10.0.0.1", "***@10.0.0.1", true},
    {"PasswordWithoutAScheme", "alice:password@10.0.0.1", "alice:***@10.0.0.1", true},
    {"AtInThePathIsNoUser", "https://h.example/users/@me", "https://h.example/users/@me", false},
    // Matrix parameters, as query parameters are.
    {"MatrixToken", "https://h.example/api;token=abc123/send", "https://h.example/api;token=***/send", true},
    {"MatrixTokenLast", "https://h.example/send;jsessionid=A1B2", "https://h.example/send;jsessionid=***", true},
    {"BareMatrixParameter", "https://h.example/x;T0K3N", "https://h.example/x;***", true},
    {"EmptyMatrixValue", "https://h.example/x;a=", "https://h.example/x;a=", false},
    // The host and the plain path words stay readable.
    {"PlainWordsKept", "https://hooks.example.com/api/v2/send-message", "https://hooks.example.com/api/v2/send-message",
     false},
    {"CamelCaseWordKept", "https://h.example/sendMessage", "https://h.example/sendMessage", false},
    {"QuestionMarkInFragmentOnly", "https://h.example/x#a?b=c", "https://h.example/x#a?b=c", false},
    {"Empty", "", "", false},
};

INSTANTIATE_TEST_SUITE_P(Urls, MaskUrlSecretsTest, testing::ValuesIn(kSecretsCases), test::CaseName());

}  // namespace
}  // namespace tarvelo
