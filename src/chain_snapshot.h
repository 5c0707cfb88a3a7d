// A chain's state as plain values, to be kept outside the process (saved
// with a fit, sent to another R session) and turned back into a chain that
// goes on exactly where the first one stopped.
//
// The state is the fields of chain_state_fields.h, each a list of values
// with the dimensions it came with.  Values from outside are not trusted:
// restore_chain() checks every field and invariant (chain_state_checks.h)
// before it builds anything, and refuses the first that fails.
//
// Scratch space is not part of it: it is rebuilt, and nothing it holds
// between iterations changes a result.
#ifndef VANTOREL_CHAIN_SNAPSHOT_H
#define VANTOREL_CHAIN_SNAPSHOT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "arma_config.h"
#include "chain.h"

namespace vantorel {

// One field's values as found, before any check.  Whole numbers and flags
// are held as doubles (a flag's NA as NaN), so that a value that is not
// whole can be seen and refused rather than truncated.
struct field_value {
  std::vector<double> numbers;       // whole, real and flag fields
  std::vector<std::uint32_t> words;  // the generator's words
  std::vector<std::string> texts;    // text fields
  bool matrix = false;               // whether it came with two dimensions
  std::size_t rows = 0, cols = 0;    // those dimensions
  // Why the value could not be read as the field's type ("is a character
  // vector"); empty when it could.
  std::string fault;
};

struct chain_snapshot {
  // The name of every element found, in order (duplicates and elements
  // that are no field included), so that what does not belong is refused.
  std::vector<std::string> names;
  std::map<std::string, field_value> fields;
};

// A short text that changes with any bit of y or mu_init.
std::string data_key(const arma::vec& y, const arma::vec& mu_init);

// The fields of the chain's kind, in the table's order.
chain_snapshot snapshot_of(const chain& c);

// The chain a snapshot was taken of, on the same data `y`.  A snapshot
// that is not one is refused with state_error (chain_state_checks.h),
// naming the first field that fails; nothing is run.
chain restore_chain(const arma::vec& y, const chain_snapshot& saved);

}  // namespace vantorel

#endif
