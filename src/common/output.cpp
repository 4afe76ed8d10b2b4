#include "common/output.h"

#include "common/messages.h"
#include "dos/dos.h"

namespace duoscan {

void print(std::initializer_list<std::string_view> pieces)
{
    for (std::string_view piece : pieces) {
        dos::write_output(piece);
    }
    dos::end_message();
}

// Writes straight from the message table, so that it allocates nothing: it
// also reports that memory has run out.
void print_line(std::string_view text, std::initializer_list<std::string_view> values)
{
    const std::string_view* value = values.begin();
    for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%')) {
        dos::write_output(text.substr(0, at));
        if (value != values.end()) {
            if (text[at + 1] == 's') {
                dos::write_name(*value++);
            } else {
                dos::write_output(*value++);
            }
        }
        text.remove_prefix(at + 2);
    }
    dos::write_output(text);
    dos::write_output("\n");
    dos::end_message();
}

void print_failure(const Failure& failure)
{
    print_line(message_text(failure.message), {failure.subject});
}

Decimal::Decimal(std::uint64_t value) : start_(digits_.size())
{
    do {
        digits_[--start_] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
}

}  // namespace duoscan
