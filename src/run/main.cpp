// The entry: fixes the streams, decides between the usage screen and a run,
// walks the inputs and turns what they had into the exit status.
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/reader.h"
#include "dos/output.h"
#include "run/driver.h"
#include "walk/walk.h"

namespace {

using namespace duoscan;

// The new-handler is installed before main, while the static objects are
// made, so that memory that runs out anywhere, even where MS-DOS gives too
// little memory to start, ends the run with its line.
const std::new_handler NEW_HANDLER_BEFORE = std::set_new_handler(run::out_of_memory);

// The run from the command line to the status. A failure comes back here
// as a value and ends the run with its line.
int run_program(std::string_view program_name, int argc, char** argv)
{
    // With a raw tail, as on MS-DOS and Windows, the tail decides whether
    // there is an argument; elsewhere the shell's word count does.
    const std::optional<std::string> tail = dos::command_tail();
    if (tail ? !cmdline::holds_argument(*tail) : argc <= 1) {
        run::print_usage(program_name);
        return EXIT_ERROR;
    }
    cmdline::CommandLine line;
    if (std::optional<Failure> failure =
            tail ? cmdline::read_command_tail(*tail, line)
                 : cmdline::read_command_line(std::vector<std::string_view>(argv + 1, argv + argc),
                                              line)) {
        run::fatal_error(*failure);
    }
    RunOutcome outcome;
    if (std::optional<Failure> failure =
            walk::scan_inputs(line.search_string, line.file_names, outcome)) {
        run::fatal_error(*failure);
    }
    return run::exit_status(outcome);
}

}  // namespace

int main(int argc, char** argv)
{
    dos::prepare_streams();
    const std::string program_name =
        run::derive_program_name(dos::program_path(argc, argv), BUILT_IN_NAME);
    run::name_the_run(program_name);
    return run::finish_output(run_program(program_name, argc, argv));
}
