// The plan's reader, fed any text a person's editor or a script could
// leave: it refuses or reads, never crashes; and what it reads, written
// again, reads back line for line to the same fields.
#include "fuzz_support.h"

#include "plan.h"

#include <string>
#include <tuple>

static auto fields_of(const plan::line &l)
{
    return std::tie(l.file, l.fingerprint, l.table, l.srid, l.fresh, l.system, l.code, l.confidence, l.encoding,
                    l.action, l.write_prj, l.note);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    auto read = plan::read_plan(text, "fuzz");
    if (!read) {
        require(read.error().message.rfind("Plan fuzz line ", 0) == 0, "a refusal names the line");
        return 0;
    }
    plan::group g;
    for (const plan::numbered_line &n : *read)
        g.lines.push_back(n.line);
    auto again = plan::read_plan(plan::write_plan({g}), "fuzz");
    require(again.ok(), "a plan written reads back");
    require(again->size() == read->size(), "as many lines");
    for (size_t i = 0; i < read->size(); i++)
        require(fields_of((*again)[i].line) == fields_of((*read)[i].line), "the same fields");
    return 0;
}
