#include "walk.h"

tool_path_parts tool_split_device_path(std::string_view path)
{
    size_t cut = path.rfind('\\');
    if (cut == std::string_view::npos) cut = path.rfind(':');
    const size_t name = cut == std::string_view::npos ? 0 : cut + 1;
    return {std::string(path.substr(0, name)), std::string(path.substr(name))};
}

uint32_t tool_walk(const char *pattern, const std::function<bool(const pda_finddata &)> &each)
{
    pda_finddata entry{};
    const uint32_t status = pda_findfirst(pattern, -1, &entry);
    if (status != 0) return status;
    while (each(entry) && pda_findnext(&entry) == 0) {
    }
    pda_findclose(&entry);
    return 0;
}
