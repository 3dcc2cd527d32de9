/*
 * Maps editions to and from the names in kEditionNames by a linear search of that table, and lists
 * the names for options and help.
 */
#include "core/edition.h"

#include <iterator>

const char* EditionName(EditionId id)
{
    for (const EditionNaming& e : kEditionNames) {
        if (e.id == id) {
            return e.name;
        }
    }
    return kEditionNames[0].name;
}

bool EditionNamed(const std::string& name, EditionId& id)
{
    for (const EditionNaming& e : kEditionNames) {
        if (name == e.name) {
            id = e.id;
            return true;
        }
    }
    return false;
}

std::vector<std::string> EditionNames()
{
    std::vector<std::string> names;
    for (const EditionNaming& e : kEditionNames) {
        names.emplace_back(e.name);
    }
    return names;
}

std::string EditionNameList()
{
    std::string list;
    const size_t count = std::size(kEditionNames);
    for (size_t k = 0; k < count; ++k) {
        // The first name takes no separator, the last takes " or " and the rest take ", ", so
        // three names give "block, large or stream".
        list += (k == 0 ? "" : k + 1 == count ? " or " : ", ") + std::string(kEditionNames[k].name);
    }
    return list;
}
