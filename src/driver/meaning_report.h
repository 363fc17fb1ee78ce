// -m at the level of a run or a group: the entry the sets' system is taken
// for, the candidates below full confidence, and where the data lies.
#pragma once

#include "meaning.h"
#include "options.h"
#include "run_record.h"

#include <string>

/// Notes the identification of a set's text: the first text of the highest
/// confidence is the one the catalogue is searched by.
void note_identification(run_record &rec, const std::string &text, const identification &id);

/// Returns the text the sets' system is identified by: the best noted, or
/// the first text.
const std::string &search_text(const run_record &rec);

/// Returns PROJ's identification of the sets' search text, its candidates
/// checked against where their aggregate box lies (with a box).
identification entry_of_sets(const options &opt, meaning_session &m, const run_record &rec);

/// Returns whether the entry id names is taken as the sets' system: from
/// the confidence -a gives (70 without) on, and below full confidence only
/// as the one best candidate that holds the data.
bool entry_taken(const options &opt, const identification &id);

/// Returns why id's entry below full confidence is not taken at any
/// confidence, as words for a sentence: no candidate holds the data, or
/// another may hold it as well; empty when -a with its confidence takes it.
std::string why_not_taken(const identification &id);

/// Returns what PROJ tells differs between the text's system and the
/// candidate (its datum), as words for a sentence; empty for nothing.
std::string differences(const identification &id, const candidate &c);

/// Returns how a set's or a group's line names the entry PROJ found:
/// "EPSG:32633 at 100 %" where it is taken, and where it falls short of the
/// confidence taken "no match taken; best candidate EPSG:7777 at 25 %", so
/// that a candidate never reads as the answer.
std::string entry_at(const identification &id, bool taken);

/// Where the sets' aggregate box lies, and whether it lies where its system
/// cannot be: beyond the angles of a geographic system, or wholly outside
/// the identified entry's area of use widened by a tenth of its span (of
/// a geographic system too).
struct place_verdict {
    bool asked = false;  // -m, with a text and a box
    data_place place;
    std::string entry;   // the entry whose area of use was asked; empty for none
    bool candidate = false; // that entry is PROJ's best candidate, below the confidence taken
    bool outside = false;
};

/// Returns where the sets of rec lie, id being what PROJ (through m) makes
/// of their search text; asked only with -m.
place_verdict place_of_sets(const options &opt, meaning_session &m, const run_record &rec, const identification &id);
