// The server host from Mail.ini: the first list item of the file.
#include "link/mail_ini.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/test_addresses.h"

namespace pochta {
namespace {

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

TEST(FirstListItem, FollowsTheListInputRules) {
    struct Case {
        std::u16string_view content;
        std::optional<std::u16string_view> item;
    };
    const Case cases[] = {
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
    for (const Case& c : cases) {
        const std::optional<std::u16string> item = firstListItem(c.content);
        ASSERT_EQ(item.has_value(), c.item.has_value()) << "content \"" << show(c.content) << "\"";
        if (item) {
            EXPECT_EQ(*item, *c.item) << "content \"" << show(c.content) << "\"";
        }
    }
}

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
    const MailIniResult result = readMailIni(write("\xF1\xE5\xF0\xE2\xE5\xF0\n"));  // "сервер"
    ASSERT_TRUE(result.ok) << result.reason;
    EXPECT_EQ(result.host, u"\u0441\u0435\u0440\u0432\u0435\u0440");
}

TEST_F(MailIniFile, MissingEmptyOrItemlessFilesAreNotOk) {
    const MailIniResult missing = readMailIni(dir_ / "Mail.ini");
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.reason.empty());
    EXPECT_TRUE(missing.host.empty());

    const MailIniResult empty = readMailIni(write(""));
    EXPECT_FALSE(empty.ok);
    EXPECT_FALSE(empty.reason.empty());

    EXPECT_FALSE(readMailIni(write(" \r\n\r\n")).ok);
    EXPECT_FALSE(readMailIni(dir_).ok) << "a folder is not a file";
}

}  // namespace
}  // namespace pochta
