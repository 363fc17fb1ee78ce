// create: derive a new spatial reference from the aggregate box, show its
// INSERT statement, and run it only when the user says yes. The statement
// shown is the statement run.
#include "catalogue.h"
#include "session.h"

#include "front.h"
#include "sqlrt.h"

// The identifier of the first reference in an empty catalogue.
static constexpr int32_t first_srid = 1;

void create_spatial_reference(const run_state &st)
{
    int32_t srid = 0;
    bool none = false;
    // A highest srid of 2147483647 makes the next one overflow; both
    // databases report that as an error rather than wrapping it.
    sqlrt::select_integer("select max ( srid ) + 1 from spatial_references", srid, none);
    check_sql_status();
    if (none || sqlrt::status() == sqlrt::no_more_rows)
        srid = first_srid;

    std::string statement =
        build_insert_statement(srid, compute_reference(st.aggregate), st.first_projection_text);
    print_message("INSERT statement to create new spatial reference ...\n\n%s", statement.c_str());
    bool go = ask_yes_no("Do you want to execute the INSERT statement? (y/n) ");
    print_separator();
    if (go) {
        sqlrt::execute_immediate(statement);
        check_sql_status();
        print_message("SRID %d inserted ... exiting.", srid);
    } else {
        print_message("INSERT statement not executed ... exiting.");
    }
    print_separator();
    close_session();
    end_run(0);
}
