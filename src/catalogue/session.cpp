#include "catalogue.h"

#include "front.h"

void open_session(const run_state &)
{
    fatal_error("The catalogue client is not built yet.");
}

void search_spatial_references(const run_state &)
{
    fatal_error("The catalogue client is not built yet.");
}

void create_spatial_reference(const run_state &)
{
    fatal_error("The catalogue client is not built yet.");
}
