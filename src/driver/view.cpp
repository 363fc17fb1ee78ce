// The one place that reads which view the command line asks for.
#include "view.h"

#include "plan_out.h"

std::unique_ptr<run_view> make_view(const options &opt)
{
    if (opt.plan_only)
        return make_plan_view();
    if (opt.json)
        return make_json_view(opt);
    if (opt.brief)
        return make_brief_view(opt);
    return make_full_view(opt);
}
