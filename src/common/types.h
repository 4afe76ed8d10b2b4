// The records every part of the run shares: the search string, the file-name
// list, the run outcome and the exit statuses; and the ASCII letter cases,
// which the notation, names and the usage screen use.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace duoscan {

using Byte = unsigned char;

// An ASCII letter in the other case; every other character stays as it is.
constexpr char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The program's name where the platform gives no program path, and the
// name its lines on the error stream begin with until the run has one.
constexpr std::string_view BUILT_IN_NAME = "DUOSCAN";

// The longest search string; the scan buffer keeps this many bytes of room
// for the unfinished window carried over from one read to the next.
constexpr std::size_t MAX_SEARCH_LENGTH = 1024;

// Up to MAX_SEARCH_LENGTH bytes of any value, NUL included. There is no
// terminator: `length` is authoritative, and at least 1 once decoded.
struct SearchString {
    std::array<Byte, MAX_SEARCH_LENGTH> bytes{};
    std::size_t length = 0;

    std::span<const Byte> view() const { return {bytes.data(), length}; }
};

// The most file arguments one run accepts.
constexpr std::size_t MAX_FILE_NAMES = 63;

// File arguments in command-line order, each exactly as given.
using FileNameList = std::vector<std::string>;

// What the inputs scanned so far had; read once at the end for the status.
struct RunOutcome {
    bool any_not_found = false;  // some input had no occurrence
    bool any_odd = false;        // some input had an odd number
};

// Exit statuses, the errorlevel a batch file or a shell script branches on.
constexpr int EXIT_ALL_EVEN = 0;   // every input had an even, non-zero number
constexpr int EXIT_ODD = 1;        // some input odd, none without occurrence
constexpr int EXIT_ERROR = 2;      // the usage screen, or an error ended the run
constexpr int EXIT_NOT_FOUND = 3;  // some input had no occurrence at all

}  // namespace duoscan
