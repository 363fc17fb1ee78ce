#include "driver.h"

int main(int argc, char **argv)
{
    static run_state st;
    run_program(st, argc, argv);
}
