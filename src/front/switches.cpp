// The table of switches, and the texts made from it at run time.
#include "switches.h"

#include <algorithm>
#include <cstring>
#include <string>

// The order is the usage's and the manual's. A switch's manual entry is
// the manual's own text (roff); make_interface puts it under the switch's
// name in the manual at build time.
static const switch_spec switches[] = {
    {.name = "-o",
     .takes = switch_takes::operation,
     .value = "operation",
     .completes = value_completion::operations,
     .manual = R"roff(.BR info ,
.BR check ,
.BR create ,
.B load
or
.B plan
(see LOADING and THE LOAD PLAN).)roff"},
    {.name = "-D",
     .takes = switch_takes::text,
     .value = "database",
     .completes = value_completion::files,
     .text = &options::database,
     .manual = R"roff(The catalogue: without
.BR \-s ,
the path of an existing SQLite database file (the embedded catalogue; it is
never created); with
.BR \-s ,
the name of a PostgreSQL database.)roff"},
    {.name = "-s",
     .takes = switch_takes::text,
     .value = "server",
     .text = &options::server,
     .manual = R"roff(The PostgreSQL server: a host name or address,
.IR host : port ,
.RI [ address ]: port ,
or a Unix-socket directory.
A comma-separated list of such servers names a replicated cluster:
.B create
writes to whichever of them accepts writes (libpq's
.IR target_session_attrs=read-write ),
.B check
prefers a hot standby
.RI ( prefer-standby );
.B PGTARGETSESSIONATTRS
overrides both.
A list with an empty element or a port that is not a number is refused.)roff"},
    {.name = "-u",
     .takes = switch_takes::text,
     .value = "username",
     .text = &options::user},
    {.name = "-p",
     .takes = switch_takes::password,
     .value = "password",
     .manual = R"roff(User name and password for the server connection;
.B \-p
needs
.BR \-u .
Without
.BR \-p ,
the password comes from libpq's own sources
.RB ( PGPASSWORD ,
.IR ~/.pgpass ,
a service file); when the server asks for one that none gives and standard
input is a terminal, the program asks for it there without echo
.RI ( "Password for user alice:" ),
as
.BR psql (1)
does.
The password is passed to libpq for the connect only, never printed,
cleared from the argument list that
.BR ps (1)
shows as soon as the run starts, and overwritten once the connection is
made (with SCRAM, libpq keeps a prepared copy of its own until the
connection closes); on shared machines a password file
.RB ( ~/.pgpass )
is the safer way.
The embedded catalogue cannot check a login and refuses them.)roff"},
    {.name = "-l",
     .takes = switch_takes::text,
     .value = "list",
     .completes = value_completion::files,
     .text = &options::list,
     .usage = "set names from a file, one a line (- for standard input);\n"
                 "with it -f may be left out",
     .manual = R"roff(Set names from a file, one a line (a final carriage return is dropped,
empty lines are skipped), before those after
.BR \-f ,
which may then be left out;
.I \-
is standard input.)roff"},
    {.name = "-i",
     .takes = switch_takes::text,
     .value = "plan",
     .completes = value_completion::files,
     .text = &options::plan_file,
     .usage = "with -o load, load what this plan (-o plan) says, nothing else;\n"
                 "no -f with it",
     .manual = R"roff(With
.BR "\-o load" ,
load the sets of this plan whose action is
.BR load ,
as the plan says, and nothing else (see THE LOAD PLAN); no sets are named
with it.)roff"},
    {.name = "-j",
     .takes = switch_takes::flag,
     .flag = &options::json,
     .usage = "JSON Lines instead of the text reports",
     .manual = R"roff(JSON Lines instead of the text reports: one object a set, then one final
object with the aggregate box, the coordinate-system verdict, the
statement, the references found or the reference created, and an
.I outcome
(reported, sets differ, declined, found, none found, held, inserted, not
inserted, not searched, sets left out; and, in place of the final object,
.I "not kept"
for a row whose commit failed).
A registry's code
.RB ( auth_srid ,
.BR code )
is a string whatever it holds, so no field's type depends on its value.
Each number is the shortest text that reads back to the same double; NaN
and infinities are the strings "NaN", "Infinity" and "\-Infinity"; a byte
that is not UTF-8 is the escape \eudcXX (0xDC00 plus the byte), as
Python's surrogateescape carries it, so
.I "text.encode(""utf\-8"", ""surrogateescape"")"
gives the file's bytes back.
No question is shown: one that
.B \-y
does not answer is answered no.
Errors still go to standard error.
Every object is described by the JSON Schema
.IR @CMAKE_INSTALL_FULL_DOCDIR@/output.schema.json .)roff"},
    {.name = "-y",
     .takes = switch_takes::flag,
     .flag = &options::answer_yes,
     .usage = "answer every question yes",
     .manual = R"roff(Answer every question yes without reading standard input.)roff"},
    {.name = "-m",
     .takes = switch_takes::flag,
     .flag = &options::by_meaning,
     .usage = "compare coordinate systems by meaning, through PROJ",
     .manual = R"roff(Compare coordinate systems by what they mean, through PROJ (loaded only
by runs with this switch): two texts that PROJ reads as the same system
agree; each set's report names the registry entry PROJ identifies its text
as
.RI ( "Coordinate system identified as EPSG:27700 with 90 % confidence." )
where PROJ is as confident of it as the run takes (see
.BR \-a ),
below that names it as a candidate only
.RI ( "Coordinate system not identified: no match taken; best candidate EPSG:7777 at 25 %." ),
or says it was not identified; and
.B check
searches by
.B auth_name
and
.B auth_srid
of that entry when PROJ is at least 70 % confident of it (or as
.B \-a
says), else by the text as written, saying so.
Where entries of several registries tie, the EPSG entry is named first.
A run, or with
.B \-g
a group, is identified by its set whose text PROJ identifies with the most
confidence (the first of those).
Below full confidence PROJ's first candidates are listed (entry, confidence,
name and datum, and where the data lies outside its area of use), with what
PROJ tells differs (the datum) and how to take the best one, or why none
can be taken
.RB ( \-a );
.B create
lists them before it offers a row of its own.
The aggregate box is also given in longitude and latitude (WGS 84), with a
warning when the data lies where its system cannot be: coordinates beyond
\(+-180 and \(+-90 in a geographic system, or a box wholly outside the
identified entry's area of use widened by a tenth of its span, of a
geographic system as of a projected one (of an entry not taken, the warning
says it is about that candidate, not about the
.IR .prj ).
The printed statement is the one that runs.
PROJ reads texts only in worker processes (one per processor, at most
four), so no text can end the run through a fault of PROJ; a text written
as the registry writes it is answered by the table of known meanings
without PROJ (see FILES).)roff"},
    {.name = "-a",
     .takes = switch_takes::text,
     .value = "pct",
     .manual_value = "percent",
     .text = &options::accept,
     .usage = "with -m, take PROJ's best candidate that holds the data from\n"
                 "this confidence on (70 without it); accepting can move the data",
     .manual = R"roff(With
.BR \-m ,
take PROJ's best candidate for the sets' system from this confidence on
(1 to 100; 70 without it).
A text PROJ identifies at 100 % is its entry wherever the data lies (the
area-of-use warning stays).
A text PROJ finds nothing the same as, as hand-made and older files are,
is given two more candidates: at 90 % the registry entry of its own name
(EPSG's or ESRI's, or an alias) when the two are one but for numbers
rounded to 6 decimals (half the last digit apart) and the datum is the
entry's by a name or alias or is named as unknown; at 70 %, one of PROJ's
candidates that is one with it but for such rounding, on the datum the text
names (a text whose datum is named as unknown has only the first).
Each is then taken as any candidate below 100 % is.
Below, the candidates are checked against where the data lies: a candidate
whose area of use the data's box in longitude and latitude lies wholly
outside (the area widened by a tenth of its span) is never taken, whatever
.B \-a
says, and is listed so; among candidates of one confidence those whose area
holds the data come first; and the best that holds the data is taken only
when it is the only one of its confidence that does (from 70 % on, where
PROJ finds each candidate the text's own system under another name,
candidates of one datum count as one: Lambert-93 in EPSG and IGNF), when no
candidate as confident may hold it (one whose area is not known), and when
PROJ named no more candidates of that confidence than are kept.
A tie is not taken: the run says why, and the catalogue is searched by the
text as written.
A set's own line checks its own box, a run's or a group's answer the
aggregate box; sets without shapes take no candidate.
A candidate below full confidence is a system alike, not the same: loading
the data under it can move the data (a datum PROJ cannot shift, a
different one), which the run says where PROJ can tell.)roff"},
    {.name = "-T",
     .takes = switch_takes::text,
     .value = "N",
     .text = &options::threads,
     .usage = "with -o load, the loads that run at once\n"
                 "(the processors, up to 8, without it)",
     .manual = R"roff(With
.BR "\-o load" ,
how many sets are loaded at once, each by a process of its own (1 to 64;
without it, the number of processors the run may use, as
.BR taskset (1)
or a container leaves them, at most 8).
A GeoPackage takes one writer: one process loads its sets one after
another, whatever
.B \-T
says.)roff"},
    {.name = "-r",
     .takes = switch_takes::flag,
     .flag = &options::trees,
     .usage = "a folder stands for the sets of its whole tree",
     .manual = R"roff(A folder named stands for the sets of its whole tree, not its top level
alone (see DESCRIPTION).)roff"},
    {.name = "-g",
     .takes = switch_takes::flag,
     .flag = &options::groups,
     .usage = "one answer for each coordinate system of the sets",
     .manual = R"roff(The sets are grouped by coordinate system (by text, or with
.B \-m
by meaning), and the operation is done once for each group, in the order of
each group's first set: a heading naming the group's sets (the first five
and how many more), its aggregate box, then its search or new reference.
The sets without a
.B .prj
file are a group of their own, reported and not searched.
Sets that differ in their systems no longer end the run.
With
.BR \-j ,
each group ends with an object of its own, holding
.B group
and
.BR set_numbers .
A group keeps its box and its set numbers, never its sets' reports.
A group's answer ends with a full stop where the run goes on; after the
groups, one line a group (its sets, system, entry and confidence with
.B \-m
(a candidate below the confidence taken named as such),
srid, outcome) and the run's last line,
.IR "N groups answered ... exiting." .
With
.BR \-j ,
each set's object carries its
.BR group .)roff"},
    {.name = "-k",
     .takes = switch_takes::flag,
     .flag = &options::keep_going,
     .usage = "keep going past sets that cannot be read: each is said,\n"
                 "the rest are answered, and the status is 2",
     .manual = R"roff(Keep going: a set that cannot be read (a missing or unreadable file, a bad
header, an attribute table out of synch, a
.I .prj
that cannot be read, a bad or empty archive or folder, a member that cannot
be read, a folder of a tree that cannot be read) is said on standard error
with its file and reason, and with
.B \-j
as an object of its own,
.IR "{""set"":N,""file"":...,""error"":...,""reason"":...}" ;
it takes no part in the aggregate, the verdict or the groups, and the run
goes on with the rest.
At the end,
.I "N sets could not be read."
on standard error, every final object carries
.BR unreadable ,
and the status is 2.
.B check
says that its answer leaves those sets out;
.B create
makes nothing while any set is left out (what it makes must hold them too)
and ends with status 1, with
.B \-j
after a final object whose outcome is
.IR "sets left out" .
A failure that is not a set's own (output that cannot be written, a list
file that cannot be read on, the catalogue) still ends the run.)roff"},
    {.name = "-b",
     .flag = &options::brief,
     .usage = "one line a set instead of its reports, for people",
     .manual = R"roff(Brief: each set is one line instead of its four reports: its number, its
main file, shape type, records, coordinate system (with
.B \-m
the entry it is identified as, below the confidence taken
.IR "no match taken; best candidate EPSG:7777 at 25 %" ,
or
.IR "not identified" ),
bounding box (x and y, and z and m where they are not 0), code page (its
.I .cpg
file's text, or its attribute table's language driver byte, or
.IR "none named" ),
with
.B \-g
its group, and a warning for a set without a
.I .prj
file.
The run's aggregate box is one line, and there are no separator lines.
With
.BR \-g ,
a group has no heading and box of its own: one line names it before what
it has to say (a question, a search, a warning), and the answers follow,
one line a group.
With
.BR \-m ,
the data's place in longitude and latitude is left out; its warnings stay.
Only runs with this switch read the
.I .cpg
file, and those whose attribute table's language driver byte names a
code page it may contradict (see BAD INPUT).
Not with
.BR \-j .)roff"},
    {.name = "-f",
     .takes = switch_takes::files,
     .value = "filename ...",
     .completes = value_completion::files,
     .manual = R"roff(The rest of the command line is file names, whatever they look like;
.B \-f
comes last.)roff"},
    {.name = "-V",
     .long_name = "--version",
     .takes = switch_takes::alone,
     .asks = command_line_asks::version,
     .manual = R"roff(Print the version banner; only valid as the sole argument.)roff"},
    {.name = "-h",
     .long_name = "--help",
     .takes = switch_takes::alone,
     .asks = command_line_asks::help,
     .manual = R"roff(Print the usage text on standard output and exit with 0; only valid as the
sole argument.)roff"},
};

