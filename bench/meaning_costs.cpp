// The cost of each distinct text alone, as -m pays it: identify(text) timed
// for every distinct line of a file of texts, one after another (no batch
// to share the workers), after the first text has started PROJ. Prints the
// median and the worst, and how many texts the table of known meanings
// answered.
//   meaning_costs TEXTS_FILE
#include "meaning.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: meaning_costs TEXTS_FILE\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    std::set<std::string> seen;
    std::vector<std::string> texts;
    for (std::string line; std::getline(in, line);)
        if (seen.insert(line).second)
            texts.push_back(line);
    if (texts.empty())
        return 2;
    meaning_session m;
    if (m.load_proj())
        return 1;
    // PROJ's workers start on the first question that reaches them: one
    // text of PROJ's own making is asked first, so that start is no text's.
    m.identify("GEOGCS[\"start\",DATUM[\"D\",SPHEROID[\"S\",6378137,298.257223563]],PRIMEM[\"G\",0],"
               "UNIT[\"Degree\",0.0174532925199433]]");
    std::vector<double> ms;
    size_t by_proj = 0;
    for (const std::string &t : texts) {
        size_t asked = m.proj_questions();
        auto started = std::chrono::steady_clock::now();
        m.identify(t);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        by_proj += m.proj_questions() > asked;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%zu distinct texts, %zu answered by the table: median %.2f ms, worst %.2f ms\n", texts.size(),
                texts.size() - by_proj, ms[ms.size() / 2], ms.back());
    return 0;
}
