// The name checkers.

#include <tavik/filesystem/path.hpp>

#include <gtest/gtest.h>

#include <string>

namespace fs = tavik::filesystem;

namespace {

// One row pairs a name with the verdicts due from five checkers, in the order portable_posix_name,
// windows_name, portable_name, portable_directory_name and portable_file_name. The native and
// no_check checkers have no column, because they must accept every row, even the empty name and
// the one with a zero byte.
struct name_case {
    std::string name;
    bool posix, windows, portable, directory, file;
};

// The dot rows separate the last two columns: "a.txt" may be a file but not a directory, while
// "a.text" and "a.b.c" may be neither. The row with a zero byte passes its length, 3, since a
// string made from the bare literal would end after the "a".
const name_case cases[] = {
    {"", false, false, true, true, true},
    {".", true, true, true, true, true},
    {"..", true, true, true, true, true},
    {"...", true, false, false, false, false},
    {"a", true, true, true, true, true},
    {"a.txt", true, true, true, false, true},
    {"readme.txt", true, true, true, false, true},
    {"a.text", true, true, true, false, false},
    {"readme.text", true, true, true, false, false},
    {"a.b.c", true, true, true, false, false},
    {"a..b", true, true, true, false, false},
    {".a", true, true, false, false, false},
    {"-a", true, true, false, false, false},
    {"a-", true, true, true, true, true},
    {"a_B9", true, true, true, true, true},
    {"a.", true, false, false, false, false},
    {"a b", false, true, false, false, false},
    {" a", false, true, false, false, false},
    {"a ", false, false, false, false, false},
    {"a:b", false, false, false, false, false},
    {"a*b", false, true, false, false, false},
    {"*", false, true, false, false, false},
    {"?", false, true, false, false, false},
    {"/a", false, false, false, false, false},
    {"a\\b", false, false, false, false, false},
    {"a<b", false, false, false, false, false},
    {"a|b", false, false, false, false, false},
    {"a\"b", false, false, false, false, false},
    {std::string("a\0b", 3), false, false, false, false, false},
    {"a\x1f", false, false, false, false, false},
    {"a\x7f", false, true, false, false, false},
    {"caf\xc3\xa9", false, true, false, false, false},
};

TEST(name_checkers, table)
{
    for (const name_case& c : cases) {
        SCOPED_TRACE("name \"" + c.name + "\"");
        EXPECT_EQ(fs::portable_posix_name(c.name), c.posix);
        EXPECT_EQ(fs::windows_name(c.name), c.windows);
        EXPECT_EQ(fs::portable_name(c.name), c.portable);
        EXPECT_EQ(fs::portable_directory_name(c.name), c.directory);
        EXPECT_EQ(fs::portable_file_name(c.name), c.file);
        EXPECT_TRUE(fs::native(c.name));
        EXPECT_TRUE(fs::no_check(c.name));
    }
}

TEST(name_checkers, every_byte_against_the_posix_and_windows_sets)
{
    const std::string posix_set =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-";
    const std::string windows_refused = std::string("<>:\"/\\|");
    for (int code = 0; code < 256; ++code) {
        const char c = static_cast<char>(code);
        // The byte sits between two letters, so the rules about a last character, which make
        // windows_name refuse "a." and "a ", cannot hide the verdict on the byte itself.
        const std::string name = std::string("x") + c + "x";
        SCOPED_TRACE(code);
        EXPECT_EQ(fs::portable_posix_name(name), posix_set.find(c) != std::string::npos);
        // The comparison uses the int, as a plain char may be signed and bytes from 128 up would
        // then be negative. Byte 31 is refused, 32 and 127 are accepted.
        EXPECT_EQ(fs::windows_name(name),
                  code >= 32 && windows_refused.find(c) == std::string::npos);
    }
}

// portable_name is tested in one pass of its own; it must still be exactly
// the rules it is made of, with every byte at the front, inside and at the end.
TEST(name_checkers, portable_name_is_posix_and_windows_without_a_leading_dot_or_dash)
{
    const auto by_its_rules = [](const std::string& n) {
        // The exceptions come first: the empty name fails both checkers, and "." and ".." would
        // fall to the leading-dot test. Handling the empty name here also means n[0] is read only
        // where a character exists.
        return n.empty() || n == "." || n == ".." ||
               (fs::windows_name(n) && fs::portable_posix_name(n) && n[0] != '.' && n[0] != '-');
    };
    for (int code = 0; code < 256; ++code) {
        const std::string c(1, static_cast<char>(code));
        SCOPED_TRACE(code);
        // Doubling the byte matters for '.', where c and c + c are the excepted "." and "..",
        // while "x." ends in a dot and must be refused.
        for (const std::string& name : {c, c + c, c + "x", "x" + c, "x" + c + "x", c + "x" + c})
            EXPECT_EQ(fs::portable_name(name), by_its_rules(name)) << name;
    }
}

TEST(name_checkers, no_length_limit)
{
    EXPECT_TRUE(fs::portable_name(std::string(10000, 'a')));
    EXPECT_TRUE(fs::portable_file_name(std::string(300, 'a') + ".c"));
}

// What a Windows file system refuses beyond windows_name: the wildcards and
// the device names, in any case, alone or before any extension.
TEST(name_checkers, windows_file_system_name_refuses_wildcards_and_devices)
{
    // A device name counts up to the first dot, so "Nul.tar.gz" is refused and "a.con" passes; a
    // space before that dot does not rescue "con .txt". COM0 and LPT10 lie just outside the
    // numbers that name a device.
    const std::pair<std::string, bool> rows[] = {
        {"a", true},         {".", true},           {"..", true},          {"a*b", false},
        {"*", false},        {"?", false},          {"a?", false},         {"CON", false},
        {"con", false},      {"cOn", false},        {"PRN", false},        {"AUX", false},
        {"NUL", false},      {"aux.h", false},      {"nul.txt", false},    {"Nul.tar.gz", false},
        {"con .txt", false}, {"COM1", false},       {"com9.log", false},   {"LPT1", false},
        {"lpt9", false},     {"COM0", true},        {"LPT10", true},       {"COM", true},
        {"CONSOLE", true},   {"auxiliary.h", true}, {"xcon", true},        {"a.con", true},
        {".aux", true},      {"nul_", true},        {"con.", false},       {"a:b", false},
        {"", false},         {"a ", false},         {"caf\xc3\xa9", true},
    };
    for (const auto& [name, accepted] : rows)
        EXPECT_EQ(fs::windows_file_system_name(name), accepted) << '"' << name << '"';
    // Never more lenient than windows_name, whatever the byte.
    for (int code = 0; code < 256; ++code) {
        const std::string name = std::string("x") + static_cast<char>(code) + "x";
        SCOPED_TRACE(code);
        // No name made of one byte between two x is a device, so the two wildcards are the only
        // bytes on which the checkers may differ.
        EXPECT_EQ(fs::windows_file_system_name(name),
                  fs::windows_name(name) && code != '*' && code != '?');
    }
}

} // namespace
