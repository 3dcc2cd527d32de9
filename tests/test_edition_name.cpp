// The one table of edition names: each edition's name and back, the list
// options check against, and the words help and messages use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/edition.h"

namespace {

TEST(EditionName, EachEditionByItsNameAndBack)
{
    const EditionId ids[] = {EditionId::kStream, EditionId::kBlock, EditionId::kLarge};
    for (const EditionId id : ids) {
        const std::string name = EditionName(id);
        SCOPED_TRACE(name);
        // The name is the program's own, less "sino".
        EXPECT_EQ("sino" + name, GetEdition(id).program);
        EditionId back = id == EditionId::kBlock ? EditionId::kLarge : EditionId::kBlock;
        ASSERT_TRUE(EditionNamed(name, back));
        EXPECT_EQ(back, id);
    }
}

TEST(EditionName, NamesInTheOrderHelpListsThem)
{
    EXPECT_EQ(EditionNames(), (std::vector<std::string>{"block", "large", "stream"}));
    EXPECT_EQ(EditionNameList(), "block, large or stream");
}

TEST(EditionName, RefusesAnyOtherName)
{
    for (const std::string name : {"", "Block", "blocks", " block", "block ", "sinoblock", "0"}) {
        SCOPED_TRACE("'" + name + "'");
        EditionId id = EditionId::kLarge;
        EXPECT_FALSE(EditionNamed(name, id));
        EXPECT_EQ(id, EditionId::kLarge);
    }
}

}  // namespace
