#include "cmdline/notation.h"

#include <cstdint>
#include <optional>
#include <string>

#include "common/failure.h"

namespace duoscan::cmdline {

namespace {

constexpr Byte CARRIAGE_RETURN = 0x0D;
constexpr Byte LINE_FEED = 0x0A;

struct Decoder {
    CommandTail& tail;
    bool quoted = false;
    // Set when \n has just given its carriage return: the next call gives
    // the line feed, even at the end of the text.
    bool pending_line_feed = false;
};

char take(CommandTail& tail) { return tail.text[tail.cursor++]; }

// True when c ends an unquoted string or lets a quote close a quoted one.
bool separates(const CommandTail& tail, char c)
{
    return tail.separation == Separation::BLANKS && is_blank(c);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

Byte decode_escape(Decoder& d)
{
    if (d.tail.at_end()) {
        fatal_error("Command line ends after \\ in search string");
    }
    char c = take(d.tail);
    switch (c) {
    case 't':
    case 'T':
        return 0x09;
    case 's':
    case 'S':
        return 0x20;
    case 'n':
    case 'N':
        d.pending_line_feed = true;
        return CARRIAGE_RETURN;
    default:
        return static_cast<Byte>(c);
    }
}

Byte decode_control_letter(CommandTail& tail)
{
    if (tail.at_end()) {
        fatal_error("Command line ends after @ in search string");
    }
    char c = take(tail);
    if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
    }
    if (c < 'a' || c > 'z') {
        fatal_error("Character after @ isn't alphabetic in search string");
    }
    return static_cast<Byte>(c - 0x60);
}

// [digits]: the decimal number modulo 256. The value is kept in 16 bits
// with no range check; as 65536 is a multiple of 256 the low byte is the
// same as that of the full number.
Byte decode_number(CommandTail& tail)
{
    if (tail.at_end()) {
        fatal_error("Missing digit after [ in search string");
    }
    char c = take(tail);
    if (!is_digit(c)) {
        fatal_error("Character after [ isn't a digit in search string");
    }
    std::uint16_t value = static_cast<std::uint16_t>(c - '0');
    for (;;) {
        if (tail.at_end()) {
            fatal_error("Missing ] in search string");
        }
        c = take(tail);
        if (c == ']') {
            return static_cast<Byte>(value & 0xFF);
        }
        if (!is_digit(c)) {
            fatal_error("Missing ] in search string");
        }
        value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
    }
}

// One byte of the search string, or nothing at its end.
std::optional<Byte> decode_next_char(Decoder& d)
{
    if (d.pending_line_feed) {
        d.pending_line_feed = false;
        return LINE_FEED;
    }
    CommandTail& tail = d.tail;
    if (tail.at_end()) {
        if (d.quoted) {
            fatal_error("Missing end quote in search string");
        }
        return std::nullopt;
    }
    char c = take(tail);
    if (!d.quoted && separates(tail, c)) {
        --tail.cursor;
        return std::nullopt;
    }
    // A quote closes a quoted string only where the string's text ends:
    // before a separating blank or at the end. Anywhere else it is data.
    if (c == '"' && d.quoted && (tail.at_end() || separates(tail, tail.peek()))) {
        return std::nullopt;
    }
    switch (c) {
    case '\\':
        return decode_escape(d);
    case '@':
        return decode_control_letter(tail);
    case '[':
        return decode_number(tail);
    default:
        return static_cast<Byte>(c);
    }
}

}  // namespace

bool is_blank(char c) { return c == ' ' || c == '\t'; }

void skip_blanks(CommandTail& tail)
{
    while (!tail.at_end() && is_blank(tail.peek())) {
        ++tail.cursor;
    }
}

SearchString read_search_string(CommandTail& tail)
{
    if (tail.separation == Separation::BLANKS) {
        skip_blanks(tail);
    }
    if (tail.at_end()) {
        fatal_error("Missing search string");
    }
    Decoder decoder{tail};
    if (tail.peek() == '"') {
        decoder.quoted = true;
        ++tail.cursor;
    }
    SearchString search;
    while (std::optional<Byte> byte = decode_next_char(decoder)) {
        if (search.length == MAX_SEARCH_LENGTH) {
            throw Failure{"Error: The search string is too long, more than " +
                          std::to_string(MAX_SEARCH_LENGTH) + " characters\n"};
        }
        search.bytes[search.length++] = *byte;
    }
    // A quoted empty string would leave nothing to search for; the scan
    // needs at least one byte, so it is reported like a missing string.
    if (search.length == 0) {
        fatal_error("Missing search string");
    }
    return search;
}

}  // namespace duoscan::cmdline