// Hands out the whole table in its own order, which make_interface relies on. An entry without
// manual text shares that of the entry after it: -u has none, so its heading goes out first, then
// -p's as a second heading for the same text, then the text. Moving another switch between the two
// would put -u under the wrong description, and an entry without manual text must not come last,
// or nothing describes it.
std::span<const switch_spec> program_switches()
{
    // The span refers to the static table and copies nothing, so it and pointers to its entries
    // hold good as long as the program runs.
    return switches;
}

// Tells whether a switch is followed by one value of its own. make_interface builds the
// completion's pattern from this, in table order: -o, -D, -s, -u, -p, -l, -i, -a and -T give
// "-[oDsupliaT]". That pattern has room for one letter a switch, so a switch that takes a value
// needs a name like "-x"; with a longer one value_pattern returns false, the field stays empty and
// make_interface ends with status 1.
bool takes_value(const switch_spec &s)
{
    // The kind decides, not whether the value field is set: -f has a value text, "filename ...",
    // for its heading, but takes the rest of the line rather than one value. Leaving files out
    // here also keeps -f out of the completion's FILE_SWITCHES, which come to "-D|-l|-i", though
    // -f completes file names too. A new kind that takes one value has to be added to this test.
    return s.takes == switch_takes::text || s.takes == switch_takes::operation || s.takes == switch_takes::password;
}

