/*
 * Both endings take one path: out_of_memory wraps its message in a Failure for fatal_error to
 * print.
 */
#include "common/output.h"
#include "dos/dos.h"
#include "run/driver.h"

namespace duoscan::run {

void fatal_error(const Failure& failure)
{
    print_failure(failure);
    dos::end_run(EXIT_ERROR);
}

void out_of_memory() { fatal_error(Failure{Message::OUT_OF_MEMORY}); }

}  // namespace duoscan::run
