// Coordinate systems compared by meaning. PROJ reads the texts in worker
// processes (workers.cpp): a question whose worker ended is "not
// identified" or "not the same", after a second try the other way (a bound
// CRS whose own identification fails is identified again through its
// source CRS, the usual remedy for PROJ's faults there). There are as many
// workers as processors (at most four): the texts a run announces (expect)
// are answered together. Before PROJ, the table of known meanings answers
// texts written as the registry writes them. Answers are kept per text, up
// to a bounded number of texts, since the sets of a run mostly share a few.
#include "meaning.h"

#include "front.h"
#include "answer_cache.h"
#include "known_meanings.h"
#include "workers.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <utility>

namespace {

// Texts whose answers are held at most: a run over sets of a million
// distinct texts must not keep a million answers. When the room is full it
// is emptied, and a text seen again is asked again.
constexpr size_t held_texts = 256;

// The questions of the jobs whose worker ended, asked the second way: an
// identification through a bound CRS's source CRS, a comparison alone; one
// job each, in the order of the jobs.
std::vector<job> second_tries(const std::vector<job> &jobs)
{
    std::vector<job> again;
    for (const job &j : jobs) {
        if (j.answered)
            continue;
        if (j.asks & ask_identify) {
            job retry;
            retry.text = j.text;
            retry.asks = ask_identify | ask_through_source;
            again.push_back(std::move(retry));
        }
        if (j.asks & ask_compare) {
            job retry;
            retry.text = j.text;
            retry.reference = j.reference;
            retry.asks = ask_compare;
            again.push_back(std::move(retry));
        }
    }
    return again;
}

// What the table says of a text met, held as its answers are: a run over
// a folder of many systems compares each new text with every group's, and
// the key and the lookup are the same each time.
struct text_facts {
    std::string key;                      // meaning_key of the text
    std::optional<identification> table; // the table's answer for the key
};

} // namespace

// Members are let go in the reverse of their order: the workers end before
// the context they were started from is closed.
struct meaning_session::state {
    proj_context proj;
    worker_pool workers{proj};
    known_meanings table;
    answer_cache cache;
    bool started = false; // the workers have room and the table is read

    std::map<std::string, identification> known; // text -> identification
    std::map<std::string, bool> same_as;         // first text, NUL, other text -> same system
    // Texts announced and not yet answered, with their reference (empty: none).
    std::vector<std::pair<std::string, std::string>> announced;
    std::map<std::string, text_facts> facts; // text -> what the table says of it
    std::map<std::string, place_record> areas; // AUTH:CODE -> its area of use
    std::map<std::string, data_place> own_places; // text, NUL, box -> where it lies on the text's datum
};

