// Exported chain states as checked values: a state goes back and forth
// unchanged, every field broken alone and every invariant broken alone is
// refused naming the field, a state of another format is refused saying
// so, and a chain whose planned iterations are raised is the longer chain
// from the start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "chain.h"
#include "chain_length.h"
#include "chain_snapshot.h"
#include "chain_state_checks.h"
#include "chain_state_fields.h"
#include "random.h"

namespace {

using vantorel::chain;
using vantorel::chain_snapshot;
using vantorel::field_value;
using vantorel::sampler_kind;

// Every third observation, 14 of 40, is centred at 4 and the others at 0. The seed is fixed, so
// the data are the same in every run.
arma::vec data(int n) {
  vantorel::mt19937 g;
  vantorel::seed_generator(g, 17u);
  vantorel::normal_variate normal;
  arma::vec y(n);
  for (int i = 0; i < n; ++i) {
    y(i) = (i % 3 == 0 ? 4.0 : 0.0) + vantorel::draw(normal, g, 0.0, 1.0);
  }
  return y;
}

// Built once, before any test runs, and shared by make and the restore helpers: a state is tied to
// its data by a key, so both sides must use the same values.
const arma::vec y40 = data(40);

// Three components, burn-in 5, and a fixed seed and shuffle number, so equal arguments give equal
// chains. The default options record every second kept iteration, pointwise sums and alignment,
// which fills the optional fields too. The run may stop short of n_iter.
chain make(sampler_kind kind, std::int32_t n_iter, std::int32_t run,
           const vantorel::chain_options& o = {2, true, true}) {
  chain c = vantorel::make_chain(kind, y40, {3.0, -1.0, 0.5},
                                 {n_iter, 5, 0.4, 1.0, 31}, o,
                                 [] { return 8u; });
  vantorel::advance(c, run);
  return c;
}

// Stricter than ==: 0.0 and -0.0 differ, and a NaN matches only a NaN with the same bits, as an
// exported state must come back exactly.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The same fields with the same values, bit for bit.
::testing::AssertionResult same_state(const chain_snapshot& a,
                                      const chain_snapshot& b) {
  // Names are compared first, order included; after that each name of a can be looked up in b,
  // where at() would throw for a name without a field.
  if (a.names != b.names) return ::testing::AssertionFailure() << "names";
  for (const std::string& name : a.names) {
    const field_value& u = a.fields.at(name);
    const field_value& v = b.fields.at(name);
    // Shape counts as part of a value: the same numbers as a vector and as a one-row matrix
    // differ. The sizes are compared before the loop so that it stays within both vectors.
    bool same = u.words == v.words && u.texts == v.texts &&
                u.matrix == v.matrix && u.rows == v.rows && u.cols == v.cols &&
                u.numbers.size() == v.numbers.size();
    for (std::size_t i = 0; same && i < u.numbers.size(); ++i) {
      same = same_bits(u.numbers[i], v.numbers[i]);
    }
    if (!same) return ::testing::AssertionFailure() << name << " differs";
  }
  return ::testing::AssertionSuccess();
}

// The field a restore refuses, or "(accepted)".
std::string refused_field(const chain_snapshot& s,
                          const arma::vec& y = y40) {
  // Only state_error is caught, so an exception of another type ends the test as a failure instead
  // of passing for a refusal. The marker for acceptance has parentheses because an empty string
  // can be a refused name.
  try {
    vantorel::restore_chain(y, s);
  } catch (const vantorel::state_error& e) {
    return e.field();
  }
  return "(accepted)";
}

// Gives an empty string when the state is accepted, so a search for expected text then fails.
std::string refusal_message(const chain_snapshot& s) {
  try {
    vantorel::restore_chain(y40, s);
  } catch (const vantorel::state_error& e) {
    return e.what();
  }
  return "";
}

const sampler_kind kinds[] = {sampler_kind::metropolis,
                              sampler_kind::dirichlet};

const char* name_of(sampler_kind k) {
  return k == sampler_kind::metropolis ? "MH" : "Dirichlet";
}

TEST(ChainStates, ARestoredStateIsTheStateExported) {
  const vantorel::chain_options options[] = {
      {0, false, false}, {1, true, false}, {3, true, true}, {2, false, true}};
  for (sampler_kind kind : kinds) {
    for (const auto& o : options) {
      // The runs lie around the burn-in of 5: not started, one short of it, just at its end with
      // nothing kept yet, part way with 12 iterations kept, and finished.
      for (std::int32_t run : {0, 4, 5, 17, 30}) {
        const chain c = make(kind, 30, run, o);
        const chain_snapshot s = vantorel::snapshot_of(c);
        const chain back = vantorel::restore_chain(y40, s);
        // The restored chain is exported again and the two exports are compared, so every exported
        // field is covered without naming any here.
        EXPECT_TRUE(same_state(s, vantorel::snapshot_of(back)))
            << name_of(kind) << " thin=" << o.thin << " run=" << run;
      }
    }
  }
}

// Every field of a state with draws and pointwise sums, broken in each way
// that applies to it, with everything else left as it was.
TEST(ChainStates, EveryFieldBrokenAloneIsRefusedByName) {
  for (sampler_kind kind : kinds) {
    // After 17 iterations, recording every second from iteration 5, the state holds draws of 5, 7,
    // 9, 11, 13 and 15, so no record is empty.
    const chain_snapshot good = vantorel::snapshot_of(make(kind, 30, 17));
    // The unbroken state must be accepted first; otherwise a refusal below could come from
    // something other than the planted break.
    ASSERT_EQ(refused_field(good), "(accepted)");
    for (const std::string& name : good.names) {
      const vantorel::state_field& f = *vantorel::find_state_field(name);
      const std::string info = std::string(name_of(kind)) + " " + name;
      std::vector<std::pair<std::string, std::function<void(field_value&)>>>
          breaks;
      // A wrong type is carried as a text in the value itself, with the numbers left intact, so
      // the refusal must come from that text.
      breaks.push_back({"wrong type", [](field_value& v) {
                          v.fault = "is a list of length 1";
                        }});
      if (f.type == vantorel::field_type::text) {
        breaks.push_back({"odd text", [](field_value& v) { v.texts[0] = "x"; }});
      } else if (f.type == vantorel::field_type::words) {
        // 624 words is the right length for this generator, so the length check passes and the
        // content has to be refused: from all zeros the recurrence yields only zeros.
        breaks.push_back({"zeros", [](field_value& v) {
                            v.words.assign(624, 0u);
                          }});
      } else {
        // The edits below touch the first and the last number, so there must be one. NaN goes in
        // front and infinity at the back, which shows that both ends of a field are checked.
        ASSERT_FALSE(good.fields.at(name).numbers.empty()) << info;
        breaks.push_back({"NaN", [](field_value& v) { v.numbers[0] = NAN; }});
        breaks.push_back({"Inf", [](field_value& v) {
                            v.numbers.back() = HUGE_VAL;
                          }});
      }
      if (f.type == vantorel::field_type::whole ||
          f.type == vantorel::field_type::flag) {
        // Whole numbers and flags are held as doubles, so a fraction can get in: 17 iterations
        // done would become 17.5.
        breaks.push_back({"fraction", [](field_value& v) {
                            v.numbers.back() += 0.5;
                          }});
      }
      // mu_init sets K, so one more value of it is refused further on.
      if (name != "mu_init") {
        // A matrix grows by a whole row so that its shape still fits its numbers: 40x3 with 120
        // numbers becomes 41x3 with 123. What is wrong is then the size itself and not a mismatch
        // between shape and content.
        breaks.push_back({"one more value", [](field_value& v) {
                            if (v.matrix) {
                              v.numbers.resize(v.numbers.size() + v.cols);
                              ++v.rows;
                            } else if (!v.words.empty()) {
                              v.words.push_back(1u);
                            } else if (!v.texts.empty()) {
                              v.texts.push_back("");
                            } else {
                              v.numbers.push_back(v.numbers.back());
                            }
                          }});
      }
      // The values stay and only the shape changes: a 40x3 matrix becomes 3x40, and a plain vector
      // becomes a matrix of one row. A field fills just one of its three containers, so the
      // largest size is its length.
      breaks.push_back({"transposed", [](field_value& v) {
                          if (v.matrix) {
                            std::swap(v.rows, v.cols);
                          } else {
                            v.matrix = true;
                            v.rows = 1;
                            v.cols = std::max(v.numbers.size(),
                                              std::max(v.words.size(),
                                                       v.texts.size()));
                          }
                        }});
      for (const auto& b : breaks) {
        // Each break starts from a fresh copy, so breaks never add up.
        chain_snapshot s = good;
        b.second(s.fields.at(name));
        EXPECT_EQ(refused_field(s), name) << info << ": " << b.first;
      }
      chain_snapshot missing = good;
      // Only the value is removed; the name stays in the list, so the restore has to notice a
      // listed name with nothing behind it.
      missing.fields.erase(name);
      EXPECT_EQ(refused_field(missing), name) << info << ": missing";
    }
  }
}

TEST(ChainStates, EveryInvariantBrokenAloneIsRefusedByName) {
  using edit = std::function<void(chain_snapshot&)>;
  // The return type is spelled out because a lambda would otherwise return the vector by value,
  // and the edits would change a copy.
  auto at = [](chain_snapshot& s, const char* name) -> std::vector<double>& {
    return s.fields.at(name).numbers;
  };
  // The edit is applied to a state of the given kind after the given number of iterations, since
  // some rules bind only before anything is kept and others only afterwards.
  struct Case {
    const char* invariant;
    sampler_kind kind;
    std::int32_t run;
    edit change;
  };
  // With burn-in 5, runs of 0, 3 and 5 have kept nothing and a run of 17 has kept 12. Each edit
  // leaves the field well formed, so that only the relation breaks: a burn-in of 31 is a whole
  // number but leaves none of 30 iterations, and the order 0, 0, 2 is within range but repeats.
  const std::vector<Case> cases = {
      {"kept_record", sampler_kind::dirichlet, 0,
       [&](chain_snapshot& s) { at(s, "burnin")[0] = 31; }},
      {"live_generator", sampler_kind::metropolis, 17,
       [](chain_snapshot& s) {
         // Not all zero, yet as dead: the recurrence uses only the top bit of the first word, and
         // 0x7fffffff has that bit clear. A check for zeros alone would let it pass.
         s.fields.at("rng_state").words.assign(624, 0u);
         s.fields.at("rng_state").words[0] = 0x7fffffffu;
       }},
      {"weights_sum", sampler_kind::dirichlet, 17,
       [&](chain_snapshot& s) { at(s, "weights")[1] *= 0.9; }},
      {"weights_from_labels", sampler_kind::metropolis, 17,
       [&](chain_snapshot& s) {
         // Exchanging two weights keeps their sum, so the rule on the sum still holds and only the
         // match with the labels is lost.
         std::vector<double>& w = at(s, "weights");
         std::swap(w[0], w[2]);
       }},
      {"weights_from_labels", sampler_kind::dirichlet, 0,
       [&](chain_snapshot& s) {
         // These add up to 1, so the rule on the sum cannot be what refuses them.
         at(s, "weights") = {0.5, 0.25, 0.25};
       }},
      {"probability_sums", sampler_kind::metropolis, 17,
       [&](chain_snapshot& s) { at(s, "z_prob_sum")[39] += 0.5; }},
      {"nothing_summed", sampler_kind::dirichlet, 3,
       [&](chain_snapshot& s) { at(s, "sum_mu")[0] = 625; }},
      {"nothing_summed", sampler_kind::dirichlet, 5,
       [&](chain_snapshot& s) { at(s, "sum_mu")[2] = -1; }},
      {"weight_sums", sampler_kind::dirichlet, 17,
       [&](chain_snapshot& s) { at(s, "sum_weight")[2] += 0.5; }},
      {"permutation", sampler_kind::dirichlet, 17,
       [&](chain_snapshot& s) { at(s, "order") = {0, 0, 2}; }},
      {"means_in_reach", sampler_kind::dirichlet, 17,
       [&](chain_snapshot& s) { at(s, "mu")[1] = 1e42; }},
      {"sds_reachable", sampler_kind::dirichlet, 17,
       [&](chain_snapshot& s) { at(s, "sigma")[0] = 0.05; }},
      {"trace_weights_sum", sampler_kind::metropolis, 17,
       [&](chain_snapshot& s) { at(s, "trace_weights")[0] *= 0.5; }},
  };
  for (const Case& c : cases) {
    chain_snapshot s = vantorel::snapshot_of(make(c.kind, 30, c.run));
    c.change(s);
    std::string field;
    // The expected field comes from the table of invariants itself. A name that is not in the
    // table leaves the expectation empty, and the comparison below then fails.
    for (const auto& inv : vantorel::state_invariants()) {
      if (c.invariant == std::string(inv.name)) field = inv.field;
    }
    EXPECT_EQ(refused_field(s), field) << c.invariant;
  }
  // Initial means too far from the data for a chain, with a data key to
  // match them.
  chain_snapshot s = vantorel::snapshot_of(make(sampler_kind::metropolis, 30, 0));
  at(s, "mu_init") = {3.0, -1.0, 1e50};
  s.fields.at("data_key").texts[0] =
      vantorel::data_key(y40, arma::vec{3.0, -1.0, 1e50});
  EXPECT_EQ(refused_field(s), "mu_init");
  // Other data, and a component order without alignment.
  s = vantorel::snapshot_of(make(sampler_kind::metropolis, 30, 9));
  arma::vec other = y40;
  // A change of one observation in the ninth decimal is far above the spacing of doubles at this
  // size, so the value really differs and the key must notice.
  other[3] += 1e-9;
  EXPECT_EQ(refused_field(s, other), "data_key");
  s = vantorel::snapshot_of(
      make(sampler_kind::metropolis, 30, 9, {2, true, false}));
  // A valid permutation, so it can be refused only because this chain does not align and its order
  // may not move.
  at(s, "order") = {1, 0, 2};
  EXPECT_EQ(refused_field(s), "order");
}

// Fields a chain does not have, and names that are missing or repeated.
TEST(ChainStates, NamesThatDoNotBelongAreRefused) {
  const chain_snapshot mh = vantorel::snapshot_of(
      make(sampler_kind::metropolis, 30, 9));
  const chain_snapshot dirichlet = vantorel::snapshot_of(
      make(sampler_kind::dirichlet, 30, 9));
  chain_snapshot s = mh;
  // Name and value are both added, and the value comes from a real Dirichlet state, so the field
  // is well formed and wrong only for this kind of chain.
  s.names.push_back("sum_mu");
  s.fields["sum_mu"] = dirichlet.fields.at("sum_mu");
  EXPECT_EQ(refused_field(s), "sum_mu");
  s = mh;
  // Only the name is added. An unknown name must be refused under that name even though no value
  // belongs to it.
  s.names.push_back("extra");
  EXPECT_EQ(refused_field(s), "extra");
  s = dirichlet;
  // A repeat leaves the map of values complete, so it can be noticed only in the list of names.
  s.names.push_back("mu");
  EXPECT_EQ(refused_field(s), "mu");
  s = dirichlet;
  // The blank name goes in the middle of the list, with valid names on both sides. The refusal
  // then carries an empty field name, which differs from the marker for acceptance.
  s.names.insert(s.names.begin() + 3, "");
  EXPECT_EQ(refused_field(s), "");
  // An MH state read as a Dirichlet one: its labels start at 1.
  s = mh;
  s.fields.at("method").texts[0] = "dirichlet";
  EXPECT_EQ(refused_field(s), "z");
}

TEST(ChainStates, AStateOfAnotherFormatIsRefusedSayingSo) {
  // One format on each side of the accepted 3, so older and newer numbers are both refused.
  for (double format : {2.0, 4.0}) {
    chain_snapshot s = vantorel::snapshot_of(make(sampler_kind::dirichlet, 30, 9));
    s.fields.at("format").numbers[0] = format;
    // Even with every other field of another layout.
    s.fields.erase("trace_weights");
    // The format has to be judged before the fields are looked for; otherwise the answer would be
    // the erased trace_weights, which says nothing useful about a state laid out differently.
    EXPECT_EQ(refused_field(s), "format");
    EXPECT_NE(refusal_message(s).find("reads states of format 3 only"),
              std::string::npos);
  }
}

// The faults the earlier checks caught by hand, each still refused.
TEST(ChainStates, StatesThatDoNotFitTheirChainAreRefused) {
  using edit = std::function<void(chain_snapshot&)>;
  auto at = [](chain_snapshot& s, const char* name) -> std::vector<double>& {
    return s.fields.at(name).numbers;
  };
  // An MH chain with 12 of 30 iterations done: 7 are kept and the draws are of 5, 7, 9 and 11. The
  // limits tested below follow from this.
  const chain_snapshot good =
      vantorel::snapshot_of(make(sampler_kind::metropolis, 30, 12));
  // Most values sit just past their limit: label 4 of three components, label 0 where MH labels
  // start at 1, 31 iterations done of 30, 13 acceptances in 12 iterations, and 8 reorderings in 7
  // kept iterations.
  const std::vector<std::pair<std::string, edit>> bad = {
      {"z", [&](chain_snapshot& s) { at(s, "z").pop_back(); }},
      {"z", [&](chain_snapshot& s) { at(s, "z")[7] = 4; }},
      {"z", [&](chain_snapshot& s) { at(s, "z")[0] = 0; }},
      {"done", [&](chain_snapshot& s) { at(s, "done")[0] = 31; }},
      {"done", [&](chain_snapshot& s) { at(s, "done")[0] = -1; }},
      // Fewer iterations done than the trace has draws of.
      {"trace_iteration", [&](chain_snapshot& s) {
         // Done drops to 8 while the draws of iterations 9 and 11 remain. The probability sums
         // (40x3 numbers) and the three acceptance counts are zeroed so that neither exceeds what
         // eight iterations can give.
         at(s, "done")[0] = 8;
         at(s, "z_prob_sum").assign(120, 0.0);
         at(s, "accept_count").assign(3, 0.0);
       }},
      {"rng_position", [&](chain_snapshot& s) { at(s, "rng_position")[0] = 625; }},
      {"rng_state",
       [](chain_snapshot& s) { s.fields.at("rng_state").words.pop_back(); }},
      {"z_prob_sum",
       [](chain_snapshot& s) { s.fields.at("z_prob_sum").cols = 2; }},
      {"order", [&](chain_snapshot& s) { at(s, "order") = {3, 1, 0}; }},
      {"trace_means",
       [&](chain_snapshot& s) { s.fields.at("trace_means").rows += 1; }},
      {"pointwise_draws",
       [&](chain_snapshot& s) { at(s, "pointwise_draws")[0] += 1; }},
      {"accept_count", [&](chain_snapshot& s) { at(s, "accept_count")[1] = 13; }},
      // No thinning interval, and a trace.
      {"trace_iteration", [&](chain_snapshot& s) { at(s, "thin")[0] = 0; }},
      {"reorderings", [&](chain_snapshot& s) { at(s, "reorderings")[0] = 8; }},
      {"sigma", [&](chain_snapshot& s) { at(s, "sigma")[1] = -1.0; }},
      {"weights", [&](chain_snapshot& s) { at(s, "weights")[1] = 1.5; }},
      {"trace_non_empty",
       [&](chain_snapshot& s) { at(s, "trace_non_empty")[0] = 0; }},
      {"density_sum", [&](chain_snapshot& s) { at(s, "density_sum")[3] = 0.5; }},
      {"sq_dev_log_density",
       [&](chain_snapshot& s) { at(s, "sq_dev_log_density")[3] = -1e-3; }},
  };
  for (const auto& b : bad) {
    chain_snapshot s = good;
    b.second(s);
    // The refusal text is printed on failure, to show which check answered in place of the
    // expected one.
    EXPECT_EQ(refused_field(s), b.first) << refusal_message(s);
  }
}

// A chain of 30 iterations whose plan is raised to 47 (finished, part way,
// or restored) and run on is the chain of 47 from the start.
TEST(ChainStates, ARaisedPlanGivesTheLongerChainFromTheStart) {
  for (sampler_kind kind : kinds) {
    // The reference is planned for 47 iterations and run to the end in one go.
    const chain longer = make(kind, 47, 47);
    // Raised before the first iteration, part way, and after the old plan was finished; in the
    // last case the chain has to start running again.
    for (std::int32_t run : {0, 11, 30}) {
      chain c = make(kind, 30, run);
      vantorel::raise_planned_iterations(c, 47);
      // Asks for more than is left; the chain stops at the raised plan of 47.
      vantorel::advance(c, 100);
      EXPECT_TRUE(same_state(vantorel::snapshot_of(c),
                             vantorel::snapshot_of(longer)))
          << name_of(kind) << " run=" << run;
      chain r = vantorel::restore_chain(
          y40, vantorel::snapshot_of(make(kind, 30, run)));
      // Raised in two steps, to show that the plan of 40 in between leaves no mark on the state.
      vantorel::raise_planned_iterations(r, 40);
      vantorel::raise_planned_iterations(r, 47);
      vantorel::advance(r, 100);
      EXPECT_TRUE(same_state(vantorel::snapshot_of(r),
                             vantorel::snapshot_of(longer)))
          << name_of(kind) << " restored, run=" << run;
    }
  }
}

TEST(ChainStates, APlanIsNeverLoweredNorRaisedPastWhatSetUpAllows) {
  chain c = make(sampler_kind::dirichlet, 30, 30);
  // Taken before the refused calls and compared after them: a raise that throws must leave the
  // chain exactly as it was.
  const chain_snapshot before = vantorel::snapshot_of(c);
  EXPECT_THROW(vantorel::raise_planned_iterations(c, 29),
               std::invalid_argument);
  // 3 x K x (n_iter - burnin) doubles beyond 32-bit sizes.
  EXPECT_THROW(vantorel::raise_planned_iterations(c, 2147483647),
               std::invalid_argument);
  EXPECT_TRUE(same_state(vantorel::snapshot_of(c), before));
  // The size limit above does not bind this MH chain, so the largest 32-bit count is accepted.
  // Nothing is run, only the plan changes.
  chain mh = make(sampler_kind::metropolis, 30, 30);
  vantorel::raise_planned_iterations(mh, 2147483647);
  EXPECT_EQ(mh.args.n_iter, 2147483647);
  // Raising to the present plan is not lowering it, so a repeated call must not throw.
  vantorel::raise_planned_iterations(mh, 2147483647);
}

}  // namespace
