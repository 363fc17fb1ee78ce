// The loads of -o load. Each runs in a child process the load module
// starts; the run waits on their descriptors together, so a slow set never
// holds back the reports of the others, and starts the next as one ends.
// The largest sets start first, so the last to end is a small one.
#include "loads.h"

#include "encoding_guess.h"
#include "front.h"
#include "load.h"
#include "plan.h"
#include "zip_archive.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

int loads_at_once(const options &opt)
{
    if (opt.load_threads > 0)
        return opt.load_threads;
    // The processors the run may use, not the machine's: under taskset or
    // a container's cpuset, more loads than those would only take turns.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    unsigned cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                         ? static_cast<unsigned>(CPU_COUNT(&allowed))
                         : std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 8u));
}

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// While the loads run with their reports going to a file or a pipe, one
// line on standard error (a terminal) says how far they are.
class load_progress {
  public:
    load_progress() : on_(::isatty(STDERR_FILENO) && !::isatty(STDOUT_FILENO)) {}
    ~load_progress() { clear_progress(); }

    void show(size_t ended, size_t total, size_t under_way, int64_t rows)
    {
        if (!on_)
            return;
        auto now = clock_type::now();
        if (now - start_ < std::chrono::seconds(1) || now - shown_ < std::chrono::milliseconds(100))
            return;
        shown_ = now;
        show_progress(string_format("Loading: %zu of %zu sets, %zu under way, %s rows", ended, total, under_way,
                                    grouped_number(static_cast<long long>(rows)).c_str()));
    }

  private:
    bool on_;
    clock_type::time_point start_ = clock_type::now();
    clock_type::time_point shown_{};
};

} // namespace

std::string recorded_name(const std::string &file)
{
    std::string name;
    plan::append_field(name, file);
    return name;
}

load::request request_of(const set_to_load &s)
{
    load::request r;
    r.set = s.source;
    r.name = recorded_name(s.file);
    r.srid = static_cast<int>(s.srid);
    r.encoding = s.encoding;
    r.table = s.table;
    r.expected_rows = s.expected_rows;
    return r;
}

namespace {

// The set's outcome as far as the set itself says: failed, until a
// load says otherwise.
set_load said_of(const set_to_load &s)
{
    set_load l;
    l.number = s.number;
    l.file = s.file;
    l.table = s.table;
    l.srid = s.srid;
    l.deleted = s.deleted;
    l.outcome = load_outcome::failed;
    return l;
}

} // namespace

set_load outcome_of(const set_to_load &s, result<load::loaded> done)
{
    set_load l = said_of(s);
    if (!done) {
        const failure &f = done.error();
        l.reason = f.reason.empty() ? f.message : f.reason;
        return l;
    }
    l.rows = done->rows;
    l.seconds = done->seconds;
    switch (done->how) {
    case load::ending::loaded:
        l.outcome = load_outcome::loaded;
        break;
    case load::ending::held:
        l.outcome = load_outcome::held;
        l.table = done->table;
        break;
    case load::ending::changed:
        // The table an earlier load made holds another version of the
        // set: it is left alone, and the user says whether it goes.
        l.outcome = load_outcome::not_loaded;
        l.table = done->table;
        l.rows = 0;
        l.reason = done->table + " holds another version of it, loaded before, which is left alone";
        l.remedy = done->drop + ", then the same run again";
        break;
    }
    return l;
}

namespace {

// A load under way: which set, and its child.
struct under_way {
    size_t set;
    load::run run;
};

class load_runner {
  public:
    load_runner(const options &opt, run_view &view, const load_target &t, load_plan &plan)
        : view_(view), t_(t), plan_(plan),
          // A GeoPackage takes one writer: its one worker keeps the file
          // open from set to set.
          at_once_(t.where.kind == load::target_kind::geopackage ? 1 : static_cast<size_t>(loads_at_once(opt))),
          workers_(t.where, static_cast<int>(at_once_))
    {
        summary_.named = plan.sets.size() + plan.not_loaded.size();
    }