// Looks an argument up by its short or its long name and returns the table's own entry, so "-V"
// and "--version" give the same pointer. The argument must be a string that ends in a zero byte,
// not null. The pointer belongs to the static table and is not to be freed.
const switch_spec *find_switch(const char *arg)
{
    // The whole argument has to match, case included: "-t" is not "-T", and "-oload" finds
    // nothing, as a value joined to its switch is not split off here. Most entries have no long
    // name, and strcmp must not be given a null pointer, so long_name is tested first. Were a name
    // in the table twice, the earlier entry would win.
    for (const switch_spec &s : switches)
        if (std::strcmp(arg, s.name) == 0 || (s.long_name && std::strcmp(arg, s.long_name) == 0))
            return &s;
    // Null means that no entry has this name, so a caller tests the result before it reads a
    // field. A bare "-" or an empty argument ends here too.
    return nullptr;
}

// The order is tied to operation_kind: operation_name finds a name by the kind's number less one,
// so "info" belongs to 1 and "plan" to 5. An operation added or moved here needs the same change
// in the enumeration, or runs are named as the wrong operation. The manual text of -o lists the
// names by hand and has to follow as well.
static const char *const operations[] = {"info", "check", "create", "load", "plan"};

// The names alone, without an entry for operation_kind::none. make_interface joins them with
// blanks for the completion, "info check create load plan", so a name must not hold a blank
// itself.
std::span<const char *const> operation_names()
{
    return operations;
}

