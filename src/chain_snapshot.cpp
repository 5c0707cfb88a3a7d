/*
 * Converts a chain to a set of named, typed fields and back, so that it can be continued later.
 * snapshot_of() fills a map with the shared fields, lets marginal_fields() overwrite those a
 * marginal chain keeps itself, and then takes out what the field table lists for the chain's kind.
 * restore_chain() goes the other way: check_state() comes first, and the readers after it index
 * and cast without tests of their own. The data are not stored, only a hash of them with the
 * initial means, so the caller supplies them again. Scratch buffers and values that follow from
 * other fields are rebuilt rather than saved.
 */
#include "float_model.h"

#include "chain_snapshot.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "chain_state_checks.h"
#include "chain_state_fields.h"

namespace vantorel {

namespace {

// FNV-1a over the bits of every value, with the lengths mixed in.
std::uint64_t mix(std::uint64_t h, const void* bytes, std::size_t size) {
  // Works on the bytes as they lie in memory, so 0.0 and -0.0 hash differently, and so does the
  // same number under another byte order.
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < size; ++i) {
    h ^= p[i];
    // Unsigned arithmetic wraps modulo 2^64, which the hash relies on.
    h *= 0x100000001b3u;
  }
  return h;
}

std::uint64_t mix_vector(std::uint64_t h, const arma::vec& v) {
  // The length goes in first and in a fixed width, so that moving a value from the end of one
  // vector to the start of the next changes the input: (1, 2), (3) is not hashed like (1), (2, 3).
  const std::uint64_t n = v.n_elem;
  h = mix(h, &n, sizeof n);
  return mix(h, v.memptr(), sizeof(double) * v.n_elem);
}

// ---- chain to fields --------------------------------------------------------

field_value numbers(std::vector<double> v) {
  field_value f;
  f.numbers = std::move(v);
  return f;
}

// Integers and flags pass through here as doubles too; a 32-bit integer survives the trip exactly,
// and a flag becomes 0 or 1.
field_value number(double v) { return numbers({v}); }

template <class Container>
field_value numbers_of(const Container& c) {
  return numbers(std::vector<double>(c.begin(), c.end()));
}

field_value text(const std::string& t) {
  field_value f;
  f.texts = {t};
  return f;
}

// A matrix from values stored column by column.
field_value matrix(std::vector<double> v, std::size_t rows, std::size_t cols) {
  // The caller must pass rows * cols values; the shape is only attached, not compared with the
  // length.
  field_value f = numbers(std::move(v));
  f.matrix = true;
  f.rows = rows;
  f.cols = cols;
  return f;
}

// draws x K matrix from draw-major K-vectors.
field_value by_draw(const std::vector<double>& v, arma::uword k) {
  // No components means no draws, which avoids a division by zero.
  const std::size_t draws = k > 0 ? v.size() / k : 0;
  std::vector<double> m(v.size());
  for (std::size_t d = 0; d < draws; ++d) {
    // With K = 2 and three draws, a0 b0 a1 b1 a2 b2 becomes a0 a1 a2 b0 b1 b2: draw 1 of component
    // 1 moves from 1 * 2 + 1 = 3 to 1 + 3 * 1 = 4. from_by_draw() is the exact inverse.
    for (arma::uword c = 0; c < k; ++c) m[d + draws * c] = v[d * k + c];
  }
  return matrix(std::move(m), draws, k);
}

// ---- fields to chain (after the checks) -------------------------------------

const std::vector<double>& values_of(const chain_snapshot& s,
                                     const char* name) {
  // at() throws for a field that is not in the snapshot. The result refers into the snapshot and
  // is valid only as long as that is.
  return s.fields.at(name).numbers;
}

double scalar(const chain_snapshot& s, const char* name) {
  // Reads the first entry without a test, so the field must hold at least one number.
  return values_of(s, name)[0];
}

std::int32_t whole(const chain_snapshot& s, const char* name) {
  // The cast drops any fraction and is undefined outside the 32-bit range, so the value must have
  // been checked as a whole number that fits.
  return static_cast<std::int32_t>(scalar(s, name));
}

arma::vec vector_of(const chain_snapshot& s, const char* name) {
  return arma::vec(values_of(s, name));
}

std::vector<double> from_by_draw(const field_value& f) {
  // Takes the shape from the field itself, so a trace with no draws gives an empty vector.
  const std::size_t draws = f.rows, k = f.cols;
  std::vector<double> v(draws * k);
  for (std::size_t d = 0; d < draws; ++d) {
    for (std::size_t c = 0; c < k; ++c) v[d * k + c] = f.numbers[d + draws * c];
  }
  return v;
}

template <class T>
std::vector<T> whole_vector(const chain_snapshot& s, const char* name) {
  const std::vector<double>& v = values_of(s, name);
  std::vector<T> out(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) out[i] = static_cast<T>(v[i]);
  return out;
}


// A matrix field from an Armadillo matrix (column by column).
field_value matrix_of(const arma::mat& m) {
  return matrix(std::vector<double>(m.begin(), m.end()), m.n_rows, m.n_cols);
}

// The recorded draws and WAIC sums of a state, whatever its kind.
chain_trace trace_of(const chain_snapshot& saved) {
  chain_trace t;
  t.iteration = whole_vector<std::int32_t>(saved, "trace_iteration");
  t.weights = from_by_draw(saved.fields.at("trace_weights"));
  t.means = from_by_draw(saved.fields.at("trace_means"));
  t.sds = from_by_draw(saved.fields.at("trace_sds"));
  t.log_lik = values_of(saved, "trace_log_lik");
  t.non_empty = whole_vector<std::int32_t>(saved, "trace_non_empty");
  return t;
}

pointwise_sums pointwise_of(const chain_snapshot& saved) {
  pointwise_sums p;
  // With 0 draws the next add_pointwise() starts the sums afresh and sizes the vectors, whatever
  // they hold.
  p.draws = whole(saved, "pointwise_draws");
  p.density_shift = vector_of(saved, "density_shift");
  p.density_sum = vector_of(saved, "density_sum");
  p.mean_log_density = vector_of(saved, "mean_log_density");
  p.sq_dev_log_density = vector_of(saved, "sq_dev_log_density");
  return p;
}

// An n x K matrix field that is 0 x K while the matrix is not sized.
field_value kept_matrix(const arma::mat& m, arma::uword k) {
  // Keeps the column count although there are no rows, so the field still has K columns before the
  // first probabilities are stored.
  if (m.n_elem == 0) return matrix({}, 0, k);
  return matrix_of(m);
}

// The fields of a marginal chain, over those of the shared chain object
// that it does not keep up to date (generator, sums, order).
void marginal_fields(const marginal_chain& m,
                     std::map<std::string, field_value>& f) {
  const arma::uword k = m.prior.mean_centres.n_elem;
  // The number of coordinates of theta, 8 for k = 3. The type is unsigned, so k must be at least 1
  // or this wraps.
  const arma::uword d = 3 * k - 1;
  // Assignment replaces what snapshot_of() put under the same name from the shared chain object,
  // so this function has to run after those lines.
  f["alpha"] = number(m.prior.alpha);
  // The number of words must equal the length of the generator's state array, because the restore
  // copies the whole array's size out of this field.
  f["rng_state"].words.assign(m.rng.state, m.rng.state + 624);
  f["rng_position"] = number(m.rng.position);
  f["normal_cached"] = number(m.std_normal.cached_value);
  f["normal_has_cached"] = number(m.std_normal.has_cached);
  f["sum_mu"] = numbers_of(m.sum_mean);
  f["sum_sigma"] = numbers_of(m.sum_sd);
  f["sum_weight"] = numbers_of(m.sum_weight);
  f["order"] = numbers_of(m.order);
  f["reorderings"] = number(m.reorderings);
  f["done"] = number(m.done);
  f["n_iter"] = number(m.args.n_iter);
  // The marginal chain calls this count warmup, but the state uses one field name for all kinds;
  // marginal_of() puts it back as the second entry of marginal_args.
  f["burnin"] = number(m.args.warmup);
  f["seed"] = number(m.args.seed);
  f["mean_sd"] = number(m.prior.mean_sd);
  f["precision_shape"] = number(m.prior.precision_shape);
  f["precision_rate"] = number(m.prior.precision_rate);
  f["sd_floor"] = number(m.prior.sd_floor);
  const marginal_options& o = m.options;
  f["t_df"] = number(o.t_df);
  f["walk_steps"] = number(o.walk_steps);
  f["hmc_steps"] = number(o.hmc_steps);
  f["hmc_below"] = number(o.hmc_below);
  f["hmc_target"] = number(o.hmc_target);
  f["hmc_length"] = number(o.hmc_length);
  f["probabilities"] = number(o.probabilities);
  f["subsample_size"] = number(static_cast<double>(o.mode.subsample_size));
  f["max_em"] = number(o.mode.max_em);
  f["max_newton"] = number(o.mode.max_newton);
  f["em_tolerance"] = number(o.mode.em_tolerance);
  f["start"] = numbers_of(m.start);
  f["started"] = number(m.started);
  f["passes"] = number(static_cast<double>(m.passes));
  // The notes are split into two parallel fields: entry i of the numbers and entry i of the texts
  // belong to one note, so both must grow together and keep their order.
  field_value components, texts;
  for (const mode_note& note : m.mode.notes) {
    components.numbers.push_back(note.component);
    texts.texts.push_back(note.what);
  }
  f["mode_note_component"] = components;
  f["mode_note_text"] = texts;
  f["centre"] = numbers_of(m.centre);
  f["chol"] = matrix_of(m.chol);
  f["walk_log_scale"] = number(m.walk_log_scale);
  f["hmc_moves"] = number(m.hmc_moves);
  f["hmc_log_step"] = number(m.hmc_log_step);
  f["hmc_log_step_bar"] = number(m.hmc_log_step_bar);
  f["hmc_shrink_to"] = number(m.hmc_shrink_to);
  f["hmc_error_sum"] = number(m.hmc_error_sum);
  f["hmc_adapt_count"] = number(m.hmc_adapt_count);
  f["theta"] = numbers_of(m.theta);
  f["log_post"] = number(m.log_post);
  f["log_q"] = number(m.log_q);
  f["log_lik"] = number(m.log_lik);
  f["count"] = numbers_of(m.count);
  f["window_log_weights"] = numbers_of(m.window_log_weights);
  // Proposal after proposal, theta's coordinates each: a T x W matrix.
  f["window_points"] =
      matrix(m.window_points, d, m.window_log_weights.size());
  f["window_accepted"] = number(static_cast<double>(m.window_accepted));
  f["refits"] = number(m.refits);
  f["decision_proposals"] = number(m.decision_proposals);
  f["decision_effective"] = number(m.decision_effective);
  // The position in this array is all that tells the six counters apart in the state.
  // marginal_of() lists them in the same order, and a change to one list without the other would
  // swap counts silently.
  const move_counts* moves[6] = {&m.independence_warmup, &m.independence_kept,
                                 &m.walk_warmup, &m.walk_kept,
                                 &m.hmc_warmup, &m.hmc_kept};
  field_value proposed, accepted;
  for (const move_counts* mc : moves) {
    proposed.numbers.push_back(static_cast<double>(mc->proposed));
    accepted.numbers.push_back(static_cast<double>(mc->accepted));
  }
  f["moves_proposed"] = proposed;
  f["moves_accepted"] = accepted;
  f["kept"] = number(m.kept);
  f["pending"] = number(m.pending);
  // Both matrices may still be empty here, in which case they are saved as 0 x K and marginal_of()
  // leaves them unsized.
  f["prob_sum"] = kept_matrix(m.prob_sum, k);
  f["prob_current"] = kept_matrix(m.prob_current, k);
  f["log_density_current"] = numbers_of(m.log_density_current);
}

// The marginal chain of a checked state on data `y`.  Scratch (the
// proposal's buffers, the passes' work) is sized as the chain sizes it;
// the current draw's component values are recomputed from theta by the
// function every pass computes them with, so they are the same bits.
marginal_chain marginal_of(const arma::vec& y, const chain_snapshot& saved,
                           const state_context& ctx) {
  // The sizes, and the settings that other fields' shapes depend on, come from the context
  // check_state() returned; the remaining fields are read by name.
  const arma::uword n = ctx.n, k = ctx.k, d = 3 * k - 1;
  marginal_chain m;
  m.data = make_pass_data(y);
  m.prior.mean_centres = vector_of(saved, "mu_init");
  m.prior.mean_sd = scalar(saved, "mean_sd");
  m.prior.precision_shape = scalar(saved, "precision_shape");
  m.prior.precision_rate = scalar(saved, "precision_rate");
  m.prior.sd_floor = scalar(saved, "sd_floor");
  m.prior.alpha = scalar(saved, "alpha");
  // Filled by position, so the order of these values must follow the members of marginal_args.
  m.args = marginal_args{ctx.n_iter, ctx.burnin, whole(saved, "seed")};
  marginal_options& o = m.options;
  o.thin = ctx.thin;
  o.pointwise = ctx.pointwise;
  o.align = ctx.align;
  o.probabilities = ctx.probabilities;
  o.t_df = scalar(saved, "t_df");
  o.walk_steps = whole(saved, "walk_steps");
  o.hmc_steps = whole(saved, "hmc_steps");
  o.hmc_below = scalar(saved, "hmc_below");
  o.hmc_target = scalar(saved, "hmc_target");
  o.hmc_length = scalar(saved, "hmc_length");
  o.mode.subsample_size = static_cast<arma::uword>(scalar(saved, "subsample_size"));
  o.mode.max_em = whole(saved, "max_em");
  o.mode.max_newton = whole(saved, "max_newton");
  o.mode.em_tolerance = scalar(saved, "em_tolerance");
  m.start = vector_of(saved, "start");

  const std::vector<std::uint32_t>& words = saved.fields.at("rng_state").words;
  // Copies as many bytes as the state array has, so the field must hold at least that many words.
  std::memcpy(m.rng.state, words.data(), sizeof m.rng.state);
  m.rng.position = whole(saved, "rng_position");
  m.std_normal.cached_value = scalar(saved, "normal_cached");
  // A normal draw left over in the cache is part of the random stream: without it and its flag the
  // resumed chain would draw different numbers.
  m.std_normal.has_cached = scalar(saved, "normal_has_cached") != 0.0;
  m.done = ctx.done;
  m.started = ctx.started;
  m.passes = static_cast<std::int64_t>(scalar(saved, "passes"));
  const std::vector<double>& note_components =
      values_of(saved, "mode_note_component");
  const std::vector<std::string>& note_texts =
      saved.fields.at("mode_note_text").texts;
  // The loop runs over the components and indexes the texts with the same i, so the two fields
  // must be equally long.
  for (std::size_t i = 0; i < note_components.size(); ++i) {
    m.mode.notes.push_back(
        {static_cast<std::int32_t>(note_components[i]), note_texts[i]});
  }
  // Until the chain has started these members keep their default state; the fields are not read,
  // and theta has nothing from which component values could be computed.
  if (ctx.started) {
    m.centre = vector_of(saved, "centre");
    // A matrix built from a std::vector is a single column. The reshape then refills it column by
    // column, the order matrix_of() saved it in.
    m.chol = arma::mat(values_of(saved, "chol"));
    m.chol.reshape(d, d);
    m.theta = vector_of(saved, "theta");
    // The qualification matters: the values_of() of this file's unnamed namespace takes a snapshot
    // and a name, and would hide the function declared in vantorel itself.
    vantorel::values_of(m.theta, k, m.prior.sd_floor, m.values);
  }
  m.walk_log_scale = scalar(saved, "walk_log_scale");
  m.hmc_moves = whole(saved, "hmc_moves");
  m.hmc_log_step = scalar(saved, "hmc_log_step");
  m.hmc_log_step_bar = scalar(saved, "hmc_log_step_bar");
  m.hmc_shrink_to = scalar(saved, "hmc_shrink_to");
  m.hmc_error_sum = scalar(saved, "hmc_error_sum");
  m.hmc_adapt_count = whole(saved, "hmc_adapt_count");
  m.log_post = scalar(saved, "log_post");
  m.log_q = scalar(saved, "log_q");
  m.log_lik = scalar(saved, "log_lik");
  m.count = values_of(saved, "count");
  // The weights and points describe the same proposals, d coordinates per weight, and stay in the
  // flat layout they were saved from.
  m.window_log_weights = values_of(saved, "window_log_weights");
  m.window_points = values_of(saved, "window_points");
  m.window_accepted = static_cast<std::int64_t>(scalar(saved, "window_accepted"));
  m.refits = whole(saved, "refits");
  m.decision_proposals = scalar(saved, "decision_proposals");
  m.decision_effective = scalar(saved, "decision_effective");
  // Same order as the array in marginal_fields(), since entry i of both count fields is assigned
  // by position.
  move_counts* moves[6] = {&m.independence_warmup, &m.independence_kept,
                           &m.walk_warmup, &m.walk_kept,
                           &m.hmc_warmup, &m.hmc_kept};
  const std::vector<double>& proposed = values_of(saved, "moves_proposed");
  const std::vector<double>& accepted = values_of(saved, "moves_accepted");
  for (std::size_t i = 0; i < 6; ++i) {
    moves[i]->proposed = static_cast<std::int64_t>(proposed[i]);
    moves[i]->accepted = static_cast<std::int64_t>(accepted[i]);
  }
  m.kept = whole(saved, "kept");
  m.pending = scalar(saved, "pending");
  // Without kept iterations or probabilities the matrices must stay empty. Reshaping an empty one
  // to n x k would fill it with zeros, and the next snapshot would then save it as n x K instead
  // of 0 x K.
  if (ctx.probabilities && ctx.kept > 0) {
    m.prob_sum = arma::mat(values_of(saved, "prob_sum"));
    m.prob_sum.reshape(n, k);
    m.prob_current = arma::mat(values_of(saved, "prob_current"));
    m.prob_current.reshape(n, k);
    // Scratch for the next proposal: only its size is set, not its contents.
    m.prob_proposal.set_size(n, k);
  }
  m.log_density_current = values_of(saved, "log_density_current");
  // Given the length of the current draw's densities, so it is empty when those are.
  m.log_density_proposal.resize(m.log_density_current.size());
  m.sum_weight = vector_of(saved, "sum_weight");
  m.sum_mean = vector_of(saved, "sum_mu");
  m.sum_sd = vector_of(saved, "sum_sigma");
  // The entries are used as column indices, so they are turned back from doubles into unsigned
  // integers.
  m.order = whole_vector<arma::uword>(saved, "order");
  m.reorderings = whole(saved, "reorderings");
  m.trace = trace_of(saved);
  m.pointwise = pointwise_of(saved);
  return m;
}

}  // namespace

