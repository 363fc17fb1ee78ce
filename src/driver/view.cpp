// The one place that reads which view the command line asks for.
#include "view.h"

std::unique_ptr<run_view> make_view(const options &opt)
{
    if (opt.json)
        return make_json_view(opt);
    if (opt.brief)
        return make_brief_view(opt);
    return make_full_view(opt);
}
