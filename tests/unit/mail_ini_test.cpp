// Mail.ini: the server host, its first list item, and the transport that
// the items after it choose.
#include "link/mail_ini.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/test_addresses.h"

namespace pochta {
namespace {

// The default host converted to UTF-16. kDefaultLine adds a line end, so a case can check that the
// newline after the host is not taken into the item.
const std::u16string kDefaultHost = addresses::utf16(addresses::kDefault);
const std::u16string kDefaultLine = kDefaultHost + u"\n";

std::string show(std::u16string_view text) {
    std::string out;
    for (char16_t c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\u" + std::to_string(static_cast<int>(c));
        }
    }
    return out;
}

// Files written for the plain client: the content and the host it names.
struct HostCase {
    std::u16string_view content;
    // nullopt means firstListItem finds no item; readAs then reports "none".
    std::optional<std::u16string_view> item;
};
// The first item ends at a comma or a line end, and blanks around it are trimmed. A quoted item
// keeps commas and inner blanks, and text after the closing quote is dropped. An unclosed quote
// runs to the line end with trailing blanks trimmed. Blank lines before the item are skipped. An
// empty first item, as in ",host" or "\"\",host", gives no item rather than falling through to the
// next one.
const HostCase kHostCases[] = {
    {u"localhost", u"localhost"},
    {kDefaultLine, kDefaultHost},
    {u"chat.example,12345 and more", u"chat.example"},
    {u"host:9999", u"host:9999"},
    {u"host , 12345", u"host"},
    {u"   host", u"host"},
    {u"\t host\t ", u"host"},
    {u"host\r\nsecond", u"host"},
    {u"host\rsecond", u"host"},
    {u"\"quoted host, with comma\",next", u"quoted host, with comma"},
    {u"  \"host\" trailing", u"host"},
    {u"\" padded \"", u" padded "},
    {u"\"unclosed, rest of line  \nnext", u"unclosed, rest of line"},
    {u"\"unclosed", u"unclosed"},
    {u"\n\n  \r\nhost\n", u"host"},
    {u"my host name", u"my host name"},
    {u"\u0441\u0435\u0440\u0432\u0435\u0440", u"\u0441\u0435\u0440\u0432\u0435\u0440"},
    {u"", std::nullopt},
    {u"   \n\t\r\n", std::nullopt},
    {u",host", std::nullopt},
    {u"\"\",host", std::nullopt},
    {u"\"", std::nullopt},
};

TEST(FirstListItem, FollowsTheListInputRules) {
    for (const HostCase& c : kHostCases) {
        const std::optional<std::u16string> item = firstListItem(c.content);
        // ASSERT_EQ leaves the test on the first mismatch, so *c.item below is only reached when
        // both sides hold a value.
        ASSERT_EQ(item.has_value(), c.item.has_value()) << "content \"" << show(c.content) << "\"";
        if (item) {
            EXPECT_EQ(*item, *c.item) << "content \"" << show(c.content) << "\"";
        }
    }
}

// What parseMailIni makes of a content, as one short string: "host|plain",
// "host|tls", "host|pin:<hex>", "bad:<item>" for a refused tls item, or
// "none" when there is no host.
std::string readAs(std::u16string_view content) {
    // A result that is not ok must carry a reason. A non-empty badTls tells a refused tls item
    // apart from a missing host.
    const MailIniResult result = parseMailIni(content);
    if (!result.ok) {
        EXPECT_FALSE(result.reason.empty()) << show(content);
        return result.badTls.empty() ? "none" : "bad:" + show(result.badTls);
    }
    std::string out = show(result.host) + "|";
    switch (result.transport.kind) {
        case Transport::Kind::Plain:
            return out + "plain";
        case Transport::Kind::Tls:
            return out + "tls";
        case Transport::Kind::TlsPinned:
            break;
    }
    // Only TlsPinned reaches this point. Each pin byte is written as two lowercase hex digits,
    // high nibble first, so 0xAB gives "ab", in the same form as kPin.
    out += "pin:";
    for (std::uint8_t b : result.transport.pin) {
        out.push_back("0123456789abcdef"[b >> 4]);
        out.push_back("0123456789abcdef"[b & 15]);
    }
    return out;
}

// No host case has an item after the host that names TLS, so every file that has a host must read
// as that host with the plain transport.
TEST(MailIni, FilesForThePlainClientReadAsBeforeAndConnectPlainly) {
    for (const HostCase& c : kHostCases) {
        const std::string expected = c.item ? show(*c.item) + "|plain" : "none";
        EXPECT_EQ(readAs(c.content), expected) << "content \"" << show(c.content) << "\"";
    }
}

// A fingerprint whose bytes are 0x00, 0x11, ... 0xff, 0x00, ... as the
// parser must give it back, and written three ways.
const std::string kPin = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// kPinLower is unbroken lowercase hex.
const std::u16string kPinLower =
    u"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The same 32 bytes in uppercase with a colon between pairs.
const std::u16string kPinColons =
    u"00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
    u"00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";
// The same bytes in mixed case with colons only after every 16 digits, so the parser must ignore
// both case and colons.
const std::u16string kPinMixed =
    u"0011223344556677:8899AabbCCddEEff0011223344556677:8899aabbccddeeff";

TEST(MailIni, ItemsAfterTheHostChooseTheTransport) {
    struct Case {
        std::u16string content;
        std::string expected;
    };
    // "tls" is matched in any case. It may sit on a later line, or directly after a closing quote
    // with no comma, and blanks around "=" are allowed. A refused item is echoed as written.
    // Refusal comes from 62 or 66 digits, a non-hex digit, an inner blank, another algorithm, no
    // algorithm, ":" for "=", an unknown tls word, or a second tls item, where the second one is
    // reported. A line starting with ";", even after blanks, is skipped whole, including any ",
    // tls" on it.
    const Case cases[] = {
        {u"host, tls", "host|tls"},
        {u"host,TLS", "host|tls"},
        {u"host , 12345 ,  Tls \r\n", "host|tls"},
        {u"host\r\ntls\r\n", "host|tls"},
        {u"host\n\n  tLs", "host|tls"},
        {u"\"chat, example\", tls", "chat, example|tls"},
        {u"\"chat, example\"tls", "chat, example|tls"},
        {u"\"unclosed, tls\ntls", "unclosed, tls|tls"},
        {u"host, tls=sha256:" + kPinLower, "host|pin:" + kPin},
        {u"host, TLS=SHA256:" + kPinColons, "host|pin:" + kPin},
        {u"host\r\n tls = Sha256:" + kPinMixed + u" \r\n", "host|pin:" + kPin},
        // Other items are ignored wherever they stand; comments are skipped.
        {u"host, 12345, compress\nretries=3", "host|plain"},
        {u"host\n; tls=sha256:not a fingerprint, tls\n  ;tls\n", "host|plain"},
        {u"host\n; comment\ntls", "host|tls"},
        {u"host, plaintls, notls=1", "host|plain"},
        // An item that asks for TLS but says it wrong is refused.
        {u"host, tls=sha256:" + kPinLower.substr(2), "bad:tls=sha256:" + kPin.substr(2)},
        {u"host, tls=sha256:" + kPinLower + u"00", "bad:tls=sha256:" + kPin + "00"},
        {u"host, tls=sha256:" + kPinLower.substr(1) + u"g",
         "bad:tls=sha256:" + kPin.substr(1) + "g"},
        {u"host, tls=sha256:" + kPinLower.substr(2) + u" 0",
         "bad:tls=sha256:" + kPin.substr(2) + " 0"},
        {u"host, tls=sha1:00112233445566778899aabbccddeeff00112233",
         "bad:tls=sha1:00112233445566778899aabbccddeeff00112233"},
        {u"host, tls=" + kPinLower, "bad:tls=" + kPin},
        {u"host, tls=", "bad:tls="},
        {u"host, tls:sha256:" + kPinLower, "bad:tls:sha256:" + kPin},
        {u"host, tlsv1.3", "bad:tlsv1.3"},
        {u"host, tls, tls", "bad:tls"},
        {u"host\ntls=sha256:" + kPinLower + u"\nTLS", "bad:TLS"},
        // No host: the tls items do not matter.
        {u",tls", "none"},
        {u"", "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readAs(c.content), c.expected) << "content \"" << show(c.content) << "\"";
}

// Each test gets its own folder under the temp directory, named from gtest's random seed and the
// test name. remove_all runs before creating it, so files left by an earlier run of the same test
// cannot leak in.
class MailIniFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("pochta_mail_ini_" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes the bytes in binary mode so "\r\n" reaches the parser unchanged. It truncates any
    // earlier Mail.ini in the folder and returns the file's path.
    std::filesystem::path write(const std::string& bytes) {
        const auto path = dir_ / "Mail.ini";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(MailIniFile, ReadsTheFirstItemOfTheFile) {
    const MailIniResult result =
        readMailIni(write("  " + std::string(addresses::kMailIniHost) + ",12345\r\nignored\r\n"));
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.host, addresses::utf16(addresses::kMailIniHost));
}

TEST_F(MailIniFile, DecodesCodePage1251) {
    // The bytes are read as code page 1251, each byte giving one UTF-16 unit.
    const MailIniResult result = readMailIni(write("\xF1\xE5\xF0\xE2\xE5\xF0\n"));  // "сервер"
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.host, u"\u0441\u0435\u0440\u0432\u0435\u0440");
}

TEST_F(MailIniFile, ReadsTheTransportAndRefusesABadTlsItem) {
    const MailIniResult pinned = readMailIni(write("chat.example\r\ntls=sha256:" + kPin + "\r\n"));
    ASSERT_TRUE(pinned.ok) << pinned.reason;
    EXPECT_EQ(pinned.host, u"chat.example");
    EXPECT_EQ(pinned.transport.kind, Transport::Kind::TlsPinned);

    // "sha256:00" holds one byte instead of 32, so the whole file is refused. The host is left
    // empty, badTls holds the item, and the reason must name the file.
    const MailIniResult bad = readMailIni(write("chat.example, tls=sha256:00"));
    EXPECT_FALSE(bad.ok);
    EXPECT_TRUE(bad.host.empty()) << "nothing is taken from a file that is not ok";
    EXPECT_EQ(bad.badTls, u"tls=sha256:00");
    EXPECT_NE(bad.reason.find("Mail.ini"), std::string::npos) << bad.reason;
}

// The site's Mail.ini as the package installs it: its comments say how to
// switch TLS on, and must not do it.
TEST(SiteMailIni, NamesTheDefaultHostAndConnectsPlainly) {
    const char* site = std::getenv("POCHTA_SITE_MAIL_INI");
    // ASSERT fails the test instead of skipping it when the installed file's path is not given.
    ASSERT_NE(site, nullptr) << "POCHTA_SITE_MAIL_INI is not set";
    const MailIniResult result = readMailIni(site);
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.host, kDefaultHost);
    EXPECT_EQ(result.transport, Transport::plain());
}

TEST_F(MailIniFile, MissingEmptyOrItemlessFilesAreNotOk) {
    // SetUp made the folder but nothing wrote Mail.ini, so this path does not exist.
    const MailIniResult missing = readMailIni(dir_ / "Mail.ini");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.reason.empty());
    EXPECT_TRUE(missing.host.empty());

    const MailIniResult empty = readMailIni(write(""));
    EXPECT_FALSE(empty.ok);
    EXPECT_FALSE(empty.reason.empty());

    EXPECT_FALSE(readMailIni(write(" \r\n\r\n")).ok);
    // The folder itself exists, but reading it as a file must still fail.
    EXPECT_FALSE(readMailIni(dir_).ok) << "a folder is not a file";
}

}  // namespace
}  // namespace pochta
