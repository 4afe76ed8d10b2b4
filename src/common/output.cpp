#include "common/output.h"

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
void print_failure(const Failure& failure)
{
    FailureText text = failure_text(failure.message);
    print({text.before, failure.subject, text.after, "\n"});
}

Decimal::Decimal(std::uint64_t value) : start_(digits_.size())
{
    do {
        digits_[--start_] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
}

}  // namespace duoscan
