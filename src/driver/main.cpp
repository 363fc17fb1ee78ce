#include "driver.h"

#include "front.h"

int main(int argc, char **argv)
{
    guard_standard_descriptors();
    static run_state st;
    run_program(st, argc, argv);
}
