#include "driver.h"

#include "front.h"

#include <new>

int main(int argc, char **argv)
{
    guard_standard_descriptors();
    static options opt;
    static run_record rec;
    run_end end;
    try {
        end = run_program(opt, rec, argc, argv);
    } catch (const std::bad_alloc &) {
        // Out of memory anywhere: a message and status 1, never an abort.
        end = {1, failure{failure_kind::run, "Out of memory.", {}, {}, false}};
    }
    end_as(end);
}
