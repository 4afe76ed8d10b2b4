// Lines on the message stream, standard output, put together from pieces
// without a formatter, so that the MS-DOS runtime stays small.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "common/failure.h"

namespace duoscan {

// Writes the pieces as one message (a console sees it at once).
void print(std::initializer_list<std::string_view> pieces);

// Prints one line of the message table with its values in the places of
// its %s (names) and %d (numbers), in order, and a line end.
void print_line(std::string_view text, std::initializer_list<std::string_view> values);

// Prints a failure's line.
void print_failure(const Failure& failure);

// Gives the lines on the error stream the program's name they begin with
// (until then, BUILT_IN_NAME). The name must stay until the run ends.
void name_error_lines(std::string_view program_name);

// Says on the error stream that output could not be written, and why.
void print_write_error(std::string_view reason);

// Says on the error stream that an input is the run's own standard output,
// and is not counted.
void print_input_is_output(std::string_view label);

// A number in decimal, all of its digits.
class Decimal {
public:
    explicit Decimal(std::uint64_t value);
    std::string_view text() const { return {digits_.data() + start_, digits_.size() - start_}; }

private:
    std::array<char, 20> digits_{};  // 2^64 - 1 has 20 digits
    std::size_t start_;
};

}  // namespace duoscan
