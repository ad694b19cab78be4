// The per-client rule changes run each tool once with a batch on its
// standard input, without a shell. Batch lines must hold only values that
// cannot split or end a line (see batch_value).
#pragma once

#include <string>

// iptables-restore --noflush: each "*table ... COMMIT" block is applied as
// a whole, or not at all when one of its lines fails (a failing block stops
// the ones after it; those before it stay applied). True when every block
// was applied (an empty batch is).
bool iptables_restore(const std::string& batch);
// Every table's rules as iptables-save prints them ("" when it cannot run).
std::string iptables_listing();
// tc -force -batch: each line is one tc command; a failing line does not
// stop the others.
void tc_batch(const std::string& batch);
// The output of tc show commands given as a batch.
std::string tc_listing(const std::string& batch);

// Whether a rate, mark or device text can go into a batch line as one word:
// letters, digits and ". : / _ -" only. A value that is not is left out
// with its line; the tool would have refused it anyway.
bool batch_value(const std::string& value);
