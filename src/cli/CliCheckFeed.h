#pragma once

#include "Cli.h"

namespace tw::cli {

// check-feed FEED [--public-key KEY | --app X.app] [--from VERSION] [--all | --newest N]: reads a
// published feed as installed copies do and prints the feed checker's report. Needs no signing
// key and no generator model. Exit status 0 when the report has no [FAIL] line; 1 when it has
// one or the feed cannot be read; 2 for a bad option value.
int checkFeed(const Arguments &args);

} // namespace tw::cli
