/*
 * Describes a saved chain state as data: one constant table of its fields, one of the kinds of
 * chain and one of the rules that tie fields together. The accessors hand out references to these
 * tables, the finders return pointers into them or nullptr, and three switches turn a field's
 * type, shape and range into text. Nothing here reads or checks a state; the tables are only what
 * such code can walk through. The vectors are filled when the program starts and are const after
 * that, so references and pointers into them hold until it ends, but the initialiser of a global
 * in another source file may run before they are filled.
 */
#include "float_model.h"

#include "chain_state_fields.h"

namespace vantorel {

namespace {

// Short names for the chain masks, which keep the table rows narrow. A field's mask tells which
// kinds of chain carry it, and masks combine with bitwise or.
constexpr unsigned mh = metropolis_chain;
constexpr unsigned dir = dirichlet_chain;
constexpr unsigned mg = marginal_chain_bit;
constexpr unsigned lab = label_chains;
constexpr unsigned all = every_chain;
// For fields that the Dirichlet and the marginal chain share but the Metropolis chain lacks, such
// as the sums of means, sds and weights.
constexpr unsigned dir_mg = dirichlet_chain | marginal_chain_bit;

using T = field_type;
using S = field_shape;
using R = field_range;

// In the order of export and of the checks: a field's range may only
// refer to fields before it (done to n_iter, the trace to done, burn-in
// and thin).
const std::vector<state_field> fields = {
    {"format", T::whole, S::scalar, R::format, all,
     "layout of the state; states of another format are not read"},
    {"method", T::text, S::scalar, R::method, all, "the sampler"},
    {"mu_init", T::real, S::components, R::finite, all,
     "initial means, the centres of the means' priors; sets K"},
    {"n_iter", T::whole, S::scalar, R::non_negative, all,
     "iterations planned"},
    {"burnin", T::whole, S::scalar, R::any, all,
     "iterations before the first kept one"},
    {"proposal_sd", T::real, S::scalar, R::scale_parameter, lab,
     "sd of the mean proposals"},
    {"alpha", T::real, S::scalar, R::scale_parameter, all,
     "Dirichlet concentration (unused by the MH sampler)"},
    {"seed", T::whole, S::scalar, R::any, all, "seed of the generator"},
    {"thin", T::whole, S::scalar, R::non_negative, all,
     "record every thin-th kept iteration; 0 records nothing"},
    {"pointwise", T::flag, S::scalar, R::any, all,
     "whether the per-observation sums are kept"},
    {"align", T::flag, S::scalar, R::any, all,
     "whether components are ordered by their means"},
    {"data_key", T::text, S::scalar, R::data_key, all,
     "fingerprint of the data and mu_init"},
    {"done", T::whole, S::scalar, R::up_to_n_iter, all, "iterations run"},
    {"rng_state", T::words, S::generator, R::any, all, "generator words"},
    {"rng_position", T::whole, S::scalar, R::generator_position, all,
     "next generator word"},
    {"normal_cached", T::real, S::scalar, R::normal_draw, all,
     "second value of the last pair of normal draws"},
    {"normal_has_cached", T::flag, S::scalar, R::any, all,
     "whether that value is still to be used"},
    {"z", T::whole, S::observations, R::label, lab, "labels"},
    {"mu", T::real, S::components, R::finite, lab, "means"},
    {"sigma", T::real, S::components, R::standard_deviation, lab,
     "standard deviations"},
    {"weights", T::real, S::components, R::probability, lab, "weights"},
    {"z_prob_sum", T::real, S::observations_by_components, R::up_to_kept,
     lab, "label probabilities summed over the kept iterations"},
    {"accept_count", T::whole, S::components, R::up_to_done, mh,
     "accepted mean proposals"},
    {"sum_mu", T::real, S::components, R::finite, dir_mg,
     "means summed over the kept iterations"},
    {"sum_sigma", T::real, S::components, R::non_negative, dir_mg,
     "sds summed over the kept iterations"},
    {"sum_weight", T::real, S::components, R::up_to_kept, dir_mg,
     "weights summed over the kept iterations"},
    {"sum_expected_weight", T::real, S::components, R::up_to_kept, dir,
     "the weights' conditional means given the labels, summed over the kept "
     "iterations"},
    {"order", T::whole, S::components, R::component, all,
     "reference component of each chain component"},
    {"reorderings", T::whole, S::scalar, R::up_to_switches, all,
     "kept iterations whose order changed"},
    {"trace_iteration", T::whole, S::draws, R::recorded_iteration, all,
     "iteration of each recorded draw"},
    {"trace_weights", T::real, S::draws_by_components, R::probability, all,
     "recorded weights"},
    {"trace_means", T::real, S::draws_by_components, R::finite, all,
     "recorded means"},
    {"trace_sds", T::real, S::draws_by_components, R::standard_deviation,
     all,
     "recorded sds"},
    {"trace_log_lik", T::real, S::draws, R::finite, all,
     "recorded log-likelihoods"},
    {"trace_non_empty", T::whole, S::draws, R::non_empty, all,
     "recorded numbers of non-empty components"},
    {"pointwise_draws", T::whole, S::scalar, R::pointwise_draws, all,
     "draws in the per-observation sums"},
    {"density_shift", T::real, S::pointwise, R::log_density, all,
     "log of the scale of each density sum"},
    {"density_sum", T::real, S::pointwise, R::at_least_one, all,
     "densities summed over the draws, over exp(shift)"},
    {"mean_log_density", T::real, S::pointwise, R::log_density, all,
     "mean log density over the draws"},
    {"sq_dev_log_density", T::real, S::pointwise, R::squared_deviations,
     all,
     "summed squared deviations of the log densities"},
    // Marginal chains: the rest of the prior and the sampler's options.
    {"mean_sd", T::real, S::scalar, R::scale_parameter, mg,
     "sd of the means' normal priors"},
    {"precision_shape", T::real, S::scalar, R::scale_parameter, mg,
     "shape of the precisions' gamma prior"},
    {"precision_rate", T::real, S::scalar, R::scale_parameter, mg,
     "rate of the precisions' gamma prior"},
    {"sd_floor", T::real, S::scalar, R::non_negative, mg,
     "floor of the sds"},
    {"t_df", T::real, S::scalar, R::positive, mg,
     "degrees of freedom of the independence proposal"},
    {"walk_steps", T::whole, S::scalar, R::non_negative, mg,
     "random-walk moves per iteration"},
    {"hmc_steps", T::whole, S::scalar, R::non_negative, mg,
     "Hamiltonian moves per iteration asked for (0: decided in warm-up)"},
    {"hmc_below", T::real, S::scalar, R::probability, mg,
     "share of effective proposals below which Hamiltonian moves join"},
    {"hmc_target", T::real, S::scalar, R::open_unit, mg,
     "acceptance the Hamiltonian step size is adapted toward"},
    {"hmc_length", T::real, S::scalar, R::positive, mg,
     "length of a Hamiltonian trajectory, in units of the scale"},
    {"probabilities", T::flag, S::scalar, R::any, mg,
     "whether the averaged assignment probabilities are kept"},
    {"subsample_size", T::whole, S::scalar, R::non_negative, mg,
     "observations above which the mode search starts on a subsample"},
    {"max_em", T::whole, S::scalar, R::non_negative, mg,
     "EM steps of the mode search at most"},
    {"max_newton", T::whole, S::scalar, R::non_negative, mg,
     "Newton steps of the mode search at most"},
    {"em_tolerance", T::real, S::scalar, R::non_negative, mg,
     "rise of the log posterior below which EM stops"},
    {"start", T::real, S::parameters, R::finite, mg,
     "theta the mode search starts from"},
    // Its state.
    {"started", T::flag, S::scalar, R::any, mg,
     "whether the mode was found and the chain set there"},
    {"passes", T::real, S::scalar, R::move_count, mg,
     "passes over the observations, the mode search's included"},
    {"mode_note_component", T::whole, S::notes, R::note_component, mg,
     "component of each note of the mode search (-1: the whole chain)"},
    {"mode_note_text", T::text, S::note_texts, R::any, mg,
     "the notes of the mode search"},
    {"centre", T::real, S::started_parameters, R::finite, mg,
     "location of the independence proposal"},
    {"chol", T::real, S::started_scale, R::finite, mg,
     "lower Cholesky factor of the proposals' scale"},
    {"walk_log_scale", T::real, S::scalar, R::finite, mg,
     "log of the random walk's factor on that scale"},
    {"hmc_moves", T::whole, S::scalar, R::non_negative, mg,
     "Hamiltonian moves per iteration"},
    {"hmc_log_step", T::real, S::scalar, R::finite, mg,
     "log of the Hamiltonian step size"},
    {"hmc_log_step_bar", T::real, S::scalar, R::finite, mg,
     "its running average in warm-up"},
    {"hmc_shrink_to", T::real, S::scalar, R::finite, mg,
     "the point dual averaging shrinks the log step toward"},
    {"hmc_error_sum", T::real, S::scalar, R::finite, mg,
     "dual averaging's running acceptance error"},
    {"hmc_adapt_count", T::whole, S::scalar, R::non_negative, mg,
     "Hamiltonian moves since the adaptation restarted"},
    {"theta", T::real, S::started_parameters, R::finite, mg,
     "the current draw (unconstrained coordinates)"},
    {"log_post", T::real, S::scalar, R::finite, mg,
     "log target at the current draw"},
    {"log_q", T::real, S::scalar, R::finite, mg,
     "log proposal density at the current draw (up to its constant)"},
    {"log_lik", T::real, S::scalar, R::finite, mg,
     "log-likelihood of the current draw"},
    {"count", T::real, S::kept_components, R::non_negative, mg,
     "expected members per component at the current draw"},
    {"window_log_weights", T::real, S::window, R::log_weight, mg,
     "log importance weights of the warm-up proposals since the last refit"},
    {"window_points", T::real, S::window_points, R::finite, mg,
     "those proposals, one per column"},
    {"window_accepted", T::real, S::scalar, R::move_count, mg,
     "independence moves accepted since the last refit"},
    {"refits", T::whole, S::scalar, R::non_negative, mg,
     "refits of the proposal so far"},
    {"decision_proposals", T::real, S::scalar, R::non_negative, mg,
     "proposals of the windows that decide on Hamiltonian moves"},
    {"decision_effective", T::real, S::scalar, R::non_negative, mg,
     "their importance weights' effective size"},
    {"moves_proposed", T::real, S::moves, R::move_count, mg,
     "independence, random-walk and Hamiltonian moves proposed, each in "
     "warm-up then kept"},
    {"moves_accepted", T::real, S::moves, R::move_count, mg,
     "the same moves accepted"},
    {"kept", T::whole, S::scalar, R::kept_run, mg, "kept iterations run"},
    {"pending", T::real, S::scalar, R::move_count, mg,
     "kept iterations of the current draw not yet in prob_sum"},
    {"prob_sum", T::real, S::kept_probabilities, R::up_to_kept, mg,
     "assignment probabilities summed over kept draws, chain order"},
    {"prob_current", T::real, S::kept_probabilities, R::probability, mg,
     "assignment probabilities of the current draw, chain order"},
    {"log_density_current", T::real, S::kept_pointwise, R::log_density, mg,
     "log density of each observation at the current draw"},
};

// One row per sampler: the enumerator, the method text stored in a state, its bit in the field
// masks, and the label of component 0. With K = 3, Metropolis labels thus run 1 .. 3 and Dirichlet
// labels 0 .. 2. The first row is also what chain_kind_of() falls back on, so the table must not
// be empty.
const std::vector<chain_kind_entry> kinds = {
    {sampler_kind::metropolis, "metropolis", metropolis_chain, 1},
    {sampler_kind::dirichlet, "dirichlet", dirichlet_chain, 0},
    {sampler_kind::marginal, "marginal", marginal_chain_bit, 0},
};

// Each row holds the rule's own name, the field it is tied to and the rule in words. The rule's
// name is the unique key; a field may come up twice, as burnin and weights do. The wording states
// formulas and limits that no code here computes, so it has to change together with the checks.
// Two examples: with n = 100, K = 2 and label counts 60 and 40, the MH weights are 65/110 and
// 45/110, which sum to 1; with kept = 10 and pending = 3, each row of prob_sum sums to 7.
const std::vector<state_invariant> invariants = {
    {"same_data", "data_key",
     "the key of the data and mu_init the state is restored on"},
    {"chain_scale", "mu_init",
     "sd(y) from 1e-40 to 1e100, every |y - mu_init| within 1e40 sd(y)"},
    {"kept_record", "burnin",
     "Dirichlet: n_iter - burnin kept iterations, a parameter record "
     "that 32-bit sizes hold"},
    {"live_generator", "rng_state",
     "not the state of zeros that no seed gives"},
    {"means_in_reach", "mu",
     "every |y - mu| within 1e41 sd(y), as the means' priors keep them"},
    {"sds_reachable", "sigma",
     "each sd the initial one (a multiple of sd(y)) or at least the floor"},
    {"weights_sum", "weights", "sum to 1 within rounding"},
    {"weights_from_labels", "weights",
     "MH after an iteration: (count + 5) / (n + 5 K) of the labels' counts"},
    {"probability_sums", "z_prob_sum",
     "each row sums to the kept iterations run, within rounding"},
    {"weight_sums", "sum_weight",
     "sum to the kept iterations run, within rounding"},
    {"nothing_summed", "sum_mu",
     "Dirichlet and marginal: sum_mu and sum_sigma 0 before a kept iteration"},
    {"expected_weight_sums", "sum_expected_weight",
     "sum to the kept iterations run, within rounding"},
    {"permutation", "order",
     "a permutation of 0 .. K - 1; the identity without alignment"},
    {"trace_weights_sum", "trace_weights",
     "each draw's weights sum to 1 within rounding"},
    {"warmup", "burnin", "marginal: the warm-up, 0 .. n_iter"},
    {"started_after_first", "started",
     "marginal: started exactly when an iteration has run"},
    {"scale_factor", "chol",
     "lower-triangular with a positive finite diagonal"},
    {"valid_theta", "theta",
     "weights, means and sds of theta valid under the sd floor"},
    {"moves_run", "moves_proposed",
     "one independence and walk_steps walk moves per iteration; "
     "Hamiltonian moves kept: hmc_moves per kept iteration"},
    {"accepted_proposed", "moves_accepted", "at most the moves proposed"},
    {"window_size", "window_log_weights",
     "at most the warm-up iterations run; accepted at most proposed"},
    {"refits_done", "refits", "the refit points passed"},
    {"adaptation", "hmc_adapt_count",
     "at most the Hamiltonian moves of warm-up"},
    {"pending_kept", "pending", "a whole number up to kept"},
    {"marginal_probability_sums", "prob_sum",
     "each row sums to kept - pending within rounding"},
    {"current_probabilities", "prob_current",
     "each row sums to 1 within rounding"},
};

}  // namespace

// Returns the table itself, not a copy. Its order is part of the contract: a row moved ahead of a
// field its range depends on would be judged against a value not yet established.
const std::vector<state_field>& state_fields() { return fields; }

const std::vector<chain_kind_entry>& chain_kinds() { return kinds; }

// Looks a method up by exact, case-sensitive text, so "Metropolis" or an empty string gives
// nullptr. The caller must test for that before using the row.
const chain_kind_entry* find_chain_kind(const std::string& method) {
  for (const chain_kind_entry& k : kinds) {
    // The loop variable is a reference, so this is the address of the row in the table. Were the
    // loop to copy each row, the pointer would dangle on return.
    if (method == k.method) return &k;
  }
  return nullptr;
}

// The counterpart of find_chain_kind() for a kind already known to be valid: it returns a
// reference, so the caller has no failure to handle.
const chain_kind_entry& chain_kind_of(sampler_kind kind) {
  for (const chain_kind_entry& k : kinds) {
    if (k.kind == kind) return k;
  }
  // An enumerator added to sampler_kind without a row above would end here and get the Metropolis
  // row, with that chain's mask and label base 1.
  return kinds.front();  // every kind is listed
}

const std::vector<state_invariant>& state_invariants() { return invariants; }

// Scans the table from the top and returns the first exact match, or nullptr for an unknown name.
// Field names must therefore stay unique, since a second row of the same name could not be
// reached.
const state_field* find_state_field(const std::string& name) {
  for (const state_field& f : fields) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// The switch has no default, so a compiler with switch warnings on points out a new enumerator
// that lacks a case. The texts are string literals, so the pointers stay valid and must not be
// freed.
const char* type_name(field_type t) {
  switch (t) {
    case T::whole: return "whole";
    case T::real: return "real";
    case T::flag: return "flag";
    case T::text: return "text";
    case T::words: return "words";
  }
  // Reached only for a value that has no case above, which an enum can hold after a cast. Without
  // this return, running off the end would be undefined behaviour.
  return "";
}

// Gives a shape as a symbolic size, not a number, since most sizes depend on the state. The
// letters inside the strings are dimensions and have nothing to do with the aliases T, S and R of
// this file: S::parameters yields "T".
const char* shape_name(field_shape s) {
  switch (s) {
    case S::scalar: return "1";
    case S::components: return "K";
    case S::observations: return "n";
    case S::observations_by_components: return "n x K";
    case S::generator: return "624";
    case S::draws: return "D";
    case S::draws_by_components: return "D x K";
    case S::pointwise: return "P";
    case S::parameters: return "T";
    case S::started_parameters: return "S";
    case S::started_scale: return "S x S";
    case S::kept_components: return "R";
    // The second form has no rows but still K columns, so the column count can be relied on in
    // both cases.
    case S::kept_probabilities: return "n x K or 0 x K";
    case S::kept_pointwise: return "n or 0";
    case S::window: return "W";
    // The W here is that of the window's log weights: column j holds the proposal whose log weight
    // is element j, so the two fields must grow and be cleared together.
    case S::window_points: return "T x W";
    // Three sorts of move (independence, random walk, Hamiltonian) times two phases (warm-up,
    // kept).
    case S::moves: return "6";
    case S::notes: return "M";
    // The same symbol as for notes, because component numbers and texts run in parallel, one of
    // each per note. A symbol therefore does not identify a single shape.
    case S::note_texts: return "M";
  }
  return "";
}

// Words for each range, with the limits written out as text. No bound is tested here, so a limit
// changed in the checks must be changed here too.
const char* range_name(field_range r) {
  switch (r) {
    case R::format: return "the current format";
    case R::method: return "the method of a kind of chain";
    // Given to no real-valued field in the table, so every real has some limit stated. For burnin
    // it means that negative values pass: with burnin = -5 the first kept iteration is 0.
    case R::any: return "any";
    case R::finite: return "finite";
    case R::positive: return "finite, > 0";
    case R::non_negative: return "finite, >= 0";
    // Fits a density sum whose shift is the largest log density, as that draw alone adds exp(0) =
    // 1. Log densities -2 and -3 with shift -2 give 1 + exp(-1), about 1.37.
    case R::at_least_one: return "finite, >= 1";
    case R::up_to_n_iter: return "0 .. n_iter";
    // Has 625 values for 624 words: word indices end at 623, and 624 stands for a position past
    // the last word.
    case R::generator_position: return "0 .. 624";
    // Depends on two earlier fields, method for the base and mu_init for K.
    case R::label: return "base .. base + K - 1 (the kind's label base)";
    // Counts from 0 for every kind of chain, even where labels start at 1, so a label needs its
    // base subtracted before it can be compared with a component.
    case R::component: return "0 .. K - 1";
    case R::probability: return "0 .. 1";
    // Bounds sums to which each kept iteration adds a weight or probability of at most 1. Three
    // iterations adding 0.2, 0.5 and 0.9 give 1.6, within 0 .. 3.
    case R::up_to_kept: return "0 .. kept iterations run";
    // One less than the kept iterations, as the first has no earlier order to differ from: 5 kept
    // iterations allow at most 4 changes.
    case R::up_to_switches: return "0 .. kept iterations run after the first";
    case R::up_to_done: return "0 .. done";
    case R::recorded_iteration:
      // Leaves one permitted value per position rather than an interval. With first kept iteration
      // 100 and thin 5, draws 0, 1 and 2 must be iterations 100, 105 and 110.
      return "first kept iteration + d * thin for draw d";
    case R::non_empty: return "1 .. K";
    case R::pointwise_draws: return "D with pointwise sums, else 0";
    // The lower limit is the score below which the samplers count a label as having no score at
    // all.
    case R::log_density: return "finite, -1e100 .. 1e4";
    case R::scale_parameter: return "finite, > 0, <= 1e100";
    case R::standard_deviation: return "finite, > 0, <= 1e200";
    case R::normal_draw: return "-100 .. 100";
    case R::squared_deviations: return "finite, 0 .. 1e250";
    // Sixteen digits carry 64 bits. The key is kept as text because a double holds whole numbers
    // exactly only up to 2^53, and leading zeros count towards the length.
    case R::data_key: return "16 hexadecimal digits";
    // The fields with this range are counts stored as reals. Up to 2^53 a double represents each
    // whole number exactly; beyond it, adding 1 can leave the value unchanged.
    case R::move_count: return "whole, 0 .. 2^53";
    case R::open_unit: return "finite, > 0, < 1";
    // Minus infinity is the log of a weight of zero and so a legitimate value. Plus infinity and
    // NaN are both ruled out, as neither compares below Inf.
    case R::log_weight: return "below Inf, -Inf allowed";
    // An exact value, unlike up_to_kept, which is only an upper limit: the stored count must agree
    // with what done and burnin imply.
    case R::kept_run: return "the kept iterations run";
    case R::note_component: return "-1 .. K - 1";
  }
  return "";
}

}  // namespace vantorel