std::string data_key(const arma::vec& y, const arma::vec& mu_init) {
  // Both vectors run through one hash, data first, so the key changes with the order of the two as
  // well as with their contents.
  std::uint64_t h = 0xcbf29ce484222325u;
  h = mix_vector(h, y);
  h = mix_vector(h, mu_init);
  // Sixteen hexadecimal digits and the terminating null. The zero padding keeps the key at sixteen
  // characters for small hashes too.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016" PRIx64, h);
  return buf;
}

chain_snapshot snapshot_of(const chain& c) {
  // The shapes come from the data and the initial means, which also holds for a marginal chain.
  const arma::uword n = c.y.n_elem, k = c.mu_init.n_elem;
  std::map<std::string, field_value> f;

  f["format"] = number(state_format);
  f["method"] = text(chain_kind_of(c.kind).method);
  f["mu_init"] = numbers_of(c.mu_init);
  f["n_iter"] = number(c.args.n_iter);
  f["burnin"] = number(c.args.burnin);
  f["proposal_sd"] = number(c.args.proposal_sd);
  f["alpha"] = number(c.args.alpha);
  f["seed"] = number(c.args.seed);
  f["thin"] = number(c.options.thin);
  f["pointwise"] = number(c.options.pointwise);
  f["align"] = number(c.options.align);
  f["data_key"] = text(data_key(c.y, c.mu_init));
  f["done"] = number(c.done);
  // For a marginal chain this is only provisional, as are the sums and the order below;
  // marginal_fields() replaces them.
  f["rng_state"].words.assign(c.state.rng.state, c.state.rng.state + 624);
  f["rng_position"] = number(c.state.rng.position);
  f["normal_cached"] = number(c.state.std_normal.cached_value);
  f["normal_has_cached"] = number(c.state.std_normal.has_cached);
  f["z"] = numbers_of(c.state.z);
  f["mu"] = numbers_of(c.state.mu);
  f["sigma"] = numbers_of(c.state.sigma);
  f["weights"] = numbers_of(c.state.weights);
  // A marginal chain's sums are its own (marginal_fields()).
  if (c.kind != sampler_kind::marginal) {
    // Saved as a flat column-major copy with its shape, which restore_chain() undoes with a
    // reshape to n x k.
    f["z_prob_sum"] = matrix(std::vector<double>(c.state.z_prob_sum.begin(),
                                                 c.state.z_prob_sum.end()),
                             n, k);
  }
  f["accept_count"] = numbers_of(c.accept_count);
  f["sum_mu"] = numbers_of(c.sum_mu);
  f["sum_sigma"] = numbers_of(c.sum_sigma);
  f["sum_weight"] = numbers_of(c.sum_weight);
  f["sum_expected_weight"] = numbers_of(c.sum_expected_weight);
  f["order"] = numbers_of(c.order);
  f["reorderings"] = number(c.reorderings);
  // The recorded draws and pointwise sums have the same types in both objects, so choosing the
  // source here lets one set of lines save either.
  const bool marginal = c.kind == sampler_kind::marginal;
  const chain_trace& trace = marginal ? c.marginal.trace : c.trace;
  f["trace_iteration"] = numbers_of(trace.iteration);
  f["trace_weights"] = by_draw(trace.weights, k);
  f["trace_means"] = by_draw(trace.means, k);
  f["trace_sds"] = by_draw(trace.sds, k);
  f["trace_log_lik"] = numbers_of(trace.log_lik);
  f["trace_non_empty"] = numbers_of(trace.non_empty);
  const pointwise_sums& p = marginal ? c.marginal.pointwise : c.pointwise;
  f["pointwise_draws"] = number(p.draws);
  f["density_shift"] = numbers_of(p.density_shift);
  f["density_sum"] = numbers_of(p.density_sum);
  f["mean_log_density"] = numbers_of(p.mean_log_density);
  f["sq_dev_log_density"] = numbers_of(p.sq_dev_log_density);

  // A marginal chain holds its generator, sums and order in its own object.
  if (marginal) marginal_fields(c.marginal, f);

  chain_snapshot s;
  const unsigned bit = chain_kind_of(c.kind).bit;
  // Walking the table rather than the map gives `names` the table's order; the map is sorted by
  // name.
  for (const state_field& field : state_fields()) {
    // `kinds` is a bit mask over the chain kinds. A field filled above but not listed for this
    // kind is dropped here, so filling it needlessly does no harm.
    if (!(field.kinds & bit)) continue;
    s.names.push_back(field.name);
    // at() throws if the table names a field that nothing above has filled, so a new table entry
    // needs a matching assignment here or in marginal_fields(). The value is moved out, so a name
    // may appear only once per kind.
    s.fields[field.name] = std::move(f.at(field.name));
  }
  return s;
}