    fault run(size_t &unloaded)
    {
        for (const set_load &s : plan_.not_loaded)
            tell(s);
        std::vector<set_to_load> &sets = plan_.sets;
        std::stable_sort(sets.begin(), sets.end(),
                         [](const set_to_load &a, const set_to_load &b) { return a.size > b.size; });
        view_.loads_begun({sets.size(), static_cast<int>(at_once_), t_.traits});
        fault f = load_all();
        summary_.seconds = seconds_since(start_);
        view_.loads_ended(summary_);
        unloaded = summary_.failed + summary_.not_loaded;
        return f;
    }

  private:
    void tell(const set_load &s)
    {
        switch (s.outcome) {
        case load_outcome::loaded:
            summary_.loaded++;
            summary_.rows += s.rows;
            break;
        case load_outcome::held:
            summary_.held++;
            break;
        case load_outcome::failed:
            summary_.failed++;
            break;
        case load_outcome::not_loaded:
            summary_.not_loaded++;
            break;
        }
        view_.set_load_ended(s);
    }

    fault load_all()
    {
        // From the first child on, a signal ends the loads under way
        // (their transactions roll back) before the run ends by it.
        held_signals held;
        std::vector<std::unique_ptr<under_way>> active;
        size_t next = 0, ended = 0;
        const std::vector<set_to_load> &sets = plan_.sets;
        while (next < sets.size() || !active.empty()) {
            while (!held.caught() && next < sets.size() && active.size() < at_once_) {
                result<load::run> started = workers_.start(request_of(sets[next]));
                if (!started)
                    return started.error();
                active.push_back(std::make_unique<under_way>(under_way{next++, std::move(*started)}));
            }
            if (int signal = held.caught())
                return end_by(signal, active, next);
            std::vector<pollfd> waits;
            for (const auto &u : active)
                waits.push_back({u->run.descriptor(), POLLIN, 0});
            int ready = ::poll(waits.data(), waits.size(), 100);
            if (ready < 0 && errno != EINTR)
                return failure{failure_kind::run, "The loads cannot be waited for.", {}, std::strerror(errno), false};
            for (size_t i = waits.size(); ready > 0 && i-- > 0;) {
                if (waits[i].revents == 0)
                    continue;
                const set_to_load &s = sets[active[i]->set];
                tell(outcome_of(s, active[i]->run.wait()));
                active.erase(active.begin() + static_cast<long>(i));
                ended++;
            }
            progress_.show(ended, sets.size(), active.size(), summary_.rows);
            if (!flush_output())
                return write_failure();
        }
        return {};
    }

    // The loads under way are ended, their children gone and their
    // transactions rolled back; those not begun are said not loaded.
    fault end_by(int signal, std::vector<std::unique_ptr<under_way>> &active, size_t next)
    {
        const std::vector<set_to_load> &sets = plan_.sets;
        // A load that has said its word ended before the signal: its
        // outcome stands. The others are ended now.
        std::vector<size_t> ended_sets;
        for (auto &u : active) {
            pollfd word{u->run.descriptor(), POLLIN, 0};
            if (::poll(&word, 1, 0) == 1)
                tell(outcome_of(sets[u->set], u->run.wait()));
            else
                ended_sets.push_back(u->set);
        }
        active.clear();
        summary_.signal = signal;
        // A child may have committed and been ended before its word: the
        // target's history says which of them did.
        std::vector<load::request> asked;
        for (size_t i : ended_sets)
            asked.push_back(request_of(sets[i]));
        result<std::vector<int64_t>> committed =
            asked.empty() ? std::vector<int64_t>() : load::committed(asked, t_.where);
        for (size_t k = 0; k < ended_sets.size(); k++) {
            set_load l = said_of(sets[ended_sets[k]]);
            if (!committed) {
                const failure &f = committed.error();
                l.reason = string_format("the run was ended by signal %d while it loaded, and whether it "
                                         "committed is not known: ",
                                         signal) +
                           (f.reason.empty() ? f.message : f.reason);
            } else if ((*committed)[k] >= 0) {
                l.outcome = load_outcome::loaded;
                l.rows = (*committed)[k];
            } else {
                l.reason = string_format("the run was ended by signal %d while it loaded: rolled back", signal);
                summary_.ended++;
            }
            tell(l);
        }
        for (size_t i = next; i < sets.size(); i++) {
            set_load l = said_of(sets[i]);
            l.outcome = load_outcome::not_loaded;
            l.table.clear();
            l.reason = string_format("the run was ended by signal %d before its load began", signal);
            l.remedy = "the same run again";
            tell(l);
        }
        failure f{failure_kind::run, {}, {}, {}, false};
        f.signal = signal;
        return f;
    }

