#include "common/output.h"

#include <string>

#include "common/messages.h"
#include "common/types.h"
#include "dos/output.h"

namespace duoscan {

void print(std::initializer_list<std::string_view> pieces)
{
    for (std::string_view piece : pieces) {
        dos::write_output(piece);
    }
    dos::end_message();
}

namespace {

// Puts a line of the message table together: its text with the values in
// the places of its %s and %d, in order, and a line end; `name` takes the
// values of %s, `plain` everything else.
template <class Name, class Plain>
void fill_in(std::string_view text, std::initializer_list<std::string_view> values, Name name,
             Plain plain)
{
    const std::string_view* value = values.begin();
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%')) {
        plain(text.substr(0, at));
        if (value != values.end()) {
            if (text[at + 1] == 's') {
                name(*value++);
            } else {
                plain(*value++);
            }
        }
        text.remove_prefix(at + 2);
    }
    plain(text);
    plain("\n");
}

using Writer = void (*)(std::string_view);

// The one copy of fill_in that the printers share, whose lines differ only
// in where they go (one copy keeps the MS-DOS program small).
[[gnu::noinline]] void write_filled(std::string_view text,
                                    std::initializer_list<std::string_view> values, Writer name,
                                    Writer plain)
{
    fill_in(text, values, name, plain);
}

}  // namespace

// Writes straight from the message table, so that it allocates nothing: it
// also reports that memory has run out.
void print_line(std::string_view text, std::initializer_list<std::string_view> values)
{
    write_filled(text, values, dos::write_name, dos::write_output);
    dos::end_message();
}

void print_failure(const Failure& failure)
{
    print_line(message_text(failure.message), {failure.subject});
}

namespace {

// The name of the run, set once at its start; the new-handler, which may
// end the run anywhere, gets no argument to carry it.
std::string_view error_lines_name = BUILT_IN_NAME;

}  // namespace

void name_error_lines(std::string_view program_name) { error_lines_name = program_name; }

void print_write_error(std::string_view reason)
{
    write_filled(write_error_text(), {error_lines_name, reason}, dos::write_error_stream,
                 dos::write_error_stream);
}

void print_input_is_output(std::string_view label)
{
    // The error stream gets names as the message stream does.
    const std::string name = dos::name_as_written(label);
    write_filled(input_is_output_text(), {error_lines_name, name}, dos::write_error_stream,
                 dos::write_error_stream);
}

std::string failure_line(const Failure& failure)
{
    std::string line;
    auto append = [&](std::string_view piece) { line.append(piece); };
    fill_in(message_text(failure.message), {failure.subject}, append, append);
    return line;
}

Decimal::Decimal(std::uint64_t value) : start_(digits_.size())
{
    do {
        digits_[--start_] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
}

}  // namespace duoscan
