// How a run ends: normally, once its output is written out, with the status
// its inputs gave or with EXIT_ERROR where output was lost (finish_output);
// or at once on a fatal error, after its line (fatal_error, out_of_memory).
// And the name its lines on the error stream go under.
#include "common/output.h"
#include "dos/output.h"
#include "run/driver.h"

namespace duoscan::run {

void name_the_run(std::string_view name) { name_error_lines(name); }

int finish_output(int status)
{
    dos::flush_output();
    if (const std::string_view reason = dos::output_failure(); !reason.empty()) {
        print_write_error(reason);
        return EXIT_ERROR;
    }
    return status;
}

void fatal_error(const Failure& failure)
{
    print_failure(failure);
    dos::end_run(finish_output(EXIT_ERROR));
}

void out_of_memory() { fatal_error(Failure{Message::OUT_OF_MEMORY}); }

}  // namespace duoscan::run