    run_view &view_;
    const load_target &t_;
    load_plan &plan_;
    size_t at_once_;
    // Each worker loads GDAL once and its connection serves load after
    // load: most of a small set's load is GDAL's own loading. The loads
    // under way end before the workers do.
    load::workers workers_;
    loads_summary summary_;
    load_progress progress_;
    clock_type::time_point start_ = clock_type::now();
};

} // namespace

int64_t live_records(const load_extent &e)
{
    if (e.dbf.empty() || e.record_length <= 0)
        return -1;
    int fd = ::open(e.dbf.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // The first byte of each record: '*' marks it deleted. Read a run of
    // whole records at a time.
    const int64_t per_read = std::max<int64_t>(1, (1 << 20) / e.record_length);
    std::vector<unsigned char> chunk(static_cast<size_t>(per_read * e.record_length));
    int64_t live = 0, seen = 0;
    while (seen < e.records) {
        int64_t want = std::min<int64_t>(per_read, e.records - seen);
        size_t bytes = static_cast<size_t>(want * e.record_length);
        ssize_t got = ::pread(fd, chunk.data(), bytes, e.header_length + seen * e.record_length);
        if (got != static_cast<ssize_t>(bytes)) {
            ::close(fd);
            return -1;
        }
        for (int64_t i = 0; i < want; i++)
            live += chunk[static_cast<size_t>(i * e.record_length)] != '*';
        seen += want;
    }
    ::close(fd);
    return live;
}

load_plan plan_loads(const options &opt, std::vector<set_group> &groups, table_names &names,
                     std::vector<set_load> left_out)
{
    load_plan plan;
    archive_shelf archives;
    for (set_group &g : groups) {
        std::vector<load_line> lines;
        if (g.has_srid)
            lines = load_lines(opt, catalogue_kind::postgis, g.srid, {}, {}, g.loads, names);
        for (size_t i = 0; i < g.loads.size(); i++) {
            const load_set &s = g.loads[i];
            set_load not_loaded;
            not_loaded.number = s.number;
            not_loaded.file = s.main;
            not_loaded.reason = g.unloaded;
            not_loaded.remedy = g.remedy;
            if (g.has_srid && lines[i].command.empty()) {
                // GDAL would open another file for it (see load_lines).
                not_loaded.srid = g.srid;
                not_loaded.reason = lines[i].note;
                not_loaded.remedy.clear();
            }
            if (!g.has_srid || lines[i].command.empty()) {
                plan.not_loaded.push_back(std::move(not_loaded));
                continue;
            }
            std::string unused;
            std::string code_page = code_page_text(archives, s);
            std::string encoding = encoding_to_tell(code_page, s.language_driver, unused);
            const load_extent &e = g.extents[i];
            // A table that names no encoding is read as its records show.
            if (encoding.empty())
                encoding = planned_encoding(guessed_encoding(e, !code_page.empty(), s.language_driver));
            int64_t live = live_records(e);
            plan.sets.push_back({s.number, s.main, gdal_open_path(s), g.srid, encoding, lines[i].table, e.size, live,
                                 live < 0 ? 0 : e.records - live});
        }
    }
    for (set_load &l : left_out)
        plan.not_loaded.push_back(std::move(l));
    std::stable_sort(plan.not_loaded.begin(), plan.not_loaded.end(),
                     [](const set_load &a, const set_load &b) { return a.number < b.number; });
    return plan;
}

fault run_loads(const options &opt, run_view &view, const load_target &t, load_plan &plan, size_t &unloaded)
{
    return load_runner(opt, view, t, plan).run(unloaded);
}
