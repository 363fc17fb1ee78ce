// The confirmation of an insert. Whatever can make the COMMIT fail happens
// in the insert, before the report; the row is committed once the report
// that names it has reached its reader.
#include "confirm.h"

#include "answer.h"
#include "front.h"

// Says that the row under srid, which the report named, is not in the
// catalogue after all: in the stream the report went to.
static void report_not_kept(const options &opt, const final_parts &parts, int32_t srid, const std::string &why)
{
    if (opt.json) {
        write_not_kept_json(parts, srid, why);
        return;
    }
    std::string reason = why;
    if (reason.empty() || reason.back() != '.')
        reason += '.';
    print_message("SRID %d was not kept: %s", srid, reason.c_str());
}

// Says whether the row under srid was inserted: with -j in the final
// object, with its statement; else in a line.
static void report_inserted(const options &opt, const run_record &rec, int32_t srid, const std::string &statement,
                            bool inserted, final_parts parts)
{
    if (opt.json) {
        parts.statement = &statement;
        parts.inserted = inserted;
        write_final_json(rec, inserted ? "inserted" : "not inserted", parts);
        return;
    }
    if (inserted)
        print_message("SRID %d inserted%s", srid, ending(parts));
    else
        print_message("INSERT statement not executed%s", ending(parts));
    print_separator();
}

// The failure that ends the run by a signal that arrived while it was held,
// after message (none: the signal alone).
static failure ended_by(int signal, std::string message)
{
    failure f{failure_kind::run, std::move(message), {}, {}, false};
    f.signal = signal;
    return f;
}

result<bool> create_row(const options &opt, const run_record &rec, int32_t srid, const std::string &statement,
                        const std::function<result<pending_row>()> &insert, final_parts parts)
{
    if (!opt.json)
        print_message("INSERT statement to create new spatial reference ...\n\n%s", statement.c_str());
    result<bool> go = ask_yes_no(opt, "Do you want to execute the INSERT statement? (y/n) ");
    if (!go)
        return go;
    if (!opt.json)
        print_separator();
    if (!*go) {
        report_inserted(opt, rec, srid, statement, false, parts);
        return false;
    }
    // A signal from here to the COMMIT undoes the row before the run ends
    // by it.
    held_signals held;
    result<pending_row> row = insert();
    if (!row)
        return row.error();
    auto interrupted = [&]() -> fault {
        int signal = held.caught();
        if (!signal)
            return {};
        row->rollback();
        return ended_by(signal, string_format("SRID %d was not kept: interrupted.", srid));
    };
    if (fault f = interrupted())
        return *f;
    report_inserted(opt, rec, srid, statement, true, parts);
    // A reader that has gone, or output that cannot be written, never saw
    // the srid: the row must not stay.
    bool delivered = output_delivered();
    if (fault f = interrupted())
        return *f;
    if (!delivered) {
        row->rollback();
        return write_failure();
    }
    std::string why;
    failure report;
    if (!row->commit(why, report)) {
        report_not_kept(opt, parts, srid, why);
        return report;
    }
    // Kept: the signal still ends the run, as it was meant to.
    if (int signal = held.caught())
        return ended_by(signal, {});
    return true;
}
