// The entry: fixes the streams, decides between the usage screen and a run,
// walks the inputs and turns what they had into the exit status.
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmdline/reader.h"
#include "common/failure.h"
#include "dos/dos.h"
#include "run/driver.h"
#include "scan/input.h"

namespace {

int run(int argc, char** argv)
{
    using namespace duoscan;
    const std::string program_name =
        run::derive_program_name(dos::program_path(argc, argv), run::BUILT_IN_NAME);
    // With a raw tail, as on Windows, the tail decides whether there is an
    // argument; elsewhere the shell's word count does.
    const std::optional<std::string> tail = dos::command_tail();
    if (tail ? !cmdline::holds_argument(*tail) : argc <= 1) {
        run::print_usage(program_name);
        return EXIT_ERROR;
    }
    const cmdline::CommandLine line =
        tail ? cmdline::read_command_tail(*tail)
             : cmdline::read_command_line(std::vector<std::string_view>(argv + 1, argv + argc));
    RunOutcome outcome;
    if (line.standard_input_mode()) {
        scan::scan_input(line.search_string, scan::Input{}, outcome);
    } else {
        for (const std::string& argument : line.file_names) {
            scan::scan_argument(line.search_string, argument, outcome);
        }
    }
    return run::exit_status(outcome);
}

}  // namespace

int main(int argc, char** argv)
{
    duoscan::dos::prepare_streams();
    int status = duoscan::EXIT_ERROR;
    try {
        status = run(argc, argv);
    } catch (const duoscan::Failure& failure) {
        std::fwrite(failure.line.data(), 1, failure.line.size(), stdout);
    } catch (const std::bad_alloc&) {
        std::fputs("Error: Out of memory\n", stdout);
    }
    // Output already written stays; a failed write changes nothing here.
    std::fflush(stdout);
    return status;
}
