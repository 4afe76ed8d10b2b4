/*
 * Turns a run's two flags into one status, not found outranking odd.
 */
#include "run/driver.h"

namespace duoscan::run {

int exit_status(const RunOutcome& outcome)
{
    if (outcome.any_not_found) {
        return EXIT_NOT_FOUND;
    }
    return outcome.any_odd ? EXIT_ODD : EXIT_ALL_EVEN;
}

}  // namespace duoscan::run