namespace {

using state = meaning_session::state;

text_facts facts_of(state &s, const std::string &text)
{
    auto at = s.facts.find(text);
    if (at == s.facts.end()) {
        if (s.facts.size() >= held_texts)
            s.facts.clear();
        text_facts f;
        f.key = meaning_key(text);
        f.table = s.table.find(f.key);
        at = s.facts.emplace(text, std::move(f)).first;
    }
    return at->second;
}

std::optional<identification> from_table(state &s, const std::string &text)
{
    return facts_of(s, text).table;
}

// Two texts the table identifies as one entry with full confidence are the
// same system to PROJ, as are two texts of one key.
bool same_without_proj(state &s, const std::string &a, const std::string &b)
{
    text_facts fa = facts_of(s, a), fb = facts_of(s, b);
    if (!fa.key.empty() && fa.key == fb.key)
        return true;
    const std::optional<identification> &ia = fa.table, &ib = fb.table;
    return ia && ib && ia->found && ib->found && ia->confidence == 100 && ib->confidence == 100 &&
           ia->auth_name == ib->auth_name && ia->code == ib->code;
}

// Answers the announced texts and the ones asked now, together: what the
// table answers, then the rest through the workers; a question whose
// worker ended is asked again the second way (identification through a
// bound CRS's source CRS, comparison alone), and then it is "not
// identified" or "not the same".
//
// An announced comparison is asked together with the text's identification
// only where PROJ must read the text anyway: a run stops comparing at the
// first text that differs, so comparisons asked ahead of time are mostly
// wasted, unless they ride on a reading of the text that happens anyway.
// The first question is the one asked now.
void answer_questions(state &s, std::vector<std::pair<std::string, std::string>> asked)
{
    auto &known = s.known;
    auto &same_as = s.same_as;
    // The answers of this round are held together, so none is let go
    // before it is asked for.
    if (known.size() + asked.size() > held_texts)
        known.clear();
    if (same_as.size() + asked.size() > held_texts)
        same_as.clear();
    std::vector<job> jobs;
    std::map<std::string, bool> queued; // text, NUL, reference
    std::map<std::string, bool> identifying;
    for (auto &[text, reference] : asked) {
        std::string pair_key = reference + '\0' + text;
        if (queued.count(pair_key))
            continue;
        queued[pair_key] = true;
        job j;
        j.text = text;
        if (!known.count(text) && !identifying.count(text)) {
            identifying[text] = true;
            if (std::optional<identification> id = from_table(s, text))
                known[text] = *id;
            else if (std::optional<identified_record> r = s.cache.cached_identification(text))
                known[text] = identification_of(*r);
            else
                j.asks |= ask_identify;
        }
        bool now = &reference == &asked.front().second;
        if (!reference.empty() && reference != text && !same_as.count(pair_key) &&
            (now || (j.asks & ask_identify))) {
            if (same_without_proj(s, reference, text))
                same_as[pair_key] = true;
            else if (std::optional<bool> same = s.cache.cached_comparison(reference, text))
                same_as[pair_key] = *same;
            else {
                j.asks |= ask_compare;
                j.reference = reference;
            }
        }
        if (j.asks)
            jobs.push_back(std::move(j));
    }
    if (jobs.empty())
        return;
    s.workers.run_jobs(jobs);
    std::vector<job> again = second_tries(jobs);
    s.workers.run_jobs(again);
    // What PROJ answered is kept for later runs when they ask for it; a
    // question whose worker ended is asked again by the next run.
    auto keep = [&](const job &j) {
        if (j.asks & ask_identify) {
            known[j.text] = identification_of(j.answered ? j.got.id : identified_record{});
            if (j.answered)
                s.cache.cache_identification(j.text, j.got.id, j.got.kind);
        }
        if (j.asks & ask_compare) {
            same_as[j.reference + '\0' + j.text] = j.answered && j.got.same;
            if (j.answered)
                s.cache.cache_comparison(j.reference, j.text, j.got.same, j.got.kind);
        }
    };
    for (const job &j : jobs)
        if (j.answered)
            keep(j);
    for (const job &j : again)
        keep(j);
}

// The question asked now, then the texts announced, which are let go.
std::vector<std::pair<std::string, std::string>> with_announced(state &s, const std::string &text,
                                                                const std::string &reference)
{
    auto &announced = s.announced;
    std::vector<std::pair<std::string, std::string>> asked;
    asked.reserve(announced.size() + 1);
    asked.emplace_back(text, reference);
    for (auto &a : announced)
        asked.push_back(std::move(a));
    announced.clear();
    return asked;
}

} // namespace

meaning_session::meaning_session() : s_(std::make_unique<state>()) {}

meaning_session::~meaning_session() = default;

fault meaning_session::load_proj()
{
    state &s = *s_;
    if (fault f = s.proj.open())
        return f;
    if (s.started)
        return {};
    s.started = true;
    unsigned processors = std::thread::hardware_concurrency();
    s.workers.start(std::clamp(processors, 1u, 4u));
    // Asking PROJ for its registries' versions opens its database, most of
    // what a cached run would pay: a cache folder remembers the answer for
    // as long as the database files stay the same.
    std::string key = s.proj.database_key();
    std::string signature = s.cache.remembered_signature(key);
    if (signature.empty()) {
        signature = s.proj.signature();
        s.cache.remember_signature(key, signature);
    }
    s.table.open(signature);
    s.cache.open(signature);
    return {};
}

void meaning_session::save_answers()
{
    s_->cache.save();
}


void meaning_session::expect(const std::string &text, const std::string &reference)
{
    state &s = *s_;
    // An announced comparison rides only on an identification PROJ makes
    // anyway, so a text whose answer is held asks nothing more.
    if (s.known.count(text))
        return;
    // With the question that sends them, the announced texts' answers must
    // fit the room for answers together.
    if (s.announced.size() + 1 < held_texts)
        s.announced.emplace_back(text, reference);
}

