#include "AppcastGeneratorViewModel.h"

namespace tw {

void AppcastGeneratorViewModel::loadURLPresets()
{
    // The preset store arrives with the intake work.
}

} // namespace tw
