#include "support/AbortiveClose.h"

bool abortiveCloseWorks() { return true; }