identification meaning_session::identify(const std::string &text)
{
    state &s = *s_;
    auto at = s.known.find(text);
    if (at == s.known.end()) {
        answer_questions(s, with_announced(s, text, std::string()));
        at = s.known.find(text);
    }
    return at == s.known.end() ? identification{} : at->second;
}

size_t meaning_session::proj_questions() const
{
    return s_->workers.jobs_sent();
}

size_t meaning_session::texts_held() const
{
    return std::max(s_->known.size(), s_->same_as.size());
}

bool meaning_session::same_meaning(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    state &s = *s_;
    std::string key = a + '\0' + b;
    auto at = s.same_as.find(key);
    if (at == s.same_as.end()) {
        answer_questions(s, with_announced(s, b, a));
        at = s.same_as.find(key);
    }
    return at != s.same_as.end() && at->second;
}

std::string meaning_session::proj_signature()
{
    return s_->proj.signature();
}

std::vector<identification> meaning_session::identify_all(const std::vector<std::string> &texts)
{
    std::vector<job> jobs(texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        jobs[i].text = texts[i];
        jobs[i].asks = ask_identify;
    }
    s_->workers.run_jobs(jobs);
    std::vector<job> again = second_tries(jobs);
    s_->workers.run_jobs(again);
    std::vector<identification> ids;
    size_t retried = 0;
    for (job &j : jobs) {
        // A job with no question left (a text too long to ask) has no retry.
        const job &last = j.answered || !(j.asks & ask_identify) ? j : again[retried++];
        ids.push_back(identification_of(last.answered ? last.got.id : identified_record{}));
    }
    return ids;
}

std::vector<bool> meaning_session::compare_all(const std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::vector<job> jobs(pairs.size());
    for (size_t i = 0; i < pairs.size(); i++) {
        jobs[i].reference = pairs[i].first;
        jobs[i].text = pairs[i].second;
        jobs[i].asks = ask_compare;
    }
    s_->workers.run_jobs(jobs);
    std::vector<bool> same;
    for (const job &j : jobs)
        same.push_back(j.answered && j.got.same);
    return same;
}

std::string meaning_session::proj4text_of(const std::string &text)
{
    return text_answer(text, ask_proj_string);
}

std::string meaning_session::gdal_wkt1_of(const std::string &text)
{
    return text_answer(text, ask_gdal_wkt1);
}

std::string meaning_session::text_answer(const std::string &text, uint32_t asks)
{
    std::vector<job> jobs(1);
    jobs[0].text = text;
    jobs[0].asks = asks;
    s_->workers.run_jobs(jobs);
    return jobs[0].answered ? jobs[0].proj_string : std::string();
}

