#include "cmdline/notation.h"

#include <cstdint>

#include "common/output.h"

namespace duoscan::cmdline {

namespace {

constexpr Byte CARRIAGE_RETURN = 0x0D;
constexpr Byte LINE_FEED = 0x0A;

// What one call of the decoder gives: a byte of the string, its end, or the
// failure that ends the run.
struct Step {
    enum class Kind { BYTE, END, FAILURE };
    Kind kind;
    Byte byte = 0;
    Message failure = Message::MISSING_SEARCH_STRING;
};

Step byte_step(Byte byte) { return {Step::Kind::BYTE, byte}; }
Step end_step() { return {Step::Kind::END}; }
Step failure_step(Message failure) { return {Step::Kind::FAILURE, 0, failure}; }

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

Step decode_escape(Decoder& d)
{
    if (d.tail.at_end()) {
        return failure_step(Message::ENDS_AFTER_BACKSLASH);
    }
    char c = take(d.tail);
    switch (c) {
    case 't':
    case 'T':
        return byte_step(0x09);
    case 's':
    case 'S':
        return byte_step(0x20);
    case 'n':
    case 'N':
        d.pending_line_feed = true;
        return byte_step(CARRIAGE_RETURN);
    default:
        return byte_step(static_cast<Byte>(c));
    }
}

Step decode_control_letter(CommandTail& tail)
{
    if (tail.at_end()) {
        return failure_step(Message::ENDS_AFTER_AT);
    }
    const char c = ascii_lower(take(tail));
    if (c < 'a' || c > 'z') {
        return failure_step(Message::NOT_ALPHABETIC_AFTER_AT);
    }
    return byte_step(static_cast<Byte>(c - 0x60));
}

// [digits]: the decimal number modulo 256. The value is kept in 16 bits
// with no range check; as 65536 is a multiple of 256 the low byte is the
// same as that of the full number.
Step decode_number(CommandTail& tail)
{
    if (tail.at_end()) {
        return failure_step(Message::MISSING_DIGIT);
    }
    char c = take(tail);
    if (!is_digit(c)) {
        return failure_step(Message::NOT_A_DIGIT);
    }
    std::uint16_t value = static_cast<std::uint16_t>(c - '0');
    for (;;) {
        if (tail.at_end()) {
            return failure_step(Message::MISSING_CLOSING_BRACKET);
        }
        c = take(tail);
        if (c == ']') {
            return byte_step(static_cast<Byte>(value & 0xFF));
        }
        if (!is_digit(c)) {
            return failure_step(Message::MISSING_CLOSING_BRACKET);
        }
        value = static_cast<std::uint16_t>(value * 10 + (c - '0'));
    }
}

// One byte of the search string, its end, or a notation error.
Step decode_next_char(Decoder& d)
{
    if (d.pending_line_feed) {
        d.pending_line_feed = false;
        return byte_step(LINE_FEED);
    }
    CommandTail& tail = d.tail;
    if (tail.at_end()) {
        return d.quoted ? failure_step(Message::MISSING_END_QUOTE) : end_step();
    }
    char c = take(tail);
    if (!d.quoted && separates(tail, c)) {
        --tail.cursor;
        return end_step();
    }
    // A quote closes a quoted string only where the string's text ends:
    // before a separating blank or at the end. Anywhere else it is data.
    if (c == '"' && d.quoted && (tail.at_end() || separates(tail, tail.peek()))) {
        return end_step();
    }
    switch (c) {
    case '\\':
        return decode_escape(d);
    case '@':
        return decode_control_letter(tail);
    case '[':
        return decode_number(tail);
    default:
        return byte_step(static_cast<Byte>(c));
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

std::optional<Failure> read_search_string(CommandTail& tail, SearchString& search)
{
    if (tail.separation == Separation::BLANKS) {
        skip_blanks(tail);
    }
    if (tail.at_end()) {
        return Failure{Message::MISSING_SEARCH_STRING};
    }
    Decoder decoder{tail};
    if (tail.peek() == '"') {
        decoder.quoted = true;
        ++tail.cursor;
    }
    search.length = 0;
    for (;;) {
        Step step = decode_next_char(decoder);
        if (step.kind == Step::Kind::FAILURE) {
            return Failure{step.failure};
        }
        if (step.kind == Step::Kind::END) {
            break;
        }
        if (search.length == MAX_SEARCH_LENGTH) {
            return Failure{Message::SEARCH_STRING_TOO_LONG,
                           std::string{Decimal{MAX_SEARCH_LENGTH}.text()}};
        }
        search.bytes[search.length++] = step.byte;
    }
    // A quoted empty string would leave nothing to search for; the scan
    // needs at least one byte, so it is reported like a missing string.
    if (search.length == 0) {
        return Failure{Message::MISSING_SEARCH_STRING};
    }
    return std::nullopt;
}

}  // namespace duoscan::cmdline
