/*
 * Names a layer's summary file under the output directory, with its temporary .part name.
 */
#include "engine/layer_output.h"

#include "engine/batch_text.h"
#include "safety/output_directory.h"

OutputName SummaryName(const std::string& directory, int layer)
{
    const std::string name = UnderDirectory(directory, Printf("s%04d.tmp", layer));
    return {name, name + kPartSuffix, "the summary"};
}
