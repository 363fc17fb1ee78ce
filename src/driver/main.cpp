#include "driver.h"

#include "front.h"

int main(int argc, char **argv)
{
    guard_standard_descriptors();
    static options opt;
    static run_record rec;
    run_program(opt, rec, argc, argv);
}
