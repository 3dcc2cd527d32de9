// sinostream: one detector row of a scan in the current directory to a sinogram.
#include "core/run_sequence.h"

int main(int argc, char** argv)
{
    return RunProgram(EditionId::kStream, argc, argv);
}
