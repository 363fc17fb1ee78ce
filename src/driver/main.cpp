#include "driver.h"

#include "front.h"
#include "meaning.h"

#include <new>

int main(int argc, char **argv)
{
    guard_standard_descriptors();
    static options opt;
    static run_record rec;
    run_end end;
    {
        // The run's questions to PROJ live in this block: its workers end
        // before the process does, since end_as never returns.
        meaning_session meanings;
        try {
            end = run_program(opt, rec, meanings, argc, argv);
        } catch (const std::bad_alloc &) {
            // Out of memory anywhere: a message and status 1, never an abort.
            end = {1, failure{failure_kind::run, "Out of memory.", {}, {}, false}};
        }
        // What PROJ answered is kept for later runs, whatever the status; a
        // run ended by a signal ends at once, keeping nothing.
        if (!end.why || !end.why->signal) {
            try {
                meanings.save_answers();
            } catch (const std::bad_alloc &) {
                // No memory to write them in: the next run asks PROJ again.
            }
        }
    }
    end_as(end);
}