namespace {

// Writers' own arithmetic leaves the world's edges a few ulps out
// (180.00000000000014): a millionth of a degree is no place.
bool beyond_angles(const double box[4])
{
    const double slack = 1e-6;
    return box[0] < -180 - slack || box[2] > 180 + slack || box[1] < -90 - slack || box[3] > 90 + slack;
}

// The area of use a worker wrote into r, into p.
void take_area(data_place &p, const place_record &r)
{
    p.area_known = r.area_known;
    p.area_west = r.area[0];
    p.area_south = r.area[1];
    p.area_east = r.area[2];
    p.area_north = r.area[3];
    p.area_name = r.area_name;
}

data_place place_of_record(const place_record &r, const double box[4])
{
    data_place p;
    p.geographic = r.geographic;
    p.beyond_angles = p.geographic && beyond_angles(box);
    // Angles no system holds are no place on the earth.
    p.lonlat_known = r.lonlat_known && !p.beyond_angles;
    p.west = r.lonlat[0];
    p.south = r.lonlat[1];
    p.east = r.lonlat[2];
    p.north = r.lonlat[3];
    take_area(p, r);
    return p;
}

// Where the box of text lies, with the area of use of entry: what the cache
// holds, or else PROJ's answer; nothing is known of a question whose worker
// ended.
data_place place_of(state &s, const std::string &text, const double box[4], const std::string &entry)
{
    if (std::optional<place_record> held = s.cache.cached_place(text, entry, box))
        return place_of_record(*held, box);
    std::vector<job> jobs(1);
    jobs[0].text = text;
    jobs[0].reference = entry;
    jobs[0].asks = ask_place;
    std::memcpy(jobs[0].box, box, sizeof jobs[0].box);
    s.workers.run_jobs(jobs);
    if (!jobs[0].answered)
        return {};
    s.cache.cache_place(text, entry, box, jobs[0].got.place, jobs[0].got.kind);
    return place_of_record(jobs[0].got.place, box);
}

// The areas of use of the entries not held yet, asked together: an area
// is the registry's, the same for every text and box, and asking for one
// costs PROJ no reading of a text.
void learn_areas(state &s, const std::vector<std::string> &entries)
{
    // Room is made before the held areas are counted as known: one let go
    // after it was counted would be unknown to the question that needs it.
    if (s.areas.size() + entries.size() > held_texts)
        s.areas.clear();
    std::vector<job> jobs;
    for (const std::string &entry : entries) {
        if (s.areas.count(entry))
            continue;
        job j;
        j.text = entry;
        j.asks = ask_area;
        jobs.push_back(std::move(j));
    }
    if (jobs.empty())
        return;
    s.workers.run_jobs(jobs);
    for (const job &j : jobs)
        if (j.answered)
            s.areas[j.text] = j.got.place;
}

} // namespace

data_place meaning_session::where_data_lies(const std::string &text, double xmin, double ymin, double xmax,
                                            double ymax, const std::string &entry)
{
    const double box[4] = {xmin, ymin, xmax, ymax};
    return place_of(*s_, text, box, entry);
}

identification meaning_session::placed(const std::string &text, const identification &id, double xmin,
                                       double ymin, double xmax, double ymax)
{
    if (!id.found || id.confidence >= 100 || id.candidates.empty())
        return id;
    std::vector<std::string> entries;
    for (const candidate &c : id.candidates)
        entries.push_back(c.auth_name + ":" + c.code);
    const double box[4] = {xmin, ymin, xmax, ymax};
    // Where the box lies is asked once, on the text's own datum, and each
    // candidate's area apart. The answer is held for the run (a group's
    // box is asked of by its answer and its line), not kept for later
    // runs: a set's box is mostly its own.
    std::string key = text + '\0' + std::string(reinterpret_cast<const char *>(box), sizeof box);
    data_place data;
    if (auto held = s_->own_places.find(key); held != s_->own_places.end()) {
        data = held->second;
    } else {
        std::vector<job> jobs(1);
        jobs[0].text = text;
        jobs[0].asks = ask_place | ask_own_datum;
        std::memcpy(jobs[0].box, box, sizeof jobs[0].box);
        s_->workers.run_jobs(jobs);
        if (jobs[0].answered) {
            data = place_of_record(jobs[0].got.place, box);
            if (s_->own_places.size() >= held_texts)
                s_->own_places.clear();
            s_->own_places.emplace(key, data);
        }
    }
    learn_areas(*s_, entries);
    std::vector<data_place> places;
    for (const std::string &entry : entries) {
        data_place p = data;
        auto at = s_->areas.find(entry);
        if (at != s_->areas.end())
            take_area(p, at->second);
        places.push_back(std::move(p));
    }
    identification checked = id;
    check_against_place(checked, places);
    return checked;
}

entry_texts meaning_session::texts_of_entry(const std::string &auth_name, const std::string &code)
{
    std::vector<job> jobs(1);
    jobs[0].text = auth_name + ":" + code;
    jobs[0].asks = ask_entry;
    s_->workers.run_jobs(jobs);
    entry_texts t;
    if (!jobs[0].answered || jobs[0].proj_string.empty())
        return t;
    std::string *into[] = {&t.name, &t.wkt1, &t.wkt2, &t.proj4, &t.esri};
    size_t from = 0;
    for (std::string *piece : into) {
        size_t end = jobs[0].proj_string.find('\0', from);
        if (end == std::string::npos)
            return entry_texts{};
        *piece = jobs[0].proj_string.substr(from, end - from);
        from = end + 1;
    }
    t.found = !t.wkt1.empty();
    return t;
}