// The reverse of the list: the word for a kind, as it is typed after -o. The result is a string
// literal, never null, and the caller has nothing to free.
const char *operation_name(operation_kind op)
{
    // The kind none has no place in the array and is answered first, with an empty string. The
    // other kinds must number from 1 without a gap up to the array's length, since the index is
    // not checked: 3 gives operations[2], "create".
    return op == operation_kind::none ? "" : operations[static_cast<int>(op) - 1];
}

// Builds the usage's list of switches as one string, made anew at each call. It holds whole lines,
// each with its line end, so a caller can print it as it is or put more text after it.
std::string switch_usage_lines()
{
    // Eight blanks, the switch and its value in a column of twelve, then
    // the text; its further lines under the first.
    constexpr size_t column = 12;
    // Round brackets matter here: with braces, indent would be a string of two characters, the one
    // numbered 8 and a blank. The second string is 8 + 12 = 20 blanks, the place where a switch's
    // text starts.
    const std::string indent(8, ' '), under(8 + column, ' ');
    std::string out;
    for (const switch_spec &s : switches) {
        // Switches without a usage text are passed over, -o, -D and -f among them. make_interface
        // makes the same test for the manual's synopsis, so setting or dropping this field changes
        // both lists together.
        if (!s.usage)
            continue;
        std::string head = s.name;
        // This is the short value, not manual_value: "-a <pct>" has 8 characters and fits the
        // column, while "-a <percent>" has 12 and would push its text one place to the right.
        if (s.value)
            head.append(" <").append(s.value).append(">");
        // Pads to the column but keeps at least one blank before the text. "-l <list>" has 9
        // characters and is filled up to 12; a head of 11 is the longest that still lines up. One
        // of 14 becomes 15, so its first line starts three places further right than its further
        // lines, and nothing is cut off.
        head.resize(std::max(head.size() + 1, column), ' ');
        out += indent + head;
        for (const char *p = s.usage; *p; p++) {
            out += *p;
            // The blanks go in right after each line end, so the second line of -l's text, "with
            // it -f may be left out", starts under "set names". A usage text must therefore not
            // end in a line end of its own: that would leave a line of 20 blanks after it.
            if (*p == '\n')
                out += under;
        }
        // Ends the entry, as the usage texts in the table carry no final line end.
        out += '\n';
    }
    return out;
}