chain restore_chain(const arma::vec& y, const chain_snapshot& saved) {
  // Must come before any other read: everything below takes the presence, length and range of the
  // fields for granted.
  const state_context ctx = check_state(y, saved);
  // A marginal chain is rebuilt in its own object and then wrapped, so the lines below serve the
  // other kinds only.
  if (ctx.kind == sampler_kind::marginal) {
    return wrap_marginal(y, marginal_of(y, saved, ctx));
  }
  const bool mh = ctx.kind == sampler_kind::metropolis;
  const arma::uword n = ctx.n, k = ctx.k;

  chain c;
  c.kind = ctx.kind;
  c.y = y;
  c.mu_init = vector_of(saved, "mu_init");
  // Filled by position, in the member order of chain_args; the options below are too.
  c.args = chain_args{ctx.n_iter, ctx.burnin, scalar(saved, "proposal_sd"),
                      scalar(saved, "alpha"), whole(saved, "seed")};
  c.options = chain_options{ctx.thin, ctx.pointwise, ctx.align};
  // Not stored in the state, as it follows from the planned iterations and the burn-in.
  c.state.n_kept = kept_count(ctx.n_iter, ctx.burnin);
  const std::vector<std::uint32_t>& words = saved.fields.at("rng_state").words;
  std::memcpy(c.state.rng.state, words.data(), sizeof c.state.rng.state);
  c.state.rng.position = whole(saved, "rng_position");
  c.state.std_normal.cached_value = scalar(saved, "normal_cached");
  c.state.std_normal.has_cached = scalar(saved, "normal_has_cached") != 0.0;
  c.state.z_prob_sum = arma::mat(values_of(saved, "z_prob_sum"));
  // The constructor gives one long column; this restores the n x k shape without changing the
  // order of the values.
  c.state.z_prob_sum.reshape(n, k);
  c.state.mu = vector_of(saved, "mu");
  c.state.sigma = vector_of(saved, "sigma");
  c.state.weights = vector_of(saved, "weights");
  c.state.z = labels(whole_vector<std::int32_t>(saved, "z"));
  // The member counts are derived from the labels, so they cannot disagree with z after a restore.
  // ctx.base is the number from which the labels count.
  c.counts = count_members(c.state.z, ctx.base, k);
  c.done = ctx.done;
  // Acceptance counts belong to the Metropolis kind, the parameter sums to the others; each branch
  // reads only its own fields and leaves the other members at their defaults.
  if (mh) {
    c.accept_count = vector_of(saved, "accept_count");
  } else {
    c.alpha_vec.set_size(k);
    // Rebuilt from the single saved alpha, one equal entry per component.
    c.alpha_vec.fill(c.args.alpha);
    c.sum_mu = vector_of(saved, "sum_mu");
    c.sum_sigma = vector_of(saved, "sum_sigma");
    c.sum_weight = vector_of(saved, "sum_weight");
    c.sum_expected_weight = vector_of(saved, "sum_expected_weight");
  }
  c.order = whole_vector<arma::uword>(saved, "order");
  c.reorderings = whole(saved, "reorderings");
  c.trace = trace_of(saved);
  c.pointwise = pointwise_of(saved);
  // Last, when the data, sizes and options it may depend on are in place; working buffers are not
  // part of the state.
  prepare_scratch(c);
  return c;
}

}  // namespace vantorel
