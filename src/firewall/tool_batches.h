// The per-client changes run each tool once with a batch on its standard
// input, without a shell. Batch lines must hold only values that cannot
// split or end a line (see batch_value).
#pragma once

#include <optional>
#include <string>
#include <vector>

// "ipset -exist restore": the lines are applied in order up to the first
// that fails; adding an element that is there already, or deleting one
// that is not, does not fail. True when every line was applied (an empty
// batch is).
bool ipset_restore(const std::string& batch);
// Every set and its elements as "ipset save" prints them; nullopt when it
// could not be listed.
std::optional<std::string> ipset_listing();
// These sets and their elements in one run ("save" lines fed to "ipset
// restore"), as ipset_listing prints them; it stops at a set that does not
// exist. nullopt when ipset could not be started.
std::optional<std::string> ipset_sets_listing(const std::vector<std::string>& sets);
// tc -force -batch: each line is one tc command; a failing line does not
// stop the others.
void tc_batch(const std::string& batch);

// Whether a rate, mark or device text can go into a batch line as one word:
// letters, digits and ". : / _ -" only. A value that is not is left out
// with its line; the tool would have refused it anyway.
bool batch_value(const std::string& value);
