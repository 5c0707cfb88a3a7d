// The fields of a chain's exported state: one entry per field with its
// type, its shape, the range of its values and the chains that carry it,
// and the invariants that tie fields together.
//
// This table is the one description of a state.  Export writes the fields
// in its order; restore reads and checks them in its order, so the first
// field that fails is the one refused; the R front end lists it (a
// registered routine), and the fuzz draws its changes from that list.
//
// Another kind of chain adds an entry to chain_kinds() (its method name,
// bit and label base), its own fields with its bit (a field shared with
// other kinds gets their bits together), any new kind of range here and in
// chain_state_checks.cpp, and its members to snapshot_of() and
// restore_chain() (chain_snapshot.cpp).
#ifndef VANTOREL_CHAIN_STATE_FIELDS_H
#define VANTOREL_CHAIN_STATE_FIELDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "chain.h"

namespace vantorel {

// The layout of the exported state.  A state of another format is refused
// rather than read with the meaning of this one.
constexpr std::int32_t state_format = 3;

// The R values a field holds.
enum class field_type {
  whole,  // whole numbers in R's integer range (an R integer, or a double)
  real,   // doubles
  flag,   // TRUE or FALSE
  text,   // strings
  words   // the generator's 32-bit words, bit for bit as R integers (NA too)
};

// How many values, in which arrangement.  n: observations; K: components
// (the length of mu_init); D: recorded draws (from the burn-in, the
// thinning interval and the iterations done); P: n when the chain keeps
// pointwise sums over at least one draw, else 0.
enum class field_shape {
  scalar,        // one value
  components,    // K values (for mu_init: K >= 1, and it sets K)
  observations,  // n values
  observations_by_components,  // an n x K matrix
  generator,     // 624 values
  draws,         // D values
  draws_by_components,  // a D x K matrix
  pointwise,     // P values
  // Marginal chains.  T: the 3K - 1 coordinates of theta; S: T once the
  // chain has started (its mode found), else 0; R: K once the first kept
  // iteration has run, else 0; W: the warm-up proposals since the last
  // refit (the length of window_log_weights); M: the notes of the mode
  // search (the length of mode_note_component).
  parameters,          // T values
  started_parameters,  // S values
  started_scale,       // an S x S matrix
  kept_components,     // R values
  kept_probabilities,  // an n x K matrix with probabilities once kept, else 0 x K
  kept_pointwise,      // n values with a trace and pointwise sums once kept, else 0
  window,              // W values (any number, it sets W)
  window_points,       // a T x W matrix
  moves,               // 6 values: independence, walk, Hamiltonian moves,
                       // each in warm-up then kept
  notes,               // M values (any number, it sets M)
  note_texts           // M values
};

// The values a field may take, beyond its type.
enum class field_range {
  format,         // state_format
  method,         // "metropolis" or "dirichlet"
  any,            // any value of the type
  finite,         // finite
  positive,       // finite and > 0
  non_negative,   // finite and >= 0
  at_least_one,   // finite and >= 1
  up_to_n_iter,   // 0 .. n_iter
  generator_position,  // 0 .. 624
  label,          // label base .. label base + K - 1
  component,      // 0 .. K - 1
  probability,    // 0 .. 1
  up_to_kept,     // 0 .. the kept iterations run
  up_to_switches, // 0 .. the kept iterations run after the first
  up_to_done,     // 0 .. the iterations done
  recorded_iteration,  // the d-th recorded iteration (d = 0, 1, ...)
  non_empty,      // 1 .. K
  pointwise_draws,  // D when the chain keeps pointwise sums, else 0
  log_density,    // a log density: finite, from -1e100 to 1e4
  scale_parameter,     // finite, > 0, at most 1e100
  standard_deviation,  // finite, > 0, at most 1e200
  normal_draw,    // a standard normal draw: from -100 to 100
  squared_deviations,  // finite, from 0 to 1e250
  data_key,       // 16 lower-case hexadecimal digits
  move_count,     // a whole count (held as a double): 0 .. 2^53
  open_unit,      // finite, strictly between 0 and 1
  log_weight,     // a log weight: below +Inf, not NaN (-Inf for density 0)
  kept_run,       // the kept iterations run
  note_component  // -1 (the whole chain) .. K - 1
};

// The chains that carry a field, one bit per kind of chain.
enum : unsigned {
  metropolis_chain = 1u,
  dirichlet_chain = 2u,
  marginal_chain_bit = 4u,
  label_chains = metropolis_chain | dirichlet_chain,
  every_chain = metropolis_chain | dirichlet_chain | marginal_chain_bit
};

// The kinds of chain a state can be of: the method name its state holds,
// its bit in the fields' `kinds`, and the label of its component 0.
struct chain_kind_entry {
  sampler_kind kind;
  const char* method;
  unsigned bit;
  std::int32_t label_base;
};

const std::vector<chain_kind_entry>& chain_kinds();

// The entry of a method name, or nullptr; the entry of a kind.
const chain_kind_entry* find_chain_kind(const std::string& method);
const chain_kind_entry& chain_kind_of(sampler_kind kind);

struct state_field {
  const char* name;
  field_type type;
  field_shape shape;
  field_range range;
  unsigned kinds;
  const char* meaning;
};

// A rule over several fields, checked once every field has passed; a state
// that breaks it is refused naming `field`.
struct state_invariant {
  const char* name;
  const char* field;
  const char* rule;
};

const std::vector<state_field>& state_fields();
const std::vector<state_invariant>& state_invariants();

// The field of that name, or nullptr.
const state_field* find_state_field(const std::string& name);

// Words for messages and for the table R reads.
const char* type_name(field_type t);
const char* shape_name(field_shape s);
const char* range_name(field_range r);

}  // namespace vantorel

#endif
