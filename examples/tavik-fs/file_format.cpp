/*
 * Turns a file's type, permission bits and modification time into the text that the listing, stat
 * and mv commands show. The functions share no state and do not call one another, so each can be
 * used alone and in any order. A type without a case of its own still yields text: "unknown", an
 * empty mark or the letter '?'.
 */
#include "file_format.hpp"

namespace tavik_fs {

const char* type_name(fs::file_type type)
{
    switch (type) {
    case fs::file_type::not_found:
        return "not found";
    case fs::file_type::regular:
        return "regular file";
    case fs::file_type::directory:
        return "directory";
    case fs::file_type::symlink:
        return "symbolic link";
    case fs::file_type::block:
        return "block device";
    case fs::file_type::character:
        return "character device";
    case fs::file_type::fifo:
        return "FIFO";
    case fs::file_type::socket:
        return "socket";
    case fs::file_type::unknown:
        break;
    }
    return "unknown";
}

const char* type_mark(fs::file_type type)
{
    switch (type) {
    case fs::file_type::directory:
        return "/";
    case fs::file_type::symlink:
        return "@";
    case fs::file_type::fifo:
        return "|";
    case fs::file_type::socket:
        return "=";
    default:
        return "";
    }
}

std::string mode_text(fs::file_type type, unsigned permissions)
{
    char letter = '?';
    switch (type) {
    case fs::file_type::regular:
        letter = '-';
        break;
    case fs::file_type::directory:
        letter = 'd';
        break;
    case fs::file_type::symlink:
        letter = 'l';
        break;
    case fs::file_type::block:
        letter = 'b';
        break;
    case fs::file_type::character:
        letter = 'c';
        break;
    case fs::file_type::fifo:
        letter = 'p';
        break;
    case fs::file_type::socket:
        letter = 's';
        break;
    default:
        break;
    }
    std::string text(1, letter);
    const char* const rwx = "rwx";
    // Goes from the owner's read bit down to the others' execute bit. Shift 8 gives index 2 - 8 %
    // 3 = 0, 'r'; shift 6 gives 2, 'x'. So 0750 becomes rwxr-x---.
    for (int shift = 8; shift >= 0; --shift)
        text += permissions & (1u << shift) ? rwx[2 - shift % 3] : '-';
    // Set-user-ID, set-group-ID and sticky show in the execute places, in
    // lower case where the execute bit is set too.
    const struct {
        unsigned bit;
        // Index into text, where 0 is the type letter, so 3, 6 and 9 are the three execute places.
        std::size_t at;
        char mark;
    } specials[] = {{04000, 3, 's'}, {02000, 6, 's'}, {01000, 9, 't'}};
    for (const auto& special : specials) {
        // 04755 shows rws for the owner; 04644 has no execute bit there and shows rwS.
        if (permissions & special.bit)
            text[special.at] =
                text[special.at] == 'x' ? special.mark : char(special.mark - 'a' + 'A');
    }
    return text;
}

std::string iso_time(std::time_t time)
{
    char text[64];
    std::tm utc{};
    // gmtime_r returns null when the year does not fit in a tm; the raw count of seconds is shown
    // then.
    if (!::gmtime_r(&time, &utc) ||
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        return std::to_string(time) + " seconds after 1970";
    return text;
}

} // namespace tavik_fs
